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

// ---- kept conversations ----------------------------------------------------------------------

// A passage of the user's own notes or documents sent to the model with a question: kind "note"
// or "document", the item's id and title, and the text sent.
struct ChatSource {
  std::string kind;
  std::string id;
  std::string title;
  std::string passage;
  friend bool operator==(const ChatSource&, const ChatSource&) = default;
};
VX_RECORD_SCHEMA(ChatSource, kind, id, title, passage);

struct ConversationSummary {
  std::string id;
  std::string title;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::uint32_t message_count = 0;
  friend bool operator==(const ConversationSummary&, const ConversationSummary&) = default;
};
VX_RECORD_SCHEMA(ConversationSummary, id, title, created_at, updated_at, message_count);

// role "user" or "assistant"; an answer carries the passages sent with its question, the
// provider and model that gave it, and whether the user stopped it before its end.
struct ConversationMessage {
  std::string id;
  std::string role;
  std::vector<Json> content;
  std::vector<ChatSource> sources;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  bool stopped = false;
  std::int64_t created_at = 0;
  // A question no answer follows in its conversation: the program stopped (or was stopped) while
  // it was being answered. It is never sent again with the conversation's history.
  bool interrupted = false;
  friend bool operator==(const ConversationMessage&, const ConversationMessage&) = default;
};
VX_RECORD_SCHEMA(ConversationMessage, id, role, content, sources, provider, model, stopped, created_at, interrupted);

struct Conversation {
  ConversationSummary conversation;
  std::vector<ConversationMessage> messages;
  friend bool operator==(const Conversation&, const Conversation&) = default;
};
VX_RECORD_SCHEMA(Conversation, conversation, messages);

// A message that the search found: its conversation and an extract with the matched words marked
// (U+E000 before, U+E001 after, as the notes' search marks them).
struct ConversationHit {
  std::string conversation_id;
  std::string title;
  std::string message_id;
  std::string snippet;
  std::int64_t updated_at = 0;
  friend bool operator==(const ConversationHit&, const ConversationHit&) = default;
};
VX_RECORD_SCHEMA(ConversationHit, conversation_id, title, message_id, snippet, updated_at);

// One question of a kept conversation (a new one when conversation_id is absent). own_data: look
// for passages of the user's notes and documents and send them with the question, where the
// level allows it.
struct ChatSendInput {
  std::optional<std::string> conversation_id;
  std::string text;
  std::optional<bool> own_data;
  std::optional<std::uint32_t> max_tokens;
  friend bool operator==(const ChatSendInput&, const ChatSendInput&) = default;
};
template <>
struct RecordSchema<ChatSendInput> {
  static constexpr std::string_view name = "ChatSendInput";
  static constexpr auto fields =
      std::make_tuple(opt("conversation_id", &ChatSendInput::conversation_id), field("text", &ChatSendInput::text),
                      opt("own_data", &ChatSendInput::own_data), opt("max_tokens", &ChatSendInput::max_tokens));
};

// own_data_refused: the passages were asked for, but the level does not let them be sent.
struct ChatSendReply {
  std::string conversation_id;
  ConversationMessage question;
  ConversationMessage answer;
  std::string stop_reason;
  std::string provider;
  std::string model;
  std::optional<std::int64_t> tokens_in;
  std::optional<std::int64_t> tokens_out;
  std::uint64_t duration_ms = 0;
  bool stopped = false;
  bool own_data_refused = false;
  friend bool operator==(const ChatSendReply&, const ChatSendReply&) = default;
};
VX_RECORD_SCHEMA(ChatSendReply, conversation_id, question, answer, stop_reason, provider, model, tokens_in, tokens_out,
                 duration_ms, stopped, own_data_refused);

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
   X(ChatMessage) X(ToolDef) X(MindroChatInput) X(ChatReply) X(AuditRecord) X(ChatSource) \
   X(ConversationSummary) X(ConversationMessage) X(Conversation) X(ConversationHit) X(ChatSendInput) X(ChatSendReply)
// clang-format on
VX_MINDRO_RECORDS(VX_RECORD_EXTERN)

}  // namespace vx
