#pragma once
// The data folders of the run, a managed state. It lives directly in namespace vx so that command
// files of other modules can name it with a forward declaration.

#include <filesystem>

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

}  // namespace vx
