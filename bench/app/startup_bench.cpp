// Start-up to ready: a headless start on an existing data folder, no login, until the process has
// read its (empty) input and ended, against the bare process start that only answers --version.
// Target: the ratio stays at or below 3.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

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
void run_once(const char* arg, const std::vector<std::string>& env) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(VALTRIX_EXE), const_cast<char*>(arg), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, VALTRIX_EXE, &fa, nullptr, argv, envp.data()) != 0) throw std::runtime_error("spawn");
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("valtrix failed");
}

void BM_VersionStart(benchmark::State& state) {
  for (auto _ : state) run_once("--version", home().env);
}

void BM_HeadlessStartToReady(benchmark::State& state) {
  run_once("--headless", home().env);  // the data folder, log file and pointer exist from here on
  for (auto _ : state) run_once("--headless", home().env);
}

}  // namespace

BENCHMARK(BM_VersionStart)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeadlessStartToReady)->Unit(benchmark::kMillisecond);

VX_BENCH_RATIO_MAIN({{"BM_HeadlessStartToReady", "BM_VersionStart"}})
