/*
 * Watches a file or folder through inotify and tells the interface, and an indexer when there is
 * one, that something changed. watch_folder checks the path, ends the previous watch and starts
 * the next while holding the state's lock. A dedicated thread then polls inotify and passes each
 * event to a handler, which calls the indexer first and, if the throttle admits the change, spawns
 * the event on the runtime. Dropping the last reference to a FolderWatch wakes that thread and
 * joins it.
 */
#include "filra/watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <spdlog/spdlog.h>

#include "filra/content_index.hpp"
#include "filra/filra_watcher.hpp"
#include "ipc/runtime.hpp"
#include "ipc/state_registry.hpp"

namespace vx::filra {
namespace {

// Opening, reading and closing a file that was not written are left out, so a listener that reads
// the folder in answer to a change does not set off another one.
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                                IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;

constexpr std::string_view kNeitherFileNorFolder = "Input watch path is neither a file nor a directory.";

// Closes the descriptor on whichever path leaves the scope; -1 owns nothing. It must not be
// copied, or the same number would be closed twice.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Throttle::Throttle(SteadyClock clock)
    : clock_(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); }) {
  const auto now = clock_();
  // The first change is always let through: the last emission lies a second back (or at the
  // clock's origin when it cannot go back that far).
  last_ = now.time_since_epoch() >= std::chrono::seconds(1) ? now - std::chrono::seconds(1) : now;
}

// A refused change leaves last_ alone, so a steady stream still gets through at intervals: after
// one admitted at 0 ms, those at 100 and 200 ms are dropped and one at 250 ms passes.
bool Throttle::admit() {
  std::lock_guard lock(mu_);
  const auto now = clock_();
  if (now - last_ < kThrottle) return false;
  last_ = clock_();
  return true;
}

// The thread starts in the body, once the descriptors and the handler it reads are set. It keeps
// `this`, so the object must stay at its address.
InotifyWatcher::InotifyWatcher(int inotify_fd, int stop_fd, EventHandler handler)
    : inotify_fd_(inotify_fd), stop_fd_(stop_fd), handler_(std::move(handler)) {
  thread_ = std::thread([this] { run(); });
}

Expected<std::unique_ptr<InotifyWatcher>, std::string> InotifyWatcher::create(Handler handler) {
  // An overflow or the end of a watch becomes true; anything else is a plain change, its name and
  // kind dropped.
  return create_for_events([handler = std::move(handler)](const inotify_event& e) {
    handler((e.mask & (IN_Q_OVERFLOW | IN_IGNORED)) != 0);
  });
}

Expected<std::unique_ptr<InotifyWatcher>, std::string> InotifyWatcher::create_for_events(EventHandler handler) {
  int ifd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (ifd < 0) return std::unexpected(std::string("watcher init: ") + std::strerror(errno));
  int efd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (efd < 0) {
    // Saved first, since close may overwrite errno.
    int err = errno;
    ::close(ifd);
    return std::unexpected(std::string("watcher init: ") + std::strerror(err));
  }
  return std::unique_ptr<InotifyWatcher>(new InotifyWatcher(ifd, efd, std::move(handler)));
}

// Wake, join, then close: closed earlier, the descriptors could be reused while the thread still
// polls them. The handler must not destroy its own watcher, as the thread would then join itself.
InotifyWatcher::~InotifyWatcher() {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(stop_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  ::close(inotify_fd_);
  ::close(stop_fd_);
}

Expected<void, std::string> InotifyWatcher::watch_fd(int fd) {
  if (add_watch(fd, kMask) < 0) return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

// inotify takes a path, not a descriptor. Adding a file already watched returns the same watch
// descriptor and replaces its mask.
int InotifyWatcher::add_watch(int fd, std::uint32_t mask) {
  // The descriptor's own entry in /proc leads to the very file it was opened on.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::inotify_add_watch(inotify_fd_, self.c_str(), mask);
}

void InotifyWatcher::run() {
  // Aligned because events are read in place. The largest event is 16 + 256 = 272 bytes, so one
  // always fits.
  alignas(inotify_event) char buf[16 * 1024];
  for (;;) {
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Tested before the events, so a stop drops those still queued.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    // Reads until the queue is empty; the non-blocking descriptor then gives -1 and the loop goes
    // back to poll.
    for (;;) {
      ssize_t n = ::read(inotify_fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        handler_(*e);
        // Events vary in length: `len` counts the name with its NUL padding, and is 0 without a
        // name.
        p += sizeof(inotify_event) + e->len;
      }
    }
  }
}

Result<std::shared_ptr<FolderWatch>> FolderWatch::start(const std::string& path, std::shared_ptr<AppHandle> app,
                                                        SteadyClock clock, const ProtectedPlaces* places,
                                                        std::function<void()> on_change) {
  // Shared because std::function needs a copyable callable and the throttle's mutex cannot be
  // copied.
  auto throttle = std::make_shared<Throttle>(std::move(clock));
  auto handler = [throttle, app, path, on_change = std::move(on_change)](bool error) {
    if (error) return;
    if (on_change) on_change();
    if (!throttle->admit()) return;
    // Posted, never sent from this thread: the watch never waits on the interface.
    if (app) Runtime::get().spawn([app, path] { app->emit(kFsChangedEvent, Json{{"path", path}}); });
  };
  auto watcher = InotifyWatcher::create(std::move(handler));
  if (!watcher) return fail(Kind::Internal, watcher.error());
  // Opened once: what is judged is what is watched, even if the path is switched meanwhile.
  Fd target{::open(path.c_str(), O_PATH | O_CLOEXEC)};
  struct stat st{};
  // A path that cannot be opened gets the same answer as a socket or a device.
  if (target.fd < 0 || ::fstat(target.fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    return fail(Kind::Internal, "watch start on " + path + ": " + std::string(kNeitherFileNorFolder));
  }
  // Judged before the watch is added, so a refused folder never raises an event.
  if (places) VX_CHECK(check_open_not_owned(target.fd, path, *places));
  if (auto w = (*watcher)->watch_fd(target.fd); !w) {
    return fail(Kind::Internal, "watch start on " + path + ": " + w.error());
  }
  auto out = std::shared_ptr<FolderWatch>(new FolderWatch());
  out->watcher_ = std::move(*watcher);
  return out;
}

Result<void> watch_folder(FilraWatcher& state, const std::string& path, std::shared_ptr<AppHandle> app,
                          const ProtectedPlaces& places, std::shared_ptr<ContentIndexer> indexer) {
  if (path.empty()) return fail(Kind::InvalidInput, "empty path");
  // The system would watch the text before the NUL: refused, never cut.
  if (path.find('\0') != std::string::npos) return fail(Kind::InvalidInput, "path contains NUL");
  VX_CHECK(check_listed_names(path));
  std::lock_guard lock(state.mu);
  // This may join the old thread while state.mu is held, so nothing its handler calls may take
  // that lock.
  state.running.reset();  // the previous watch ends first, whatever comes of the new one
  std::function<void()> on_change;
  if (indexer)
    on_change = [weak = std::weak_ptr<ContentIndexer>(indexer), path] {
      if (auto i = weak.lock()) i->folder_changed(path);
    };
  VX_TRY(auto watch, FolderWatch::start(path, std::move(app), {}, &places, std::move(on_change)));
  state.running = std::move(watch);
  spdlog::debug("FilraWatcher: watch démarré sur {}", path);
  return {};
}

Result<void> stop_watch(FilraWatcher& state) {
  std::lock_guard lock(state.mu);
  if (state.running) {
    state.running.reset();
    spdlog::debug("FilraWatcher: stop");
  }
  return {};
}

VX_STATES(filra_watcher) { start.states.manage(std::make_shared<FilraWatcher>()); }

}  // namespace vx::filra
