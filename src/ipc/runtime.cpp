#include "ipc/runtime.hpp"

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

// A pool that starts a thread only when a job finds none idle, up to `max_threads`, and lets a
// thread go after it has been idle for `idle_life`. Jobs run in the order they were posted.
class ElasticPool {
 public:
  ElasticPool(std::size_t max_threads, std::chrono::milliseconds idle_life)
      : max_threads_(max_threads), idle_life_(idle_life) {}

  void post(std::function<void()> job) {
    std::unique_lock lock(mu_);
    jobs_.push_back(std::move(job));
    queued_.store(jobs_.size(), std::memory_order_relaxed);
    // A thread still looking for work takes it without being woken.
    if (spinning_.load() == 0) cv_.notify_one();
    // Each idle thread takes one queued job; a job beyond them gets a thread of its own.
    if (jobs_.size() > idle_ && threads_ < max_threads_) {
      ++threads_;
      lock.unlock();
      std::thread([this] { loop(); }).detach();
    }
    // Otherwise the job waits for the next thread to finish its own.
  }

  // Posts several jobs at once: one lock and the idle threads woken together. For the jobs beyond
  // them one thread starts, and each new thread that still finds more jobs than threads to take
  // them starts the next: quick jobs are taken by the threads already there before many start,
  // while jobs stuck behind slow ones get their threads a thread start apart.
  void post_many(std::vector<std::function<void()>>& jobs) {
    if (jobs.empty()) return;
    std::unique_lock lock(mu_);
    for (auto& j : jobs) jobs_.push_back(std::move(j));
    jobs.clear();
    queued_.store(jobs_.size(), std::memory_order_relaxed);
    if (idle_ > 0) {
      if (jobs_.size() >= idle_) {
        cv_.notify_all();
      } else {
        for (std::size_t i = 0; i < jobs_.size(); ++i) cv_.notify_one();
      }
    }
    if (jobs_.size() > idle_ && threads_ < max_threads_) {
      ++threads_;
      lock.unlock();
      std::thread([this] { loop(true); }).detach();
    }
  }

  bool owns_current_thread() const { return current_pool == this; }

 private:
  // `chain`: started for a group of jobs (see post_many).
  void loop(bool chain = false) {
    current_pool = this;
    // A new thread takes the name of the one that started it: name it for what it is.
    ::pthread_setname_np(::pthread_self(), "valtrix-pool");
    std::unique_lock lock(mu_);
    if (chain && jobs_.size() > idle_ + 1 && threads_ < max_threads_) {
      ++threads_;
      lock.unlock();
      std::thread([this] { loop(true); }).detach();
      lock.lock();
    }
    while (true) {
      if (jobs_.empty()) {
        ++idle_;
        spinning_.fetch_add(1);
        lock.unlock();
        spin_for_job();
        // Done looking before the lock is taken again: a job posted from here on wakes this thread
        // or is found by it below.
        spinning_.fetch_sub(1);
        lock.lock();
        bool woke = cv_.wait_for(lock, idle_life_, [&] { return !jobs_.empty(); });
        --idle_;
        if (!woke) {
          --threads_;
          return;
        }
      }
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      queued_.store(jobs_.size(), std::memory_order_relaxed);
      lock.unlock();
      job();
      job = nullptr;  // release what the job captured before waiting again
      lock.lock();
    }
  }

  // A thread that has just finished a job looks for the next one for a few tens of microseconds
  // before it sleeps (it counts as idle meanwhile): a request that follows its predecessor's reply
  // closely is taken without a sleep and a wake-up.
  void spin_for_job() const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    for (unsigned i = 1;; ++i) {
      if (queued_.load(std::memory_order_relaxed) > 0) return;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
      if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) return;
    }
  }

  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_life_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::atomic<std::size_t> queued_{0};  // jobs_.size(), readable without the lock
  std::atomic<std::size_t> spinning_{0};  // threads in spin_for_job
};

}  // namespace

struct Runtime::Impl {
  // Command tasks and blocking steps: at most 128 run at once, so that a few dozen slow ones (chats,
  // mail exchanges, dashboard queries) leave room for everything else.
  ElasticPool blocking{128, std::chrono::seconds(10)};
  // The asynchronous rest: timers and detached jobs, on a small fixed set of threads.
  asio::io_context workers;
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(workers);
  std::atomic<std::uint64_t> next_id{1};
  std::once_flag started;

  void start_workers() {
    std::call_once(started, [this] {
      const unsigned n = std::clamp(std::thread::hardware_concurrency() / 4, 2u, 4u);
      for (unsigned i = 0; i < n; ++i) {
        std::thread([this] {
          ::pthread_setname_np(::pthread_self(), "valtrix-worker");
          workers.run();
        }).detach();
      }
    });
  }
};

Runtime::Runtime() : impl_(std::make_unique<Impl>()) {}
Runtime::~Runtime() = default;

Runtime& Runtime::get() {
  // Never destroyed: detached tasks may still run while static objects are torn down.
  static Runtime* rt = new Runtime();
  return *rt;
}

void Runtime::spawn(std::function<void()> fn) {
  impl_->start_workers();
  asio::post(impl_->workers, std::move(fn));
}
void Runtime::spawn_blocking(std::function<void()> fn) { impl_->blocking.post(std::move(fn)); }
namespace {
thread_local std::vector<std::function<void()>>* open_batch = nullptr;
// Beyond this many held tasks a batch goes to the pool without waiting for its flush, so that a
// long burst neither delays its first tasks nor starts a crowd of threads at once.
constexpr std::size_t kBatchLimit = 16;
}  // namespace

void Runtime::post_task(std::function<void()> fn) {
  if (open_batch == nullptr) return impl_->blocking.post(std::move(fn));
  open_batch->push_back(std::move(fn));
  if (open_batch->size() >= kBatchLimit) impl_->blocking.post_many(*open_batch);
}

Runtime::TaskBatch::TaskBatch() {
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
void Runtime::TaskBatch::resume() { open_batch = &held_; }

bool Runtime::on_blocking_pool() const { return impl_->blocking.owns_current_thread(); }

std::function<void()> Runtime::spawn_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  impl_->start_workers();
  auto timer = std::make_shared<asio::steady_timer>(impl_->workers.get_executor(), delay);
  timer->async_wait([timer, fn = std::move(fn)](const std::error_code& ec) {
    if (!ec) fn();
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

void Runtime::drain() {
  // Post a marker to each pool and wait: this only guarantees progress, which is all tests need.
  std::promise<void> a, b;
  spawn([&] { a.set_value(); });
  a.get_future().wait();
  spawn_blocking([&] { b.set_value(); });
  b.get_future().wait();
}

}  // namespace vx
