#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/paths.hpp"
#include "support/files.hpp"
#include "support/headless_client.hpp"

extern char** environ;

namespace vx {
namespace {

namespace fs = std::filesystem;

// Run as a copy of this test program: waits for a byte on standard input, then writes the path it
// finds for itself into the file the variable names.
constexpr const char* kReportTo = "VX_TEST_REPORT_EXECUTABLE_TO";

TEST(ExecutablePath, NamesTheNewFileOnceTheRunningOneWasReplaced) {
  if (const char* out = std::getenv(kReportTo)) {
    char c;
    (void)!::read(0, &c, 1);
    auto p = platform::executable_path();
    test::write_file(out, p ? p->string() : "<none>");
    std::_Exit(0);
  }
  test::TempDir dir;
  const fs::path copy = fs::path(dir.path()) / "valtrix";
  const fs::path report = fs::path(dir.path()) / "report";
  fs::copy_file(*platform::executable_path(), copy);
  fs::permissions(copy, fs::perms::owner_all);

  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_addclose(&fa, in[1]);
  std::vector<std::string> env = {std::string(kReportTo) + "=" + report.string()};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = copy.string(), filter = "--gtest_filter=ExecutablePath.NamesTheNewFileOnceTheRunningOneWasReplaced";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);

  // The update: a new file renamed over the one the child runs from.
  test::write_file(fs::path(dir.path()) / "valtrix.new", "new build");
  fs::rename(fs::path(dir.path()) / "valtrix.new", copy);
  ASSERT_EQ(::write(in[1], "x", 1), 1);
  ::close(in[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(test::read_file(report), copy.string());
}

}  // namespace
}  // namespace vx
