#pragma once
// Who listens on a local TCP port, as far as the system says: the kernel's socket table gives the
// listening socket's owner (a user id) and its identity, and a process of this user holding that
// socket is found among this user's processes. Another user's processes cannot be looked into: of
// them, only the user id is known.

#include <cstdint>
#include <optional>
#include <string>

#include <sys/types.h>

namespace vx::platform {

struct PortHolder {
  uid_t uid = 0;
  bool same_user = false;            // the listener belongs to this process's user
  std::optional<pid_t> pid;          // this user's process holding it, when one was found
  std::optional<std::string> command;  // that process's name (/proc/<pid>/comm)
};

// The holder of a socket listening on `port` of 127.0.0.1 or every address (IPv4 or IPv6), or
// none when no such socket is in the system's table (or the table cannot be read).
std::optional<PortHolder> tcp_port_holder(std::uint16_t port);

}  // namespace vx::platform
