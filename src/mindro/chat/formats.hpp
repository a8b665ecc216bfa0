#pragma once
// The chat request in the interface's dialect (Anthropic-style content blocks) translated for each
// target, and each target's answer turned back into one ProviderReply. Pure functions on values.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "mindro/cloud/cloud.hpp"
#include "mindro/records.hpp"

namespace vx::mindro {

inline constexpr std::uint32_t kAnthropicDefaultMaxTokens = 16000;
inline constexpr std::string_view kAnthropicVersion = "2023-06-01";
inline constexpr std::string_view kAnthropicFallbackBeta = "server-side-fallback-2026-07-01";

struct ProviderReply {
  std::vector<Json> content;
  std::string stop_reason;
  std::string model;
  std::optional<std::int64_t> tokens_in;
  std::optional<std::int64_t> tokens_out;
  std::size_t response_bytes = 0;
};

// InvalidInput with the first failed rule's text.
Result<void> validate_chat_request(const MindroChatInput& input);

// The role/content messages of the chat-completions format, or of the local server (`local`).
Json flat_messages_of(const MindroChatInput& input, bool local);
Json function_tools_of(const std::vector<ToolDef>& tools);
bool uses_server_fallback(std::string_view model);
Json anthropic_request_of(std::string_view model, const MindroChatInput& input, bool fallback);
Json chat_completions_body(std::string_view model, const MindroChatInput& input);
Json local_chat_body(std::string_view model, const MindroChatInput& input);

// The value at `path` below `v`: a member name steps into an object, a decimal index into an array;
// none when a step finds nothing (a missing member, an index past the end, a scalar in the way).
const Json* json_at_path(const Json& v, std::initializer_list<std::string_view> path);

std::string message_text_of(const Json& content);
Result<Json> tool_arguments_of(const Json* arguments, std::string_view name);
bool has_tool_use(const std::vector<Json>& blocks);
std::string sanitize_model_name(std::string_view name);

Result<ProviderReply> parse_ollama_chat(const Json& answer, std::string_view model, std::size_t message_count);
Result<ProviderReply> parse_openai_chat(const Json& answer, std::string_view model);
Result<ProviderReply> parse_anthropic_reply(const Json& answer, std::string_view model);

}  // namespace vx::mindro
