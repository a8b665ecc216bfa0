#pragma once
// The managed states of the application shell. They live directly in namespace vx so that command
// files of other modules can name them with a forward declaration.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vx {

// The data folders settled at start-up. Never changes during the run: the commands that repoint or
// move the data folder end the process, and the next start settles the folders again.
class StorageState {
 public:
  std::filesystem::path app_data_dir;      // holds "storage.json" and the log folder "journaux"
  std::filesystem::path data_dir;          // the current data folder
  std::filesystem::path default_data_dir;  // used when no valid pointer exists
  // True exactly when data_dir came from a valid pointer, even one naming the default folder.
  bool is_custom = false;
};

// The portable folder "VALTRIX-donnees" beside the executable, present only in portable mode.
class PortableMode {
 public:
  std::optional<std::filesystem::path> dir;
};

// Paths handed to the application (command line, later starts) until the interface takes them.
class OpenedFiles {
 public:
  static constexpr std::size_t kMaxPending = 20;
  std::mutex mu;
  std::vector<std::string> pending;
};

// Set once the interface has finished its own work after "app://before-quit".
class QuitGate {
 public:
  std::atomic<bool> ready{false};
};

}  // namespace vx
