#include "filra/pdf_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/text.hpp"
#include "platform/child_sandbox.hpp"

namespace vx::filra {
namespace {

// A child that stops reading must not end this process, whatever the process does with SIGPIPE:
// the signal is held back for this thread during the write, and one the write raised is taken
// back before it is let through.
ssize_t write_without_sigpipe(int fd, const void* data, std::size_t size) {
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  ssize_t k = ::write(fd, data, size);
  const int e = errno;
  if (k < 0 && e == EPIPE) {
    const timespec none{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &none) == -1 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = e;
  return k;
}

struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Whether the child has ended, without reaping it: while it is unreaped its number, and with it
// the number of its process group, cannot be given to anyone else.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Waits until the child has ended (left unreaped) or `deadline` passes: false then. `pidfd` wakes
// the wait when the child ends, where the kernel offers one; else short naps.
bool wait_ended(pid_t pid, int pidfd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (has_ended(pid)) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const int nap = static_cast<int>(std::min<long long>(left.count(), pidfd >= 0 ? 1000 : 10));
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, nap);
    } else {
      ::poll(nullptr, 0, nap);
    }
  }
}

// The child's side of the fork: the pipes as its standard streams, no other descriptor, its own
// process group and limits, then the program.
[[noreturn]] void exec_child(const PdfExtractor& ex, const char* const* argv, char* const* envp, const int (&in)[2],
                             const int (&out)[2], const int (&err)[2], pid_t parent) {
  // Only async-signal-safe calls until exec. It ends with this process, however this process
  // ends (the thread that started it waits for it meanwhile).
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  ::setpgid(0, 0);
  ::dup2(in[0], STDIN_FILENO);
  ::dup2(out[1], STDOUT_FILENO);
  ::dup2(err[1], STDERR_FILENO);
  if (::syscall(SYS_close_range, 3U, ~0U, 0) != 0) {
    for (int fd = 3; fd < 65536; ++fd) ::close(fd);
  }
  rlimit as{ex.address_space, ex.address_space};
  ::setrlimit(RLIMIT_AS, &as);
  rlimit cpu{ex.cpu_seconds, ex.cpu_seconds};
  ::setrlimit(RLIMIT_CPU, &cpu);
  rlimit core{0, 0};
  ::setrlimit(RLIMIT_CORE, &core);
  ::execve(argv[0], const_cast<char* const*>(argv), envp);
  ::_exit(127);
}

// Reads what `fd` holds now (it is non-blocking) into `into`, up to `most` bytes (the rest read
// and dropped, `*over` set when there was more); closes it at its end or on a failure.
void drain(Fd& fd, std::string& into, std::size_t most, bool* over) {
  char buf[1 << 16];
  for (;;) {
    ssize_t k = ::read(fd.fd, buf, sizeof buf);
    if (k > 0) {
      const auto got = static_cast<std::size_t>(k);
      if (into.size() + got > most && over) *over = true;
      if (into.size() < most) into.append(buf, std::min<std::size_t>(got, most - into.size()));
      continue;
    }
    if (k == 0 || errno != EAGAIN) fd.reset();
    return;
  }
}

// How the child ended, into `res`.
void read_end(PdfChildRun& res, int status, bool timed_out, const PdfExtractor& ex) {
  if (timed_out) {
    res.why = fmt::format("no answer within {} ms", ex.timeout.count());
    return;
  }
  res.ended = true;
  if (WIFSIGNALED(status)) {
    res.why = fmt::format("ended by signal {}", WTERMSIG(status));
    return;
  }
  res.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (res.exit_code != 0) res.why = fmt::format("exit status {}", res.exit_code);
}

}  // namespace

PdfChildRun run_pdf_child(const PdfExtractor& ex, const std::vector<std::string>& args, const std::string& bytes,
                          std::size_t keep) {
  PdfChildRun res;
  auto failed = [&res](int e) {
    res.why = std::strerror(e);
    return res;
  };
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return failed(errno);
  if (::pipe2(out, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(in[0]), ::close(in[1]);
    return failed(e);
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
    return failed(e);
  }
  std::vector<const char*> argv{ex.program.c_str()};
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  // Nothing of this process's environment (it restricts itself further once started: see
  // the child programs), and none of its descriptors but the three pipes.
  std::vector<std::string> env = platform::child_environment({});
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) exec_child(ex, argv.data(), envp.data(), in, out, err, parent);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  Fd w{in[1]}, r{out[0]}, e{err[0]};
  if (pid < 0) return failed(errno);
  ::setpgid(pid, pid);  // also here, so that it holds before this side relies on it
  Fd pidfd{static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))};
  set_nonblocking(w.fd);
  set_nonblocking(r.fd);
  set_nonblocking(e.fd);

  std::string diag;
  std::size_t written = 0;
  if (bytes.empty()) w.reset();
  const auto deadline = std::chrono::steady_clock::now() + ex.timeout;
  bool timed_out = false;
  while (r.fd >= 0 || e.fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd fds[4];
    int n = 0;
    int iw = -1, ir = -1, ie = -1;
    if (w.fd >= 0) iw = n, fds[n++] = {w.fd, POLLOUT, 0};
    if (r.fd >= 0) ir = n, fds[n++] = {r.fd, POLLIN, 0};
    if (e.fd >= 0) ie = n, fds[n++] = {e.fd, POLLIN, 0};
    if (pidfd.fd >= 0) fds[n++] = {pidfd.fd, POLLIN, 0};
    int p = ::poll(fds, n, static_cast<int>(std::min<long long>(left.count(), pidfd.fd >= 0 ? 1000 : 50)));
    if (p < 0 && errno != EINTR) break;
    // Ended: what it wrote is all in the pipes; a process of its own may hold them open for ever.
    const bool ended = has_ended(pid);
    if (p <= 0 && !ended) continue;
    if (iw >= 0 && fds[iw].revents) {
      ssize_t k =
          write_without_sigpipe(w.fd, bytes.data() + written, std::min<std::size_t>(bytes.size() - written, 1 << 16));
      if (k > 0) written += static_cast<std::size_t>(k);
      if (k < 0 && errno != EAGAIN) w.reset();  // the child stopped reading
      if (written == bytes.size()) w.reset();
    }
    // Only what the caller keeps is kept; the rest is read and dropped.
    if (ir >= 0 && (fds[ir].revents || ended)) drain(r, res.out, keep, &res.cut);
    if (ie >= 0 && (fds[ie].revents || ended)) drain(e, diag, 4096, nullptr);
    if (ended) break;
  }
  w.reset();
  // The deadline holds whatever the pipes did: a child that closed its outputs and stays is
  // waited for until then, and killed there with everything of its group.
  if (!timed_out && !wait_ended(pid, pidfd.fd, deadline)) timed_out = true;
  ::kill(-pid, SIGKILL);
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!diag.empty()) spdlog::debug("{} : {}", ex.program, vx::trimmed(diag));
  read_end(res, status, timed_out, ex);
  return res;
}

}  // namespace vx::filra
