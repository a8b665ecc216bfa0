#include "platform/child_process.hpp"

#include "platform/fs_util.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace vx::platform {

namespace {

// Children killed whose teardown had not ended when they were killed and that no thread could be
// had to wait for: reaped by a later start() or kill().
std::mutex& reap_mu() {
  static std::mutex m;
  return m;
}
std::vector<pid_t>& to_reap() {
  static std::vector<pid_t> pids;
  return pids;
}

void reap_pending() {
  std::lock_guard lock(reap_mu());
  auto& pids = to_reap();
  std::erase_if(pids, [](pid_t p) {
    const pid_t r = ::waitpid(p, nullptr, WNOHANG);
    return r == p || (r < 0 && errno != EINTR);
  });
}

// A killed child is reaped as soon as the kernel has torn it down, by a thread of its own, so that
// the caller never waits for a large child's memory to be freed and no child is left a zombie
// until the next one starts.
void reap_when_gone(pid_t pid) {
  try {
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard lock(reap_mu());
    to_reap().push_back(pid);
  }
}

int ms_until(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<long long>(left.count(), 60'000));
}

ChildExit exit_of(int status) {
  if (WIFSIGNALED(status)) return {true, WTERMSIG(status)};
  return {false, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string os_text(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

bool set_limit(pid_t pid, int resource, std::uint64_t soft, std::uint64_t hard) {
  const rlimit l{static_cast<rlim_t>(soft), static_cast<rlim_t>(hard)};
  return ::prlimit(pid, static_cast<__rlimit_resource>(resource), &l, nullptr) == 0;
}

}  // namespace

Expected<ChildProcess, std::string> ChildProcess::start(const ChildSpec& spec) {
  reap_pending();
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return std::unexpected(os_text("socketpair", errno));
  std::vector<std::string> argv_text;
  argv_text.push_back(spec.program);
  argv_text.insert(argv_text.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // The child's end becomes its standard input and output; nothing else of ours goes with it.
  posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pair[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // A clean signal state whatever the spawning thread blocked or this process ignores: a child
  // writing to a parent that is gone ends on SIGPIPE.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, spec.program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(pair[1]);
  if (rc != 0) {
    ::close(pair[0]);
    return std::unexpected(os_text(spec.program.c_str(), rc));
  }
  ChildProcess child(pid, pair[0]);
  // In force before anything is sent: the child processes nothing of ours until then.
  bool limited = set_limit(pid, RLIMIT_CORE, 0, 0);
  if (limited && spec.limits.address_space != 0) {
    limited = set_limit(pid, RLIMIT_AS, spec.limits.address_space, spec.limits.address_space);
  }
  if (limited && spec.limits.cpu_seconds != 0) {
    limited = set_limit(pid, RLIMIT_CPU, spec.limits.cpu_seconds, spec.limits.cpu_seconds + 1);
  }
  if (!limited) {
    const int e = errno;
    child.kill();
    return std::unexpected(os_text("prlimit", e));
  }
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), fd_(std::exchange(o.fd_, -1)), exit_(o.exit_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    kill();
    pid_ = std::exchange(o.pid_, -1);
    fd_ = std::exchange(o.fd_, -1);
    exit_ = o.exit_;
  }
  return *this;
}

ChildProcess::~ChildProcess() { kill(); }

void ChildProcess::close_channel() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool ChildProcess::send(std::string_view data, Deadline deadline) {
  while (!data.empty()) {
    if (fd_ < 0) return false;
    const ssize_t k = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (k > 0) {
      data.remove_prefix(static_cast<std::size_t>(k));
      continue;
    }
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    const int wait = ms_until(deadline);
    if (wait == 0) return false;
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, wait) < 0 && errno != EINTR) return false;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
  }
  return true;
}

std::optional<std::size_t> ChildProcess::receive(char* buf, std::size_t size, Deadline deadline) {
  for (;;) {
    if (fd_ < 0) return std::size_t{0};
    const ssize_t k = ::recv(fd_, buf, size, MSG_DONTWAIT);
    if (k >= 0) return static_cast<std::size_t>(k);
    if (errno == EINTR) continue;
    // A child that ended with bytes of ours unread resets the stream: for us, its end.
    if (errno == ECONNRESET) return std::size_t{0};
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::nullopt;
    const int wait = ms_until(deadline);
    if (wait == 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, wait) < 0 && errno != EINTR) return std::nullopt;
  }
}

void ChildProcess::kill() {
  close_channel();
  if (pid_ < 0) return;
  if (!exit_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == 0) reap_when_gone(pid_);
  }
  pid_ = -1;
  reap_pending();
}

bool ChildProcess::running() {
  if (pid_ < 0 || exit_) return false;
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r == pid_) {
    exit_ = exit_of(status);
    return false;
  }
  return r == 0;
}

std::optional<ChildExit> ChildProcess::finish(Deadline deadline) {
  close_channel();
  if (pid_ < 0) return exit_;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  while (running()) {
    const int wait = ms_until(deadline);
    if (wait == 0) break;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, wait);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(wait, 2)));
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  auto out = exit_;
  kill();
  return out;
}

std::string frame(char tag, std::string_view payload) {
  std::string out;
  out.reserve(payload.size() + 24);
  out += tag;
  out += ' ';
  out += std::to_string(payload.size());
  out += '\n';
  out += payload;
  return out;
}

void FrameReader::feed(const char* data, std::size_t size) {
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  buffer_.append(data, size);
}

std::optional<Frame> FrameReader::next() {
  if (failure_ == Failure::Malformed || failure_ == Failure::TooLarge) return std::nullopt;
  const std::string_view rest = std::string_view(buffer_).substr(start_);
  const std::size_t eol = rest.find('\n');
  // The longest header: a tag, a space and 20 digits.
  if (eol == std::string_view::npos) {
    if (rest.size() > 24) failure_ = Failure::Malformed;
    return std::nullopt;
  }
  const auto tag = static_cast<unsigned char>(rest[0]);
  std::size_t length = 0;
  const char* digits = rest.data() + 2;
  const char* end = rest.data() + eol;
  const bool shaped = eol >= 3 && tag > 32 && tag < 127 && rest[1] == ' ';
  if (!shaped || std::from_chars(digits, end, length).ptr != end) {
    failure_ = Failure::Malformed;
    return std::nullopt;
  }
  if (length > max_payload_) {
    failure_ = Failure::TooLarge;
    return std::nullopt;
  }
  if (rest.size() - eol - 1 < length) {
    buffer_.reserve(start_ + eol + 1 + length);
    return std::nullopt;
  }
  Frame f{static_cast<char>(tag), std::string(rest.substr(eol + 1, length))};
  start_ += eol + 1 + length;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > (1u << 20) && start_ > buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  return f;
}

std::optional<Frame> FrameReader::next_from(ChildProcess& child, Deadline deadline) {
  char buf[1 << 16];
  for (;;) {
    if (auto f = next()) return f;
    if (failure_ != Failure::None) return std::nullopt;
    auto got = child.receive(buf, sizeof buf, deadline);
    if (!got) {
      failure_ = Failure::Deadline;
      return std::nullopt;
    }
    if (*got == 0) {
      failure_ = Failure::EndOfStream;
      return std::nullopt;
    }
    feed(buf, *got);
  }
}

std::optional<Frame> FrameReader::next_from_fd(int fd) {
  char buf[1 << 16];
  for (;;) {
    if (auto f = next()) return f;
    if (failure_ != Failure::None) return std::nullopt;
    const ssize_t k = ::read(fd, buf, sizeof buf);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      failure_ = Failure::EndOfStream;
      return std::nullopt;
    }
    feed(buf, static_cast<std::size_t>(k));
  }
}

bool write_frame(int fd, char tag, std::string_view payload) {
  char header[32];
  header[0] = tag;
  header[1] = ' ';
  char* end = std::to_chars(header + 2, header + sizeof header - 1, payload.size()).ptr;
  *end++ = '\n';
  return !write_all(fd, std::string_view(header, static_cast<std::size_t>(end - header))) && !write_all(fd, payload);
}

void exit_when_parent_goes(int fd) {
  std::thread([fd] {
    for (;;) {
      pollfd p{fd, POLLIN | POLLRDHUP, 0};
      if (::poll(&p, 1, -1) < 0 && errno == EINTR) continue;
      if (p.revents != 0) ::_exit(0);
    }
  }).detach();
}

}  // namespace vx::platform
