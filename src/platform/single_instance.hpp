#pragma once
// One running instance per user and application-data folder.
//
// The first start takes an exclusive lock on "<name>.lock" in a private runtime folder and listens
// on the Unix socket "<name>.sock" beside it. A later start that finds the lock taken connects to the
// socket, sends its command line and working folder as one JSON object, and ends. The running
// instance accepts only peers of its own user (SO_PEERCRED) and messages of at most 64 KiB.

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/expected.hpp"

namespace vx::platform {

namespace fs = std::filesystem;

struct InstanceHandover {
  std::vector<std::string> args;  // the whole command line, the program first
  std::string cwd;                // the working folder of the process that was started
};

class SingleInstance {
 public:
  enum class Outcome { Primary, HandedOver };

  // Claims the instance `name` in `dir`. Primary: `*out` holds the claimed instance (listening,
  // not yet serving). HandedOver: `mine` was delivered to the running instance; `*out` is empty.
  static Expected<Outcome, std::string> claim(const fs::path& dir, const std::string& name,
                                              const InstanceHandover& mine, std::unique_ptr<SingleInstance>* out);

  // Starts the thread that receives later starts; `on_handover` runs on that thread.
  void serve(std::function<void(InstanceHandover)> on_handover);

  const fs::path& socket_path() const { return socket_path_; }

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  SingleInstance() = default;
  void accept_loop();

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_fd_ = -1;  // written once as the instance ends, to wake the serving thread
  fs::path socket_path_;
  std::function<void(InstanceHandover)> handler_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A stable short tag for a folder (16 hex characters), so that each application-data folder has its
// own instance.
std::string instance_tag(const fs::path& folder);

}  // namespace vx::platform
