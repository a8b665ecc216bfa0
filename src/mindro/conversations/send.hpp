#pragma once
// One question of a kept conversation, its answer streamed to the window as it comes.
//
// The question is stored first; at a level that allows it, passages of the user's notes and
// documents are found and sent with it; the answer's text goes to the window as events
// "mindro://chat" (in order: one "context" event naming the passages sent, then "delta" events with
// the pieces of text); the answer is stored once it ended, and the command answers it. A stop from
// the window ends the exchange at once: what came is kept as the answer, marked stopped.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "db/tenant.hpp"
#include "ipc/call.hpp"
#include "mindro/chat/streaming.hpp"
#include "mindro/records.hpp"

namespace vx::mindro {

inline constexpr std::string_view kEventChat = "mindro://chat";
inline constexpr std::size_t kMaxQuestionScalars = 32768;

// Managed state: the stop of each streamed answer under way, by the window's stream id. A stop
// that comes before its answer started is kept, so the answer stops as soon as it starts.
class ChatStreams {
 public:
  // The stop of `id`, made when there is none yet.
  std::shared_ptr<StopSignal> take(const std::string& id);
  void stop(const std::string& id);
  void release(const std::string& id);

 private:
  static constexpr std::size_t kMaxKept = 64;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<StopSignal>> stops_;
};

// A stream id from the window: 1 to 64 ASCII letters, digits, "-" or "_".
Result<void> check_stream_id(std::string_view id);

// The whole command. `limits` replaces the stream's silences (tests).
Result<ChatSendReply> chat_send(const ChatSendInput& input, const std::string& stream_id,
                                const std::shared_ptr<AppHandle>& app,
                                const std::shared_ptr<TenantContextHolder>& holder, ChatStreams& streams,
                                StreamLimits limits = {});

}  // namespace vx::mindro
