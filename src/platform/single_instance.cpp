/*
 * Makes one process the running instance by an flock on a lock file; a start that finds the lock
 * held sends its arguments and folder to the holder over a Unix socket. Claiming opens the lock,
 * then the listening socket, and gives the owner object to the caller; serving then starts one
 * thread that accepts, checks and parses a message at a time before calling the handler.
 * Destruction undoes this in reverse, with the lock let go last. That lock is what makes it right
 * to delete and rebind the socket path.
 */
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/json.hpp"
#include "base/try.hpp"

namespace vx::platform {

namespace {

// Checked on both sides: 65536 bytes pass, 65537 are refused by the sender before it connects and
// by the receiver while it reads.
constexpr std::size_t kMaxMessage = 64 * 1024;

std::string errno_text() { return std::strerror(errno); }

bool fill_address(sockaddr_un& addr, const fs::path& p) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const auto& s = p.native();
  // An equal length is refused too, so that the zeroed buffer keeps at least one zero byte after
  // the path: with a 108-byte sun_path, 107 bytes fit.
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.data(), s.size());
  return true;
}

// True also when the peer has closed its end, since poll reports that as an event; recv then
// returns 0. An interrupted wait starts again with the full timeout.
bool wait_readable(int fd, int timeout_ms) {
  pollfd pfd{fd, POLLIN, 0};
  while (true) {
    int r = ::poll(&pfd, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

bool send_all(int fd, const std::string& data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a peer that has gone
    // into an error return; SIGPIPE would by default end the process.
    ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

Expected<void, std::string> hand_over(const fs::path& socket_path, const InstanceHandover& mine) {
  Json msg = Json::object();
  msg["args"] = mine.args;
  msg["cwd"] = mine.cwd;
  std::string data = write_json(msg);
  if (data.size() > kMaxMessage) return std::unexpected("ligne de commande trop longue pour être transmise");

  sockaddr_un addr{};
  if (!fill_address(addr, socket_path)) return std::unexpected("chemin de socket trop long");
  // The running instance binds its socket right after taking the lock; give it a moment.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (true) {
    // Each attempt gets a new socket, closed again if connect fails.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errno_text());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      // The message has no length field: the shutdown after it marks its end. Without that,
      // accept_loop would wait out its 2 seconds and drop the message.
      bool ok = send_all(fd, data);
      ::shutdown(fd, SHUT_WR);
      if (ok) {
        // Wait briefly for the acknowledgement; the message is delivered either way once sent.
        char ack[8];
        if (wait_readable(fd, 10000)) (void)::recv(fd, ack, sizeof ack, 0);
      }
      ::close(fd);
      if (!ok) return std::unexpected(errno_text());
      return {};
    }
    // Saved before close, which may overwrite errno.
    int e = errno;
    ::close(fd);
    if (std::chrono::steady_clock::now() > deadline) return std::unexpected(std::strerror(e));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

std::string instance_tag(const fs::path& folder) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a, stable across builds
  // Hashes the path's bytes as given, so "/a" and "/a/" get different tags. The unsigned type
  // matters: a negative char would be sign-extended and change the upper bits of the hash as well.
  for (unsigned char c : folder.native()) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return fmt::format("{:016x}", h);
}

Expected<SingleInstance::Outcome, std::string> SingleInstance::claim(const fs::path& dir, const std::string& name,
                                                                     const InstanceHandover& mine,
                                                                     std::unique_ptr<SingleInstance>* out) {
  fs::path lock_path = dir / (name + ".lock");
  fs::path sock_path = dir / (name + ".sock");
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return std::unexpected(fmt::format("{} : {}", lock_path.string(), errno_text()));
  // The kernel drops the lock when its descriptor is closed or the process ends, so a lock file
  // left on disk blocks nobody. LOCK_NB makes a held lock fail at once with EWOULDBLOCK.
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(lock_fd);
    if (e != EWOULDBLOCK) return std::unexpected(std::strerror(e));
    VX_CHECK(hand_over(sock_path, mine));
    return Outcome::HandedOver;
  }

  // From here the object owns the descriptor, and each early return below releases the lock
  // through the destructor. The constructor is private, which rules out make_unique.
  std::unique_ptr<SingleInstance> inst(new SingleInstance());
  inst->lock_fd_ = lock_fd;
  inst->socket_path_ = sock_path;
  sockaddr_un addr{};
  if (!fill_address(addr, sock_path)) return std::unexpected("chemin de socket trop long");
  ::unlink(sock_path.c_str());  // a leftover of a run that ended without cleaning up; we hold the lock
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno_text());
  inst->listen_fd_ = fd;
  // Bind creates the socket file with the umask applied, so 077 leaves group and others no access.
  // The umask belongs to the whole process, so it is restored right after.
  mode_t old = ::umask(077);
  int b = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (b != 0 || ::listen(fd, 16) != 0) return std::unexpected(fmt::format("{} : {}", sock_path.string(), errno_text()));
  *out = std::move(inst);
  return Outcome::Primary;
}

void SingleInstance::serve(std::function<void(InstanceHandover)> on_handover) {
  // Stored before the thread starts, as the thread reads it without a lock. Call serve once:
  // assigning to a thread that is still joinable terminates the process.
  handler_ = std::move(on_handover);
  // Without its wake-up (no descriptor left), the thread looks at the stop flag five times a second.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { accept_loop(); });
}

void SingleInstance::accept_loop() {
  ::pthread_setname_np(::pthread_self(), "valtrix-starts");
  // Asleep until a later start connects or the instance ends: an idle process is not woken for it.
  std::array<pollfd, 2> fds{pollfd{listen_fd_, POLLIN, 0}, pollfd{wake_fd_, POLLIN, 0}};
  const nfds_t watched = wake_fd_ >= 0 ? 2 : 1;
  const int timeout_ms = wake_fd_ >= 0 ? -1 : 200;
  while (!stop_) {
    const int r = ::poll(fds.data(), watched, timeout_ms);
    if (r <= 0 || fds[0].revents == 0) continue;  // interrupted, timed out, or the stop's wake-up
    int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
      spdlog::warn("second démarrage refusé : autre utilisateur");
      ::close(c);
      continue;
    }
    std::string data;
    char buf[4096];
    bool ok = true;
    // Reads until the sender shuts down its side. The 2 seconds limit each gap between pieces, not
    // the whole message.
    while (true) {
      if (!wait_readable(c, 2000)) {
        ok = false;
        break;
      }
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
      // Tested after each piece, so the buffer never holds more than 65536 + 4096 = 69632 bytes.
      if (data.size() > kMaxMessage) {
        ok = false;
        break;
      }
    }
    InstanceHandover h;
    if (ok) {
      auto parsed = parse_json(data);
      // The order counts: each test relies on the ones before it. An empty "args" array is
      // accepted.
      ok = parsed && parsed->is_object() && parsed->contains("args") && (*parsed)["args"].is_array() &&
           parsed->contains("cwd") && (*parsed)["cwd"].is_string();
      if (ok) {
        for (const auto& a : (*parsed)["args"]) {
          if (!a.is_string()) {
            ok = false;
            break;
          }
          h.args.push_back(a.get<std::string>());
        }
        h.cwd = (*parsed)["cwd"].get<std::string>();
      }
    }
    if (ok) (void)send_all(c, "ok\n");  // the sender delivers either way; the ack only ends its wait early
    ::close(c);
    // Runs on this thread, so further starts wait in the listen queue until the handler returns.
    if (ok && handler_) handler_(std::move(h));
  }
}

SingleInstance::~SingleInstance() {
  // Set before the wake-up, so that the thread finds it when poll returns.
  stop_ = true;
  if (wake_fd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
  }
  // Joined before the descriptors close, because the thread still polls them. A handler must not
  // destroy the instance: the thread would be joining itself.
  if (thread_.joinable()) thread_.join();
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  // Last, after the socket file is gone: released earlier, a new start could bind the same path
  // and have its fresh socket deleted here.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace vx::platform
