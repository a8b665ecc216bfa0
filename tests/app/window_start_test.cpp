// A start without --headless opens the window library beside the executable (or where the install
// puts it): without a display it gets as far as the window shell's own refusal. A copy of the
// executable without the library, or beside a library of another version, refuses windows and
// says to start headless.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

#include "app_test_support.hpp"

extern char** environ;

namespace vx::test {
namespace {

// Runs `exe` with no argument and no display; answers its exit code, and in `out` what it wrote to
// its standard output (where a window start copies its log) and error.
int window_start(const Home& h, const fs::path& exe, std::string& out) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (!entry.starts_with("DISPLAY=") && !entry.starts_with("WAYLAND_DISPLAY=")) env.emplace_back(entry);
  }
  for (auto& e : h.env()) {
    if (e.find('=') != std::string::npos) env.push_back(e);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, h.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::string path = exe.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  out = h.console();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr std::string_view kNoWindows = "interface graphique indisponible dans cette version ; utilisez --headless";

TEST(WindowStart, OpensTheWindowLibraryBesideTheExecutable) {
  Home h;
  std::string err;
  EXPECT_EQ(window_start(h, VALTRIX_EXE, err), 1);
  EXPECT_NE(err.find("Erreur du runtime WebKitGTK (build) : cannot open display"), std::string::npos) << err;
  EXPECT_EQ(err.find(kNoWindows), std::string::npos) << err;
}

TEST(WindowStart, WithoutItsOwnWindowLibraryRefusesWindows) {
  struct Case {
    const char* name;
    const char* library;  // copied beside the executable; none when null
    const char* said;
  };
  for (const auto& c : std::vector<Case>{
           {"no library", nullptr, nullptr},
           {"another version", VALTRIX_OTHER_WINDOW_LIBRARY, "bibliothèque des fenêtres d'une autre version (0.0.1"},
       }) {
    SCOPED_TRACE(c.name);
    Home h;
    TempDir tmp;
    const fs::path dir = tmp.path();
    fs::copy_file(VALTRIX_EXE, dir / "valtrix");
    if (c.library) fs::copy_file(c.library, dir / "libvaltrix-window.so");
    std::string err;
    EXPECT_EQ(window_start(h, dir / "valtrix", err), 1);
    EXPECT_NE(err.find(kNoWindows), std::string::npos) << err;
    if (c.said) {
      EXPECT_NE(err.find(c.said), std::string::npos) << err;
    }
  }
}

}  // namespace
}  // namespace vx::test
