// The mail module's fixed cost against Python's imaplib on the same local Dovecot, in the same
// run: a login-only exchange (the module's Test request on the account's kept helper, and on a
// helper of its own, against imaplib's connect, LOGIN, SELECT, LOGOUT), the last 1,000 summaries
// (the module's Fetch on the kept helper against imaplib's SELECT and FETCH on a connection it
// keeps), and a search for a word of one body among 5,000 (the local copy's full-text index
// against imaplib's UID SEARCH TEXT on its kept connection). imaplib is timed inside its own
// process, so its interpreter's start is not counted.
//
// The kept helper has the INBOX selected from its first request and asks only for news (NOOP)
// after: two further baselines give imaplib the same footing, a NOOP and a NOOP with the FETCH on
// its connection with the INBOX selected, so that the helper's own cost (the request's way to the
// helper and back) shows beside the goals against a login and a SELECT with its FETCH.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ipc/task.hpp"
#include "mail_bench.hpp"
#include "platform/credential_store.hpp"
#include "postel/child/mail_child.hpp"
#include "postel/mail_servers.hpp"  // tests/postel
#include "postel/store/accounts.hpp"
#include "postel/store/local_copy.hpp"
#include "support/db_fixture.hpp"
#include "support/ratio_main.hpp"

namespace {

constexpr int kMessages = 5000;
constexpr const char* kWord = "anticonstitutionnellement";

std::string message(int i) {
  const std::string body =
      i == 4321 ? std::string("Le mot ") + kWord + " est ici." : "Corps du message " + std::to_string(i);
  return "From: Alice <alice@example.org>\r\nTo: postel@example.org\r\nSubject: Message " + std::to_string(i) +
         "\r\nMessage-ID: <b" + std::to_string(i) + "@example.org>\r\nDate: Mon, 13 Nov 2023 10:00:00 +0000\r\n\r\n" +
         body + "\r\n";
}

vx::postel::Result<vx::Json> run(vx::Task<vx::postel::Result<vx::Json>> task) {
  std::promise<vx::postel::Result<vx::Json>> done;
  auto answer = done.get_future();
  vx::start_task(
      std::move(task), [&done](vx::postel::Result<vx::Json> r) { done.set_value(std::move(r)); },
      [&done](std::exception_ptr e) { done.set_exception(e); });
  return answer.get();
}

// imaplib in a process of its own, told one command a line, answering the seconds it took.
class Imaplib {
 public:
  explicit Imaplib(int port) {
    int to[2], from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to[0], 0);
      ::dup2(from[1], 1);
      ::close(to[1]);
      ::close(from[0]);
      const std::string script = std::string(VALTRIX_SOURCE_DIR) + "/bench/postel/imaplib_peer.py";
      const std::string p = std::to_string(port);
      ::execl("/usr/bin/python3", "python3", script.c_str(), p.c_str(), vx::test::MailCa::get().ca_file.c_str(),
              vx::test::DovecotServer::kUser, vx::test::DovecotServer::kPassword, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to[0]);
    ::close(from[1]);
    in_ = ::fdopen(to[1], "w");
    out_ = ::fdopen(from[0], "r");
  }
  ~Imaplib() {
    std::fclose(in_);
    std::fclose(out_);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  double time(const std::string& command) {
    std::fprintf(in_, "%s\n", command.c_str());
    std::fflush(in_);
    char line[64];
    if (std::fgets(line, sizeof line, out_) == nullptr) throw std::runtime_error("imaplib: " + command);
    return std::strtod(line, nullptr);
  }

 private:
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};

struct Setup : vx::bench::MailAccountBench {
  std::string key = "bench";
  std::unique_ptr<Imaplib> imaplib;

  Setup()
      : MailAccountBench([](vx::test::DovecotServer& d) {
          for (int i = 1; i <= kMessages; ++i) d.add_message(message(i), 1'700'000'000L + i);
        }) {
    imaplib = std::make_unique<Imaplib>(dovecot.port());
    fill_local_copy();
  }

  vx::postel::Result<vx::Json> kept(vx::postel::MailOp op, vx::Json args = vx::Json::object(),
                                    std::uint32_t limit = 30) {
    vx::postel::MailRequest r;
    r.op = op;
    r.account = account;
    r.args = std::move(args);
    r.limit = limit;
    const std::string id = account.id;
    return run(vx::postel::in_kept_mail_child(
        key, std::move(r), [id]() -> vx::postel::Result<std::unique_ptr<vx::SecretString>> {
          auto secret = vx::postel::read_postel_password(id);
          if (!secret) return std::unexpected(secret.error());
          return std::make_unique<vx::SecretString>(vx::SecretString::take(*secret));
        }));
  }

  // The INBOX synchronised and every body kept, as the commands do it.
  void fill_local_copy() {
    auto conn = db.conn();
    auto folders = vx::postel::save_folders(
        conn, account.id, vx::Json::array({vx::Json{{"name", "INBOX"}, {"delimiter", "/"}, {"selectable", true}}}));
    if (!folders) throw std::runtime_error(folders.error().message);
    auto f = *vx::postel::folder_state(conn, (*folders)[0].id);
    for (bool more = true; more;) {
      auto step = kept(vx::postel::MailOp::Sync, vx::postel::sync_args(f, 1000));
      if (!step) throw std::runtime_error(step.error().message);
      auto applied = vx::postel::apply_sync(conn, f, *step);
      if (!applied) throw std::runtime_error(applied.error().message);
      more = applied->more;
      f = *vx::postel::folder_state(conn, f.id);
    }
    for (;;) {
      auto missing = *vx::postel::without_body(conn, f.id, 100);
      if (missing.empty()) break;
      std::sort(missing.begin(), missing.end());
      auto bodies = kept(vx::postel::MailOp::Bodies, vx::Json{{"folder", "INBOX"}, {"uids", missing}});
      if (!bodies) throw std::runtime_error(bodies.error().message);
      if (auto s = vx::postel::store_bodies(conn, f, *bodies); !s) throw std::runtime_error(s.error().message);
    }
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_ImaplibLogin(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) state.SetIterationTime(s.imaplib->time("login"));
}
void BM_ModuleTestKept(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    auto r = s.kept(vx::postel::MailOp::Test);
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
}
void BM_ModuleTestFresh(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    vx::postel::MailRequest r;
    r.op = vx::postel::MailOp::Test;
    r.account = s.account;
    std::string secret = *vx::postel::read_postel_password(s.account.id);
    auto password = std::make_unique<vx::SecretString>(vx::SecretString::take(secret));
    auto answer = run(vx::postel::in_mail_child(std::move(r), std::move(password)));
    if (!answer) state.SkipWithError(answer.error().message.c_str());
  }
}
void BM_ImaplibSummaries(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) state.SetIterationTime(s.imaplib->time("summaries 1000"));
}
void BM_ModuleSummaries(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    auto r = s.kept(vx::postel::MailOp::Fetch, vx::Json::object(), 1000);
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      continue;
    }
    auto list = vx::decode_json<std::vector<vx::MailSummary>>(*r);
    if (!list || list->size() != 1000) state.SkipWithError("summaries");
  }
}
void BM_ImaplibNoop(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) state.SetIterationTime(s.imaplib->time("noop"));
}
void BM_ImaplibFetchSelected(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) state.SetIterationTime(s.imaplib->time("fetch 1000"));
}
void BM_ImaplibSearch(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) state.SetIterationTime(s.imaplib->time(std::string("search ") + kWord));
}
void BM_LocalSearch(benchmark::State& state) {
  auto& s = setup();
  auto conn = s.db.conn();
  for (auto _ : state) {
    auto found = vx::postel::search_local(conn, s.account.id, std::nullopt, kWord, 200);
    if (!found || found->size() != 1) state.SkipWithError("search");
  }
}

BENCHMARK(BM_ImaplibLogin)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ModuleTestKept)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ModuleTestFresh)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ImaplibSummaries)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ModuleSummaries)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ImaplibNoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ImaplibFetchSelected)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ImaplibSearch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_LocalSearch)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

VX_BENCH_RATIO_MAIN({{"BM_ModuleTestKept", "BM_ImaplibLogin"},
                     {"BM_ModuleTestFresh", "BM_ImaplibLogin"},
                     {"BM_ModuleSummaries", "BM_ImaplibSummaries"},
                     {"BM_ModuleTestKept", "BM_ImaplibNoop"},
                     {"BM_ModuleSummaries", "BM_ImaplibFetchSelected"},
                     {"BM_LocalSearch", "BM_ImaplibSearch"}})
