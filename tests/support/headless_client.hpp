#pragma once
// Drives a real `valtrix --headless` process over its standard input and output, for end-to-end
// tests. Each request gets a fresh numeric id; call() waits for the reply with that id, keeping
// events and other replies for later inspection.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/reply.hpp"

namespace vx::test {

class HeadlessClient {
 public:
  // Starts the executable with `args` (after "--headless") and extra environment entries
  // ("NAME=value"). The child's standard error goes to `stderr_path` when given. The default is the
  // headless executable, which loads no window library.
  explicit HeadlessClient(std::vector<std::string> env = {}, std::vector<std::string> args = {},
                          std::string stderr_path = {}, std::string exe = VALTRIX_HEADLESS_EXE);
  ~HeadlessClient();
  HeadlessClient(const HeadlessClient&) = delete;
  HeadlessClient& operator=(const HeadlessClient&) = delete;

  // Sends {"id":n,"cmd":cmd,"args":args[,"window":w]} and waits for its reply.
  Reply call(const std::string& cmd, const Json& args = Json::object(), const std::string& window = "",
             std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Sends without waiting; returns the id.
  long send(const std::string& cmd, const Json& args = Json::object(), const std::string& window = "");
  Reply wait(long id, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  void send_raw(const std::string& line);
  // Reads the next line that is not a reply already waited for (raw text), or nullopt on timeout.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);

  std::vector<Json> events() const { return events_; }
  // Closes standard input and waits for the process; returns its exit status.
  int finish(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  int pid() const { return pid_; }

 private:
  bool pump(std::chrono::milliseconds timeout);

  int pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  long next_id_ = 1;
  std::string buffer_;
  std::map<long, Reply> replies_;
  std::vector<Json> events_;
  std::vector<std::string> unmatched_;
  bool finished_ = false;
};

// A field of /proc/<pid>/status in kB (VmHWM: the most the process ever held), -1 when absent.
long proc_status_kb(int pid, const std::string& field);

// A fresh temporary directory, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// A private home for one headless start: HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR (owner-only, as
// the runtime folder must be) inside a temporary folder, and no inherited log filter, reset
// switch or package identity.
struct PrivateHome {
  PrivateHome();

  TempDir tmp;
  std::filesystem::path home = tmp.path();
  std::filesystem::path data_home = home / ".local/share";
  std::filesystem::path runtime = home / "run";

  // The environment entries for HeadlessClient, with `extra` after them.
  std::vector<std::string> env(std::vector<std::string> extra = {}) const;
};

}  // namespace vx::test
