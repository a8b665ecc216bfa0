/*
 * Cuts a snapshot's rows into sealed chunks sent by worker threads, and reads such chunks back
 * into one array. On the way out, add gathers rows until their estimated size reaches the limit,
 * and hand_over queues them under the next index for a worker to write out, seal, name and send.
 * The workers and the calling thread share State, whose mutex guards the queue, the flags, the
 * names and the first failure. finish comes last and once: it closes the queue, joins the workers
 * and gives the names. read_chunks shares out indexes through an atomic counter instead, and both
 * directions pass their target calls through a Gate.
 */
#include "sync/chunks.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace vx::sync {

namespace {

// Threads that write out, seal and hash chunks, or open and parse them.
std::size_t worker_count() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4); }

// About the length of the row's text: enough to cut chunks of about the same size without
// writing the text twice.
std::size_t approx_bytes(const Json& j) {
  switch (j.type()) {
    case Json::value_t::string: return j.get_ref<const std::string&>().size() + 2;
    case Json::value_t::array: {
      std::size_t n = 2;
      for (const auto& v : j) n += approx_bytes(v) + 1;
      return n;
    }
    case Json::value_t::object: {
      std::size_t n = 2;
      // The 4 covers the key's quotes, the colon and a comma: {"a":"xy"} counts 2 + 1 + 4 + 4 = 11
      // for 10 characters written.
      for (const auto& [k, v] : j.items()) n += k.size() + 4 + approx_bytes(v);
      return n;
    }
    default: return 8;
  }
}

// A target's calls taken in turns where it takes fewer at once than there are threads.
class Gate {
 public:
  // At least one slot, since with none every call would wait forever.
  explicit Gate(std::size_t slots) : free_(std::max<std::size_t>(slots, 1)) {}
  template <class F>
  auto through(F&& f) {
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return free_ > 0; });
      --free_;
    }
    // Runs with the mutex released, otherwise the calls would go one at a time whatever the number
    // of slots.
    auto out = f();
    {
      std::lock_guard lock(mu_);
      ++free_;
    }
    cv_.notify_one();
    return out;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t free_;
};

}  // namespace

struct ChunkWriter::State {
  const Key32& key;
  std::string account;
  DeviceId device;
  std::uint64_t seq;
  Target& target;
  Gate gate;

  std::mutex mu;
  std::condition_variable work;   // a chunk to take, or the end
  std::condition_variable room;   // a place in the queue
  std::deque<std::pair<std::uint32_t, std::vector<Json>>> queue;
  bool closing = false;
  bool dropped = false;  // the writer went before finish: what is left is not sent
  std::uint32_t next_index = 0;
  std::vector<std::string> names;
  std::optional<TargetError> failed;
  std::vector<std::thread> workers;

  State(const Key32& k, std::string a, const DeviceId& d, std::uint64_t s, Target& t)
      : key(k), account(std::move(a)), device(d), seq(s), target(t), gate(t.concurrent_requests()) {}

  void run() {
    while (true) {
      std::pair<std::uint32_t, std::vector<Json>> job;
      {
        std::unique_lock lock(mu);
        work.wait(lock, [&] { return closing || !queue.empty(); });
        // An empty queue here means closing is set, so chunks queued before the close are still
        // taken before a worker leaves.
        if (queue.empty()) return;
        job = std::move(queue.front());
        queue.pop_front();
      }
      room.notify_one();
      send(job.first, std::move(job.second));
    }
  }

  void send(std::uint32_t index, std::vector<Json> rows) {
    {
      std::lock_guard lock(mu);
      // After a failure the queue is still emptied, without sending, so a hand_over waiting for
      // room is always woken.
      if (failed || dropped) return;
    }
    std::string text = R"({"rows":[)";
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i > 0) text.push_back(',');
      write_json_to(text, rows[i]);
    }
    text += "]}";
    // The rows, then the text once sealed, are freed early, so a slow send holds only the sealed
    // bytes.
    rows = {};
    std::string bytes = seal(key, account, FileKind::chunk, seq, device, text, index);
    text = std::string();
    std::string name = chunk_name(device, seq, index, blake3::hash(bytes));
    auto put = gate.through([&] { return target.put_new(name, bytes); });
    std::lock_guard lock(mu);
    // A name already there counts as sent: it carries the hash of these very bytes.
    if (!put && put.error().kind != TargetErrorKind::exists) {
      if (!failed) failed = put.error();
      return;
    }
    // Chunks may end out of order: if index 2 is first, names grows to 3 and places 0 and 1 are
    // filled later.
    if (names.size() <= index) names.resize(index + 1);
    names[index] = std::move(name);
  }
};

ChunkWriter::ChunkWriter(const Key32& key, std::string account_hex, const DeviceId& device, std::uint64_t seq,
                         Target& target, std::size_t chunk_bytes)
    : s_(std::make_unique<State>(key, std::move(account_hex), device, seq, target)), chunk_bytes_(chunk_bytes) {
  const std::size_t n = worker_count();
  // The threads hold a plain pointer to State, so they must be joined before s_ is released.
  for (std::size_t i = 0; i < n; ++i) s_->workers.emplace_back([s = s_.get()] { s->run(); });
}

ChunkWriter::~ChunkWriter() {
  {
    std::lock_guard lock(s_->mu);
    s_->closing = true;
    s_->dropped = true;
  }
  s_->work.notify_all();
  for (auto& t : s_->workers)
    if (t.joinable()) t.join();
}

void ChunkWriter::hand_over() {
  {
    std::unique_lock lock(s_->mu);
    // With 4 workers, up to 4 chunks wait while 4 more are being sent, which bounds the memory
    // held when the target is slower than the reader.
    s_->room.wait(lock, [&] { return s_->queue.size() < s_->workers.size(); });
    s_->queue.emplace_back(s_->next_index++, std::move(rows_));
  }
  s_->work.notify_one();
  rows_ = {};
  bytes_ = 0;
}

void ChunkWriter::add(Json&& row) {
  bytes_ += approx_bytes(row) + 1;
  rows_.push_back(std::move(row));
  if (bytes_ >= chunk_bytes_) hand_over();
}

TargetResult<std::vector<std::string>> ChunkWriter::finish() {
  // A last partial chunk goes out here, and an empty snapshot still gets its chunk 0.
  if (!rows_.empty() || s_->next_index == 0) hand_over();
  {
    std::lock_guard lock(s_->mu);
    s_->closing = true;
  }
  s_->work.notify_all();
  for (auto& t : s_->workers) t.join();
  // Read without the lock, as no worker is left after the joins.
  if (s_->failed) return std::unexpected(*s_->failed);
  return std::move(s_->names);
}

Expected<Json, ChunkFailure> read_chunks(const Key32& key, std::string_view account_hex, Target& target,
                                         const DeviceId& device, std::uint64_t seq,
                                         const std::vector<std::string>& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    // All names are checked before the first fetch; the index must equal the place in the list, so
    // a swapped, repeated or skipped chunk is refused.
    const auto p = parse_file_name(names[i]);
    if (!p || p->kind != FileKind::chunk || p->device != device || p->seq != seq || p->index != i)
      return std::unexpected(ChunkFailure{std::nullopt, Refusal::renamed, names[i]});
  }
  std::vector<Json> rows(names.size());
  std::vector<std::optional<ChunkFailure>> failures(names.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  Gate gate(target.concurrent_requests());
  const auto work = [&] {
    // Each index is drawn by one thread only, so rows[i] and failures[i] need no lock. After a
    // failure the others end the chunk in hand and draw no more.
    for (std::size_t i = next++; i < names.size() && !stop; i = next++) {
      auto bytes = gate.through([&] { return target.get(names[i], kMaxChunkBytes); });
      const auto fail = [&](ChunkFailure f) {
        failures[i] = std::move(f);
        stop = true;
      };
      if (!bytes) {
        if (bytes.error().kind == TargetErrorKind::not_found) {
          fail({std::nullopt, Refusal::missing, names[i]});
        } else {
          fail({bytes.error(), Refusal::malformed, names[i]});
        }
        continue;
      }
      auto plain = open_sealed(key, account_hex, names[i], *bytes);
      *bytes = std::string();
      if (!plain) {
        fail({std::nullopt, plain.error(), names[i]});
        continue;
      }
      auto j = parse_json(*plain);
      *plain = std::string();
      if (!j || !j->is_object() || !j->contains("rows") || !(*j)["rows"].is_array()) {
        fail({std::nullopt, Refusal::malformed, names[i]});
        continue;
      }
      rows[i] = std::move((*j)["rows"]);
    }
  };
  std::vector<std::thread> workers;
  // The calling thread is one of the n, so n - 1 are started; with no names none is, and the
  // result is an empty array.
  const std::size_t n = std::min(worker_count(), names.size());
  for (std::size_t i = 1; i < n; ++i) workers.emplace_back(work);
  work();
  for (auto& t : workers) t.join();
  // A target failure wins over a refusal, even of an earlier chunk: with chunk 1 refused and chunk
  // 3 timed out, chunk 3's is returned.
  for (auto& f : failures)
    if (f && f->target) return std::unexpected(std::move(*f));
  for (auto& f : failures)
    if (f) return std::unexpected(std::move(*f));
  Json out = Json::array();
  for (auto& part : rows)
    for (auto& row : part) out.push_back(std::move(row));
  return out;
}

}  // namespace vx::sync
