#include "platform/child_watch.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vx::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct Watched {
  ChildProcess child;
  FrameReader reader;
  Deadline deadline;
  std::function<void(ChildAnswer)> done;
  // Set instead of `done` for a child given back with its frame (await_frame).
  std::function<void(ChildAnswer, std::optional<ChildProcess>)> done_keeping;
  int pidfd = -1;           // -1 where the kernel has none: the exit is then polled
  bool channel_done = false;  // end of stream seen: only the exit is still awaited
  bool answered = false;      // `done` has run: the child is given a moment to end by itself
  bool killed = false;        // sent SIGKILL: given a moment to go, so that it is reaped here
  std::optional<ChildExit> exit;

  Watched(ChildProcess c, std::size_t max, Deadline d, std::function<void(ChildAnswer)> f)
      : child(std::move(c)), reader(max), deadline(d), done(std::move(f)) {}
  ~Watched() {
    if (pidfd >= 0) ::close(pidfd);
  }

  // Reaps the child if it has ended; true then.
  bool ended() {
    if (exit) return true;
    if (child.running()) return false;
    exit = child.finish(Clock::now());  // already ended: answers its exit at once
    return true;
  }
};

class Watcher {
 public:
  static Watcher& get() {
    static Watcher* w = new Watcher();  // never destroyed: a child may answer while the process exits
    return *w;
  }

  void add(std::unique_ptr<Watched> w) {
    {
      std::lock_guard lock(mu_);
      incoming_.push_back(std::move(w));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t k = ::write(wake_, &one, sizeof one);
  }

 private:
  static constexpr std::uint64_t kWake = ~0ull;
  static constexpr std::chrono::seconds kGrace{2};

  Watcher() {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWake;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
    std::thread([this] { run(); }).detach();
  }

  void watch(int fd, std::uint64_t tag) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.u64 = tag;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
  }

  void take_incoming() {
    std::vector<std::unique_ptr<Watched>> fresh;
    {
      std::lock_guard lock(mu_);
      fresh.swap(incoming_);
    }
    for (auto& w : fresh) {
      const std::uint64_t id = next_id_++;
      w->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, w->child.pid(), 0));
      watch(w->child.channel(), id << 1);
      if (w->pidfd >= 0) watch(w->pidfd, (id << 1) | 1);
      watched_.emplace(id, std::move(w));
    }
  }

  int wait_ms() const {
    if (watched_.empty()) return -1;
    Deadline first = Deadline::max();
    bool polled = false;
    for (const auto& [id, w] : watched_) {
      first = std::min(first, w->deadline);
      polled = polled || w->pidfd < 0;
    }
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(first - Clock::now()).count() + 1;
    ms = std::clamp<long long>(ms, 0, polled ? 20 : 60'000);
    return static_cast<int>(ms);
  }

  // Reads what the channel holds; the answer once there is one to give.
  static std::optional<ChildAnswer> read_channel(Watched& w) {
    char buf[1 << 16];
    for (;;) {
      if (auto f = w.reader.next()) return ChildAnswer{std::move(f), FrameReader::Failure::None, std::nullopt};
      if (w.reader.failure() != FrameReader::Failure::None)
        return ChildAnswer{std::nullopt, w.reader.failure(), std::nullopt};
      const ssize_t k = ::recv(w.child.channel(), buf, sizeof buf, MSG_DONTWAIT);
      if (k > 0) {
        w.reader.feed(buf, static_cast<std::size_t>(k));
        continue;
      }
      if (k < 0 && errno == EINTR) continue;
      if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
      // The end of the stream (or a reset): what remains to learn is how the child ended.
      w.channel_done = true;
      return std::nullopt;
    }
  }

  // What one round of the watch hands out once it is over: the answers to call, the children given
  // back (no longer watched).
  struct Round {
    std::vector<std::function<void()>> answers;
    std::vector<std::uint64_t> given_back;
  };

  // The caller has its answer at once; the child then has a moment to end by itself (a helper
  // that answered exits), so that it is reaped rather than killed. A child awaited to be kept goes
  // back with its frame when nothing followed it.
  void finish(Round& round, std::uint64_t id, ChildAnswer a) {
    auto it = watched_.find(id);
    if (it == watched_.end() || it->second->answered) return;
    Watched& w = *it->second;
    if (w.done_keeping) {
      if (a.frame && !w.reader.has_buffered() && !w.exit && w.child.running()) {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, w.child.channel(), nullptr);
        if (w.pidfd >= 0) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, w.pidfd, nullptr);
        auto child = std::make_shared<ChildProcess>(std::move(w.child));
        round.answers.emplace_back([f = std::move(w.done_keeping), a = std::make_shared<ChildAnswer>(std::move(a)),
                                    child]() mutable { f(std::move(*a), std::move(*child)); });
        w.answered = true;
        round.given_back.push_back(id);
        return;
      }
      round.answers.emplace_back(
          [f = std::move(w.done_keeping), a = std::make_shared<ChildAnswer>(std::move(a))]() mutable {
            f(std::move(*a), std::nullopt);
          });
    } else {
      round.answers.emplace_back(
          [f = std::move(w.done), a = std::make_shared<ChildAnswer>(std::move(a))]() mutable { f(std::move(*a)); });
    }
    w.answered = true;
    w.deadline = Clock::now() + kGrace;
    if (w.child.channel() >= 0) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, w.child.channel(), nullptr);
  }

  // The children that ended are reaped and forgotten; those past their deadline are answered,
  // then killed, then, past a second one, left.
  void sweep(Round& round) {
    const auto now = Clock::now();
    std::vector<std::uint64_t> late, gone;
    for (auto& [id, w] : watched_) {
      if (w->pidfd < 0 && !w->exit && (w->channel_done || w->answered || w->killed)) w->ended();
      if (w->answered && w->exit) {
        gone.push_back(id);
      } else if (!w->answered && w->exit && w->pidfd < 0) {
        finish(round, id, ChildAnswer{std::nullopt, FrameReader::Failure::EndOfStream, w->exit});
      } else if (now >= w->deadline) {
        late.push_back(id);
      }
    }
    for (auto id : late) {
      Watched& w = *watched_[id];
      if (!w.answered) finish(round, id, ChildAnswer{std::nullopt, FrameReader::Failure::Deadline, std::nullopt});
      if (!w.killed) {
        ::kill(w.child.pid(), SIGKILL);  // not reaped yet: the pid is still this child's
        w.killed = true;
        w.deadline = now + kGrace;
      } else {
        w.child.kill();  // a teardown that takes this long is left for a later start to reap
        gone.push_back(id);
      }
    }
    for (auto id : gone) {
      auto it = watched_.find(id);
      if (it == watched_.end()) continue;
      if (it->second->pidfd >= 0) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second->pidfd, nullptr);
      watched_.erase(it);
    }
  }

  void run() {
    pthread_setname_np(pthread_self(), "vx-child-watch");
    epoll_event events[64];
    for (;;) {
      take_incoming();
      const int n = ::epoll_wait(epoll_, events, 64, wait_ms());
      Round round;
      for (int i = 0; i < n; ++i) {
        const std::uint64_t tag = events[i].data.u64;
        if (tag == kWake) {
          std::uint64_t v;
          [[maybe_unused]] ssize_t k = ::read(wake_, &v, sizeof v);
          continue;
        }
        const std::uint64_t id = tag >> 1;
        auto it = watched_.find(id);
        if (it == watched_.end()) continue;
        Watched& w = *it->second;
        const bool exit_event = (tag & 1) == 1;
        if (w.answered) {
          if (exit_event) w.ended();
          continue;
        }
        // What the child wrote before it ended is read before its exit is looked at (reaping it
        // closes the channel).
        if (!w.channel_done) {
          if (auto a = read_channel(w)) {
            finish(round, id, std::move(*a));
            continue;
          }
          // A closed channel stays readable: from now on only the exit is watched.
          if (w.channel_done) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, w.child.channel(), nullptr);
        }
        // The child ended (with its channel still open when a descendant holds it), or closed
        // the channel and then ended: it has nothing more to say.
        if (exit_event || (w.channel_done && w.pidfd < 0)) {
          if (w.ended()) finish(round, id, ChildAnswer{std::nullopt, FrameReader::Failure::EndOfStream, w.exit});
        }
      }
      // A child given back is no longer watched.
      for (auto id : round.given_back) watched_.erase(id);
      sweep(round);
      for (auto& answer : round.answers) answer();
    }
  }

  std::mutex mu_;
  std::vector<std::unique_ptr<Watched>> incoming_;
  std::map<std::uint64_t, std::unique_ptr<Watched>> watched_;
  std::uint64_t next_id_ = 1;
  int epoll_ = -1;
  int wake_ = -1;
};

}  // namespace

void await_first_frame(ChildProcess child, std::size_t max_payload, Deadline deadline,
                       std::function<void(ChildAnswer)> done) {
  Watcher::get().add(std::make_unique<Watched>(std::move(child), max_payload, deadline, std::move(done)));
}

void await_frame(ChildProcess child, std::size_t max_payload, Deadline deadline,
                 std::function<void(ChildAnswer, std::optional<ChildProcess>)> done) {
  auto w = std::make_unique<Watched>(std::move(child), max_payload, deadline, nullptr);
  w->done_keeping = std::move(done);
  Watcher::get().add(std::move(w));
}

}  // namespace vx::platform
