#pragma once
// The two exchanges whose sending is the chat's own: the local server's /api/chat and the
// Anthropic Messages API with its single retry without the server-side fallback.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "mindro/chat_client/chat_client.hpp"

namespace vx::mindro {

// The standard reason phrase of an HTTP status ("Not Found"), or none.
std::optional<std::string_view> standard_reason_phrase(int status);

Result<JsonAnswer> local_chat_exchange(std::string_view base, std::string_view model, const Json& body);
Result<JsonAnswer> local_chat_exchange_with(const HttpClient& client, std::string_view base, std::string_view model,
                                            const Json& body);

// `body` may lose its "fallbacks" member on the retry.
Result<JsonAnswer> send_anthropic(const SecretString* key, Json body, bool fallback);

}  // namespace vx::mindro
