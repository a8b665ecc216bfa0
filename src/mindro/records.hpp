#pragma once
// Records of the AI assistant: settings, one-shot tasks, chat and the audit log.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/records.hpp"

namespace vx {

// ---- enumerations --------------------------------------------------------------------------

enum class TaskKind { Summarize, Rewrite, Translate, Free };
template <>
struct EnumTexts<TaskKind> {
  static constexpr std::array<std::string_view, 4> texts{"summarize", "rewrite", "translate", "free"};
};

// N0: assistant off; N1: local model server only; N2: cloud provider only.
enum class AiLevel { N0, N1, N2 };
template <>
struct EnumTexts<AiLevel> {
  static constexpr std::array<std::string_view, 3> texts{"N0", "N1", "N2"};
};

// Declaration order is the order of priority when several are configured.
enum class CloudProviderKind { Anthropic, OpenRouter, OpenAiCompatible };
template <>
struct EnumTexts<CloudProviderKind> {
  static constexpr std::array<std::string_view, 3> texts{"anthropic", "openrouter", "openai_compatible"};
};

// ---- settings ------------------------------------------------------------------------------

// updated_at is 0 when the tenant has never saved settings.
struct MindroSettings {
  AiLevel level = AiLevel::N0;
  std::optional<std::string> providers_json;
  std::int64_t updated_at = 0;
  friend bool operator==(const MindroSettings&, const MindroSettings&) = default;
};
VX_RECORD_SCHEMA(MindroSettings, level, providers_json, updated_at);

struct MindroSettingsInput {
  AiLevel level = AiLevel::N0;
  std::optional<std::string> providers_json;
  friend bool operator==(const MindroSettingsInput&, const MindroSettingsInput&) = default;
};
template <>
struct RecordSchema<MindroSettingsInput> {
  static constexpr std::string_view name = "MindroSettingsInput";
  static constexpr auto fields = std::make_tuple(field("level", &MindroSettingsInput::level),
                                                 opt("providers_json", &MindroSettingsInput::providers_json));
};

// ---- one-shot tasks ------------------------------------------------------------------------

struct MindroTaskInput {
  TaskKind task = TaskKind::Free;
  std::string input;
  std::optional<std::string> tone;
  std::optional<std::string> target_lang;
  std::optional<std::string> model_override;
  friend bool operator==(const MindroTaskInput&, const MindroTaskInput&) = default;
};
template <>
struct RecordSchema<MindroTaskInput> {
  static constexpr std::string_view name = "MindroTaskInput";
  static constexpr auto fields =
      std::make_tuple(field("task", &MindroTaskInput::task), field("input", &MindroTaskInput::input),
                      opt("tone", &MindroTaskInput::tone), opt("target_lang", &MindroTaskInput::target_lang),
                      opt("model_override", &MindroTaskInput::model_override));
};

struct TaskReply {
  std::string output;
  std::string model;
  std::uint64_t duration_ms = 0;
  friend bool operator==(const TaskReply&, const TaskReply&) = default;
};
VX_RECORD_SCHEMA(TaskReply, output, model, duration_ms);

// ---- chat ----------------------------------------------------------------------------------

// role "user" or "assistant" (checked by the module); content is a list of content blocks kept
// as JSON values: a plain string is refused.
struct ChatMessage {
  std::string role;
  std::vector<Json> content;
  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};
VX_RECORD_SCHEMA(ChatMessage, role, content);

// input_schema must be an object; the module checks that, decoding takes any value.
struct ToolDef {
  std::string name;
  std::string description;
  Json input_schema;
  friend bool operator==(const ToolDef&, const ToolDef&) = default;
};
VX_RECORD_SCHEMA(ToolDef, name, description, input_schema);

struct MindroChatInput {
  std::optional<std::string> system;
  std::vector<ChatMessage> messages;
  std::optional<std::vector<ToolDef>> tools;
  std::string task_type;
  std::optional<std::uint32_t> max_tokens;
  friend bool operator==(const MindroChatInput&, const MindroChatInput&) = default;
};
template <>
struct RecordSchema<MindroChatInput> {
  static constexpr std::string_view name = "MindroChatInput";
  static constexpr auto fields =
      std::make_tuple(opt("system", &MindroChatInput::system), field("messages", &MindroChatInput::messages),
                      opt("tools", &MindroChatInput::tools), field("task_type", &MindroChatInput::task_type),
                      opt("max_tokens", &MindroChatInput::max_tokens));
};

// stop_reason: "end_turn", "max_tokens", "tool_use", "refusal" or "other"; provider: "ollama" or
// a cloud provider id.
struct ChatReply {
  std::vector<Json> content;
  std::string stop_reason;
  std::string provider;
  std::string model;
  std::optional<std::int64_t> tokens_in;
  std::optional<std::int64_t> tokens_out;
  std::uint64_t duration_ms = 0;
  friend bool operator==(const ChatReply&, const ChatReply&) = default;
};
VX_RECORD_SCHEMA(ChatReply, content, stop_reason, provider, model, tokens_in, tokens_out, duration_ms);

// ---- audit log -----------------------------------------------------------------------------

struct AuditRecord {
  std::string id;
  std::int64_t created_at = 0;
  std::string provider;
  std::string model;
  std::string task_type;
  std::string outcome;  // "ok" or "error"
  std::int64_t request_bytes = 0;
  std::optional<std::int64_t> response_bytes;
  std::optional<std::int64_t> tokens_in;
  std::optional<std::int64_t> tokens_out;
  std::int64_t duration_ms = 0;
  std::optional<std::string> error_kind;
  friend bool operator==(const AuditRecord&, const AuditRecord&) = default;
};
VX_RECORD_SCHEMA(AuditRecord, id, created_at, provider, model, task_type, outcome, request_bytes, response_bytes,
                 tokens_in, tokens_out, duration_ms, error_kind);

// The records above, compiled once in records.cpp.
// clang-format off: one X(...) list, laid out by hand
#define VX_MINDRO_RECORDS(X) X(MindroSettings) X(MindroSettingsInput) X(MindroTaskInput) X(TaskReply) \
   X(ChatMessage) X(ToolDef) X(MindroChatInput) X(ChatReply) X(AuditRecord)
// clang-format on
VX_MINDRO_RECORDS(VX_RECORD_EXTERN)

}  // namespace vx
