#include "ipc/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

namespace vx {

struct Runtime::Impl {
  asio::thread_pool workers{std::max(4u, std::thread::hardware_concurrency())};
  asio::thread_pool blocking{64};
  std::atomic<std::uint64_t> next_id{1};
};

Runtime::Runtime() : impl_(std::make_unique<Impl>()) {}
Runtime::~Runtime() = default;

Runtime& Runtime::get() {
  // Never destroyed: detached tasks may still run while static objects are torn down.
  static Runtime* rt = new Runtime();
  return *rt;
}

void Runtime::spawn(std::function<void()> fn) { asio::post(impl_->workers, std::move(fn)); }
void Runtime::spawn_blocking(std::function<void()> fn) { asio::post(impl_->blocking, std::move(fn)); }
std::function<void()> Runtime::spawn_after(std::chrono::milliseconds delay, std::function<void()> fn) {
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
  // Post a marker to each pool and wait: asio pools run jobs in order per thread, so this only
  // guarantees progress, which is all tests need.
  std::promise<void> a, b;
  asio::post(impl_->workers, [&] { a.set_value(); });
  a.get_future().wait();
  asio::post(impl_->blocking, [&] { b.set_value(); });
  b.get_future().wait();
}

}  // namespace vx
