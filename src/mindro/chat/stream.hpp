#pragma once
// Streamed answers read piece by piece: the local model server's lines of JSON, and the
// server-sent events of the chat-completions providers (OpenRouter, OpenAI-compatible servers)
// and of Anthropic. The reply's text goes on as it comes; once the stream ends, the whole answer is
// put back in the shape of the provider's non-streamed answer, so the same parser reads both.
//
// Pieces may split a line, a UTF-8 sequence or a JSON text anywhere: bytes are kept until their
// line is complete, and each line is read as UTF-8 with invalid sequences replaced by U+FFFD.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "mindro/chat_client/chat_client.hpp"

namespace vx::mindro {

enum class StreamFormat {
  OllamaLines,      // one JSON object per line, the last with "done": true
  ChatCompletions,  // "data: {...}" events, ending with "data: [DONE]"
  Anthropic,        // "event: <type>" / "data: {...}" events, ending with message_stop
};

class StreamAssembler {
 public:
  using TextSink = std::function<void(std::string_view)>;

  explicit StreamAssembler(StreamFormat format) : format_(format) {}

  // Reads the next bytes of the body; each piece of the reply's text goes to `on_text`, in order.
  // A fault the stream reports (an error event, a line that is not JSON) ends it with its error.
  Result<void> feed(std::string_view bytes, const TextSink& on_text);
  // Whether the stream said it is complete.
  bool complete() const { return complete_; }
  // The answer as the provider's non-streamed form, from what came so far: after the end of the
  // body (an answer cut before its end is refused unless `partial`, as for a stop).
  Result<Json> finish(bool partial = false);
  // The reply's text so far.
  const std::string& text() const { return text_; }

 private:
  Result<void> line(std::string_view text, const TextSink& on_text);
  Result<void> event(const TextSink& on_text);
  Result<void> ollama_object(const Json& j, const TextSink& on_text);
  Result<void> chat_completions_object(const Json& j, const TextSink& on_text);
  Result<void> anthropic_object(const Json& j, const TextSink& on_text);
  MindroError fault(std::string message) const;

  StreamFormat format_;
  std::string pending_;  // bytes of a line not yet complete
  // Server-sent event being gathered.
  std::string event_name_;
  std::string event_data_;
  bool event_has_data_ = false;

  bool complete_ = false;
  std::string text_;
  std::optional<std::string> model_;
  std::optional<std::string> stop_;  // done_reason, finish_reason or stop_reason
  Json usage_ = Json::object();
  // Local server: tool calls as they came. Chat completions: calls by index, their arguments
  // gathered from fragments.
  Json tool_calls_ = Json::array();
  struct PartialCall {
    std::string id;
    std::string name;
    std::string arguments;
  };
  std::map<std::int64_t, PartialCall> calls_;
  // Anthropic: content blocks by index, and the input JSON of tool_use blocks in fragments.
  std::map<std::int64_t, Json> blocks_;
  std::map<std::int64_t, std::string> partial_json_;
};

}  // namespace vx::mindro
