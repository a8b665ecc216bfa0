#include "ipc/runtime.hpp"

#include "base/assert.hpp"
#include "ipc/runtime_hold.hpp"
#include "ipc/spin.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <pthread.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

namespace vx {

namespace {

// The pool the current thread belongs to, if any.
thread_local const void* current_pool = nullptr;
// Set while this thread runs one of a pool's jobs.
thread_local bool running_job_here = false;

// A pool whose threads take the jobs in the order they were posted, back to back, and that
// starts a thread only when the jobs are stuck: a burst of quick jobs is run by the one or two
// threads already awake, without a wake-up per job, while jobs behind slow ones get threads once
// no job has been taken for `stall` (a watcher thread looks at the queue while jobs wait). At
// most `max_threads` run jobs; a thread ends after `idle_life` without work.
class ElasticPool {
 public:
  using Clock = std::chrono::steady_clock;

  ElasticPool(std::size_t max_threads, std::chrono::milliseconds idle_life, std::chrono::microseconds stall)
      : max_threads_(max_threads), idle_life_(idle_life), stall_(stall) {}

  void post(std::function<void()> job) {
    const auto now = Clock::now();
    std::unique_lock lock(mu_);
    jobs_.push_back({std::move(job), now});
    after_post(lock, now);
  }

  // Posts several jobs at once, under one lock and with at most one wake-up.
  void post_many(std::vector<std::function<void()>>& jobs) {
    if (jobs.empty()) return;
    const auto now = Clock::now();
    std::unique_lock lock(mu_);
    for (auto& j : jobs) jobs_.push_back({std::move(j), now});
    jobs.clear();
    after_post(lock, now);
  }

  bool owns_current_thread() const { return current_pool == this; }
  // Runs `fn` with the calling thread counted as one of the pool's for the on-pool checks.
  void run_as_member(const std::function<void()>& fn) {
    const void* was = current_pool;
    current_pool = this;
    struct Restore {
      const void* was;
      ~Restore() { current_pool = was; }
    } restore{was};
    fn();
  }
  std::size_t threads() {
    std::lock_guard lock(mu_);
    return threads_;
  }
  std::size_t waiting() const { return queued_.load(std::memory_order_relaxed); }
  // Waits until no job waits or runs, at most until `deadline`; true if none is left. Called on
  // one of the pool's own threads, that thread's job is not waited for.
  bool settle(Clock::time_point deadline) {
    std::unique_lock lock(mu_);
    const std::size_t self = running_job_here ? 1 : 0;
    ++settlers_;
    const bool settled = settled_cv_.wait_until(lock, deadline, [&] { return jobs_.empty() && running_ <= self; });
    --settlers_;
    return settled;
  }

 private:
  struct Job {
    std::function<void()> fn;
    Clock::time_point posted;
  };

  // Called with the lock held, jobs just added; releases it. A thread looking for work takes them
  // without a wake-up, and so does a thread that has just taken a job (it will come back for these
  // once it is done); else one sleeping thread is woken, and it takes them one after another. Jobs
  // that find every thread busy wait for the watcher. The watcher is left asleep while a thread is
  // on its way to the jobs (the one that takes them wakes it if it leaves some behind): an idle
  // pool's job costs one wake-up, not three. Sleepers are woken once the lock is released, so that
  // the thread woken does not at once wait for it.
  void after_post(std::unique_lock<std::mutex>& lock, Clock::time_point now) {
    queued_.store(jobs_.size(), std::memory_order_relaxed);
    const bool churning = last_job_running_ && now - last_start_ < kRecentStart;
    const bool spinner = spinning_.load(std::memory_order_relaxed) != 0;
    bool wake_sleeper = false;
    if (!spinner && !churning && wakeups_ < sleepers_) {
      ++wakeups_;
      wake_sleeper = true;
    }
    const bool starting = threads_ == 0;
    if (starting) start_threads(lock, 1);
    const bool coming = spinner || wake_sleeper || starting;
    const bool wake_watcher = !coming && start_watch_locked();
    lock.unlock();
    if (wake_sleeper) cv_.notify_one();
    if (wake_watcher) watch_cv_.notify_one();
  }

  // With the lock held: has the watcher look at the jobs, unless it already does. Starts it the
  // first time; true when it has to be woken (once the lock is released).
  bool start_watch_locked() {
    if (watching_) return false;
    watching_ = true;
    if (watcher_started_) return true;
    watcher_started_ = true;
    std::thread([this] { watch(); }).detach();
    return false;
  }

  // Starts `n` threads; the lock stays held (a new thread waits for it before it looks for work).
  void start_threads(std::unique_lock<std::mutex>&, std::size_t n) {
    for (std::size_t i = 0; i < n && threads_ < max_threads_; ++i) {
      ++threads_;
      ++starting_;
      std::thread([this] { loop(); }).detach();
    }
  }

  void loop() {
    current_pool = this;
    // A new thread takes the name of the one that started it: name it for what it is.
    ::pthread_setname_np(::pthread_self(), "valtrix-pool");
    std::unique_lock lock(mu_);
    VX_ASSERT(starting_ > 0);
    --starting_;
    bool looked = false;
    while (true) {
      if (jobs_.empty()) {
        // One thread at a time looks for the next job for a few tens of microseconds before it
        // sleeps: a request that follows its predecessor's reply closely is taken without a
        // wake-up, and a burst of jobs keeps going on this thread.
        if (!looked && spinning_.load(std::memory_order_relaxed) == 0) {
          spinning_.store(1);
          lock.unlock();
          spin_for_job();
          lock.lock();
          // Done looking before the lock is released again: a job posted from here on wakes a
          // sleeper or is found by this thread below.
          spinning_.store(0);
          looked = true;
          continue;
        }
        ++sleepers_;
        bool woke = cv_.wait_for(lock, idle_life_, [&] { return wakeups_ > 0; });
        --sleepers_;
        if (woke) {
          --wakeups_;
        } else if (jobs_.empty()) {
          VX_ASSERT(threads_ > 0);
          --threads_;
          return;
        }
        looked = false;
        continue;
      }
      auto job = std::move(jobs_.front().fn);
      jobs_.pop_front();
      const std::uint64_t mine = ++started_;
      last_start_ = Clock::now();
      last_job_running_ = true;
      ++running_;
      queued_.store(jobs_.size(), std::memory_order_relaxed);
      // Jobs left behind wait for this one to end: should it be slow, the watcher gives them
      // threads of their own.
      const bool wake_watcher = !jobs_.empty() && start_watch_locked();
      lock.unlock();
      if (wake_watcher) watch_cv_.notify_one();
      running_job_here = true;
      job();
      job = nullptr;  // release what the job captured before waiting again
      running_job_here = false;
      looked = false;
      lock.lock();
      if (started_ == mine) last_job_running_ = false;
      // Counted until what it captured is released: a caller settling the pool waits for that too.
      --running_;
      if (settlers_ > 0) settled_cv_.notify_all();
    }
  }

  void spin_for_job() const {
    spin_briefly([this] { return queued_.load(std::memory_order_relaxed) > 0; }, std::chrono::microseconds(50));
  }

  // The watcher: while jobs wait, it looks at the oldest one. When it has waited `stall` and no
  // job was taken since the last look, jobs that have waited that long without a thread on its way
  // to them get threads (a sleeping thread woken, else a new thread), one at first and twice as
  // many at each look while they stay stuck. It sleeps without a time-out while no job waits.
  void watch() {
    ::pthread_setname_np(::pthread_self(), "valtrix-pool");
    std::unique_lock lock(mu_);
    std::uint64_t seen_started = started_;
    std::size_t grow = 1;
    while (true) {
      if (jobs_.empty()) {
        watching_ = false;
        watch_cv_.wait(lock, [&] { return watching_; });
        continue;
      }
      const auto now = Clock::now();
      const auto due = jobs_.front().posted + stall_;
      if (now < due) {
        watch_cv_.wait_until(lock, due);
        continue;
      }
      // Jobs being started meanwhile: the threads are busy with quick ones and will come to these.
      if (started_ != seen_started) {
        seen_started = started_;
        grow = 1;
        watch_cv_.wait_until(lock, now + stall_);
        continue;
      }
      std::size_t stale = 0;
      for (const auto& j : jobs_) {
        if (j.posted + stall_ > now) break;
        ++stale;
      }
      const std::size_t coming = wakeups_ + starting_ + spinning_.load(std::memory_order_relaxed);
      if (stale > coming) {
        // One more thread the first time, twice as many each time the jobs are still stuck: a
        // thread merely kept off its CPU for a while does not bring a crowd of new ones.
        std::size_t need = std::min(stale - coming, grow);
        grow *= 2;
        // A sleeper is woken at most once before it wakes: wakeups_ never passes sleepers_.
        VX_ASSERT(wakeups_ <= sleepers_);
        const std::size_t wake = std::min(need, sleepers_ - wakeups_);
        for (std::size_t i = 0; i < wake; ++i) {
          ++wakeups_;
          cv_.notify_one();
        }
        start_threads(lock, need - wake);
      }
      // Give the threads on their way time to take the jobs before looking again.
      watch_cv_.wait_until(lock, now + stall_);
    }
  }

  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_life_;
  const std::chrono::microseconds stall_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable watch_cv_;
  std::condition_variable settled_cv_;
  std::deque<Job> jobs_;
  std::size_t running_ = 0;   // jobs taken and not yet done
  std::size_t settlers_ = 0;  // threads waiting in settle()
  std::size_t threads_ = 0;   // threads of the pool, the watcher aside
  std::size_t starting_ = 0;  // started, not yet looking for work
  std::size_t sleepers_ = 0;  // waiting on cv_
  std::size_t wakeups_ = 0;   // sleepers woken that have not yet woken up
  std::uint64_t started_ = 0;  // jobs taken so far
  // When the latest job was taken, and whether it is still running.
  Clock::time_point last_start_{};
  bool last_job_running_ = false;
  // A job taken this recently is likely a quick one: its thread will be back for more.
  static constexpr std::chrono::microseconds kRecentStart{50};
  bool watching_ = false;
  bool watcher_started_ = false;
  std::atomic<std::size_t> queued_{0};    // jobs_.size(), readable without the lock
  std::atomic<std::size_t> spinning_{0};  // 1 while a thread looks for work
};

}  // namespace

namespace {
// The hold of runtime_hold.hpp, and a timer armed while it held.
std::atomic<bool> timers_held{false};
std::atomic<bool> timer_waiting{false};
void (*first_worker_starter)() = nullptr;  // the runtime's, set as it is made
std::atomic<Runtime*> made_runtime{nullptr};
}  // namespace

void hold_timer_thread() { timers_held.store(true); }
void let_go_timer_thread() {
  timers_held.store(false);
  if (timer_waiting.load()) {
    (void)Runtime::get();  // made, with its starter
    first_worker_starter();
  }
}

struct Runtime::Impl {
  // Command tasks and blocking steps: at most 128 run at once, so that a few dozen slow ones (chats,
  // mail exchanges, dashboard queries) leave room for everything else.
  ElasticPool blocking{128, std::chrono::seconds(10), std::chrono::microseconds(200)};
  // The asynchronous rest: timers and detached jobs, on a small fixed set of threads.
  asio::io_context workers;
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(workers);
  std::atomic<std::uint64_t> next_id{1};
  std::once_flag first_started;
  std::once_flag rest_started;

  // A timer waiting needs one thread; jobs, and timers once they fire, get the whole set. A
  // process that only arms a timer at start (the reminder loop) starts one thread, not four.
  void start_first_worker() {
    std::call_once(first_started, [this] { start_worker(); });
  }
  void start_workers() {
    start_first_worker();
    std::call_once(rest_started, [this] {
      const unsigned n = std::clamp(std::thread::hardware_concurrency() / 4, 2u, 4u);
      for (unsigned i = 1; i < n; ++i) start_worker();
    });
  }
  // The workers' jobs posted and not yet done, timers counted only while theirs runs.
  std::mutex worker_mu;
  std::condition_variable worker_cv;
  std::size_t worker_jobs = 0;
  void worker_job_begins() {
    std::lock_guard lock(worker_mu);
    ++worker_jobs;
  }
  void worker_job_ends() {
    std::lock_guard lock(worker_mu);
    if (--worker_jobs == 0) worker_cv.notify_all();
  }
  // Runs `fn` counted as a worker's job, and lets go of what it captured before it stops counting.
  void run_counted(std::function<void()>& fn) {
    struct End {
      Impl* impl;
      ~End() { impl->worker_job_ends(); }
    } end{this};
    auto job = std::move(fn);
    job();
  }
  void start_worker() {
    std::thread([this] {
      ::pthread_setname_np(::pthread_self(), "valtrix-worker");
      workers.run();
    }).detach();
  }
};

Runtime::Runtime() : impl_(std::make_unique<Impl>()) {
  first_worker_starter = [] { Runtime::get().impl_->start_first_worker(); };
}
Runtime::~Runtime() = default;

Runtime& Runtime::get() {
  // Never destroyed: detached tasks may still run while static objects are torn down.
  static Runtime* rt = [] {
    auto* made = new Runtime();
    made_runtime.store(made, std::memory_order_release);
    return made;
  }();
  return *rt;
}

void Runtime::spawn(std::function<void()> fn) {
  impl_->start_workers();
  impl_->worker_job_begins();
  asio::post(impl_->workers, [impl = impl_.get(), fn = std::move(fn)]() mutable { impl->run_counted(fn); });
}
void Runtime::spawn_blocking(std::function<void()> fn) { impl_->blocking.post(std::move(fn)); }
namespace {
thread_local std::vector<std::function<void()>>* open_batch = nullptr;
// Beyond this many held tasks a batch goes to the pool without waiting for its flush, so that a
// long burst neither delays its first tasks nor starts a crowd of threads at once.
constexpr std::size_t kBatchLimit = 16;
}  // namespace

namespace {
// Set while a task starter runs: the task it posts runs right there.
thread_local bool start_task_here = false;
}  // namespace

void Runtime::post_task(std::function<void()> fn) {
  if (start_task_here) {
    start_task_here = false;
    return fn();
  }
  if (open_batch == nullptr) return impl_->blocking.post(std::move(fn));
  open_batch->push_back(std::move(fn));
  if (open_batch->size() >= kBatchLimit) impl_->blocking.post_many(*open_batch);
}

void Runtime::post_task_starter(std::function<void()> fn) {
  post_task([fn = std::move(fn)] {
    start_task_here = true;
    struct Reset {
      ~Reset() { start_task_here = false; }
    } reset;
    fn();
  });
}

void Runtime::run_task_starter_here(std::function<void()> fn) {
  VX_ASSERT(open_batch == nullptr);  // the tasks it posts go to the pool, not to a held batch
  impl_->blocking.run_as_member([&] {
    start_task_here = true;
    struct Reset {
      ~Reset() { start_task_here = false; }
    } reset;
    fn();
  });
}

std::size_t Runtime::blocking_threads() const { return impl_->blocking.threads(); }

Runtime::TaskBatch::TaskBatch() {
  VX_ASSERT(open_batch == nullptr);  // one open batch per thread
  held_.reserve(kBatchLimit);
  open_batch = &held_;
}
Runtime::TaskBatch::~TaskBatch() {
  flush();
  open_batch = nullptr;
}
void Runtime::TaskBatch::flush() { Runtime::get().impl_->blocking.post_many(held_); }
void Runtime::TaskBatch::pause() {
  flush();
  open_batch = nullptr;
}
void Runtime::TaskBatch::resume() {
  VX_ASSERT(open_batch == nullptr);  // resumed once, after its own pause
  open_batch = &held_;
}

bool Runtime::on_blocking_pool() const { return impl_->blocking.owns_current_thread(); }
std::size_t Runtime::blocking_jobs_waiting() const { return impl_->blocking.waiting(); }

std::function<void()> Runtime::spawn_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  // Marked before the hold is read (and the hold lifted before the mark is read): one of the two
  // sides starts the thread.
  constexpr std::chrono::seconds kHeldFrom{1};
  if (delay >= kHeldFrom) timer_waiting.store(true);
  if (delay < kHeldFrom || !timers_held.load()) impl_->start_first_worker();
  auto timer = std::make_shared<asio::steady_timer>(impl_->workers.get_executor(), delay);
  timer->async_wait([this, timer, fn = std::move(fn)](const std::error_code& ec) mutable {
    if (ec) return;
    impl_->start_workers();
    impl_->worker_job_begins();
    impl_->run_counted(fn);
  });
  std::weak_ptr<asio::steady_timer> weak = timer;
  // The cancel runs on the timer's executor: a steady_timer is not safe to touch from two threads.
  return [this, weak] {
    asio::post(impl_->workers, [weak] {
      if (auto t = weak.lock()) t->cancel();
    });
  };
}

std::uint64_t Runtime::next_task_id() { return impl_->next_id.fetch_add(1, std::memory_order_relaxed); }

bool Runtime::settle(std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  if (!impl_->blocking.settle(deadline)) return false;
  std::unique_lock lock(impl_->worker_mu);
  return impl_->worker_cv.wait_until(lock, deadline, [&] { return impl_->worker_jobs == 0; });
}

Runtime* Runtime::if_made() { return made_runtime.load(std::memory_order_acquire); }

void Runtime::drain() {
  // Post a marker to each pool and wait: this only guarantees progress, which is all tests need.
  std::promise<void> a, b;
  spawn([&] { a.set_value(); });
  a.get_future().wait();
  spawn_blocking([&] { b.set_value(); });
  b.get_future().wait();
}

}  // namespace vx
