#pragma once
// The TCP connection to a mail server, made in two halves: the application resolves the host and
// starts a connection to each of its addresses (dial), then hands the sockets to the mail child,
// which waits for the first to connect (first_connected) and runs TLS and the protocol on it.
// The child itself opens no socket and resolves no name. A program that runs the exchange in
// its own process (a test, a benchmark) does both halves in turn.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace vx::postel {

// Addresses tried at most, in the resolver's order.
inline constexpr std::size_t kMaxDialedAddresses = 8;

// One address: a socket whose connection is under way (or made), or why it failed at once.
struct DialAttempt {
  int fd = -1;
  std::string failure;
};

// The attempts for one host; owns their sockets (closed unless released).
class Dialing {
 public:
  Dialing() = default;
  Dialing(Dialing&& o) noexcept;
  Dialing& operator=(Dialing&& o) noexcept;
  Dialing(const Dialing&) = delete;
  Dialing& operator=(const Dialing&) = delete;
  ~Dialing();

  std::vector<DialAttempt> attempts;

  // The sockets of the attempts under way, in order.
  std::vector<int> sockets() const;
  // The failures in order, "" for each attempt that has a socket: what the child is told along
  // with the sockets.
  std::vector<std::string> failures() const;
  // The attempts rebuilt in the child from the sockets it was handed and the failures it was told
  // (one socket for each ""); none when they do not match (the sockets are then closed).
  static std::optional<Dialing> rebuild(std::vector<int> sockets, const std::vector<std::string>& failures);
  // Closes every socket (the parent, once they are handed on).
  void close_all();
};

// Resolves host:port and starts connecting to each address (non-blocking): the system's resolver
// text when the name does not resolve, "could not resolve to any addresses" when it gives none.
Expected<Dialing, std::string> dial(std::string_view host, std::uint16_t port);

// The first socket to connect before `deadline`, the others closed: its descriptor, or the last
// address's failure ("connection timed out" when it was still under way at the deadline).
Expected<int, std::string> first_connected(Dialing dialing, std::chrono::steady_clock::time_point deadline);

}  // namespace vx::postel
