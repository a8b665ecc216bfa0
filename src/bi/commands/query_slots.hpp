#pragma once
// The two permits shared by the dashboard queries and the sample generation, handed out first
// come, first served: a release passes its permit straight to the oldest waiter.
//
// The wait blocks the calling thread (the command runtime has no suspension point to park a task
// on yet), so a waiting query holds one worker thread.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>

namespace vx::bi {

class FifoPermits {
 public:
  explicit FifoPermits(std::size_t permits) : available_(permits) {}

  class Permit {
   public:
    explicit Permit(FifoPermits* owner) : owner_(owner) {}
    Permit(Permit&& o) noexcept : owner_(o.owner_) { o.owner_ = nullptr; }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    Permit& operator=(Permit&&) = delete;
    ~Permit() {
      if (owner_) owner_->release();
    }

   private:
    FifoPermits* owner_;
  };

  Permit acquire() {
    std::unique_lock lock(mu_);
    if (available_ > 0 && waiters_.empty()) {
      --available_;
      return Permit(this);
    }
    const std::uint64_t ticket = next_ticket_++;
    waiters_.push_back(ticket);
    cv_.wait(lock, [&] { return granted_.count(ticket) != 0; });
    granted_.erase(ticket);
    return Permit(this);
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
  void release() {
    {
      std::lock_guard lock(mu_);
      if (waiters_.empty()) {
        ++available_;
        return;
      }
      granted_.insert(waiters_.front());
      waiters_.pop_front();
    }
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t available_;
  std::deque<std::uint64_t> waiters_;
  std::multiset<std::uint64_t> granted_;
  std::uint64_t next_ticket_ = 0;
};

// QUERY_SLOTS: the process's two permits.
FifoPermits& query_slots();

}  // namespace vx::bi
