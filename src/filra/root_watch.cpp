/*
 * Turns inotify events into RootChange calls to one handler. add() files each watch descriptor
 * with its path in folders_, and the event callback finds the folder of an event there. mu_ guards
 * that map and limited_, which the callback's thread and callers of add() share.
 */
#include "filra/root_watch.hpp"

#include <sys/inotify.h>

#include <cerrno>
#include <cstring>

#include <spdlog/spdlog.h>

#include "base/try.hpp"
#include "filra/watch.hpp"

namespace vx::filra {
namespace {

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

RootWatch::RootWatch(Handler handler, std::size_t max_watches)
    : handler_(std::move(handler)), max_watches_(max_watches) {}

Expected<std::unique_ptr<RootWatch>, std::string> RootWatch::create(Handler handler, std::size_t max_watches) {
  auto out = std::unique_ptr<RootWatch>(new RootWatch(std::move(handler), max_watches));
  RootWatch* self = out.get();
  VX_TRY(auto watcher, InotifyWatcher::create_for_events([self](const inotify_event& e) {
           // An overflow event carries descriptor -1, so it must be caught before the lookup,
           // which would drop it.
           if (e.mask & IN_Q_OVERFLOW) {
             self->handler_(RootChange{RootChange::Lost, {}, {}});
             return;
           }
           RootChange change;
           {
             // Held for the lookup only: the handler runs unlocked, so it may call add(), which
             // takes mu_ itself.
             std::lock_guard lock(self->mu_);
             auto it = self->folders_.find(e.wd);
             if (it == self->folders_.end()) return;
             change.folder = it->second;
             // The kernel has ended this watch; erasing it frees a place under max_watches_.
             if (e.mask & IN_IGNORED) {
               self->folders_.erase(it);
               return;
             }
           }
           if (e.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) return;  // its parent hears of it
           change.name = e.len > 0 ? std::string(e.name) : std::string();
           if (e.mask & IN_ISDIR) {
             if (e.mask & (IN_CREATE | IN_MOVED_TO)) change.kind = RootChange::NewFolder;
             else if (e.mask & (IN_DELETE | IN_MOVED_FROM)) change.kind = RootChange::FolderGone;
             else return;  // a sub-folder's own times: nothing to read
           }
           self->handler_(change);
         }));
  out->watcher_ = std::move(watcher);
  return out;
}

RootWatch::~RootWatch() { watcher_.reset(); }

bool RootWatch::add(int fd, const std::string& path) {
  // Held across add_watch and the insert, so an event that arrives at once waits until its path is
  // known.
  std::lock_guard lock(mu_);
  if (max_watches_ != 0 && folders_.size() >= max_watches_) {
    limited_ = true;
    return false;
  }
  const int wd = watcher_->add_watch(fd, kMask);
  if (wd < 0) {
    // ENOSPC means the user's inotify watches are used up. Other failures also return false, but
    // leave limited_ as it was.
    if (errno == ENOSPC) limited_ = true;
    else spdlog::debug("filra: {} not watched: {}", path, std::strerror(errno));
    return false;
  }
  folders_[wd] = path;
  return true;
}

bool RootWatch::limited() const {
  std::lock_guard lock(mu_);
  return limited_;
}

std::size_t RootWatch::watched() const {
  std::lock_guard lock(mu_);
  return folders_.size();
}

}  // namespace vx::filra
