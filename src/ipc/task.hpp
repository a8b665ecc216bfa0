#pragma once
// Command bodies that wait without holding a thread.
//
// A task command's body may be a coroutine returning vx::Task<Expected<R, E>>, taking its
// parameters by value (they must outlive the call); it reads straight down, each wait a co_await:
//
//   [](BiQueryInput input, Holder h) -> Task<Expected<BiQueryResult, BiError>> {
//     auto permit = co_await query_slots().acquire_async();   // no thread waits for the permit
//     co_return with_tenant_conn(h, ...);                     // blocking work, in place
//   }
//
// A coroutine body always runs on a thread of the blocking pool: it starts there, and every wait
// resumes it there (the thread that ends the wait only posts it). Between two waits it is like a
// plain body: blocking work (run_blocking, with_tenant_conn) runs in place, and its steps run one
// after another in their order. While it waits, no thread is held for it.
//
// Task<T> is lazy: it starts when awaited (or when the command table starts it) and resumes its
// awaiter when it ends. An exception leaving the body reaches the awaiter.

#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/expected.hpp"
#include "ipc/runtime.hpp"

namespace vx {

template <class T>
class [[nodiscard]] Task {
  static_assert(!std::is_void_v<T>, "a task answers a value (Expected<void, E> for none)");

 public:
  struct promise_type {
    std::optional<T> value;
    std::exception_ptr error;
    std::coroutine_handle<> continuation;

    Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept {
        auto c = h.promise().continuation;
        return c ? c : std::noop_coroutine();
      }
      void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    template <class U>
    void return_value(U&& v) {
      value.emplace(std::forward<U>(v));
    }
    void unhandled_exception() { error = std::current_exception(); }
  };
  using value_type = T;

  Task(Task&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Task(const Task&) = delete;
  Task& operator=(Task&&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (h_) h_.destroy();
  }

  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiter) noexcept {
    h_.promise().continuation = awaiter;
    return h_;
  }
  T await_resume() {
    auto& p = h_.promise();
    if (p.error) std::rethrow_exception(p.error);
    return std::move(*p.value);
  }

 private:
  explicit Task(std::coroutine_handle<promise_type> h) : h_(h) {}
  std::coroutine_handle<promise_type> h_;
};

template <class T>
struct is_task : std::false_type {};
template <class T>
struct is_task<Task<T>> : std::true_type {};

// Resumes `h` on a thread of the blocking pool.
inline void resume_on_blocking_pool(std::coroutine_handle<> h) {
  Runtime::get().spawn_blocking([h] { h.resume(); });
}

// co_await to_blocking_pool(): goes on on a blocking-pool thread (at once when already on one).
struct ToBlockingPool {
  bool await_ready() const noexcept { return Runtime::get().on_blocking_pool(); }
  void await_suspend(std::coroutine_handle<> h) const { resume_on_blocking_pool(h); }
  void await_resume() const noexcept {}
};
inline ToBlockingPool to_blocking_pool() { return {}; }

// co_await sleep_for(d): the coroutine goes on after `d` on the blocking pool; a timer, not a
// thread, waits meanwhile.
struct SleepFor {
  std::chrono::milliseconds delay;
  bool await_ready() const noexcept { return delay.count() <= 0; }
  void await_suspend(std::coroutine_handle<> h) const {
    Runtime::get().spawn_after(delay, [h] { resume_on_blocking_pool(h); });
  }
  void await_resume() const noexcept {}
};
inline SleepFor sleep_for(std::chrono::milliseconds d) { return {d}; }

namespace detail {

// The frame that owns a started task: runs it to its end, then hands its outcome (or the exception
// that left it) to `done`, and frees itself.
struct DetachedFrame {
  struct promise_type {
    DetachedFrame get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }
  };
};

template <class T, class Done, class Failed>
DetachedFrame drive(Task<T> task, Done done, Failed failed) {
  std::optional<T> out;
  std::exception_ptr error;
  {
    // The body's frame, and what its parameters hold, end before its outcome is handed on (for the
    // reason decode_and_run lets go of a call's values before answering it).
    Task<T> body = std::move(task);
    try {
      out.emplace(co_await body);
    } catch (...) {
      error = std::current_exception();
    }
  }
  if (error) {
    failed(error);
  } else {
    done(std::move(*out));
  }
}

}  // namespace detail

// Starts `task` on the calling thread; `done(T)` or `failed(std::exception_ptr)` runs once it ends,
// on the thread that ran its last part. Neither may throw.
template <class T, class Done, class Failed>
void start_task(Task<T> task, Done done, Failed failed) {
  detail::drive(std::move(task), std::move(done), std::move(failed));
}

// The one outcome of a wait that another thread ends: a value, or nothing when the wait timed out
// or was closed. The first of offer / close / timeout wins; the waiter resumes on the blocking pool.
// Shared-owned: the waker and the timer may outlive the coroutine that waits.
template <class T>
class WaitSlot : public std::enable_shared_from_this<WaitSlot<T>> {
 public:
  // Returns false when the wait already ended.
  bool offer(T v) { return finish(std::optional<T>(std::move(v))); }
  bool close() { return finish(std::nullopt); }

  // The same wait for a caller that is not a coroutine: blocks its thread. A time-out ends the wait
  // (a later offer is refused).
  std::optional<T> wait_blocking(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return ended_; });
    ended_ = true;
    return std::move(value_);
  }

  // co_await slot->wait(timeout): the value, or nullopt on timeout or close.
  auto wait(std::chrono::milliseconds timeout) {
    struct Awaiter {
      std::shared_ptr<WaitSlot> slot;
      std::chrono::milliseconds timeout;
      bool await_ready() {
        std::lock_guard lock(slot->mu_);
        return slot->ended_;
      }
      bool await_suspend(std::coroutine_handle<> h) {
        // The timer is set first: once the waiter is registered, another thread may resume (and
        // end) this coroutine at any moment, so nothing here is touched after that.
        std::shared_ptr<WaitSlot> s = slot;
        std::weak_ptr<WaitSlot> weak = s;
        auto cancel = Runtime::get().spawn_after(timeout, [weak] {
          if (auto live = weak.lock()) live->finish(std::nullopt);
        });
        std::unique_lock lock(s->mu_);
        if (s->ended_) {
          lock.unlock();
          cancel();
          return false;
        }
        s->waiter_ = h;
        s->cancel_timer_ = std::move(cancel);
        return true;
      }
      std::optional<T> await_resume() {
        std::lock_guard lock(slot->mu_);
        return std::move(slot->value_);
      }
    };
    return Awaiter{this->shared_from_this(), timeout};
  }

 private:
  bool finish(std::optional<T> v) {
    std::coroutine_handle<> h;
    std::function<void()> cancel;
    {
      std::lock_guard lock(mu_);
      if (ended_) return false;
      ended_ = true;
      value_ = std::move(v);
      h = std::exchange(waiter_, nullptr);
      cancel = std::move(cancel_timer_);
    }
    cv_.notify_all();
    if (cancel) cancel();
    if (h) resume_on_blocking_pool(h);
    return true;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool ended_ = false;
  std::optional<T> value_;
  std::coroutine_handle<> waiter_;
  std::function<void()> cancel_timer_;
};

}  // namespace vx
