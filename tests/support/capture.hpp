#pragma once
// A responder that keeps the answer of one call and lets the test wait for it.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "ipc/call.hpp"

namespace vx::test {

class Capture : public Responder {
 public:
  void respond(bool ok, std::string json) override {
    std::lock_guard lock(mu_);
    ok_ = ok;
    json_ = std::move(json);
    ++count_;
    cv_.notify_all();
  }
  // The first answer, or none when nothing came within `limit`.
  std::optional<std::pair<bool, std::string>> wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, limit, [&] { return count_ > 0; })) return std::nullopt;
    return std::pair{ok_, json_};
  }
  // How many answers came; a call must be answered exactly once.
  int count() {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool ok_ = false;
  std::string json_;
  int count_ = 0;
};

}  // namespace vx::test
