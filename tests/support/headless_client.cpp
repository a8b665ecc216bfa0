/*
 * Runs the program as a child process and talks to it in lines of JSON over two pipes. Requests go
 * out with increasing ids; pump() is the one place that reads output, sorting complete lines into
 * replies by id, events and unmatched lines. wait() and read_line() call it until what they want
 * has arrived or time runs out. finish() closes the child's input, keeps pumping so the child can
 * exit, and collects its status. The file also holds helpers for temporary folders, a private
 * environment and process memory figures.
 */
#include "support/headless_client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace vx::test {

HeadlessClient::HeadlessClient(std::vector<std::string> env, std::vector<std::string> args, std::string stderr_path,
                               std::string exe) {
  int in_pipe[2], out_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    if (!stderr_path.empty()) {
      int fd = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (fd >= 0) dup2(fd, 2);
    }
    // The duplicates on 0 and 1 are enough. A write end of its own input left open in the child
    // would keep it from ever seeing end of input.
    close(in_pipe[0]);
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(out_pipe[1]);
    // putenv stores the pointer, not a copy; the strings live in env, which lasts until execve
    // copies them.
    for (auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    std::string headless = "--headless";
    argv.push_back(headless.data());
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execve(exe.c_str(), argv.data(), environ);
    // Reached only when execve fails. _exit skips the exit handlers and buffered output inherited
    // from the test process.
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  in_fd_ = in_pipe[1];
  out_fd_ = out_pipe[0];
  // Writing to a child that has died then returns an error, which send_raw turns into an
  // exception, instead of killing the test process. The setting holds for the whole process.
  signal(SIGPIPE, SIG_IGN);
}

HeadlessClient::~HeadlessClient() {
  if (!finished_ && pid_ > 0) {
    finish(std::chrono::seconds(10));
  }
  if (out_fd_ >= 0) close(out_fd_);
}

void HeadlessClient::send_raw(const std::string& line) {
  std::string l = line + "\n";
  const char* p = l.data();
  std::size_t left = l.size();
  // A pipe may take only part of a long line, so the rest is sent until nothing is left.
  while (left > 0) {
    ssize_t n = ::write(in_fd_, p, left);
    if (n <= 0) throw std::runtime_error("write to valtrix failed");
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

long HeadlessClient::send(const std::string& cmd, const Json& args, const std::string& window) {
  long id = next_id_++;
  Json req = Json::object();
  req["id"] = id;
  req["cmd"] = cmd;
  req["args"] = args;
  if (!window.empty()) req["window"] = window;
  send_raw(write_json(req));
  return id;
}

// Does at most one read. False means a timeout, an error or end of output; true means bytes came,
// though perhaps not yet a full line.
bool HeadlessClient::pump(std::chrono::milliseconds timeout) {
  pollfd pfd{out_fd_, POLLIN, 0};
  int r = poll(&pfd, 1, static_cast<int>(timeout.count()));
  if (r <= 0) return false;
  char buf[65536];
  ssize_t n = ::read(out_fd_, buf, sizeof buf);
  if (n <= 0) return false;
  std::size_t scanned = buffer_.size();  // no newline before this: don't scan it again
  buffer_.append(buf, static_cast<std::size_t>(n));
  std::size_t start = 0, nl;
  while ((nl = buffer_.find('\n', std::max(start, scanned))) != std::string::npos) {
    std::string line = buffer_.substr(start, nl - start);
    start = nl + 1;
    scanned = start;
    auto j = parse_json(line);
    if (j && j->is_object() && j->contains("event")) {
      events_.push_back(*j);
      // Events are kept in both lists, so read_line() returns them too, in order with the other
      // unmatched lines.
      unmatched_.push_back(line);
    } else if (j && j->is_object() && j->contains("id") && (*j)["id"].is_number_integer()) {
      Reply rep;
      // The presence of the key decides, not its value: a reply whose ok is null is still a
      // success.
      rep.ok = j->contains("ok");
      rep.value = rep.ok ? (*j)["ok"] : (*j)["err"];
      rep.raw = line;
      replies_[(*j)["id"].get<long>()] = std::move(rep);
    } else {
      unmatched_.push_back(line);
    }
  }
  // An unfinished last line stays in the buffer for the next read to complete.
  buffer_.erase(0, start);
  return true;
}

// Replies to other ids stay stored while this one is awaited, so requests may be answered and
// collected in any order. Each reply can be collected once.
Reply HeadlessClient::wait(long id, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto it = replies_.find(id);
    if (it != replies_.end()) {
      Reply r = std::move(it->second);
      replies_.erase(it);
      return r;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("no reply from valtrix for id " + std::to_string(id));
    pump(left);
  }
}

Reply HeadlessClient::call(const std::string& cmd, const Json& args, const std::string& window,
                           std::chrono::milliseconds timeout) {
  return wait(send(cmd, args, window), timeout);
}

std::optional<std::string> HeadlessClient::read_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (unmatched_.empty()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !pump(left)) {
      if (unmatched_.empty()) return std::nullopt;
    }
  }
  std::string l = unmatched_.front();
  unmatched_.erase(unmatched_.begin());
  return l;
}

int HeadlessClient::finish(std::chrono::milliseconds timeout) {
  // Only the first call reports the real exit status; later ones return 0.
  if (finished_) return 0;
  finished_ = true;
  if (in_fd_ >= 0) {
    close(in_fd_);
    in_fd_ = -1;
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (true) {
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    // keep draining output so the child never blocks on a full pipe
    pump(std::chrono::milliseconds(20));
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      return -1;
    }
  }
  // The child may have written its last lines just before exiting, so what remains in the pipe is
  // read too.
  while (pump(std::chrono::milliseconds(0))) {
  }
  // Death by a signal is reported the shell's way: signal 6 gives 134.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

long proc_status_kb(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The colon stops a field from matching a longer name. stol skips the leading blanks and stops
    // at the unit, so "VmRSS: 1234 kB" gives 1234.
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the X's in place, so the path is taken from the string
  // only afterwards.
  std::string tmpl = (std::filesystem::temp_directory_path() / "valtrix-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

PrivateHome::PrivateHome() {
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
}

std::vector<std::string> PrivateHome::env(std::vector<std::string> extra) const {
  // An entry without "=" unsets the variable in the child.
  std::vector<std::string> e = {"HOME=" + home.string(),
                                "XDG_DATA_HOME=" + data_home.string(),
                                "XDG_RUNTIME_DIR=" + runtime.string(),
                                "SPDLOG_LEVEL",
                                "VALTRIX_RESET_DB",
                                "VALTRIX_TEST_PACKAGE_ID",
                                "WEBVIEW2_USER_DATA_FOLDER"};
  // Extras come last and the child applies entries in order, so they override the defaults above.
  for (auto& x : extra) e.push_back(std::move(x));
  return e;
}

}  // namespace vx::test
