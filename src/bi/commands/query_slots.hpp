#pragma once
// The two permits shared by the dashboard queries and the sample generation, handed out first
// come, first served: a release passes its permit straight to the oldest waiter.
//
// A command body awaits its permit (co_await acquire_async()): while it waits, no thread is held
// for it, and the release resumes it on the blocking pool. acquire() is the same wait for a caller
// that is not a coroutine; it blocks its thread.

#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>

#include "ipc/task.hpp"

namespace vx::bi {

class FifoPermits {
 public:
  explicit FifoPermits(std::size_t permits) : available_(permits) {}

  class Permit {
   public:
    Permit() = default;
    explicit Permit(FifoPermits* owner) : owner_(owner) {}
    Permit(Permit&& o) noexcept : owner_(o.owner_) { o.owner_ = nullptr; }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    Permit& operator=(Permit&&) = delete;
    ~Permit() {
      if (owner_) owner_->release();
    }

   private:
    FifoPermits* owner_ = nullptr;
  };

  Permit acquire() {
    std::unique_lock lock(mu_);
    if (available_ > 0 && waiters_.empty()) {
      --available_;
      return Permit(this);
    }
    const std::uint64_t ticket = next_ticket_++;
    waiters_.push_back({ticket, nullptr});
    cv_.wait(lock, [&] { return granted_.count(ticket) != 0; });
    granted_.erase(ticket);
    return Permit(this);
  }

  // co_await acquire_async(): the permit, at once when one is free and nobody waits, else when a
  // release hands it on (the caller goes on on the blocking pool).
  auto acquire_async() {
    struct Awaiter {
      FifoPermits* owner;
      bool await_suspend(std::coroutine_handle<> h) {
        std::lock_guard lock(owner->mu_);
        if (owner->available_ > 0 && owner->waiters_.empty()) {
          --owner->available_;
          return false;
        }
        owner->waiters_.push_back({owner->next_ticket_++, h});
        return true;
      }
      bool await_ready() const noexcept { return false; }
      Permit await_resume() { return Permit(owner); }
    };
    return Awaiter{this};
  }

  // For tests: permits free right now, and callers waiting.
  std::size_t available() {
    std::lock_guard lock(mu_);
    return available_;
  }
  std::size_t waiting() {
    std::lock_guard lock(mu_);
    return waiters_.size();
  }

 private:
  struct Waiter {
    std::uint64_t ticket;
    std::coroutine_handle<> coroutine;  // empty: a thread waiting in acquire()
  };

  void release() {
    std::coroutine_handle<> resume;
    {
      std::lock_guard lock(mu_);
      if (waiters_.empty()) {
        ++available_;
        return;
      }
      Waiter next = waiters_.front();
      waiters_.pop_front();
      if (next.coroutine) {
        resume = next.coroutine;
      } else {
        granted_.insert(next.ticket);
      }
    }
    if (resume) {
      resume_on_blocking_pool(resume);
    } else {
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t available_;
  std::deque<Waiter> waiters_;
  std::multiset<std::uint64_t> granted_;
  std::uint64_t next_ticket_ = 0;
};

// QUERY_SLOTS: the process's two permits.
FifoPermits& query_slots();
// The source descriptions' own two permits: a description runs an engine session like a query
// (up to its time-out on a file that never reads), so callers beyond two wait, holding no thread,
// without taking the queries' permits.
FifoPermits& describe_slots();

}  // namespace vx::bi
