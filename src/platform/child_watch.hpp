#pragma once
// Waiting for a child's answer without holding a thread: one thread of the process watches the
// channel of every child handed to it (epoll) and hands each caller the child's first frame, or
// why none came. For a command that runs one exchange in a child and must not keep a worker busy
// while a server on the other side of that child takes its time.
//
//   auto child = platform::ChildProcess::start(spec);
//   child->send(platform::frame('R', request), deadline);
//   platform::await_first_frame(std::move(*child), kMaxAnswer, deadline, [](platform::ChildAnswer a) { ... });

#include <cstddef>
#include <functional>
#include <optional>

#include "platform/child_process.hpp"

namespace vx::platform {

struct ChildAnswer {
  std::optional<Frame> frame;  // the child's first frame, when one came in time
  // Why none came: Deadline (the child was killed at it), EndOfStream (the child closed its end or
  // ended), Malformed or TooLarge (what it sent is no frame, or one over the cap).
  FrameReader::Failure failure = FrameReader::Failure::None;
  // How the child ended when it ended before answering (a crash, a limit), when known.
  std::optional<ChildExit> exit;
};

// Takes `child` and waits until `deadline` for its first frame of at most `max_payload` bytes.
// `done` runs once, on the watching thread, and must not block (hand the answer on). The child is
// ended once it has answered, failed or passed the deadline; it is never waited for by a caller.
void await_first_frame(ChildProcess child, std::size_t max_payload, Deadline deadline,
                       std::function<void(ChildAnswer)> done);

// As await_first_frame, for a helper that serves one request after another: when its frame comes
// in time and nothing follows it, `done` gets the child back with it, still running, to be sent
// the next request. Otherwise (no frame in time, a frame too large or malformed, bytes after the
// frame, the child gone) the child is ended as await_first_frame ends it and `done` gets none.
void await_frame(ChildProcess child, std::size_t max_payload, Deadline deadline,
                 std::function<void(ChildAnswer, std::optional<ChildProcess>)> done);

}  // namespace vx::platform
