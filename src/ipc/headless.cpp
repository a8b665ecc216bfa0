#include "ipc/headless.hpp"

#include "ipc/reply_log.hpp"
#include "ipc/spin.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

namespace vx {

struct HeadlessTransport::Impl {
  std::FILE* out;
  std::mutex write_mu;
  std::condition_variable write_cv;
  bool writing = false;  // one thread at a time writes; the others leave their lines in `queued`
  // While the reader has more requests in hand, lines wait in `queued` and go out together once it
  // has none (or they grow large): a burst of requests costs a few writes, not one per reply. Set
  // and cleared under `write_mu` by the reader only, which may also read it without the lock.
  std::atomic<bool> hold{false};
  std::string queued;
  // The reader's open batch of command tasks (run() only).
  Runtime::TaskBatch* batch = nullptr;

  // A line waits in `queued` for the replies of the tasks about to run, and a timer will write it.
  bool flush_due = false;
  // Beyond this many bytes, held lines go out without waiting for the reader.
  static constexpr std::size_t kHeldLimit = 64u << 10;
  // Writes `queued` until it stays empty, or until what is left is held by the reader; called with
  // `lock` held and `writing` set by the caller.
  void drain(std::unique_lock<std::mutex>& lock) {
    std::string batch_text;
    while (!queued.empty() && (!holding() || queued.size() >= kHeldLimit)) {
      batch_text.swap(queued);
      lock.unlock();
      std::fwrite(batch_text.data(), 1, batch_text.size(), out);
      std::fflush(out);
      // A reply may carry a secret: the gathered text is wiped once written.
      explicit_bzero(batch_text.data(), batch_text.capacity());
      batch_text.clear();
      lock.lock();
    }
    flush_due = false;
    // Keep a modest buffer for the next lines (unless lines held by the reader are still in
    // `queued`); a large one (a big document went through) goes.
    if (queued.empty() && batch_text.capacity() <= (64u << 10)) queued.swap(batch_text);
    writing = false;
    write_cv.notify_all();
  }
  // Lets held lines go out now, and later lines at once.
  void release_held() {
    std::unique_lock lock(write_mu);
    hold.store(false, std::memory_order_relaxed);
    if (writing || queued.empty()) return;
    writing = true;
    drain(lock);
  }
  void hold_lines() {
    std::lock_guard lock(write_mu);
    hold.store(true, std::memory_order_relaxed);
  }
  // Whether lines are held, readable without the lock (only the reader's thread changes it).
  bool holding() const { return hold.load(std::memory_order_relaxed); }
  std::mutex pending_mu;
  std::condition_variable pending_cv;
  // Counted without the lock: the lock is taken only to wake a waiter when it reaches zero.
  std::atomic<std::size_t> pending{0};
  // Bytes of request lines handed to the pool and not yet decoded there: the reader reads no
  // further while they pass kMaxUndecodedBytes.
  static constexpr std::size_t kMaxUndecodedBytes = std::size_t{512} << 20;
  std::mutex undecoded_mu;
  std::condition_variable undecoded_cv;
  std::size_t undecoded = 0;
  void add_undecoded(std::size_t n) {
    std::lock_guard lock(undecoded_mu);
    undecoded += n;
  }
  void decoded(std::size_t n) {
    std::lock_guard lock(undecoded_mu);
    undecoded -= n;
    undecoded_cv.notify_all();
  }
  void wait_for_room() {
    std::unique_lock lock(undecoded_mu);
    undecoded_cv.wait(lock, [&] { return undecoded <= kMaxUndecodedBytes; });
  }
  // What waits for the end of the start (after_start), and whether it has come.
  std::mutex start_mu;
  std::vector<std::function<void()>> after_start;
  bool started = false;
  void start_over() {
    std::vector<std::function<void()>> run;
    {
      std::lock_guard lock(start_mu);
      if (started) return;
      started = true;
      run.swap(after_start);
    }
    for (auto& fn : run) fn();
  }
  // One pending request is answered.
  void finish_one() {
    if (pending.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    std::lock_guard lock(pending_mu);
    pending_cv.notify_all();
  }
};

namespace {
class LineResponder : public Responder {
 public:
  LineResponder(std::shared_ptr<HeadlessTransport> t, std::string id_json, std::string cmd, std::function<void()> done)
      : t_(std::move(t)), id_(std::move(id_json)), cmd_(std::move(cmd)), done_(std::move(done)) {}
  void respond(bool ok, std::string json) override {
    if (!ok) log_failed_reply(cmd_, json);
    std::string head;
    head.reserve(id_.size() + 16);
    head += "{\"id\":";
    head += id_;
    head += ok ? ",\"ok\":" : ",\"err\":";
    t_->write_line(head, json, "}");
    // A reply may carry a secret (a recovery phrase): no copy of ours outlives the write.
    wipe_string(json);
    done_();
  }

 private:
  std::shared_ptr<HeadlessTransport> t_;
  std::string id_;
  std::string cmd_;
  std::function<void()> done_;
};
// The id as the reply writes it: a number as it was written (one beyond 64 bits reads as a
// double, and writing that back would give the caller an id it never sent), anything else in the
// writer's form.
std::string reply_id_text(const Json& id, std::optional<std::string_view> raw) {
  if (id.is_number() && raw && !raw->empty()) return std::string(*raw);
  return write_json(id);
}

// The id of a line that is not read whole, when it can be read from its text alone; "null"
// otherwise.
std::string readable_id_text(std::string_view line) {
  if (auto raw = json_readable_member_text(line, "id")) {
    if (auto id = parse_json(*raw)) return reply_id_text(*id, raw);
  }
  return "null";
}

// What of a line too long for any command is kept: enough for its id and its command.
constexpr std::size_t kKeptOfLongLine = std::size_t{64} << 10;

// A request line, done with: it may carry secrets, so its bytes are wiped. A line is only ever
// appended to, and wiped before its string is used again, so nothing lies past its size (wiping
// the whole room of a large one would only make the system give the process pages it never used).
// A large line's room goes too.
void let_go(std::string& line) {
  if (!line.empty()) explicit_bzero(line.data(), line.size());
  line.clear();
  if (line.capacity() > kKeptOfLongLine) std::string().swap(line);
}

// The table's request limits, walked for (a thousand entries, a cache miss each, at every start)
// only once they matter: the longest request a command takes when a line passes the default
// bound, and the shortest once enough lines came that looking each one's command up costs more
// than the walk. Until then a smallest of zero has refusal_before_decoding look every line's
// command up, which answers the same.
class TableLimits {
 public:
  explicit TableLimits(const CommandTable& table) : table_(table) {}
  // At least kMaxRequestBytes: the default bound holds for the commands that declare none.
  std::size_t largest() { return walked().largest; }
  const RequestLimits& for_line() {
    if (!walked_ && ++lines_ > kLinesBeforeWalk) walked();
    return current_;
  }

 private:
  static constexpr std::size_t kLinesBeforeWalk = 1000;
  const RequestLimits& walked() {
    if (!walked_) {
      current_ = request_limits(table_);
      walked_ = true;
    }
    return current_;
  }
  const CommandTable& table_;
  RequestLimits current_{0, kMaxRequestBytes};
  bool walked_ = false;
  std::size_t lines_ = 0;
};

// Reads one line without its end into `line`, whole when it is at most as long as its command
// may be (limits.largest()); of a longer one only its first kKeptOfLongLine bytes are kept, the
// rest read and dropped. `on_long` is called once the line passes `long_line` bytes. The line's
// whole length, or none at the end of input.
std::optional<std::size_t> read_line(std::istream& in, std::string& line, TableLimits& limits, std::size_t long_line,
                                     const std::function<void()>& on_long) {
  line.clear();
  std::size_t total = 0;
  bool told = false;
  // Not cleared: only what getline wrote is read, and clearing 64 KiB touched every page of it for
  // each request (at start, a fault each on a thread's fresh stack).
  std::array<char, std::size_t{1} << 16> buf;
  for (;;) {
    in.getline(buf.data(), static_cast<std::streamsize>(buf.size()), '\n');
    const auto got = static_cast<std::size_t>(in.gcount());
    const bool ended = !in.fail() && !in.eof();  // the line's end was read, and counted
    const std::size_t n = ended ? got - 1 : got;
    const std::size_t keep = total + n <= kMaxRequestBytes ? kMaxRequestBytes : limits.largest();
    if (total + n <= keep) {
      line.append(buf.data(), n);
    } else if (total <= keep) {
      // Too long to be taken: its start is enough to answer it.
      line.append(buf.data(), std::min(n, keep - total));
      std::string start = line.substr(0, std::min(line.size(), kKeptOfLongLine));
      let_go(line);
      line.swap(start);
    }
    total += n;
    if (!told && total > long_line) {
      told = true;
      on_long();
    }
    if (ended) return total;
    if (in.eof()) return total > 0 ? std::optional(total) : std::nullopt;
    in.clear();  // the buffer was filled before the line's end
  }
}

}  // namespace

HeadlessTransport::HeadlessTransport(std::FILE* out) : impl_(std::make_unique<Impl>()) { impl_->out = out; }
HeadlessTransport::~HeadlessTransport() = default;

namespace {
// Appends to a buffer that may hold secrets: when it must grow, the old storage is wiped before
// it is released.
void append_wiping(std::string& buf, std::string_view head, std::string_view body = {}, std::string_view tail = {}) {
  const std::size_t size = head.size() + body.size() + tail.size();
  if (buf.size() + size + 1 > buf.capacity()) {
    std::string bigger;
    bigger.reserve(std::max<std::size_t>(2 * buf.capacity(), buf.size() + size + 4096));
    bigger.append(buf);
    wipe_string(buf);
    buf.swap(bigger);
  }
  buf.append(head);
  buf.append(body);
  buf.append(tail);
  buf.push_back('\n');
}

// fwrite's pointer must not be null even for no bytes, and an empty part's (an event line's body
// and tail) is.
void write_part(std::FILE* out, std::string_view part) {
  if (!part.empty()) std::fwrite(part.data(), 1, part.size(), out);
}
}  // namespace

void HeadlessTransport::write_line(const std::string& line) { write_line(line, {}, {}); }

void HeadlessTransport::write_line(std::string_view head, std::string_view body, std::string_view tail) {
  // A line that finds the output free goes out at once, from the caller's own text; lines that
  // come while a write is in progress (or while the reader holds them) are gathered and go out
  // together in the next one.
  std::unique_lock lock(impl_->write_mu);
  if (impl_->writing || impl_->holding()) {
    append_wiping(impl_->queued, head, body, tail);
    if (impl_->writing || impl_->queued.size() < Impl::kHeldLimit) return;
    impl_->writing = true;
  } else if (Runtime::get().blocking_jobs_waiting() > 0 && impl_->queued.size() < Impl::kHeldLimit) {
    // More tasks are about to run (a burst the reader has handed over): this line goes out with
    // their replies, in the write of the first one that finds no task waiting, and at the latest
    // after a millisecond, should the next task be a slow one.
    append_wiping(impl_->queued, head, body, tail);
    if (!impl_->flush_due) {
      impl_->flush_due = true;
      std::weak_ptr<HeadlessTransport> weak = weak_from_this();
      Runtime::get().spawn_after(std::chrono::milliseconds(1), [weak] {
        if (auto self = weak.lock()) self->write_gathered();
      });
    }
    return;
  } else if (!impl_->queued.empty()) {
    // Lines gathered before this one go out first.
    append_wiping(impl_->queued, head, body, tail);
    impl_->writing = true;
  } else {
    impl_->writing = true;
    lock.unlock();
    write_part(impl_->out, head);
    write_part(impl_->out, body);
    write_part(impl_->out, tail);
    std::fputc('\n', impl_->out);
    std::fflush(impl_->out);
    lock.lock();
  }
  impl_->drain(lock);
}

void HeadlessTransport::write_gathered() {
  std::unique_lock lock(impl_->write_mu);
  if (impl_->writing || impl_->holding() || impl_->queued.empty()) return;
  impl_->writing = true;
  impl_->drain(lock);
}

bool HeadlessTransport::emit(std::string_view event, const Json& payload) {
  std::string line = "{\"event\":";
  append_json_string(line, event);
  line += ",\"payload\":";
  write_json_to(line, payload);
  line += "}";
  write_line(line);
  return true;
}

void HeadlessTransport::handle_request(const CommandTable& table, std::string_view line, bool on_reader,
                                       std::string* owner) {
  // The request may carry secrets: the text it came as is wiped when it goes.
  struct Owner {
    std::string* text;
    void release() {
      if (text == nullptr) return;
      let_go(*text);
      std::string().swap(*text);
      text = nullptr;
    }
    ~Owner() { release(); }
  } owned{owner};
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
  auto parsed = parse_json(line);
  // The request may carry secrets: the parsed copy is wiped when this line is done with it.
  struct WipeOnExit {
    std::expected<Json, JsonError>& j;
    ~WipeOnExit() {
      if (j) wipe_json_strings(*j);
    }
  } wipe_parsed{parsed};
  auto bad = [&](std::string_view id_json, std::string_view why) {
    std::string out = "{\"id\":";
    out += id_json;
    out += ",\"err\":";
    append_json_string(out, why);
    out += "}";
    write_line(out);
  };
  if (!parsed) {
    // A line refused for a fault found after its id (a repeated member, a lone surrogate escape,
    // too deep a nesting) is answered with that id, so the caller knows which request failed.
    return bad(readable_id_text(line), "requête illisible : " + parsed.error().message);
  }
  Json& req = *parsed;
  if (!req.is_object()) return bad("null", "requête illisible : un objet JSON est attendu");
  std::string id_json = "null";
  if (auto id = req.find("id"); id != req.end()) {
    id_json = reply_id_text(*id, id->is_number() ? json_member_text(line, "id") : std::nullopt);
  }
  // Read whole: the text goes now, before the command's own decoding makes a third copy of a
  // large value.
  owned.release();
  auto cmd = req.find("cmd");
  if (cmd == req.end() || !cmd->is_string()) return bad(id_json, "requête illisible : \"cmd\" manquant");
  Call call;
  call.cmd = cmd->get<std::string>();
  if (auto a = req.find("args"); a != req.end()) call.payload = std::move(*a);
  if (auto w = req.find("window"); w != req.end() && w->is_string()) call.window = w->get<std::string>();
  impl_->pending.fetch_add(1, std::memory_order_relaxed);
  auto done = [impl = impl_.get()] { impl->finish_one(); };
  std::string name = call.cmd;
  call.responder = std::make_shared<LineResponder>(shared_from_this(), id_json, name, done);
  auto responder = call.responder;
  // A command that runs here, on the reader, might wait for a task posted before it (or by it), or
  // take a while: the tasks held so far start first, its own go straight to the pool, and the
  // replies held so far go out.
  Runtime::TaskBatch* paused = nullptr;
  if (on_reader && impl_->batch != nullptr) {
    const CommandEntry* entry = table.find(name);
    if (entry != nullptr && entry->kind != CommandKind::Task) {
      paused = impl_->batch;
      paused->pause();
      impl_->release_held();
    }
  }
  struct Resume {
    Runtime::TaskBatch* b;
    ~Resume() {
      if (b) b->resume();
    }
  } resume{paused};
  if (!table.handle(std::move(call))) {
    responder->respond(false, json_string_text(command_not_found_text(name)));
  }
}

namespace {
// Whether `line` is a plain request for a task command: one "cmd" in the whole line, its value a
// string without escapes, naming a task command.
bool is_task_line(const CommandTable& table, std::string_view line) {
  const std::size_t at = line.find("\"cmd\"");
  if (at == std::string_view::npos || line.find("\"cmd\"", at + 1) != std::string_view::npos) return false;
  std::string_view cmd = json_member_text(line, "cmd").value_or(std::string_view{});
  if (cmd.size() < 2 || cmd.front() != '"' || cmd.back() != '"') return false;
  cmd = cmd.substr(1, cmd.size() - 2);
  if (cmd.find_first_of("\\\"") != std::string_view::npos) return false;
  const CommandEntry* entry = table.find(cmd);
  return entry != nullptr && entry->kind == CommandKind::Task;
}
}  // namespace

bool HeadlessTransport::hand_over_task_line(const CommandTable& table, std::string& line) {
  // Only a plain request for a task command; anything else is read here, as before.
  if (!is_task_line(table, line)) return false;
  // Counted from here, so that the end of input waits for it.
  impl_->pending.fetch_add(1, std::memory_order_relaxed);
  const std::size_t size = line.size();
  impl_->add_undecoded(size);
  Runtime::get().post_task_starter([self = shared_from_this(), table = &table, text = std::move(line), size]() mutable {
    self->handle_request(*table, text, false, &text);
    self->impl_->decoded(size);
    self->impl_->finish_one();
  });
  line.clear();
  return true;
}

void HeadlessTransport::after_start(std::function<void()> fn) {
  {
    std::lock_guard lock(impl_->start_mu);
    if (!impl_->started) {
      impl_->after_start.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

void HeadlessTransport::wait_idle() {
  // A reply close at hand is waited for without sleeping: a sleep and a wake-up would cost more
  // than the wait.
  spin_briefly([this] { return impl_->pending.load(std::memory_order_acquire) == 0; }, std::chrono::microseconds(50));
  std::unique_lock lock(impl_->pending_mu);
  impl_->pending_cv.wait(lock, [&] { return impl_->pending == 0; });
  lock.unlock();
  // A reply counted done may still sit among the lines another thread is writing, or among the
  // lines the reader holds: those go out now.
  std::unique_lock wlock(impl_->write_mu);
  if (!impl_->writing && !impl_->queued.empty()) {
    impl_->writing = true;
    impl_->drain(wlock);
  }
  impl_->write_cv.wait(wlock, [&] { return !impl_->writing && impl_->queued.empty(); });
}

void HeadlessTransport::read_requests(const CommandTable& table, std::istream& in, std::string* lent_task) {
  std::string line;
  Runtime::TaskBatch batch;
  impl_->batch = &batch;
  TableLimits limits(table);
  // The run's first reading ends the start when it would wait for input; a reading that goes on
  // while the first task runs leaves that to the task's reply.
  const bool ends_start = lent_task != nullptr;
  // A long line takes a while to read: the replies held meanwhile go out instead of waiting for it.
  const auto release = [&] {
    batch.flush();
    impl_->release_held();
  };
  while (true) {
    // With more requests in hand, their tasks start together and their replies wait for the
    // next write; before the reader may block for input, everything held goes.
    if (in.rdbuf()->in_avail() > 0) {
      if (!impl_->holding()) impl_->hold_lines();
    } else {
      batch.flush();
      impl_->release_held();
      if (ends_start) impl_->start_over();
    }
    // Requests read but not decoded yet stay within their bound: the next waits in the input.
    impl_->wait_for_room();
    const auto size = read_line(in, line, limits, Impl::kHeldLimit, release);
    if (!size) break;
    // Refused before it is decoded: a line too long for its command (or for every command, of
    // which only the start was kept).
    if (auto why = refusal_before_decoding(table, limits.for_line(), line, *size)) {
      std::string out = "{\"id\":" + readable_id_text(std::string_view(line).substr(0, kKeptOfLongLine)) + ",\"err\":";
      out += *why;
      out += "}";
      let_go(line);
      write_line(out);
      continue;
    }
    if (lent_task != nullptr && Runtime::get().blocking_threads() == 0 && is_task_line(table, line)) {
      impl_->pending.fetch_add(1, std::memory_order_relaxed);  // counted from here, as a handed-over one
      *lent_task = std::move(line);
      break;
    }
    if (hand_over_task_line(table, line)) {
      lent_task = nullptr;  // the run's first task went to the pool: the reading stays here
      continue;
    }
    handle_line(table, line);
    let_go(line);
  }
  impl_->batch = nullptr;
  // The batch's tasks go to the pool as it closes; the lines held so far go out.
  batch.flush();
  impl_->release_held();
}

void HeadlessTransport::run(const CommandTable& table, std::istream& in) {
  // Standard input belongs to the transport: unsynchronised reads are many times faster on
  // large requests.
  std::ios_base::sync_with_stdio(false);
  // The first task of a run (the interface's first request, as a rule) would otherwise wait for the
  // blocking pool's first thread to be started and then scheduled, which a loaded machine makes
  // cost more than the task itself: this thread runs it, and a new one goes on reading meanwhile.
  std::string first_task;
  read_requests(table, in, &first_task);
  if (!first_task.empty()) {
    std::thread reader([this, &table, &in] { read_requests(table, in, nullptr); });
    Runtime::get().run_task_starter_here([&] { handle_request(table, first_task, false, &first_task); });
    // The request may carry secrets.
    wipe_string(first_task);
    impl_->finish_one();
    impl_->start_over();
    reader.join();
  }
  impl_->start_over();
  impl_->release_held();
  wait_idle();
}

}  // namespace vx
