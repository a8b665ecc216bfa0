#pragma once
// The watch of an indexed folder and of every sub-folder below it: one inotify descriptor, one
// watch per folder (added on the folder's open descriptor as the walk reaches it, so what is
// watched is what was judged), served by a thread of its own (filra/watch.hpp). The system allows
// a user a number of watches (fs.inotify.max_user_watches); past it, or past the cap given, the
// watch says it is limited and the indexer walks the folder again from time to time instead.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/expected.hpp"

namespace vx::filra {

class InotifyWatcher;

// What the watch saw, for the folder at `folder`:
//   Files:      a file was written, created, moved or removed in it;
//   NewFolder:  a sub-folder `name` appeared in it (created or moved in);
//   FolderGone: its sub-folder `name` was removed or moved away;
//   Lost:       the system dropped events (its queue overflowed): everything is to be walked again.
struct RootChange {
  enum Kind { Files, NewFolder, FolderGone, Lost } kind = Files;
  std::string folder;
  std::string name;
};

class RootWatch {
 public:
  using Handler = std::function<void(const RootChange&)>;
  // `max_watches` 0: as many as the system allows. "watcher init: " + the system's text on failure.
  static Expected<std::unique_ptr<RootWatch>, std::string> create(Handler handler, std::size_t max_watches = 0);
  ~RootWatch();
  RootWatch(const RootWatch&) = delete;
  RootWatch& operator=(const RootWatch&) = delete;

  // Watches the folder open as `fd`, known as `path`. False once the limit is reached (the folder
  // is then not watched; `limited()` turns true).
  bool add(int fd, const std::string& path);
  bool limited() const;
  std::size_t watched() const;

 private:
  RootWatch(Handler handler, std::size_t max_watches);

  Handler handler_;
  std::size_t max_watches_;
  mutable std::mutex mu_;
  std::unordered_map<int, std::string> folders_;  // by watch descriptor
  bool limited_ = false;
  std::unique_ptr<InotifyWatcher> watcher_;  // last: its thread ends before the rest goes
};

}  // namespace vx::filra
