// The parent's side of the mail child: the request written, the child waited for without a
// thread, its answer read back.

#include "postel/child/mail_child.hpp"

#include <signal.h>
#include <unistd.h>

#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/mask.hpp"
#include "base/try.hpp"
#include "platform/child_process.hpp"
#include "platform/child_watch.hpp"
#include "platform/paths.hpp"
#include "postel/child/protocol.hpp"
#include "postel/errors.hpp"
#include "postel/net/dial.hpp"
#include "postel/smtp/smtp_client.hpp"

namespace vx::postel {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kNetworkTimeout = 60s;

std::mutex g_program_mu;
std::optional<std::string> g_program;

// Beside the running executable, where the install puts it; in a build that keeps its test seams,
// a program that runs the commands from elsewhere (the window walkthroughs) finds the one the
// build made.
std::string program() {
  {
    std::lock_guard lock(g_program_mu);
    if (g_program) return *g_program;
  }
  auto exe = platform::executable_path();
  std::string beside = exe ? (exe->parent_path() / "valtrix-mail").string() : std::string("valtrix-mail");
#if defined(VALTRIX_TEST_SEAMS) && defined(VX_MAIL_BUILD_PATH)
  if (::access(beside.c_str(), X_OK) != 0) return VX_MAIL_BUILD_PATH;
#endif
  return beside;
}

// The time limit of each network step. Test builds let the tests shorten it.
std::chrono::milliseconds network_limit() {
#ifdef VALTRIX_TEST_SEAMS
  if (const char* v = std::getenv("VALTRIX_TEST_MAIL_TIMEOUT_MS"); v != nullptr && *v != '\0') {
    char* end = nullptr;
    const long long ms = std::strtoll(v, &end, 10);
    if (end != v && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  }
#endif
  return kNetworkTimeout;
}

// What the exchange may take, from the child's start: an IMAP exchange its steps (connecting
// with the greeting and login, its commands, logout: protocol.hpp); a send its steps up to the
// message's final ".", the reply to that "." and QUIT (smtp_client.hpp). The child keeps each of
// its steps; this bounds the whole should it not.
std::chrono::milliseconds exchange_budget(const MailRequest& r, std::chrono::milliseconds step, bool connect) {
  if (is_smtp(r.op)) {
    std::size_t recipients = 1;
    if (r.op == MailOp::SendMessage) {
      const Json& c = r.args.value("compose", Json::object());
      recipients = 0;
      for (const char* key : {"to", "cc", "bcc"}) {
        if (auto it = c.find(key); it != c.end() && it->is_array()) recipients += it->size();
      }
    }
    return (send_steps(recipients, r.account.smtp_security == MailSecurity::Starttls) + kFinalReplySteps + 2) * step;
  }
  return imap_steps(r.op, connect, r.account.imap_security == MailSecurity::Starttls, !r.keep) * step;
}

// What the child may read in its environment: where the trust store is, the character sets and
// the locale (and, in an instrumented build, the sanitizers' settings). Nothing else of this
// process's environment reaches it.
const std::vector<std::string> kMailEnvironment = {"SSL_CERT_FILE", "SSL_CERT_DIR", "OPENSSL_CONF", "GCONV_PATH",
                                                   "LANG",          "LC_ALL",       "LC_CTYPE",     "TZ"};

// The text of the client the child ran when the child itself failed: the closest one a client
// would have given for what happened.
PostelError child_failure(const MailRequest& r, const platform::ChildAnswer& a) {
  const bool imap = !is_smtp(r.op);
  const PostelError::Kind kind = imap ? PostelError::Kind::Imap : PostelError::Kind::Smtp;
  using Failure = platform::FrameReader::Failure;
  // Out of processor time (SIGXCPU, then SIGKILL at the hard limit) is a time limit too.
  const bool out_of_time = a.exit && a.exit->signaled && (a.exit->code == SIGXCPU || a.exit->code == SIGKILL);
  if (a.failure == Failure::Deadline || out_of_time) return {kind, "Connection Lost: operation timed out"};
  if (a.failure == Failure::TooLarge) return {kind, "out of memory"};
  return {kind, imap ? "Unable to parse status response" : "Connection Lost"};
}

std::string describe(const platform::ChildAnswer& a) {
  using Failure = platform::FrameReader::Failure;
  if (a.exit)
    return a.exit->signaled ? fmt::format("ended by signal {}", a.exit->code)
                            : fmt::format("exit status {}", a.exit->code);
  switch (a.failure) {
    case Failure::Deadline: return "no answer in time";
    case Failure::Malformed: return "answer unreadable";
    case Failure::TooLarge: return "answer too large";
    default: return "no answer";
  }
}

}  // namespace

void set_mail_child_program(std::string path) {
  std::lock_guard lock(g_program_mu);
  g_program = std::move(path);
}

namespace {

using Clock = std::chrono::steady_clock;

// What a helper answered: the result, and whether its session may serve another request (keep)
// or was found closed before anything was sent (stale).
struct Answered {
  Result<Json> result = Json(nullptr);
  bool keep = false;
  bool stale = false;
};

Answered read_answer(const MailRequest& request, platform::ChildAnswer& answer, std::string_view password) {
  auto failed = [&](std::string_view why) -> Answered {
    spdlog::warn("échange de courrier dans valtrix-mail : {}", why);
    return {std::unexpected(child_failure(request, answer))};
  };
  if (!answer.frame || answer.frame->tag != 'A') return failed(describe(answer));
  auto parsed = parse_json(answer.frame->payload);
  std::string().swap(answer.frame->payload);
  if (!parsed || !parsed->is_object()) return failed("answer unreadable");
  if (parsed->size() == 1 && parsed->contains("stale") && parsed->at("stale") == true) {
    Answered a;
    a.stale = true;
    return a;
  }
  if (auto ok = parsed->find("ok"); ok != parsed->end()) {
    auto keep = parsed->find("keep");
    if (parsed->size() > 2 || (parsed->size() == 2 && (keep == parsed->end() || !keep->is_boolean())))
      return failed("answer unreadable");
    Answered a{std::move(*ok)};
    a.keep = keep != parsed->end() && keep->get<bool>();
    return a;
  }
  auto err = parsed->find("err");
  if (parsed->size() != 1 || err == parsed->end() || !err->is_object()) return failed("answer unreadable");
  auto kind = err->find("kind");
  auto message = err->find("message");
  if (kind == err->end() || message == err->end() || !kind->is_string() || !message->is_string()) {
    return failed("answer unreadable");
  }
  PostelError e;
  if (*kind == "Imap") e.kind = PostelError::Kind::Imap;
  else if (*kind == "Smtp") e.kind = PostelError::Kind::Smtp;
  else return failed("answer unreadable");
  // A server may repeat the password in its refusal: it never reaches the interface.
  e.message = mask_secret(message->get<std::string>(), password, kPasswordMask);
  return {std::unexpected(std::move(e))};
}

// A helper started with sockets dialed to the request's server, and the failures of the
// addresses that could not be dialed.
struct Started {
  platform::ChildProcess child;
  std::vector<std::string> failures;
};

Expected<Started, PostelError> start_helper(const MailRequest& request) {
  const bool imap = !is_smtp(request.op);
  const PostelError::Kind client = imap ? PostelError::Kind::Imap : PostelError::Kind::Smtp;
  // The server's name is resolved and its addresses dialed here: the child is handed the
  // sockets and opens none itself.
  auto dialing = imap ? dial(request.account.imap_host, request.account.imap_port)
                      : dial(request.account.smtp_host, request.account.smtp_port);
  if (!dialing) return std::unexpected(PostelError{client, dialing.error()});
  if (dialing->sockets().empty()) return std::unexpected(PostelError{client, dialing->attempts.back().failure});
  // A kept helper has twice the processor time of one request, and gives it up at half.
  const std::uint64_t cpu = request.keep ? 60 : 30;
  // The sockets become the child's descriptors 3, 4, ... (our copies are closed once it has them).
  auto child = platform::ChildProcess::start({program(), {}, {1ULL << 30, cpu}, dialing->sockets(), kMailEnvironment});
  std::vector<std::string> failures = dialing->failures();
  dialing->close_all();
  if (!child) return std::unexpected(PostelError::internal("valtrix-mail : " + child.error()));
  return Started{std::move(*child), std::move(failures)};
}

// Writes the request to `child` before `deadline`; the copies of the password are wiped.
bool send_request(platform::ChildProcess& child, const MailRequest& request, std::chrono::milliseconds step,
                  const std::vector<std::string>& failures, std::string_view password, platform::Deadline deadline) {
  std::string input = mail_input(request, step, failures, password);
  std::string framed = platform::frame('R', input);
  wipe_string(input);
  const bool sent = child.send(framed, deadline);
  wipe_string(framed);
  return sent;
}

// ---- the kept helpers ------------------------------------------------------------------------

// The state of a helper between two requests, from /proc: stopped or gone, processor time used
// (ms), resident memory (bytes).
struct Health {
  bool running = false;
  long long cpu_ms = 0;
  long long resident = 0;
};

Health health_of(platform::ChildProcess& child) {
  Health h;
  if (!child.running()) return h;
  std::ifstream f("/proc/" + std::to_string(child.pid()) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return h;
  std::istringstream rest(stat.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string v; rest >> v && fields.size() < 22;) fields.push_back(v);
  if (fields.size() < 22) return h;
  // A stopped, traced or dying helper is not to be handed a request.
  const char state = fields[0].empty() ? '?' : fields[0][0];
  if (state == 'T' || state == 't' || state == 'Z' || state == 'X') return h;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  const long page = ::sysconf(_SC_PAGESIZE);
  h.cpu_ms = (std::stoll(fields[11]) + std::stoll(fields[12])) * 1000 / (ticks > 0 ? ticks : 100);
  h.resident = std::stoll(fields[21]) * (page > 0 ? page : 4096);
  h.running = true;
  return h;
}

std::chrono::milliseconds test_limit(const char* name, std::chrono::milliseconds fallback) {
#ifdef VALTRIX_TEST_SEAMS
  if (const char* v = std::getenv(name); v != nullptr && *v != '\0') {
    char* end = nullptr;
    const long long ms = std::strtoll(v, &end, 10);
    if (end != v && *end == '\0' && ms >= 0) return std::chrono::milliseconds(ms);
  }
#else
  (void)name;
#endif
  return fallback;
}

// Ends a helper politely: its channel closed, it says LOGOUT and exits; killed if it is not gone
// within a few seconds.
void retire(platform::ChildProcess child) {
  if (child.channel() >= 0) ::shutdown(child.channel(), SHUT_WR);
  platform::await_first_frame(std::move(child), 64, Clock::now() + 3s, [](platform::ChildAnswer) {});
}

class KeptHelpers {
 public:
  static KeptHelpers& get() {
    static auto* k = new KeptHelpers();  // never destroyed: a helper may come back while the process exits
    return *k;
  }

  enum class Take { Reused, Fresh, Busy };

  // The helper kept under `key`, taken for one request: the free one when it is healthy and was
  // made for `account`, else none (the caller starts one; the key is held for it meanwhile).
  // Busy while another request has it.
  Take take(const std::string& key, const PostelAccount& account, std::optional<platform::ChildProcess>& out) {
    std::optional<platform::ChildProcess> old;
    Take taken = Take::Fresh;
    {
      std::lock_guard lock(mu_);
      Entry& e = entries_[key];
      if (e.busy) return Take::Busy;
      e.busy = true;
      if (e.child && e.account == account && usable(e)) {
        out = std::move(e.child);
        e.child.reset();
        taken = Take::Reused;
      } else {
        old = std::move(e.child);
        e.child.reset();
        e.account = account;
        e.started = Clock::now();
        e.served = 0;
      }
    }
    if (old) retire(std::move(*old));
    ensure_reaper();
    return taken;
  }

  // The helper back after its request, for the next one.
  void give_back(const std::string& key, platform::ChildProcess child) {
    std::optional<platform::ChildProcess> late;
    {
      std::lock_guard lock(mu_);
      auto it = entries_.find(key);
      if (it == entries_.end() || it->second.closed) {
        late.emplace(std::move(child));
        if (it != entries_.end()) entries_.erase(it);
      } else {
        it->second.child.emplace(std::move(child));
        it->second.busy = false;
        it->second.last_used = Clock::now();
        ++it->second.served;
      }
    }
    if (late) retire(std::move(*late));
  }

  // The request ended without a helper to keep.
  void release(const std::string& key) {
    std::lock_guard lock(mu_);
    entries_.erase(key);
  }

  void close(const std::string& key) {
    std::optional<platform::ChildProcess> child;
    {
      std::lock_guard lock(mu_);
      auto it = entries_.find(key);
      if (it == entries_.end()) return;
      child = std::move(it->second.child);
      // One in use is ended when its request gives it back.
      if (it->second.busy) it->second.closed = true;
      else entries_.erase(it);
    }
    if (child) retire(std::move(*child));
  }

  void close_all() {
    std::vector<std::string> keys;
    {
      std::lock_guard lock(mu_);
      for (const auto& [k, _] : entries_) keys.push_back(k);
    }
    for (const auto& k : keys) close(k);
  }

  std::vector<std::pair<std::string, int>> list() {
    std::lock_guard lock(mu_);
    std::vector<std::pair<std::string, int>> out;
    for (auto& [k, e] : entries_) out.emplace_back(k, e.child ? static_cast<int>(e.child->pid()) : 0);
    return out;
  }

 private:
  struct Entry {
    PostelAccount account;
    std::optional<platform::ChildProcess> child;
    Clock::time_point started{}, last_used{};
    int served = 0;
    bool busy = false;
    bool closed = false;
  };

  static std::chrono::milliseconds idle_limit() { return test_limit("VALTRIX_TEST_MAIL_IDLE_MS", 5min); }

  // Whether the free helper of `e` may take the next request.
  static bool usable(Entry& e) {
    const auto now = Clock::now();
    if (now - e.last_used > idle_limit() || now - e.started > 30min || e.served >= 1000) return false;
    const Health h = health_of(*e.child);
    const auto cpu_limit = test_limit("VALTRIX_TEST_MAIL_KEPT_CPU_MS", 30s);
    return h.running && h.cpu_ms < cpu_limit.count() && h.resident < (256LL << 20);
  }

  void ensure_reaper() {
    std::call_once(reaper_once_, [this] { std::thread([this] { reap(); }).detach(); });
  }

  // Ends the helpers idle for longer than the idle time.
  void reap() {
    for (;;) {
      const auto idle = idle_limit();
      std::this_thread::sleep_for(std::clamp<std::chrono::milliseconds>(idle / 4, 50ms, 30s));
      std::vector<platform::ChildProcess> idle_ones;
      {
        std::lock_guard lock(mu_);
        const auto now = Clock::now();
        for (auto it = entries_.begin(); it != entries_.end();) {
          Entry& e = it->second;
          if (!e.busy && e.child && now - e.last_used > idle) {
            idle_ones.push_back(std::move(*e.child));
            it = entries_.erase(it);
          } else {
            ++it;
          }
        }
      }
      for (auto& c : idle_ones) retire(std::move(c));
    }
  }

  std::mutex mu_;
  std::map<std::string, Entry> entries_;
  std::once_flag reaper_once_;
};

struct KeptAnswer {
  platform::ChildAnswer answer;
  std::optional<platform::ChildProcess> child;
};

}  // namespace

Task<Result<Json>> in_mail_child(MailRequest request, std::unique_ptr<SecretString> password) {
  const auto step = network_limit();
  request.keep = false;
  VX_CO_TRY(auto started, start_helper(request));
  const auto budget = exchange_budget(request, step, true);
  const auto deadline = platform::Deadline::clock::now() + budget;
  // A child that fails this early answers its failure below.
  send_request(started.child, request, step, started.failures, password->view(), deadline);
  auto slot = std::make_shared<WaitSlot<platform::ChildAnswer>>();
  platform::await_first_frame(std::move(started.child), max_mail_answer(request.op), deadline,
                              [slot](platform::ChildAnswer a) { slot->offer(std::move(a)); });
  std::optional<platform::ChildAnswer> answer = co_await slot->wait(budget + 30s);
  if (!answer)
    co_return std::unexpected(PostelError{is_smtp(request.op) ? PostelError::Kind::Smtp : PostelError::Kind::Imap,
                                          "Connection Lost: operation timed out"});
  Answered got = read_answer(request, *answer, password->view());
  if (got.stale) co_return std::unexpected(PostelError{PostelError::Kind::Imap, "Connection Lost"});
  co_return std::move(got.result);
}

Task<Result<Json>> in_kept_mail_child(std::string key, MailRequest request, PasswordSource password_source) {
  const auto step = network_limit();
  request.keep = true;
  auto& kept = KeptHelpers::get();
  for (int attempt = 0;; ++attempt) {
    std::optional<platform::ChildProcess> child;
    const auto taken = kept.take(key, request.account, child);
    if (taken == KeptHelpers::Take::Busy) {
      // Another request of the account has the helper: this one has a helper of its own.
      VX_CO_TRY(auto password, password_source());
      std::unique_ptr<SecretString> secret = std::move(password);
      Result<Json> own = co_await in_mail_child(std::move(request), std::move(secret));
      co_return own;
    }
    std::unique_ptr<SecretString> password;
    std::vector<std::string> failures;
    const bool fresh = taken == KeptHelpers::Take::Fresh;
    if (fresh) {
      auto p = password_source();
      if (!p) {
        kept.release(key);
        co_return std::unexpected(std::move(p.error()));
      }
      password = std::move(*p);
      auto started = start_helper(request);
      if (!started) {
        kept.release(key);
        co_return std::unexpected(std::move(started.error()));
      }
      child.emplace(std::move(started->child));
      failures = std::move(started->failures);
    }
    const auto budget = exchange_budget(request, step, fresh);
    const auto deadline = platform::Deadline::clock::now() + budget;
    const std::string_view secret = password ? password->view() : std::string_view();
    if (!send_request(*child, request, step, failures, secret, deadline) && !fresh) {
      // The helper went between two requests: nothing reached the server.
      retire(std::move(*child));
      kept.release(key);
      continue;
    }
    auto slot = std::make_shared<WaitSlot<KeptAnswer>>();
    platform::await_frame(std::move(*child), max_mail_answer(request.op), deadline,
                          [slot](platform::ChildAnswer a, std::optional<platform::ChildProcess> c) {
                            slot->offer(KeptAnswer{std::move(a), std::move(c)});
                          });
    std::optional<KeptAnswer> got = co_await slot->wait(budget + 30s);
    if (!got) {
      kept.release(key);
      co_return std::unexpected(PostelError{PostelError::Kind::Imap, "Connection Lost: operation timed out"});
    }
    Answered answered = read_answer(request, got->answer, secret);
    if (answered.stale || !got->child || !answered.keep || !answered.result) {
      if (got->child) retire(std::move(*got->child));
      kept.release(key);
      // The session was found closed before this request sent anything: once more, in a new one.
      if (answered.stale && attempt == 0) continue;
      if (answered.stale) co_return std::unexpected(PostelError{PostelError::Kind::Imap, "Connection Lost"});
    } else {
      kept.give_back(key, std::move(*got->child));
    }
    co_return std::move(answered.result);
  }
}

void close_kept_mail_child(const std::string& key) { KeptHelpers::get().close(key); }
void close_kept_mail_children() { KeptHelpers::get().close_all(); }
std::vector<std::pair<std::string, int>> kept_mail_children() { return KeptHelpers::get().list(); }

}  // namespace vx::postel
