#include "filra/root_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <spdlog/spdlog.h>

namespace vx::filra {
namespace {

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

RootWatch::RootWatch(int inotify_fd, int stop_fd, Handler handler, std::size_t max_watches)
    : inotify_fd_(inotify_fd), stop_fd_(stop_fd), handler_(std::move(handler)), max_watches_(max_watches) {
  thread_ = std::thread([this] { run(); });
}

Expected<std::unique_ptr<RootWatch>, std::string> RootWatch::create(Handler handler, std::size_t max_watches) {
  int ifd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (ifd < 0) return std::unexpected(std::string("watcher init: ") + std::strerror(errno));
  int efd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (efd < 0) {
    int err = errno;
    ::close(ifd);
    return std::unexpected(std::string("watcher init: ") + std::strerror(err));
  }
  return std::unique_ptr<RootWatch>(new RootWatch(ifd, efd, std::move(handler), max_watches));
}

RootWatch::~RootWatch() {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(stop_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  ::close(inotify_fd_);
  ::close(stop_fd_);
}

bool RootWatch::add(int fd, const std::string& path) {
  std::lock_guard lock(mu_);
  if (max_watches_ != 0 && folders_.size() >= max_watches_) {
    limited_ = true;
    return false;
  }
  // The descriptor's own entry in /proc leads to the very folder it was opened on.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const int wd = ::inotify_add_watch(inotify_fd_, self.c_str(), kMask);
  if (wd < 0) {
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

void RootWatch::run() {
  alignas(inotify_event) char buf[16 * 1024];
  for (;;) {
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    for (;;) {
      ssize_t n = ::read(inotify_fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        p += sizeof(inotify_event) + e->len;
        if (e->mask & IN_Q_OVERFLOW) {
          handler_(RootChange{RootChange::Lost, {}, {}});
          continue;
        }
        RootChange change;
        {
          std::lock_guard lock(mu_);
          auto it = folders_.find(e->wd);
          if (it == folders_.end()) continue;
          change.folder = it->second;
          if (e->mask & IN_IGNORED) {
            folders_.erase(it);
            continue;
          }
        }
        if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) continue;  // its parent hears of it
        change.name = e->len > 0 ? std::string(e->name) : std::string();
        change.kind = RootChange::Files;
        if (e->mask & IN_ISDIR) {
          if (e->mask & (IN_CREATE | IN_MOVED_TO)) change.kind = RootChange::NewFolder;
          else if (e->mask & (IN_DELETE | IN_MOVED_FROM)) change.kind = RootChange::FolderGone;
          else continue;  // a sub-folder's own times: nothing to read
        }
        handler_(change);
      }
    }
  }
}

}  // namespace vx::filra
