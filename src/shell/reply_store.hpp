#pragma once
// Large replies on their way to a page. A reply too big to travel inside the script message's
// answer waits here under a one-time path of the shell's scheme; the page fetches it from there
// and parses it as it streams in. Nothing here touches GTK: the shell serves what `take` answers.
//
// A body is wiped (over its whole capacity) when it is taken out, when it is past its time, and
// when the store goes. A reply that carries a secret never waits here: the shell hands those over
// at once inside the message's answer.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vx::shell {

class ReplyStore {
 public:
  using Clock = std::chrono::steady_clock;
  // Where the one-time paths live on the scheme, before the 32 hex characters of the name.
  static constexpr std::string_view kPathPrefix = "/.reply/";

  // `life`: how long a body waits for its page before it is wiped unread.
  explicit ReplyStore(std::chrono::milliseconds life = std::chrono::seconds(60)) : life_(life) {}
  ~ReplyStore();
  ReplyStore(const ReplyStore&) = delete;
  ReplyStore& operator=(const ReplyStore&) = delete;

  // Keeps `body` for the page shown by `view` (an opaque key: the web view's address) and answers
  // the path the page fetches it from: kPathPrefix and a random name of 128 bits.
  std::string put(std::string body, std::uintptr_t view, Clock::time_point now = Clock::now());

  // The body under `path`, taken out so that a second fetch finds nothing, when it was put for
  // `view` and its time has not passed. A path of another view leaves the body where it is.
  // Bodies past their time are wiped on the way. The caller owns (and wipes) what it gets.
  std::optional<std::string> take(std::string_view path, std::uintptr_t view, Clock::time_point now = Clock::now());

  // Wipes and drops the bodies past their time.
  void sweep(Clock::time_point now = Clock::now());

  std::size_t waiting() const;
  std::chrono::milliseconds life() const { return life_; }

 private:
  struct Entry {
    std::string body;
    std::uintptr_t view = 0;
    Clock::time_point due;
  };
  void sweep_locked(Clock::time_point now);

  std::chrono::milliseconds life_;
  mutable std::mutex mu_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace vx::shell
