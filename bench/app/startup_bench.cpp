// Start-up to ready: a headless start on an existing data folder, no login, until the process has
// read its (empty) input and ended, against the bare process start that only answers --version.
// Target: the ratio stays at or below 3.
//
// Start-up to first reply: a headless start on an existing data folder, given the interface's first
// request (cmd_auth_is_first_launch), until its reply line is read, against `sqlite3 :memory:
// 'select 1'` until its answer is read (the program a user would otherwise start to reach a
// database). The processes' ends are waited for untimed. Target: at most 5 ms, about 1.5 times the
// sqlite3 program (run with --benchmark_repetitions and random interleaving on a loaded machine).
// The same two, paired in each iteration, give the steadier ratio (BM_FirstReplyPairedWithSqlite).

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/headless_client.hpp"
#include "support/ratio_main.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Home {
  fs::path root;
  std::vector<std::string> env;
  Home() {
    std::string tmpl = (fs::temp_directory_path() / "valtrix-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    root = tmpl;
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    env = {"HOME=" + root.string(), "XDG_DATA_HOME=" + (root / "share").string(),
           "XDG_RUNTIME_DIR=" + (root / "run").string(), "SPDLOG_LEVEL=info", "PATH=/usr/bin:/bin"};
  }
  ~Home() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Home& home() {
  static Home h;
  return h;
}

// Runs the executable with `arg`, standard input from /dev/null, output discarded; waits for it.
void run_once(const char* arg, const std::vector<std::string>& env, const char* exe = VALTRIX_EXE) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(exe), const_cast<char*>(arg), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, exe, &fa, nullptr, argv, envp.data()) != 0) throw std::runtime_error("spawn");
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("valtrix failed");
}

// Starts `argv` with standard input from `input` (a pipe closed once written) and standard output to
// a pipe; returns the process and the output's read end.
struct Started {
  pid_t pid = 0;
  int out = -1;
};

Started start_piped(const std::vector<std::string>& argv, const std::string& input,
                    const std::vector<std::string>& env) {
  int in_pipe[2];
  int out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  Started s;
  const int rc = posix_spawn(&s.pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (rc != 0) throw std::runtime_error("spawn " + argv[0]);
  if (!input.empty() && ::write(in_pipe[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
    throw std::runtime_error("write request");
  ::close(in_pipe[1]);
  s.out = out_pipe[0];
  return s;
}

// Reads until the first line is complete.
void read_first_line(int fd) {
  std::array<char, 4096> buf{};
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n <= 0) throw std::runtime_error("no reply");
    if (std::string_view(buf.data(), static_cast<std::size_t>(n)).find('\n') != std::string_view::npos) return;
  }
}

// Waits for the end; answers the processor time (user and system) the process took, in ms.
double finish(const Started& s) {
  ::close(s.out);
  int status = 0;
  struct rusage used{};
  wait4(s.pid, &status, 0, &used);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the program failed");
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000 + t.tv_usec / 1000.0; };
  return ms(used.ru_utime) + ms(used.ru_stime);
}

// Headless starts answering `request` (one line), timed until the reply line is read.
void first_reply_starts(benchmark::State& state, const std::string& request) {
  finish(start_piped({VALTRIX_HEADLESS_EXE}, request, home().env));  // the data folder exists from here on
  for (auto _ : state) {
    const Started s = start_piped({VALTRIX_HEADLESS_EXE}, request, home().env);
    read_first_line(s.out);
    state.PauseTiming();
    finish(s);
    state.ResumeTiming();
  }
}

void BM_HeadlessFirstReply(benchmark::State& state) {
  first_reply_starts(state, R"({"id":1,"cmd":"cmd_auth_is_first_launch","args":{}})"
                            "\n");
}

// The same start answering a command that runs on the thread reading the requests
// (cmd_mcp_status, refused before a login: its reply is a line all the same). The first request's
// task runs on that thread too, the pool having no thread yet, while a new thread takes over the
// reading: the two lines differ by that thread's start and the task's own work, not by a wait for a
// pool thread to be started and scheduled (which a loaded machine made cost more than the start).
void BM_HeadlessFirstInlineReply(benchmark::State& state) {
  first_reply_starts(state, R"({"id":1,"cmd":"cmd_mcp_status","args":{}})"
                            "\n");
}

void BM_SqliteSelectOne(benchmark::State& state) {
  const std::string sqlite = "/usr/bin/sqlite3";
  if (::access(sqlite.c_str(), X_OK) != 0) {
    state.SkipWithError("no sqlite3 program");
    return;
  }
  for (auto _ : state) {
    const Started s = start_piped({sqlite, ":memory:", "select 1"}, "", home().env);
    read_first_line(s.out);
    state.PauseTiming();
    finish(s);
    state.ResumeTiming();
  }
}

// Milliseconds from the start of `argv` (given `input`) to its first output line; its end is
// waited for untimed. `cpu_ms`: the processor time of the whole process, to its end.
double first_line_ms(const std::vector<std::string>& argv, const std::string& input, double* cpu_ms = nullptr) {
  const auto begin = std::chrono::steady_clock::now();
  const Started s = start_piped(argv, input, home().env);
  read_first_line(s.out);
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - begin;
  const double cpu = finish(s);
  if (cpu_ms) *cpu_ms = cpu;
  return took.count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The first reply and sqlite3's answer, one after the other in every iteration (in turns, each
// first every other time): a shared machine's speed drifts over seconds, by as much as twice,
// and is then the same for both. The counters are the two medians and their ratio; the time
// shown is the first reply's.
void BM_FirstReplyPairedWithSqlite(benchmark::State& state) {
  const std::string sqlite = "/usr/bin/sqlite3";
  if (::access(sqlite.c_str(), X_OK) != 0) {
    state.SkipWithError("no sqlite3 program");
    return;
  }
  const std::string request = R"({"id":1,"cmd":"cmd_auth_is_first_launch","args":{}})"
                              "\n";
  finish(start_piped({VALTRIX_HEADLESS_EXE}, request, home().env));  // the data folder exists from here on
  std::vector<double> reply_ms;
  std::vector<double> sqlite_ms;
  std::vector<double> reply_cpu_ms;
  std::vector<double> sqlite_cpu_ms;
  bool reply_first = true;
  for (auto _ : state) {
    double sqlite_took = 0;
    double sqlite_cpu = 0;
    double reply_cpu = 0;
    if (!reply_first) sqlite_took = first_line_ms({sqlite, ":memory:", "select 1"}, "", &sqlite_cpu);
    const double reply_took = first_line_ms({VALTRIX_HEADLESS_EXE}, request, &reply_cpu);
    if (reply_first) sqlite_took = first_line_ms({sqlite, ":memory:", "select 1"}, "", &sqlite_cpu);
    reply_first = !reply_first;
    state.SetIterationTime(reply_took / 1000);
    reply_ms.push_back(reply_took);
    sqlite_ms.push_back(sqlite_took);
    reply_cpu_ms.push_back(reply_cpu);
    sqlite_cpu_ms.push_back(sqlite_cpu);
  }
  state.counters["reply_ms"] = median(reply_ms);
  state.counters["sqlite_ms"] = median(sqlite_ms);
  state.counters["ratio"] = median(reply_ms) / median(sqlite_ms);
  // Processor time per start, whole processes (every thread, to the end).
  state.counters["reply_cpu_ms"] = median(reply_cpu_ms);
  state.counters["sqlite_cpu_ms"] = median(sqlite_cpu_ms);
}

void BM_VersionStart(benchmark::State& state) {
  for (auto _ : state) run_once("--version", home().env);
}

void BM_HeadlessStartToReady(benchmark::State& state) {
  run_once("--headless", home().env);  // the data folder, log file and pointer exist from here on
  for (auto _ : state) run_once("--headless", home().env);
}

// The headless executable, against the same program stopping at once (--version): everything it
// links loaded, nothing started.
void BM_CoreOnlyStart(benchmark::State& state) {
  for (auto _ : state) run_once("--version", home().env, VALTRIX_HEADLESS_EXE);
}

void BM_HeadlessExeStartToReady(benchmark::State& state) {
  run_once("--headless", home().env, VALTRIX_HEADLESS_EXE);
  for (auto _ : state) run_once("--headless", home().env, VALTRIX_HEADLESS_EXE);
}

// Resident memory of an idle headless process once a user is logged in (kB, as a counter).
long rss_kb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

void BM_IdleRssAfterLogin(benchmark::State& state) {
  vx::test::PrivateHome h;
  vx::test::HeadlessClient app{h.env()};
  auto created = app.call("cmd_auth_create_user", {{"email", "a@b.fr"}, {"displayName", "A"}, {"password", "pw"}});
  if (!created.ok) state.SkipWithError("create user failed");
  app.call("cmd_auth_logout");
  auto login = app.call("cmd_auth_login", {{"email", "a@b.fr"}, {"password", "pw"}});
  if (!login.ok) state.SkipWithError("login failed");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  long kb = 0;
  for (auto _ : state) kb = rss_kb(app.pid());
  state.counters["rss_kib"] = static_cast<double>(kb);
  state.counters["threads"] = static_cast<double>(
      std::distance(fs::directory_iterator("/proc/" + std::to_string(app.pid()) + "/task"), fs::directory_iterator{}));
}

}  // namespace

BENCHMARK(BM_VersionStart)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeadlessStartToReady)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreOnlyStart)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeadlessExeStartToReady)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeadlessFirstReply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeadlessFirstInlineReply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteSelectOne)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstReplyPairedWithSqlite)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleRssAfterLogin)->Iterations(1);

VX_BENCH_RATIO_MAIN({{"BM_HeadlessStartToReady", "BM_VersionStart"},
                     {"BM_HeadlessExeStartToReady", "BM_CoreOnlyStart"},
                     {"BM_HeadlessFirstReply", "BM_SqliteSelectOne"},
                     {"BM_HeadlessFirstInlineReply", "BM_SqliteSelectOne"}})
