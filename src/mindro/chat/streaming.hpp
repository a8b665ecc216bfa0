#pragma once
// The chat exchanges streamed: the same requests as exchange.hpp with "stream": true, the answer
// read as it comes (stream.hpp), each piece of its text handed on at once. The bounds of the
// non-streamed exchanges hold (the answer cap, the total time-out of the client, no redirects, the
// key masked in error texts), with two more: the longest wait for the first bytes of the answer
// and the longest silence between two pieces of it. A stop ends the exchange at once; what came
// before it is kept.

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "base/json.hpp"
#include "mindro/chat/stream.hpp"
#include "mindro/chat_client/chat_client.hpp"

namespace vx::mindro {

struct StreamLimits {
  // A local model may take a while to load before its first word.
  std::chrono::milliseconds first_bytes = std::chrono::seconds(120);
  std::chrono::milliseconds between = std::chrono::seconds(60);
};

// Where a streamed exchange sends its text, and the stop that may end it.
struct StreamSink {
  std::function<void(std::string_view)> on_text;
  std::shared_ptr<StopSignal> stop;
  StreamLimits limits;
};

// The answer rebuilt in its non-streamed shape (the parsers of formats.hpp read it), with the
// bytes received; `stopped` when the stop ended it first (the answer then holds what came).
struct StreamedAnswer {
  JsonAnswer answer;
  bool stopped = false;
};

// POST {base}/api/chat streamed; the local server's failure texts.
Result<StreamedAnswer> stream_local_chat(const HttpClient& client, std::string_view base, std::string_view model,
                                         Json body, const StreamSink& sink);
// POST of a chat-completions body streamed (OpenRouter, OpenAI-compatible); the cloud texts.
Result<StreamedAnswer> stream_chat_completions(const HttpClient& client, std::string_view url, const SecretString* key,
                                               Json body, bool openrouter_headers, const StreamSink& sink);
// The Anthropic Messages API streamed, with its one retry without the server-side fallback.
Result<StreamedAnswer> stream_anthropic(const HttpClient& client, const SecretString* key, Json body, bool fallback,
                                        const StreamSink& sink);

}  // namespace vx::mindro
