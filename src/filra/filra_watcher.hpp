#pragma once
// The folder watcher of the file manager, one per process, registered as a managed state at
// start-up: one mutex around the one running watch (none while nothing is watched). Only the
// two watch commands touch it; the watch's own thread never does, so replacing or stopping a
// watch, which joins that thread, cannot wait on it.

#include <memory>
#include <mutex>

namespace vx {

namespace filra {
class FolderWatch;
}

class FilraWatcher {
 public:
  FilraWatcher() = default;

  std::mutex mu;
  std::shared_ptr<filra::FolderWatch> running;  // dropping it ends the watch and joins its thread
};

}  // namespace vx
