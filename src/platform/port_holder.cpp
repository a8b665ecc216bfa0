#include "platform/port_holder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include <fmt/format.h>

namespace vx::platform {

namespace {

struct Listener {
  uid_t uid = 0;
  std::string inode;
};

// The listening socket on `port` in one of the kernel's tables (/proc/net/tcp or tcp6): the
// local address is "ADDR:PORT" in hexadecimal (the address's bytes as the kernel holds them), the
// state 0A is LISTEN. A socket on 127.0.0.1 or on every address holds the loopback's port.
bool holds_loopback(std::string_view address) {
  return address == "0100007F" || address == "00000000" || address == std::string(32, '0') ||
         address == "0000000000000000FFFF00000100007F";
}

std::optional<Listener> listener_in(const char* table, std::uint16_t port) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the header
  const std::string wanted = fmt::format(":{:04X}", port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    if (state != "0A" || !local.ends_with(wanted) || !holds_loopback(local.substr(0, local.size() - wanted.size())))
      continue;
    return Listener{static_cast<uid_t>(std::strtoul(uid.c_str(), nullptr, 10)), inode};
  }
  return std::nullopt;
}

// This user's process that holds the socket of that inode among its descriptors.
std::optional<pid_t> holder_of(const std::string& inode) {
  const std::string target = "socket:[" + inode + "]";
  DIR* procs = ::opendir("/proc");
  if (procs == nullptr) return std::nullopt;
  std::optional<pid_t> found;
  while (const dirent* p = ::readdir(procs)) {
    char* end = nullptr;
    const long pid = std::strtol(p->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const std::string fds = fmt::format("/proc/{}/fd", pid);
    DIR* d = ::opendir(fds.c_str());
    if (d == nullptr) continue;  // another user's, or gone
    while (const dirent* f = ::readdir(d)) {
      if (f->d_name[0] == '.') continue;
      std::array<char, 64> link{};
      const ssize_t n = ::readlinkat(::dirfd(d), f->d_name, link.data(), link.size() - 1);
      if (n > 0 && std::string_view(link.data(), static_cast<std::size_t>(n)) == target) {
        found = static_cast<pid_t>(pid);
        break;
      }
    }
    ::closedir(d);
    if (found) break;
  }
  ::closedir(procs);
  return found;
}

}  // namespace

std::optional<PortHolder> tcp_port_holder(std::uint16_t port) {
  auto listener = listener_in("/proc/net/tcp", port);
  if (!listener) listener = listener_in("/proc/net/tcp6", port);
  if (!listener) return std::nullopt;
  PortHolder out;
  out.uid = listener->uid;
  out.same_user = listener->uid == ::getuid();
  if (!out.same_user) return out;
  out.pid = holder_of(listener->inode);
  if (out.pid) {
    std::ifstream comm(fmt::format("/proc/{}/comm", *out.pid));
    std::string name;
    if (std::getline(comm, name) && !name.empty()) out.command = name;
  }
  return out;
}

}  // namespace vx::platform
