#include "platform/child_process.hpp"

#include "base/try.hpp"
#include "platform/child_sandbox.hpp"
#include "platform/fs_util.hpp"
#include "platform/memory_group.hpp"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace vx::platform {

namespace {

// Children killed whose teardown had not ended when they were killed and that no thread could be
// had to wait for: reaped by a later start() or kill(), their memory groups removed then.
struct PendingReap {
  pid_t pid;
  std::unique_ptr<MemoryGroup> group;
};
std::mutex& reap_mu() {
  static std::mutex m;
  return m;
}
std::vector<PendingReap>& to_reap() {
  static auto* pending = new std::vector<PendingReap>;
  return *pending;
}

void reap_pending() {
  std::lock_guard lock(reap_mu());
  auto& pending = to_reap();
  std::erase_if(pending, [](const PendingReap& p) {
    const pid_t r = ::waitpid(p.pid, nullptr, WNOHANG);
    return r == p.pid || (r < 0 && errno != EINTR);
  });
}

// A killed child is reaped as soon as the kernel has torn it down, by a thread of its own, so that
// the caller never waits for a large child's memory to be freed and no child is left a zombie
// until the next one starts.
void reap_when_gone(pid_t pid, std::unique_ptr<MemoryGroup> group) {
  auto shared = std::make_shared<std::unique_ptr<MemoryGroup>>(std::move(group));
  try {
    std::thread([pid, shared] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      shared->reset();
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard lock(reap_mu());
    to_reap().push_back({pid, std::move(*shared)});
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

// ---- starting a child ---------------------------------------------------------------------------

// Everything the new process needs, made before it exists: between its creation and the exec it
// only makes system calls (it shares this process's memory until the exec).
struct SpawnPlan {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> env;
  bool inherit_env = true;
  std::vector<int> fds;  // fds[i] becomes the child's descriptor i
  std::uint64_t address_space = 0;
  std::uint64_t cpu_seconds = 0;

  // Filled in by prepare(), read by the new process.
  std::vector<char*> argv, envp;
  const char* path = nullptr;
  char* const* argv_p = nullptr;
  char* const* envp_p = nullptr;
  const int* fd_list = nullptr;
  int fd_count = 0;
  rlimit core{0, 0}, as{0, 0}, cpu{0, 0};
  pid_t parent = 0;
  int exec_errno = 0;  // written by the new process when its exec fails
};

constexpr int kMaxChildFds = 64;

void prepare(SpawnPlan& p) {
  for (auto& a : p.args) p.argv.push_back(a.data());
  p.argv.push_back(nullptr);
  for (auto& e : p.env) p.envp.push_back(e.data());
  p.envp.push_back(nullptr);
  p.path = p.program.c_str();
  p.argv_p = p.argv.data();
  p.envp_p = p.inherit_env ? environ : p.envp.data();
  p.fd_list = p.fds.data();
  p.fd_count = static_cast<int>(p.fds.size());
  p.as = {static_cast<rlim_t>(p.address_space), static_cast<rlim_t>(p.address_space)};
  p.cpu = {static_cast<rlim_t>(p.cpu_seconds), static_cast<rlim_t>(p.cpu_seconds + 1)};
  p.parent = ::getpid();
}

// The new process, until its exec: system calls only, on a stack of its own, nothing of the
// sanitizers' bookkeeping (which belongs to the thread that waits for it).
__attribute__((no_sanitize("address", "undefined"))) int child_main(void* arg) {
  auto* p = static_cast<SpawnPlan*>(arg);
  // A clean signal state whatever this process handles or ignores: a child writing to a parent
  // that is gone ends on SIGPIPE. All signals stay blocked until then (the parent blocked them).
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  // It ends with this process, however this process ends: the spawning thread never ends before it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != p->parent) ::_exit(127);
  ::setrlimit(RLIMIT_CORE, &p->core);
  if (p->as.rlim_cur != 0) ::setrlimit(RLIMIT_AS, &p->as);
  if (p->cpu.rlim_cur != 0) ::setrlimit(RLIMIT_CPU, &p->cpu);
  // Each descriptor goes first above every place it could be asked to take, then to its place.
  int moved[kMaxChildFds];
  for (int i = 0; i < p->fd_count; ++i) {
    moved[i] = ::fcntl(p->fd_list[i], F_DUPFD_CLOEXEC, p->fd_count);
    if (moved[i] < 0) ::_exit(127);
  }
  for (int i = 0; i < p->fd_count; ++i) {
    if (::dup2(moved[i], i) < 0) ::_exit(127);
  }
  if (::syscall(SYS_close_range, static_cast<unsigned>(p->fd_count), ~0U, 0) != 0) {
    for (int fd = p->fd_count; fd < 65536; ++fd) ::close(fd);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(p->path, p->argv_p, p->envp_p);
  p->exec_errno = errno;
  ::_exit(127);
}

// Runs on the spawning thread: it shares the memory of this process until it has exec'd, so the
// caller waits for that (CLONE_VFORK) and its stack is this thread's.
Expected<pid_t, std::string> spawn_here(SpawnPlan& p) {
  if (p.fds.size() > kMaxChildFds) return std::unexpected(std::string("too many descriptors for a child"));
  prepare(p);
  alignas(16) static char stack[64 * 1024];  // only the spawning thread uses it
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::clone(child_main, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &p);
  const int e = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return std::unexpected(os_text("clone", e));
  if (p.exec_errno != 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(os_text(p.program.c_str(), p.exec_errno));
  }
  return pid;
}

// The one thread that starts children. The kernel's "parent ended" signal follows the thread that
// started a child, not the process: a worker thread that ends after a while idle would take its
// children with it. This one lives as long as the process. Its children inherit its scheduling
// priority and disk class, which it takes from the thread that started it.
class Spawner {
 public:
  Expected<pid_t, std::string> spawn(SpawnPlan& plan) {
    Job job{&plan, std::nullopt};
    std::unique_lock lock(mu_);
    VX_CHECK(start_locked());
    jobs_.push_back(&job);
    cv_.notify_all();
    cv_.wait(lock, [&] { return job.result.has_value(); });
    return std::move(*job.result);
  }

  void start() {
    std::lock_guard lock(mu_);
    (void)start_locked();  // one that cannot start now is started by the first child
  }

 private:
  Expected<void, std::string> start_locked() {
    if (thread_started_) return {};
    try {
      std::thread([this] { run(); }).detach();
    } catch (const std::system_error& e) {
      return std::unexpected(std::string("spawner: ") + e.what());
    }
    thread_started_ = true;
    return {};
  }

  struct Job {
    SpawnPlan* plan;
    std::optional<Expected<pid_t, std::string>> result;
  };

  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return !jobs_.empty(); });
      Job* job = jobs_.front();
      jobs_.pop_front();
      lock.unlock();
      auto r = spawn_here(*job->plan);
      lock.lock();
      job->result.emplace(std::move(r));
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job*> jobs_;
  bool thread_started_ = false;
};

// Never destroyed: its thread runs until the process ends. A process made by fork() has none of
// the threads of its parent, so it gets a spawner of its own.
std::atomic<Spawner*> g_spawner{nullptr};

Spawner& spawner() {
  static const bool registered = [] {
    ::pthread_atfork(nullptr, nullptr, [] { g_spawner.store(new Spawner); });
    return true;
  }();
  (void)registered;
  Spawner* s = g_spawner.load();
  if (s == nullptr) {
    auto* fresh = new Spawner;
    if (g_spawner.compare_exchange_strong(s, fresh)) {
      s = fresh;
    } else {
      delete fresh;
    }
  }
  return *s;
}

Expected<pid_t, std::string> spawn(SpawnPlan& plan) { return spawner().spawn(plan); }

}  // namespace

void start_child_spawner() { spawner().start(); }

Expected<ChildProcess, std::string> ChildProcess::start(const ChildSpec& spec) {
  reap_pending();
  auto child = start_with(spec, spec.limits.memory != 0);
  // A memory group the system let this process make but not fill: the address-space bound then.
  if (!child && child.error().rfind("memory group", 0) == 0) return start_with(spec, false);
  return child;
}

Expected<ChildProcess, std::string> ChildProcess::start_with(const ChildSpec& spec, bool in_group) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return std::unexpected(os_text("socketpair", errno));
  std::unique_ptr<MemoryGroup> group = in_group ? MemoryGroup::make(spec.limits.memory) : nullptr;
  SpawnPlan plan;
  plan.program = spec.program;
  plan.args.push_back(spec.program);
  plan.args.insert(plan.args.end(), spec.args.begin(), spec.args.end());
  if (spec.environment) plan.env = child_environment(*spec.environment);
  plan.inherit_env = !spec.environment;
  plan.fds = {pair[1], pair[1], STDERR_FILENO};
  plan.fds.insert(plan.fds.end(), spec.pass_fds.begin(), spec.pass_fds.end());
  plan.address_space = group ? spec.limits.address_space_in_group : spec.limits.address_space;
  plan.cpu_seconds = spec.limits.cpu_seconds;
  auto spawned = spawn(plan);
  ::close(pair[1]);
  if (!spawned) {
    ::close(pair[0]);
    return std::unexpected(std::move(spawned.error()));
  }
  const bool grouped = group != nullptr;
  ChildProcess child(*spawned, pair[0], std::move(group));
  // Before anything is sent: what the child does with our bytes is counted there.
  if (grouped && !child.group_->add(child.pid_)) {
    const int e = errno;
    child.kill();
    return std::unexpected(os_text("memory group", e));
  }
  return child;
}

ChildProcess::ChildProcess(pid_t pid, int fd, std::unique_ptr<MemoryGroup> group)
    : pid_(pid), fd_(fd), group_(std::move(group)) {
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      fd_(std::exchange(o.fd_, -1)),
      pidfd_(std::exchange(o.pidfd_, -1)),
      exit_(o.exit_),
      group_(std::move(o.group_)),
      reset_(o.reset_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    kill();
    pid_ = std::exchange(o.pid_, -1);
    fd_ = std::exchange(o.fd_, -1);
    pidfd_ = std::exchange(o.pidfd_, -1);
    exit_ = o.exit_;
    group_ = std::move(o.group_);
    reset_ = o.reset_;
  }
  return *this;
}

ChildProcess::~ChildProcess() { kill(); }

void ChildProcess::close_channel() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void ChildProcess::record_exit(int status) {
  exit_ = exit_of(status);
  if (group_) {
    exit_->out_of_memory = exit_->signaled && exit_->code == SIGKILL && group_->out_of_memory();
    group_.reset();
  }
}

bool ChildProcess::send(std::string_view data, Deadline deadline) { return send_all(fd_, data, {}, deadline); }

bool ChildProcess::send(std::string_view data, const std::vector<int>& fds, Deadline deadline) {
  return send_all(fd_, data, fds, deadline);
}

bool send_all(int fd, std::string_view data, const std::vector<int>& fds, Deadline deadline) {
  bool fds_sent = fds.empty();
  if (!fds_sent && data.empty()) return false;
  while (!data.empty()) {
    if (fd < 0) return false;
    ssize_t k;
    if (!fds_sent) {
      // The descriptors go with the first bytes: the reader gets them with the read that takes those.
      std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
      iovec iov{const_cast<char*>(data.data()), data.size()};
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control.data();
      msg.msg_controllen = control.size();
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
      std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
      k = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (k > 0) fds_sent = true;
    } else {
      k = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    if (k > 0) {
      data.remove_prefix(static_cast<std::size_t>(k));
      continue;
    }
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    const int wait = ms_until(deadline);
    if (wait == 0) return false;
    pollfd p{fd, POLLOUT, 0};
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
    if (errno == ECONNRESET) {
      reset_ = true;
      return std::size_t{0};
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::nullopt;
    const int wait = ms_until(deadline);
    if (wait == 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, wait) < 0 && errno != EINTR) return std::nullopt;
  }
}

std::optional<std::size_t> ChildProcess::bytes_unread() const {
  // For a stream socket of this family, the bytes sent are counted against the sender until the
  // receiver has read them.
  int queued = 0;
  if (fd_ < 0 || ::ioctl(fd_, SIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
  return static_cast<std::size_t>(queued);
}

void ChildProcess::kill() {
  close_channel();
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
  if (pid_ < 0) return;
  if (!exit_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == pid_) {
      record_exit(status);
    } else if (r == 0) {
      reap_when_gone(pid_, std::move(group_));
    }
  }
  group_.reset();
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
    record_exit(status);
    return false;
  }
  return r == 0;
}

std::optional<ChildExit> ChildProcess::finish(Deadline deadline) {
  close_channel();
  if (pid_ < 0) return exit_;
  while (running()) {
    const int wait = ms_until(deadline);
    if (wait == 0) break;
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      ::poll(&p, 1, wait);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(wait, 2)));
    }
  }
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

std::optional<Frame> FrameReader::next_from_fd(int fd, std::vector<int>* fds) {
  char buf[1 << 16];
  // Room for more descriptors than a sender hands over at once: the kernel closes any that do not fit.
  constexpr std::size_t kMaxFds = 64;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
  for (;;) {
    if (auto f = next()) return f;
    if (failure_ != Failure::None) return std::nullopt;
    ssize_t k;
    if (fds == nullptr) {
      k = ::read(fd, buf, sizeof buf);
    } else {
      iovec iov{buf, sizeof buf};
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      k = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
      if (k >= 0) {
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
          if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
          const std::size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
          for (std::size_t i = 0; i < n; ++i) {
            int got = -1;
            std::memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            fds->push_back(got);
          }
        }
        if (msg.msg_flags & MSG_CTRUNC) {
          failure_ = Failure::Malformed;
          return std::nullopt;
        }
      }
    }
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

void exit_when_parent_hangs_up(int fd) {
  std::thread([fd] {
    for (;;) {
      pollfd p{fd, POLLRDHUP, 0};
      if (::poll(&p, 1, -1) < 0 && errno == EINTR) continue;
      if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) ::_exit(0);
    }
  }).detach();
}

}  // namespace vx::platform
