#include "bi/commands/engine_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <list>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/json_syntax.hpp"
#include "base/try.hpp"
#include "bi/engine_protocol.hpp"
#include "bi/limits.hpp"
#include "platform/child_process.hpp"
#include "platform/paths.hpp"

namespace vx::bi {

namespace {

using Clock = std::chrono::steady_clock;
using platform::ChildProcess;
using platform::FrameReader;

// The session's memory in use: the engine's 2 GB, and room for what it keeps outside its own
// accounting (its code, thread stacks, the request's decoded sources). Bounded by a memory group
// where the system offers one; the engine's own limit is then the one a statement meets first.
constexpr std::uint64_t kSessionMemory = 3ULL << 30;
// The address space is no measure of memory in use: the engine reserves far more than it touches
// (a CSV file of 20,000 columns reserves some 5 GiB to use 0.6). With a memory group it is
// bounded only against runaway reservations; without one, it is the bound, well above what the
// engine's 2 GB reserve.
constexpr std::uint64_t kSessionAddressSpaceInGroup = 16ULL << 30;
constexpr std::uint64_t kSessionAddressSpace = 6ULL << 30;
// No session can use more CPU time than its threads running until it is killed.
constexpr std::uint64_t kSampleCpuSeconds = 1200;
constexpr std::chrono::seconds kStartDeadline{5};
// How long a child kept warm may take to say it took the request: it has nothing to load by then,
// so one that has not said so is stopped or gone, and a fresh child takes the request.
constexpr std::chrono::seconds kTakenDeadline{5};
// The children kept for later statements of their sessions, and how long one waits unused.
constexpr std::size_t kKeptSessions = 2;
constexpr std::chrono::seconds kKeptIdle{120};

std::mutex& program_mu() {
  static std::mutex m;
  return m;
}
std::string& program_slot() {
  static auto* p = new std::string;  // never destroyed: a start under way at exit still reads it
  return *p;
}

// Beside the running executable, where the install puts it; in a build that keeps its test
// seams, a program that runs the application from elsewhere (the window walkthroughs) finds the
// one the build made.
std::string engine_program() {
  std::lock_guard lock(program_mu());
  if (program_slot().empty()) {
    if (auto exe = platform::executable_path()) program_slot() = (exe->parent_path() / "valtrix-analytics").string();
#if defined(VALTRIX_TEST_SEAMS) && defined(VX_ANALYTICS_BUILD_PATH)
    if (::access(program_slot().c_str(), X_OK) != 0) program_slot() = VX_ANALYTICS_BUILD_PATH;
#endif
  }
  return program_slot();
}

// The CPU time one statement's threads take running until it is killed.
std::uint64_t statement_cpu_seconds() {
#ifdef VALTRIX_TEST_SEAMS
  // Tests: a share small enough for one statement to use up.
  if (const char* v = std::getenv("VALTRIX_TEST_STATEMENT_CPU_SECONDS"); v != nullptr && *v != '\0') {
    if (const long s = std::strtol(v, nullptr, 10); s > 0) return static_cast<std::uint64_t>(s);
  }
#endif
  const EngineLimits l = bi_engine_defaults();
  const auto wall = std::chrono::duration_cast<std::chrono::seconds>(l.query_timeout + kEngineGrace).count();
  return static_cast<std::uint64_t>(wall) * (l.threads + 1) + 10;
}

// The CPU time a process has used (user and system), from the system's own count: its CPU clock,
// read in one call, or where none is offered, its status file.
std::optional<double> cpu_seconds_used(pid_t pid) {
  clockid_t clock{};
  timespec used{};
  if (::clock_getcpuclockid(pid, &clock) == 0 && ::clock_gettime(clock, &used) == 0) {
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
  }
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command's name, in parentheses, may hold spaces: the fields are counted after its end.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  if (!fields) return std::nullopt;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  return ticks > 0 ? static_cast<double>(utime + stime) / static_cast<double>(ticks) : std::optional<double>{};
}

EngineLimits limits_of(EngineUse use) {
  return use == EngineUse::Sample ? sample_engine_limits() : bi_engine_defaults();
}

platform::ChildLimits child_limits(EngineUse use) {
  platform::ChildLimits limits{.address_space = kSessionAddressSpace,
                               .memory = kSessionMemory,
                               .address_space_in_group = kSessionAddressSpaceInGroup};
  if (use == EngineUse::Sample) {
    limits.cpu_seconds = kSampleCpuSeconds;
  } else {
    // Twice one statement's: a child is kept for another statement only while it has used less
    // than one statement's (statement_cpu_seconds), so each statement has at least that.
    limits.cpu_seconds = 2 * statement_cpu_seconds();
  }
  return limits;
}

std::string settings_frame(EngineUse use) {
  Json settings = Json::array();
  for (const auto& [name, value] : engine_settings(limits_of(use))) settings.push_back(Json::array({name, value}));
  Json frame{{"settings", settings}};
  // Only the sample writes files by name: a session's child refuses every change from the start.
  if (use == EngineUse::Sample) frame["writes_files"] = true;
  return platform::frame(protocol::kSettings, write_json(frame));
}

// A child with its settings given: it loads the engine and opens its database meanwhile. It gets
// nothing of this process's environment but the time zone.
Expected<ChildProcess, BiError> start_child(EngineUse use) {
  auto child = ChildProcess::start({engine_program(), {}, child_limits(use), {}, std::vector<std::string>{"TZ"}});
  if (!child) {
    spdlog::error("moteur d'analyse : démarrage impossible ({})", child.error());
    return std::unexpected(
        BiError::internal(fmt::format("le moteur d'analyse n'a pas pu démarrer : {}", child.error())));
  }
  child->send(settings_frame(use), std::chrono::steady_clock::now() + kStartDeadline);
  return std::move(*child);
}

// Whose a child is: the tenant of the session that took or started it ("" with no session at all:
// the commands' work run outside the application), or nobody's yet (started as a login began,
// before its tenant is known). A child serves no one but its owner.
using Owner = std::optional<std::string>;

std::mutex& owner_mu() {
  static std::mutex m;
  return m;
}
std::string& owner_slot() {
  static std::string o;
  return o;
}
std::string current_owner() {
  std::lock_guard lock(owner_mu());
  return owner_slot();
}

// Whether children are started ahead of their statement (an instrumented engine cannot start
// under its limits: starting one ahead would only leave its failure in the log).
std::atomic<bool>& ahead_enabled() {
#if defined(__SANITIZE_ADDRESS__)
  static std::atomic<bool> on{false};
#else
  static std::atomic<bool> on{true};
#endif
  return on;
}

// A child for one session, whether it was started ahead (warm), and whose it is.
struct Taken {
  ChildProcess child;
  bool warm = false;
  std::string owner;
};

// The warm child kept for the next session, with its owner and, for one started before anyone
// asked for the dashboards, the time it ends unused. One that ends while it waits (killed from
// outside) is reaped then, not left a zombie until the next session.
class Spare;
Spare& spare();

class Spare {
 public:
  // The spare when it is `owner`'s; another's ends, and a fresh child is started instead.
  Expected<Taken, BiError> take(const std::string& owner) {
    {
      std::lock_guard lock(mu_);
      if (child_) {
        ChildProcess c = std::move(*child_);
        const bool own = tag_ == owner;
        child_.reset();
        if (own && c.running()) return Taken{std::move(c), true, owner};
      }
    }
    VX_TRY(ChildProcess fresh, start_child(EngineUse::Session));
    return Taken{std::move(fresh), false, owner};
  }

  void clear() {
    std::lock_guard lock(mu_);
    child_.reset();
  }

  std::optional<int> pid() {
    std::lock_guard lock(mu_);
    if (child_ && child_->running()) return child_->pid();
    return std::nullopt;
  }

  // A spare for `tag`, ending unused at `until` if given. One already there for the same owner
  // stays (and no longer ends unused when `until` is not given); another's ends.
  void refill(const Owner& tag, std::optional<Clock::time_point> until) {
    std::lock_guard lock(mu_);
    if (child_ && child_->running() && tag_ == tag) {
      if (!until) until_.reset();
      return;
    }
    child_.reset();
    if (auto c = start_child(EngineUse::Session)) {
      child_.emplace(std::move(*c));
      tag_ = tag;
      until_ = until;
      watch_locked();
    }
  }

  // The spare started for a login becomes the session's owner's; one of another owner ends.
  void adopt(const std::string& owner) {
    finish_refill();
    std::lock_guard lock(mu_);
    if (!child_) return;
    if (!tag_) {
      tag_ = owner;
    } else if (*tag_ != owner) {
      child_.reset();
    }
  }

  // The spare started for a login that was refused ends.
  void drop_unowned() {
    finish_refill();
    std::lock_guard lock(mu_);
    if (child_ && !tag_) child_.reset();
  }

  // refill() on a thread of its own, so that the caller waits for nothing: one at a time, a call
  // for the same owner while one runs being covered by it.
  // The thread is joined by the next call or at exit, so that a start still under way never
  // outlives the logger and the other statics it uses. Statics end in the reverse order of their
  // making, this wait among them: the logger's registry, which a start may be the first to use, is
  // made before the wait is registered, so that it ends after it.
  void refill_soon(Owner tag, std::optional<Clock::time_point> until = std::nullopt) {
    static const bool joined_at_exit = [] {
      (void)spdlog::default_logger_raw();
      return std::atexit([] { spare().end_at_exit(); }) == 0;
    }();
    (void)joined_at_exit;
    std::lock_guard lock(refill_mu_);
    if (refilling_ && refilling_tag_ == tag && !until) return;
    if (refiller_.joinable()) refiller_.join();
    refilling_ = true;
    refilling_tag_ = tag;
    try {
      refiller_ = std::thread([this, tag = std::move(tag), until] {
        refill(tag, until);
        refilling_ = false;
      });
    } catch (const std::system_error&) {
      refilling_ = false;
      refill(refilling_tag_, until);
    }
  }

  void finish_refill() {
    std::lock_guard lock(refill_mu_);
    if (refiller_.joinable()) refiller_.join();
  }

  // As the program ends: the start under way is waited for, and the watch logs nothing more.
  void end_at_exit() {
    finish_refill();
    std::lock_guard lock(mu_);
    exiting_ = true;
  }

 private:
  // A thread that waits for the spare to end, and ends one left unused past its time; it lets go
  // of it once taken.
  void watch_locked() {
    const int fd = child_->exit_fd() >= 0 ? ::fcntl(child_->exit_fd(), F_DUPFD_CLOEXEC, 0) : -1;
    if (fd < 0) return;
    const pid_t pid = child_->pid();
    try {
      std::thread([this, fd, pid] {
        for (;;) {
          int wait_ms = -1;
          {
            std::lock_guard lock(mu_);
            if (!child_ || child_->pid() != pid) break;
            if (until_) {
              const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until_ - Clock::now()).count();
              if (left <= 0) {
                if (!exiting_) spdlog::info("moteur d'analyse : le processus prêt inutilisé s'arrête");
                child_.reset();
                break;
              }
              wait_ms = static_cast<int>(std::min<long long>(left, 60'000));
            }
          }
          pollfd p{fd, POLLIN, 0};
          const int n = ::poll(&p, 1, wait_ms);
          if (n < 0 && errno == EINTR) continue;
          if (n == 0) continue;
          std::lock_guard lock(mu_);
          if (child_ && child_->pid() == pid && !child_->running()) child_.reset();
          break;
        }
        ::close(fd);
      }).detach();
    } catch (const std::system_error&) {
      ::close(fd);  // reaped at the next take or refill instead
    }
  }

  std::mutex mu_;
  std::optional<ChildProcess> child_;
  Owner tag_;
  std::optional<Clock::time_point> until_;
  bool exiting_ = false;  // under mu_
  std::atomic<bool> refilling_{false};
  Owner refilling_tag_;
  std::mutex refill_mu_;
  std::thread refiller_;
};

Spare& spare() {
  static Spare* s = new Spare;  // never destroyed: a spare left at exit sees its channel close and ends
  return *s;
}

// The children kept for the next statement of their sessions, each its owner's, the oldest let
// go first. A thread lets go of those idle too long and reaps those that ended while kept (killed
// from outside).
class Kept {
 public:
  std::optional<Taken> take(const std::string& owner, const std::string& session) {
    std::lock_guard lock(mu_);
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->owner != owner || it->session != session) continue;
      ChildProcess c = std::move(it->child);
      kept_.erase(it);
      if (!c.running()) return std::nullopt;
      return Taken{std::move(c), true, owner};
    }
    return std::nullopt;
  }

  void put(std::string owner, std::string session, ChildProcess child) {
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      while (kept_.size() >= kKeptSessions) kept_.pop_front();
      kept_.push_back(
          {std::move(owner), std::move(session), std::move(child), Clock::now() + Clock::duration(kKeptIdle)});
      start_reaper_locked();
      // The reaper goes on with its step while it has children to watch, and a statement's take
      // and put back fall within one step: only a reaper that found the list empty and waits for
      // a child needs waking, not one per statement.
      wake = reaper_waits_for_one_;
    }
    if (wake) cv_.notify_all();
  }

  void clear() {
    std::lock_guard lock(mu_);
    kept_.clear();
  }

  // Those of any other owner end.
  void keep_only(const std::string& owner) {
    std::lock_guard lock(mu_);
    kept_.remove_if([&](const Entry& e) { return e.owner != owner; });
  }

  std::vector<int> pids() {
    std::lock_guard lock(mu_);
    std::vector<int> out;
    for (auto& k : kept_) {
      if (k.child.running()) out.push_back(k.child.pid());
    }
    return out;
  }

 private:
  struct Entry {
    std::string owner;
    std::string session;
    ChildProcess child;
    Clock::time_point until;
  };

  void start_reaper_locked() {
    if (reaper_started_) return;
    try {
      std::thread([this] { reap(); }).detach();
      reaper_started_ = true;
    } catch (const std::system_error& e) {
      // Without it, an idle child stays until the next statement or exit.
      spdlog::warn("moteur d'analyse : pas de fil pour les processus gardés ({})", e.what());
    }
  }

  void reap() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (kept_.empty()) {
        reaper_waits_for_one_ = true;
        cv_.wait(lock, [&] { return !kept_.empty(); });
        reaper_waits_for_one_ = false;
        continue;
      }
      const auto now = Clock::now();
      kept_.remove_if([&](Entry& e) { return e.until <= now || !e.child.running(); });
      // A kept child that ends is reaped within this step.
      cv_.wait_for(lock, std::chrono::seconds(2));
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::list<Entry> kept_;
  bool reaper_started_ = false;
  bool reaper_waits_for_one_ = false;  // under mu_: the reaper sleeps until a child is kept
};

Kept& kept() {
  static Kept* k = new Kept;  // never destroyed, like the spare
  return *k;
}

BiError reply_unreadable() { return BiError::internal("réponse du moteur d'analyse illisible"); }

// Why a child ended without its last frame.
BiError ended_early(ChildProcess& child, std::chrono::nanoseconds timeout) {
  const auto end = child.finish(std::chrono::steady_clock::now() + std::chrono::seconds(1));
  if (end && !end->signaled && end->code == protocol::kOutOfMemoryStatus) return bi_query_error(kEngineOutOfMemory);
  if (end && end->out_of_memory) return bi_query_error(kEngineOutOfMemory);
  if (end && end->signaled && end->code == SIGXCPU) return bi_timeout_error(timeout_message(timeout));
  if (end) spdlog::warn("moteur d'analyse arrêté sans réponse ({} {})", end->signaled ? "signal" : "statut", end->code);
  return bi_query_error(kEngineStopped);
}

}  // namespace

void set_engine_program(std::string path) {
  {
    std::lock_guard lock(program_mu());
    program_slot() = std::move(path);
  }
  spare().clear();  // a child kept warm runs the program set before
  kept().clear();
}

void start_engine_ahead() {
  if (!ahead_enabled()) return;
  spare().refill_soon(current_owner());
}

void engine_login_started(std::chrono::milliseconds idle) {
  if (!ahead_enabled()) return;
  spare().refill_soon(std::nullopt, Clock::now() + Clock::duration(idle));
}

void engine_session_opened(const std::string& tenant) {
  {
    std::lock_guard lock(owner_mu());
    owner_slot() = tenant;
  }
  spare().adopt(tenant);
  kept().keep_only(tenant);
}

void engine_login_refused() { spare().drop_unowned(); }

void engine_session_closed() {
  {
    std::lock_guard lock(owner_mu());
    owner_slot().clear();
  }
  spare().finish_refill();
  spare().clear();
  kept().clear();
}

void set_engine_start_ahead(bool on) { ahead_enabled() = on; }

std::vector<int> kept_engine_pids() { return kept().pids(); }
std::optional<int> spare_engine_pid() { return spare().pid(); }
void drop_kept_engines() { kept().clear(); }

std::optional<std::size_t> rows_text_row_count(std::string_view text) {
  if (text.empty() || text.front() != '[' || !json_check_syntax(text)) return std::nullopt;
  // Well formed: what is left is its shape. Strings are stepped over whole.
  std::size_t depth = 0, rows = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '"':
        for (++i; text[i] != '"'; ++i) {
          if (text[i] == '\\') ++i;
        }
        break;
      case '[':
        if (++depth > 2) return std::nullopt;
        if (depth == 2) ++rows;
        break;
      case ']': --depth; break;
      case ',': break;
      default:
        // White space, an object, or a scalar outside a row.
        if (depth < 2 || static_cast<unsigned char>(text[i]) <= ' ' || text[i] == '{') return std::nullopt;
    }
  }
  return rows;
}

namespace {

enum class Attempt { Answered, NeverTaken };

// A request up to this size goes in one write, so that the child wakes once for it.
constexpr std::size_t kJoinedRequestBytes = 64 * 1024;

// The request frame with the descriptors it hands over: a small one joined and written at once,
// a larger one in its parts one after the other (no copy of them joined).
// False when it could not all be written (the child gone, or the deadline passed).
bool send_request(ChildProcess& child, const std::vector<std::string_view>& parts, const std::vector<int>& fds,
                  Clock::time_point deadline) {
  std::size_t size = 0;
  for (const auto& part : parts) size += part.size();
  std::string header(1, protocol::kRequest);
  header += ' ';
  header += std::to_string(size);
  header += '\n';
  if (size <= kJoinedRequestBytes) {
    header.reserve(header.size() + size);
    for (const auto& part : parts) header += part;
    return child.send(header, fds, deadline);
  }
  if (!child.send(header, fds, deadline)) return false;
  for (const auto& part : parts) {
    if (!child.send(part, deadline)) return false;
  }
  return true;
}

// Whether a child that answered may serve its session's next statement: it said it waits for one,
// it failed in nothing of its own (a time-out, an internal fault) and has CPU time left for it.
bool may_keep(ChildProcess& child, const Json& end) {
  if (!end.contains("more") || end["more"] != true) return false;
  if (end.contains("err")) {
    auto e = protocol::error_from_json(end["err"]);
    if (!e || (e->kind != BiError::Kind::Query && e->kind != BiError::Kind::InvalidInput)) return false;
  }
  const auto used = cpu_seconds_used(child.pid());
  return used && *used < static_cast<double>(statement_cpu_seconds()) && child.running();
}

// One child's run of the request: its reply or failure, or NeverTaken when the child did not take
// the request (a warm child that died or was stopped meanwhile), which may be tried again.
// With `keep`, a child that may serve the session's next statement (may_keep) is kept for it.
Expected<EngineReply, BiError> run_once(Taken& taken_child, const EngineRequest& request, bool warm_request,
                                        EngineUse use, std::chrono::nanoseconds timeout, Clock::time_point deadline,
                                        Attempt& attempt) {
  ChildProcess& child = taken_child.child;
  attempt = Attempt::Answered;
  bool sent = false;
  if (warm_request) {
    sent = send_request(child, request.warm_parts, {}, deadline);
  } else {
    sent = send_request(child, request.parts, request.fds, deadline);
    // The next session's child starts beside this one, on a thread of its own: the reply does not
    // wait for its start.
    if (use == EngineUse::Session) spare().refill_soon(taken_child.owner);
  }
  const auto never_taken = [&] {
    attempt = Attempt::NeverTaken;
    child.kill();
    return std::unexpected(bi_query_error(kEngineStopped));
  };
  // A kept child that is gone took nothing of it.
  if (warm_request && !sent) return never_taken();

  FrameReader reader(protocol::kMaxReplyFrameBytes);
  EngineReply reply;
  // A child given a whole request says it took it (kAccepted) before its work. A kept child given
  // the session's next statement says nothing before its reply, which then comes in one write, so
  // that this thread wakes once for it: it took the statement once it has read it all, which the
  // channel's count of the bytes unread tells when it is asked; a child that ended with some of
  // them unread never took it.
  bool taken = false;
  const Clock::time_point taken_by =
      taken_child.warm ? std::min(deadline, Clock::now() + Clock::duration(kTakenDeadline)) : deadline;
  for (;;) {
    auto f = reader.next_from(child, taken ? deadline : taken_by);
    if (!f) {
      switch (reader.failure()) {
        case FrameReader::Failure::Deadline:
          if (!taken && taken_by < deadline && warm_request && child.bytes_unread() == std::size_t{0}) {
            taken = true;
            reader.clear_deadline();
            continue;
          }
          if (!taken && taken_by < deadline) {
            spdlog::warn("moteur d'analyse : le processus prêt n'a pas pris la requête, un autre la prend");
            return never_taken();
          }
          child.kill();
          return std::unexpected(bi_timeout_error(timeout_message(timeout)));
        case FrameReader::Failure::EndOfStream:
          if (!taken && (!warm_request || child.ended_with_bytes_unread())) return never_taken();
          return std::unexpected(ended_early(child, timeout));
        default: child.kill(); return std::unexpected(reply_unreadable());
      }
    }
    if (f->tag == protocol::kAccepted) {
      taken = true;
      continue;
    }
    if (f->tag == protocol::kRows) {
      if (reply.rows.size() + f->payload.size() > kMaxReplyRowsBytes) {
        child.kill();
        spdlog::error("moteur d'analyse : réponse de plus de {} octets, arrêté", kMaxReplyRowsBytes);
        return std::unexpected(BiError::internal("la réponse du moteur d'analyse dépasse sa taille maximale"));
      }
      reply.rows += f->payload;
      continue;
    }
    if (f->tag == protocol::kOutOfMemory || f->tag != protocol::kEnd) child.kill();
    if (f->tag == protocol::kOutOfMemory) return std::unexpected(bi_query_error(kEngineOutOfMemory));
    if (f->tag != protocol::kEnd) return std::unexpected(reply_unreadable());
    auto end = parse_json(f->payload);
    if (!end || !end->is_object()) {
      child.kill();
      return std::unexpected(reply_unreadable());
    }
    // A child not kept ends by itself after its last frame; nothing of it is waited for.
    if (request.session && use == EngineUse::Session && may_keep(child, *end)) {
      kept().put(taken_child.owner, *request.session, std::move(child));
    } else {
      child.kill();
    }
    if (end->contains("err")) {
      auto e = protocol::error_from_json((*end)["err"]);
      return std::unexpected(e ? std::move(*e) : reply_unreadable());
    }
    if (!end->contains("ok")) return std::unexpected(reply_unreadable());
    reply.ok = std::move((*end)["ok"]);
    if (reply.rows.empty()) reply.rows = "[]";
    auto rows = rows_text_row_count(reply.rows);
    if (!rows) {
      spdlog::error("moteur d'analyse : texte des lignes mal formé, réponse refusée");
      return std::unexpected(reply_unreadable());
    }
    reply.row_count = *rows;
    return reply;
  }
}

}  // namespace

Expected<EngineReply, BiError> run_in_engine(const EngineRequest& request, EngineUse use,
                                             std::chrono::nanoseconds timeout) {
  auto deadline_from = [&](Clock::time_point t) {
    return t + std::chrono::duration_cast<Clock::duration>(timeout) +
           (use == EngineUse::Session ? Clock::duration(kEngineGrace) : Clock::duration::zero());
  };
  Attempt attempt = Attempt::Answered;
  // A child kept from the session's last statement, given the request without its sources.
  const std::string owner = current_owner();
  if (use == EngineUse::Session && request.session) {
    if (auto k = kept().take(owner, *request.session)) {
      auto r = run_once(*k, request, true, use, timeout, deadline_from(Clock::now()), attempt);
      if (attempt == Attempt::Answered) return r;
    }
  }
  {
    Expected<Taken, BiError> first = [&]() -> Expected<Taken, BiError> {
      if (use == EngineUse::Session) return spare().take(owner);
      VX_TRY(ChildProcess c, start_child(use));
      return Taken{std::move(c), false, owner};
    }();
    VX_CHECK(first);
    auto r = run_once(*first, request, false, use, timeout, deadline_from(Clock::now()), attempt);
    if (attempt == Attempt::Answered) return r;
  }
  // The warm child did not take the request: once more, with a child of its own and the whole time.
  VX_TRY(ChildProcess child, start_child(use));
  Taken fresh{std::move(child), false, owner};
  return run_once(fresh, request, false, use, timeout, deadline_from(Clock::now()), attempt);
}

Expected<EngineReply, BiError> run_in_engine(const std::string& request, EngineUse use,
                                             std::chrono::nanoseconds timeout) {
  return run_in_engine(EngineRequest{{request}, {}, std::nullopt, {}}, use, timeout);
}

}  // namespace vx::bi
