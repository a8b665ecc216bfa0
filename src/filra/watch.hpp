#pragma once
// Folder watch: one non-recursive inotify watch served by its own thread, and the leading-edge
// throttle that lets at most one "filra:fs:changed" out every 250 ms.

#include <sys/inotify.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/expected.hpp"
#include "filra/filra_watcher.hpp"
#include "filra/frame.hpp"
#include "filra/protect.hpp"
#include "ipc/call.hpp"

namespace vx::filra {

inline constexpr std::string_view kFsChangedEvent = "filra:fs:changed";
inline constexpr auto kThrottle = std::chrono::milliseconds(250);

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// Leading edge: the first change after 250 ms of quiet passes, the ones within the next 250 ms
// are dropped, nothing is kept for later.
class Throttle {
 public:
  explicit Throttle(SteadyClock clock = {});
  bool admit();

 private:
  SteadyClock clock_;
  std::mutex mu_;
  std::chrono::steady_clock::time_point last_;
};

// The system's watcher: an inotify descriptor and an eventfd polled by one thread, which calls
// the handler once per notification (false: a change, true: an error such as an overflow or the
// end of the watch). Destruction wakes the thread through the eventfd and joins it.
class InotifyWatcher {
 public:
  using Handler = std::function<void(bool error)>;
  // Every notification as the system gives it (its name, when it has one, follows it).
  using EventHandler = std::function<void(const inotify_event& event)>;
  // "watcher init: " + the system's text on failure.
  static Expected<std::unique_ptr<InotifyWatcher>, std::string> create(Handler handler);
  static Expected<std::unique_ptr<InotifyWatcher>, std::string> create_for_events(EventHandler handler);
  ~InotifyWatcher();
  InotifyWatcher(const InotifyWatcher&) = delete;
  InotifyWatcher& operator=(const InotifyWatcher&) = delete;

  // One non-recursive watch on the file or folder an open descriptor names, whatever its path
  // has become since.
  Expected<void, std::string> watch_fd(int fd);
  // The same with the events of `mask`: the watch descriptor, or -1 with errno set.
  int add_watch(int fd, std::uint32_t mask);

 private:
  InotifyWatcher(int inotify_fd, int stop_fd, EventHandler handler);
  void run();

  int inotify_fd_;
  int stop_fd_;
  EventHandler handler_;
  std::thread thread_;
};

// A running watch: the system's watcher and the handler that throttles and posts the event.
class FolderWatch {
 public:
  // With `places`, a folder or file that is or lies below one of the application's own folders
  // (judged by its real path) is refused with PathNotAllowed.
  // `on_change` (when given) hears every change, before the throttle.
  static Result<std::shared_ptr<FolderWatch>> start(const std::string& path, std::shared_ptr<AppHandle> app,
                                                    SteadyClock clock = {}, const ProtectedPlaces* places = nullptr,
                                                    std::function<void()> on_change = {});

 private:
  std::unique_ptr<InotifyWatcher> watcher_;
};

// The two commands' work, on the managed state. A path holding NUL is refused (InvalidInput "path
// contains NUL") before the running watch is touched.
// With `indexer`, the folder's changes are also recorded and their text read (filra/content_index.hpp).
class ContentIndexer;
Result<void> watch_folder(FilraWatcher& state, const std::string& path, std::shared_ptr<AppHandle> app,
                          const ProtectedPlaces& places = {}, std::shared_ptr<ContentIndexer> indexer = nullptr);
Result<void> stop_watch(FilraWatcher& state);

}  // namespace vx::filra
