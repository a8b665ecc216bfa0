/*
 * Resolves a host, starts a non-blocking connection to several of its addresses at once, and waits
 * for the first that completes. dial fills a Dialing with one attempt per address; sockets and
 * failures split it into two lists that rebuild joins again, and first_connected takes it over and
 * polls it. An attempt with a descriptor of 0 or more owns an open socket, one with -1 owns none.
 * Take both lists before close_all, which erases the mark of the attempts under way.
 */
#include "postel/net/dial.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

namespace vx::postel {

// Emptying the source leaves its destructor no descriptor to close, so each socket keeps one
// owner.
Dialing::Dialing(Dialing&& o) noexcept : attempts(std::exchange(o.attempts, {})) {}

Dialing& Dialing::operator=(Dialing&& o) noexcept {
  if (this != &o) {
    close_all();
    attempts = std::exchange(o.attempts, {});
  }
  return *this;
}

Dialing::~Dialing() { close_all(); }

void Dialing::close_all() {
  for (auto& a : attempts) {
    if (a.fd >= 0) ::close(a.fd);
    a.fd = -1;
  }
}

std::vector<int> Dialing::sockets() const {
  std::vector<int> out;
  for (const auto& a : attempts) {
    if (a.fd >= 0) out.push_back(a.fd);
  }
  return out;
}

std::vector<std::string> Dialing::failures() const {
  std::vector<std::string> out;
  for (const auto& a : attempts) out.push_back(a.fd >= 0 ? std::string() : a.failure);
  return out;
}

std::optional<Dialing> Dialing::rebuild(std::vector<int> sockets, const std::vector<std::string>& failures) {
  Dialing d;
  std::size_t next = 0;
  bool sound = failures.size() <= kMaxDialedAddresses;
  for (const auto& f : failures) {
    DialAttempt a;
    if (!f.empty()) {
      a.failure = f;
    } else if (next < sockets.size()) {
      // Each empty failure claims the next socket: {5, 7} with {"", "refused", ""} gives 5, a
      // failed attempt, then 7. The -1 left behind keeps the loop below from closing a claimed
      // one.
      a.fd = std::exchange(sockets[next++], -1);
    } else {
      sound = false;
    }
    d.attempts.push_back(std::move(a));
  }
  // Sockets left over break the match too. On a mismatch the unclaimed ones are closed here and
  // the claimed ones by the destructor of d.
  sound = sound && next == sockets.size();
  for (int fd : sockets) {
    if (fd >= 0) ::close(fd);
  }
  if (!sound) return std::nullopt;
  return d;
}

Expected<Dialing, std::string> dial(std::string_view host_view, std::uint16_t port) {
  const std::string host(host_view);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (gai != 0) return std::unexpected(std::string(::gai_strerror(gai)));
  Dialing d;
  for (addrinfo* ai = list; ai != nullptr && d.attempts.size() < kMaxDialedAddresses; ai = ai->ai_next) {
    DialAttempt a;
    a.fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    // A command goes out in several small writes (the TLS records of its parts): without this the
    // last one waits for the server's delayed acknowledgement of the first.
    if (a.fd >= 0) {
      const int one = 1;
      (void)::setsockopt(a.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    if (a.fd < 0) {
      a.failure = std::strerror(errno);
    } else if (::connect(a.fd, ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
      // The text is taken before close, which may overwrite errno.
      a.failure = std::strerror(errno);
      ::close(a.fd);
      a.fd = -1;
    }
    d.attempts.push_back(std::move(a));
  }
  ::freeaddrinfo(list);
  if (d.attempts.empty()) return std::unexpected(std::string("could not resolve to any addresses"));
  return d;
}

Expected<int, std::string> first_connected(Dialing dialing, std::chrono::steady_clock::time_point deadline) {
  auto& attempts = dialing.attempts;
  for (;;) {
    std::vector<pollfd> waits;
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < attempts.size(); ++i) {
      if (attempts[i].fd < 0) continue;
      waits.push_back({attempts[i].fd, POLLOUT, 0});
      which.push_back(i);
    }
    if (waits.empty()) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    // poll takes an int, so a longer wait is cut to 2^30 ms and the next round works out the time
    // left anew.
    const int n = ::poll(waits.data(), waits.size(), static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (n < 0 && errno != EINTR) break;
    for (std::size_t k = 0; n > 0 && k < waits.size(); ++k) {
      if (waits[k].revents == 0) continue;
      DialAttempt& a = attempts[which[k]];
      int err = 0;
      socklen_t len = sizeof err;
      // An event only means the attempt has ended; SO_ERROR tells whether it connected.
      if (::getsockopt(a.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      // The -1 keeps the destructor of dialing from closing the winner along with the others.
      if (err == 0) return std::exchange(a.fd, -1);
      a.failure = std::strerror(err);
      ::close(a.fd);
      a.fd = -1;
    }
  }
  for (auto& a : attempts) {
    if (a.fd >= 0) a.failure = "connection timed out";
  }
  return std::unexpected(attempts.empty() ? std::string("could not resolve to any addresses")
                                          : attempts.back().failure);
}

}  // namespace vx::postel
