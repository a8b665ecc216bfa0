/*
 * Runs a Radicale process for a test and drives client scripts against it. The constructor picks a
 * port, writes the user and configuration files, then calls start(), which forks python3 and polls
 * the port until something accepts. stop() ends the whole process group and waits for the port to
 * go quiet, so start() can follow on the same port and folder. Scripts run through the shell, and
 * their failures become gtest failures rather than exceptions.
 */
#include "radicale_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vx::test {

namespace {

// Binding to port 0 makes the kernel choose a free port; getsockname then reads the choice back
// into `a` in network byte order, hence ntohs.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  if (fd >= 0) ::close(fd);
  if (!bound) throw std::runtime_error("no free loopback port");
  return ntohs(a.sin_port);
}

bool answers(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Single quotes keep the shell from expanding anything; a quote inside closes the string, adds an
// escaped one and reopens it, so it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

RadicaleServer::RadicaleServer() {
  port_ = free_port();
  // Each stream is a temporary closed at the end of its statement, so both files are complete on
  // disk before start() forks.
  std::ofstream(dir_ / "users") << kUser << ":" << kPassword << "\n";
  std::ofstream(dir_ / "config") << "[server]\nhosts = 127.0.0.1:" << port_ << "\n"
                                 << "[auth]\ntype = htpasswd\nhtpasswd_filename = " << (dir_ / "users")
                                 << "\nhtpasswd_encryption = plain\n"
                                 << "[storage]\nfilesystem_folder = " << (dir_ / "collections") << "\n"
                                 << "[rights]\ntype = owner_only\n"
                                 << "[logging]\nlevel = warning\n";
  start();
}

RadicaleServer::~RadicaleServer() { stop(); }

void RadicaleServer::start() {
  if (pid_ > 0) return;
  const std::string log_path = dir_ / "server.log";
  pid_ = ::fork();
  // The child leads its own process group, so stop() can signal -pid_ and reach its children too.
  if (pid_ == 0) {
    ::setpgid(0, 0);
    if (FILE* out = std::fopen(log_path.c_str(), "a")) {
      ::dup2(fileno(out), 1);
      ::dup2(fileno(out), 2);
    }
    const std::string config = dir_ / "config";
    ::execl("/usr/bin/python3", "/usr/bin/python3", "-m", "radicale", "--config", config.c_str(), nullptr);
    ::_exit(127);
  }
  // Python's start is slow on a loaded machine: up to a minute.
  for (int i = 0; i < 1200 && !answers(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // pid_ stays set after this failure, so stop() still ends and reaps the child.
  if (!answers(port_)) ADD_FAILURE() << "radicale did not start: " << log();
}

void RadicaleServer::stop() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  // SIGTERM gets 100 polls of 50 ms, about five seconds, before SIGKILL; waitpid returns 0 while
  // the child still runs.
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Otherwise a start() right after could take the old listener for the new server.
  for (int i = 0; i < 100 && answers(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::string RadicaleServer::peer(const std::vector<std::string>& args) const {
  return run_peer("tests/dayra/caldav_peer.py", args);
}

std::string RadicaleServer::run_peer(const std::string& script, const std::vector<std::string>& args) const {
  std::string cmd = "/usr/bin/python3 " + quoted(std::string(VALTRIX_SOURCE_DIR) + "/" + script) + " " + quoted(url()) +
                    " " + quoted(kUser) + " " + quoted(kPassword);
  for (const auto& a : args) cmd += " " + quoted(a);
  // Standard error goes to its own file, so `out` holds only what the script printed; each run
  // overwrites it.
  cmd += " 2>" + quoted(dir_ / "peer.err");
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = ::pclose(p);
  if (rc != 0) {
    std::ifstream err(dir_ / "peer.err");
    std::stringstream ss;
    ss << err.rdbuf();
    ADD_FAILURE() << script << " failed: " << ss.str();
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string RadicaleServer::log() const {
  std::ifstream f(dir_ / "server.log");
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace vx::test
