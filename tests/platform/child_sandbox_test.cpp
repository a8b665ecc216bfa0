// A process that has entered the sandbox tries what a hijacked child would: open files, make a
// socket, start a program or a process, change a file by name. Each try answers what the kernel
// said, and the table holds what it must say.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/child_sandbox.hpp"
#include "support/files.hpp"

namespace vx::platform {
namespace {

// A fresh folder of its own, removed with what it holds.
struct TempDir {
  std::string path;
  TempDir() {
    // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vx-sandbox-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  // Only the test process gets here: the forked children leave through _exit, which runs no
  // destructors, so they cannot remove the folder under their parent.
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string operator/(const std::string& rel) const { return path + "/" + rel; }
};

// Zero or more counts as success, so descriptors, pids and plain status codes all fit. Call it
// straight after the system call, before anything else can change errno.
std::string outcome(int rc) { return rc >= 0 ? "ok" : std::strerror(errno); }
std::string open_outcome(const std::string& path, int flags = O_RDONLY) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
  // Taken before the close below, which could overwrite errno. The mode 0600 above matters only
  // when the flags hold O_CREAT.
  const std::string r = outcome(fd);
  if (fd >= 0) ::close(fd);
  return r;
}

// Runs `tries` in a forked process that first enters the sandbox `policy`: name -> outcome, and
// under "landlock" the ABI the kernel applied.
std::map<std::string, std::string> in_sandbox(
    const SandboxPolicy& policy, const std::vector<std::pair<std::string, std::function<std::string()>>>& tries) {
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  // The sandbox cannot be taken off again, so it is entered in a fork. The test process stays
  // unrestricted and can run further cases and clean up.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::string out;
    auto applied = enter_sandbox(policy);
    if (!applied) {
      out = "error=" + applied.error() + "\n";
    } else {
      out = "landlock=" + std::to_string(applied->landlock_abi) + "\n";
      // The tries share one process and run in the order given, so a later one sees what an
      // earlier one changed.
      for (const auto& [name, run] : tries) out += name + "=" + run() + "\n";
    }
    (void)!::write(pipe_fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buf[4096];
  // Reads to the end of the stream, which comes only because the parent has closed its own write
  // end. Waiting for the child before reading could hang once its output filled the pipe.
  for (ssize_t k; (k = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(k));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal, for instance by a filter that kills instead of returning an error,
  // fails here.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::map<std::string, std::string> got;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto eol = text.find('\n', at);
    const std::string line = text.substr(at, eol - at);
    at = eol == std::string::npos ? text.size() : eol + 1;
    const auto eq = line.find('=');
    // Splits at the first '=', so "open outside=ok" gives the key "open outside" and the value
    // "ok". A value may hold further '=' signs, a try's name may not.
    got[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return got;
}

TEST(ChildSandbox, AChildToldToOpenAFileOrASocketCannot) {
  TempDir dir;
  const std::string granted = dir / "granted.csv", outside = dir / "outside.txt", tree = dir / "tree";
  test::write_file(granted, "a\n1\n");
  test::write_file(outside, "secret\n");
  ::mkdir(tree.c_str(), 0700);
  test::write_file(tree + "/inside.txt", "x\n");
  // Opened before the fork, so the child holds it under the same number. O_CLOEXEC takes effect at
  // exec, not at fork.
  const int granted_fd = ::open(granted.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(granted_fd, 0);
  // Opening this path is a fresh open of the file behind the descriptor, so the kernel checks it
  // against the sandbox, unlike a read from the descriptor already held.
  const std::string by_fd = "/dev/fd/" + std::to_string(granted_fd);

  const std::vector<std::pair<std::string, std::function<std::string()>>> tries = {
      {"open granted by descriptor", [&] { return open_outcome(by_fd); }},
      {"open inside a read tree", [&] { return open_outcome(tree + "/inside.txt"); }},
      {"open outside", [&] { return open_outcome(outside); }},
      {"open a system file", [&] { return open_outcome("/etc/passwd"); }},
      {"write the granted file", [&] { return open_outcome(by_fd, O_WRONLY); }},
      {"create a file", [&] { return open_outcome(dir / "new.txt", O_WRONLY | O_CREAT); }},
      {"unlink", [&] { return outcome(::unlink(outside.c_str())); }},
      {"rename", [&] { return outcome(::rename(outside.c_str(), (dir / "moved").c_str())); }},
      {"socket inet", [] { return outcome(::socket(AF_INET, SOCK_STREAM, 0)); }},
      {"socket unix", [] { return outcome(::socket(AF_UNIX, SOCK_STREAM, 0)); }},
      {"socketpair",
       [] {
         int sv[2];
         return outcome(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
       }},
      {"exec",
       [] {
         // An exec that succeeded would not return, and the outcomes gathered so far, written only
         // at the end, would be lost with the process image.
         char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
         return outcome(::execve("/bin/true", argv, nullptr));
       }},
      {"fork", [] { return outcome(::fork()); }},
      // A ring's operations (an open, a socket) would pass the filter: no ring at all.
      {"io_uring_setup",
       [] {
         unsigned char params[120] = {};  // struct io_uring_params
         const long ring = ::syscall(SYS_io_uring_setup, 1, params);
         if (ring >= 0) ::close(static_cast<int>(ring));
         // The close runs only on success, so after a refusal errno is still the one from the
         // setup call.
         return outcome(ring >= 0 ? 0 : -1);
       }},
      {"thread",
       [] {
         bool ran = false;
         // Threads and forks are both made by clone-type calls, so this checks that refusing a
         // fork leaves threads usable. The join also makes reading `ran` race-free.
         std::thread([&] { ran = true; }).join();
         return std::string(ran ? "ok" : "no");
       }},
  };
  auto got =
      in_sandbox({.read_files = {granted_fd}, .write_files = {}, .read_trees = {tree}, .write_trees = {}}, tries);
  ASSERT_EQ(got.count("error"), 0u) << got["error"];
  const bool landlock = got["landlock"] != "0";
  // Where the kernel has it, it is in force.
  EXPECT_EQ(landlock, ::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U) > 0);
  // Without Landlock the kernel cannot tell one file from another: only what seccomp refuses holds.
  const std::string denied_open = landlock ? std::strerror(EACCES) : "ok";
  // Only the three entries that use denied_open depend on Landlock. Creating, unlinking and
  // renaming must fail on every kernel, as must sockets, exec, fork and the ring.
  const std::map<std::string, std::string> expected = {
      {"open granted by descriptor", "ok"},
      {"open inside a read tree", "ok"},
      {"open outside", denied_open},
      {"open a system file", denied_open},
      {"write the granted file", denied_open},
      {"create a file", std::strerror(EACCES)},
      {"unlink", std::strerror(EACCES)},
      {"rename", std::strerror(EACCES)},
      {"socket inet", std::strerror(EACCES)},
      {"socket unix", std::strerror(EACCES)},
      {"socketpair", std::strerror(EACCES)},
      {"exec", std::strerror(EPERM)},
      {"fork", std::strerror(EPERM)},
      {"thread", "ok"},
      {"io_uring_setup", std::strerror(EPERM)},
  };
  // A try with no reported outcome reads as an empty string here and so fails its comparison.
  for (const auto& [name, want] : expected) EXPECT_EQ(got[name], want) << name;
  // Looks at the disk as well as the error codes: the file must still be under its old name with
  // its old content.
  EXPECT_TRUE(test::read_file(outside) == "secret\n");

  // Once every file it needs is open: no open at all, the granted one included.
  const auto narrow = [&] {
    // With threads running by then, as the engine's are.
    std::thread idle([] {});
    auto r = forbid_file_opens();
    idle.join();
    // If the narrowing itself fails, its message becomes the outcome and shows up in the failed
    // comparison.
    return r ? open_outcome(by_fd) : r.error();
  };
  // The same path is opened before and after the narrowing, so the refusal can be put down to that
  // step and not to the policy.
  const std::vector<std::pair<std::string, std::function<std::string()>>> later = {
      {"first", [&] { return open_outcome(by_fd); }}, {"narrowed", narrow}};
  auto narrowed =
      in_sandbox({.read_files = {granted_fd}, .write_files = {}, .read_trees = {}, .write_trees = {}}, later);
  EXPECT_EQ(narrowed["first"], "ok");
  EXPECT_EQ(narrowed["narrowed"], std::strerror(EACCES));
  ::close(granted_fd);
}

// Landlock binds the calling thread and those it starts later, so a thread already running would
// stay outside the sandbox.
TEST(ChildSandbox, ThreadsStartedBeforeLandlockAreRefused) {
  if (::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U) <= 0) GTEST_SKIP() << "no Landlock on this kernel";
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Paused for the life of the process, so it is certain to exist when the sandbox is entered.
    // With the main thread it makes the 2 in the expected message.
    std::thread waiting([] { ::pause(); });
    waiting.detach();
    auto r = enter_sandbox({});
    const std::string out = r ? "entered" : r.error();
    (void)!::write(pipe_fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  char buf[256];
  // If the child dies without writing, its end of the pipe closes, the read returns 0 and the
  // comparison fails on an empty string instead of hanging.
  const ssize_t k = ::read(pipe_fds[0], buf, sizeof buf);
  ::close(pipe_fds[0]);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(std::string(buf, k > 0 ? static_cast<std::size_t>(k) : 0), "sandbox: 2 threads already run");
}

TEST(ChildSandbox, AChildGetsOnlyWhatItIsHanded) {
  TempDir dir;
  test::write_file(dir / "handed.txt", "handed\n");
  const int handed = ::open((dir / "handed.txt").c_str(), O_RDONLY | O_CLOEXEC);
  const int stray = ::open("/dev/null", O_RDONLY);  // inheritable: must not reach the child
  ASSERT_GE(handed, 0);
  ::setenv("VX_SANDBOX_KEPT", "kept", 1);
  ::setenv("VX_SANDBOX_SECRET", "secret", 1);
  // The shell waits in `read` until the line is sent below. The handed file must then be its
  // descriptor 3, whatever number it has here and despite its O_CLOEXEC.
  auto c = ChildProcess::start({"/bin/sh",
                                {"-c", "read -r go; cat <&3; ls /proc/self/fd | tr '\\n' ' '; echo; env | sort"},
                                {},
                                {handed},
                                std::vector<std::string>{"VX_SANDBOX_KEPT"}});
  ASSERT_TRUE(c.has_value()) << c.error();
  ASSERT_TRUE(c->send("go\n", std::chrono::steady_clock::now() + std::chrono::seconds(5)));
  std::string out;
  char buf[4096];
  // The ten seconds are counted anew for each read, not for the whole output. A read that fails
  // also ends the loop, leaving the checks below to judge what arrived.
  while (auto n = c->receive(buf, sizeof buf, std::chrono::steady_clock::now() + std::chrono::seconds(10))) {
    if (*n == 0) break;
    out.append(buf, *n);
  }
  // ls opens its own folder (fd 4); the shell sets PWD, SHLVL and _ itself.
  EXPECT_EQ(out.substr(0, out.find('\n', out.find('\n') + 1) + 1), "handed\n0 1 2 3 4 \n");
  EXPECT_NE(out.find("VX_SANDBOX_KEPT=kept"), std::string::npos) << out;
  EXPECT_EQ(out.find("VX_SANDBOX_SECRET"), std::string::npos) << out;
  // The shell can still find cat, ls and env through its built-in default path, which it does not
  // export.
  EXPECT_EQ(out.find("PATH="), std::string::npos) << out;
  ::unsetenv("VX_SANDBOX_KEPT");
  ::unsetenv("VX_SANDBOX_SECRET");
  ::close(stray);
  ::close(handed);
}

}  // namespace
}  // namespace vx::platform
