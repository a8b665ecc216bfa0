/*
 * Runs the rclone program as a child process for the length of a test. The constructor makes the
 * served folder and calls start(), which forks, sends the child's output to a log file and polls
 * that file until the listening address appears. The pid tells start() and stop() whether there is
 * a child to wait for, so calling either twice in a row does nothing more.
 */
#include "rclone_server.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace vx::test {

RcloneServer::RcloneServer() {
  std::filesystem::create_directories(served());
  start();
}

RcloneServer::~RcloneServer() { stop(); }

void RcloneServer::start() {
  if (pid_ > 0) return;
  const std::string log_path = dir_ / "server.log";
  // A log left by an earlier run would match the pattern below before the new server listens.
  std::filesystem::remove(log_path);
  const std::string addr = "127.0.0.1:" + std::to_string(port_);
  const std::string folder = served().string();
  const std::string config = dir_ / "rclone.conf";
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    if (FILE* out = std::fopen(log_path.c_str(), "a")) {
      ::dup2(fileno(out), 1);
      ::dup2(fileno(out), 2);
    }
    ::execl("/usr/bin/rclone", "rclone", "serve", "webdav", "--config", config.c_str(), "--addr", addr.c_str(),
            "--user", kUser, "--pass", kPassword, folder.c_str(), nullptr);
    ::_exit(127);
  }
  // The log names the address once the server listens.
  static const std::regex started(R"(started on http://127\.0\.0\.1:(\d+)/)");
  // Up to 600 looks, 50 ms apart: about 30 s.
  for (int i = 0; i < 600; ++i) {
    std::smatch m;
    const std::string text = log();
    if (std::regex_search(text, m, started)) {
      port_ = std::stoi(m[1].str());
      return;
    }
    // A child that has already exited is reaped here, and the pid cleared so stop() does not
    // signal it.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "rclone did not start: " << log();
}

void RcloneServer::stop() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  // About 5 s to end by itself, then it is killed.
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(-pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string RcloneServer::log() const {
  std::ifstream f(dir_ / "server.log");
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace vx::test
