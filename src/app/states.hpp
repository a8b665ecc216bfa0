#pragma once
// The managed states of the application shell. They live directly in namespace vx so that command
// files of other modules can name them with a forward declaration. The data folders
// (StorageState) are in platform/storage_state.hpp, where the accounts module reaches them.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/storage_state.hpp"

namespace vx {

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
