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

// The local server's answer outside 200..299 in words (a model without tools, a missing model, any
// other status with the start of its body).
MindroError local_status_error(std::string_view model, const HttpAnswer& answer);

Result<JsonAnswer> local_chat_exchange(std::string_view base, std::string_view model, const Json& body);
Result<JsonAnswer> local_chat_exchange_with(const HttpClient& client, std::string_view base, std::string_view model,
                                            const Json& body);

// The Messages API request without its body: the key, the API version, and the server-side
// fallback's beta header while `fallback` holds.
HttpRequest anthropic_request(std::string_view url, const SecretString& key, bool fallback);

// `body` may lose its "fallbacks" member on the retry.
Result<JsonAnswer> send_anthropic(const SecretString* key, Json body, bool fallback);

}  // namespace vx::mindro
