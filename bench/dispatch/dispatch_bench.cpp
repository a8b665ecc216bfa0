// The dispatcher's own cost: a trivial command through the headless transport against calling its
// body directly; the same task while 64 slow blocking steps are in flight against the idle
// runtime; and 5,000 pipelined calls through the headless executable against the same lines
// pushed through `cat`, the floor of the pipes themselves: once to a process already running (the
// calls alone), once each through a new process (with its start).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "db/errors.hpp"
#include "ipc/command.hpp"
#include "ipc/headless.hpp"
#include "ipc/task.hpp"
#include "support/ratio_main.hpp"

namespace {

std::expected<std::int64_t, vx::StoreError> add_one(std::int64_t n) { return n + 1; }

struct Fixture {
  vx::StateMap states;
  vx::CommandTable table;
  std::FILE* sink = std::fopen("/dev/null", "w");
  std::shared_ptr<vx::HeadlessTransport> transport = std::make_shared<vx::HeadlessTransport>(sink);
  Fixture() {
    table.sync<vx::StoreError>("cmd_bench_sync", vx::CommandKind::Inline, add_one, vx::Arg<std::int64_t>{"n"});
    table.task<vx::StoreError>("cmd_bench_task", add_one, vx::Arg<std::int64_t>{"n"});
    table.task<vx::StoreError>(
        "cmd_bench_slow",
        [](std::int64_t ms) {
          return vx::run_blocking<vx::StoreError>([ms]() -> std::expected<std::int64_t, vx::StoreError> {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return ms;
          });
        },
        vx::Arg<std::int64_t>{"ms"});
    // Waits without a thread (a timer wakes it): a query waiting for its permit, a tool call
    // waiting for the window.
    table.task<vx::StoreError>(
        "cmd_bench_wait",
        [](std::int64_t ms) -> vx::Task<std::expected<std::int64_t, vx::StoreError>> {
          co_await vx::sleep_for(std::chrono::milliseconds(ms));
          co_return ms;
        },
        vx::Arg<std::int64_t>{"ms"});
    table.set_env({&states, transport});
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_DirectBody(benchmark::State& state) {
  std::int64_t n = 0;
  for (auto _ : state) {
    auto r = add_one(n);
    // Encode the result as the transport would, so the baseline includes the unavoidable work.
    std::string out = vx::write_json(vx::Encoder<std::int64_t>::encode(*r));
    benchmark::DoNotOptimize(out);
    ++n;
  }
}

void BM_SyncThroughTransport(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    f.transport->handle_line(f.table, R"({"id":1,"cmd":"cmd_bench_sync","args":{"n":41}})");
  }
}

void BM_TaskThroughTransport(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    f.transport->handle_line(f.table, R"({"id":1,"cmd":"cmd_bench_task","args":{"n":41}})");
    f.transport->wait_idle();
  }
}

// A trivial task answered one at a time, each reply awaited (its own latency).
void trivial_task_latency(benchmark::State& state, vx::HeadlessTransport& t, std::atomic<int>& answered) {
  auto& f = fixture();
  for (auto _ : state) {
    int before = answered.load();
    t.handle_line(f.table, R"({"id":1,"cmd":"cmd_bench_task","args":{"n":41}})");
    while (answered.load() == before) std::this_thread::yield();
  }
}

// Counts the replies written to it, to wait for one reply while others are outstanding.
struct CountingSink {
  std::atomic<int> lines{0};
  std::FILE* file = nullptr;
  CountingSink() {
    static cookie_io_functions_t io{nullptr,
                                    [](void* c, const char* buf, size_t n) -> ssize_t {
                                      auto* self = static_cast<CountingSink*>(c);
                                      for (size_t i = 0; i < n; ++i) {
                                        if (buf[i] == '\n') self->lines.fetch_add(1);
                                      }
                                      return static_cast<ssize_t>(n);
                                    },
                                    nullptr, nullptr};
    file = fopencookie(this, "w", io);
  }
};

// The idle and loaded latencies are taken on one transport, so that they differ only by the
// requests in flight.
struct LatencyRig {
  CountingSink sink;
  std::shared_ptr<vx::HeadlessTransport> transport = std::make_shared<vx::HeadlessTransport>(sink.file);
};
LatencyRig& latency_rig() {
  static LatencyRig rig;
  return rig;
}

void BM_TrivialTaskIdle(benchmark::State& state) {
  auto& rig = latency_rig();
  trivial_task_latency(state, *rig.transport, rig.sink.lines);
}

// The trivial task's latency on `t` while `count` requests `line` are in flight there; `counter`
// reports how many of them were answered meanwhile (none should be).
void latency_with_in_flight(benchmark::State& state, CountingSink& sink, vx::HeadlessTransport& t,
                            std::string_view line, int count, const char* counter) {
  auto& f = fixture();
  const int before = sink.lines.load();
  for (int i = 0; i < count; ++i) t.handle_line(f.table, line);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  trivial_task_latency(state, t, sink.lines);
  state.counters[counter] = sink.lines.load() - before - static_cast<double>(state.iterations());
  t.wait_idle();
}

void BM_TrivialTaskWith64SlowSteps(benchmark::State& state) {
  auto& rig = latency_rig();
  latency_with_in_flight(state, rig.sink, *rig.transport, R"({"id":0,"cmd":"cmd_bench_slow","args":{"ms":1000}})", 64,
                         "slow_answered_meanwhile");
}

// More suspended tasks than the blocking pool has threads.
void BM_TrivialTaskWith400Waits(benchmark::State& state) {
  auto& rig = latency_rig();
  latency_with_in_flight(state, rig.sink, *rig.transport, R"({"id":0,"cmd":"cmd_bench_wait","args":{"ms":1000}})", 400,
                         "waits_answered_meanwhile");
}

// ---- through the executable ---------------------------------------------------------------

constexpr int kPipelined = 5000;

const std::string& request_lines() {
  static const std::string text = [] {
    std::string s;
    for (int i = 1; i <= kPipelined; ++i)
      s += R"({"id":)" + std::to_string(i) +
           R"(,"cmd":"cmd_auth_is_first_launch"})"
           "\n";
    return s;
  }();
  return text;
}

struct BenchHome {
  std::filesystem::path root;
  std::vector<std::string> env;
  BenchHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "valtrix-dispatch-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    root = tmpl;
    std::filesystem::create_directories(root / "run");
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    env = {"HOME=" + root.string(), "XDG_DATA_HOME=" + (root / "share").string(),
           "XDG_RUNTIME_DIR=" + (root / "run").string(), "PATH=/usr/bin:/bin"};
  }
  ~BenchHome() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

// A child started as `exe args...` with `env`, its standard input and output on pipes of ours and
// its errors thrown away.
struct PipedChild {
  pid_t pid = 0;
  int to_child = -1;
  int from_child = -1;
};

PipedChild spawn_piped(const char* exe, const std::vector<const char*>& args, const std::vector<std::string>& env) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<char*> argv{const_cast<char*>(exe)};
  for (auto* a : args) argv.push_back(const_cast<char*>(a));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, exe, &fa, nullptr, argv.data(), envp.data()) != 0) throw std::runtime_error("spawn");
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  return {pid, in[1], out[0]};
}

// Writes every request line to `fd`.
void write_requests(int fd) {
  const std::string& text = request_lines();
  std::size_t off = 0;
  while (off < text.size()) {
    auto n = write(fd, text.data() + off, text.size() - off);
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
}

// Starts `exe args...`, writes every request line from a second thread while reading the output
// until the child closes it, and waits for the child. Returns the number of output lines.
int pump_through(const char* exe, std::vector<const char*> args, const std::vector<std::string>& env) {
  PipedChild child = spawn_piped(exe, args, env);
  std::thread writer([fd = child.to_child] {
    write_requests(fd);
    close(fd);
  });
  int lines = 0;
  char buf[65536];
  while (true) {
    auto n = read(child.from_child, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) lines += buf[i] == '\n';
  }
  close(child.from_child);
  writer.join();
  int status = 0;
  waitpid(child.pid, &status, 0);
  return lines;
}

// A child started once, its input and output kept open: each round writes every request line and
// reads until as many lines came back. This is the cost of the calls alone, without the start.
class RunningChild {
 public:
  RunningChild(const char* exe, std::vector<const char*> args, const std::vector<std::string>& env) {
    PipedChild child = spawn_piped(exe, args, env);
    pid_ = child.pid;
    to_child_ = child.to_child;
    from_child_ = child.from_child;
  }
  ~RunningChild() {
    close(to_child_);
    char buf[4096];
    while (read(from_child_, buf, sizeof buf) > 0) {
    }
    close(from_child_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  // CPU time the child has used so far (user and system, all its threads), in milliseconds.
  double cpu_ms() const {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid_) + "/stat").c_str(), "r");
    if (f == nullptr) return 0;
    char buf[1024];
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // Fields 14 and 15 (utime, stime) follow the command name, which ends at the last ')'.
    const char* p = std::strrchr(buf, ')');
    if (p == nullptr) return 0;
    unsigned long long ut = 0, st = 0;
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &ut, &st) != 2) return 0;
    return 1000.0 * static_cast<double>(ut + st) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  // Writes every request line (from a second thread) and reads until as many lines came back.
  bool round() {
    std::thread writer([fd = to_child_] { write_requests(fd); });
    int lines = 0;
    char buf[65536];
    while (lines < kPipelined) {
      auto n = read(from_child_, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) lines += buf[i] == '\n';
    }
    writer.join();
    return lines == kPipelined;
  }

 private:
  pid_t pid_ = 0;
  int to_child_ = -1;
  int from_child_ = -1;
};

void BM_RunningPipeFloor(benchmark::State& state) {
  RunningChild cat("/bin/cat", {}, {});
  const double cpu0 = cat.cpu_ms();
  for (auto _ : state) {
    if (!cat.round()) state.SkipWithError("cat lost lines");
  }
  state.counters["child_cpu_ms"] = (cat.cpu_ms() - cpu0) / static_cast<double>(state.iterations());
}

void BM_PipelinedTrivialCallsToRunningExecutable(benchmark::State& state) {
  static BenchHome home;
  RunningChild app(VALTRIX_HEADLESS_EXE, {"--headless"}, home.env);
  if (!app.round()) state.SkipWithError("replies missing");  // the data folder exists from here on
  const double cpu0 = app.cpu_ms();
  for (auto _ : state) {
    if (!app.round()) state.SkipWithError("replies missing");
  }
  state.counters["child_cpu_ms"] = (app.cpu_ms() - cpu0) / static_cast<double>(state.iterations());
}

void BM_PipeFloor(benchmark::State& state) {
  for (auto _ : state) {
    if (pump_through("/bin/cat", {}, {}) != kPipelined) state.SkipWithError("cat lost lines");
  }
}

void BM_PipelinedTrivialCallsThroughExecutable(benchmark::State& state) {
  static BenchHome home;
  pump_through(VALTRIX_HEADLESS_EXE, {"--headless"}, home.env);  // the data folder exists from here on
  for (auto _ : state) {
    if (pump_through(VALTRIX_HEADLESS_EXE, {"--headless"}, home.env) != kPipelined) {
      state.SkipWithError("replies missing");
    }
  }
}

// The same lines through `valtrix --headless`, the application's own executable.
void BM_PipelinedTrivialCallsThroughApplication(benchmark::State& state) {
  static BenchHome home;
  pump_through(VALTRIX_EXE, {"--headless"}, home.env);
  for (auto _ : state) {
    if (pump_through(VALTRIX_EXE, {"--headless"}, home.env) != kPipelined) state.SkipWithError("replies missing");
  }
}

}  // namespace

BENCHMARK(BM_DirectBody);
BENCHMARK(BM_SyncThroughTransport);
BENCHMARK(BM_TaskThroughTransport);
BENCHMARK(BM_TrivialTaskIdle)->UseRealTime()->Iterations(20000);
BENCHMARK(BM_TrivialTaskWith64SlowSteps)->UseRealTime()->Iterations(20000);
BENCHMARK(BM_TrivialTaskWith400Waits)->UseRealTime()->Iterations(20000);
BENCHMARK(BM_RunningPipeFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PipelinedTrivialCallsToRunningExecutable)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PipeFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PipelinedTrivialCallsThroughExecutable)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PipelinedTrivialCallsThroughApplication)->Unit(benchmark::kMillisecond)->UseRealTime();

VX_BENCH_RATIO_MAIN({{"BM_SyncThroughTransport", "BM_DirectBody"},
                     {"BM_TaskThroughTransport", "BM_DirectBody"},
                     {"BM_TrivialTaskWith64SlowSteps", "BM_TrivialTaskIdle"},
                     {"BM_TrivialTaskWith400Waits", "BM_TrivialTaskIdle"},
                     {"BM_PipelinedTrivialCallsToRunningExecutable", "BM_RunningPipeFloor"},
                     {"BM_PipelinedTrivialCallsThroughExecutable", "BM_PipeFloor"},
                     {"BM_PipelinedTrivialCallsThroughApplication", "BM_PipeFloor"}})
