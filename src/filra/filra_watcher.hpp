#pragma once
// The folder watcher of the file manager, one per process, registered as a managed state at
// start-up. It holds nothing until the watcher itself is built.

namespace vx {

class FilraWatcher {
 public:
  FilraWatcher() = default;
};

}  // namespace vx
