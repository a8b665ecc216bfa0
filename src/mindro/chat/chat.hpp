#pragma once
// One turn of a conversation with the model the tenant's level allows, and the cloud call shared
// with the one-shot tasks.
//
// A call takes the tenant once, at its start. Each later step that touches the tenant's data (the
// key read, the binding check, the audit row) first requires that the holder still holds that same
// tenant; after a logout, or another user's login, the call answers SessionRequired and writes
// nothing.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/tenant.hpp"
#include "mindro/chat/streaming.hpp"
#include "mindro/cloud/cloud.hpp"
#include "mindro/records.hpp"
#include "mindro/secret.hpp"
#include "mindro/store/audit.hpp"

namespace vx::mindro {

// The holder's current context when it is still `tenant`; SessionRequired otherwise.
Result<TenantContext> same_tenant(const TenantContextHolder& holder, const TenantId& tenant);

// Blocking steps, each on the blocking pool and awaited.
Result<MindroSettings> settings_step(const TenantContext& ctx);
Result<SecretString> read_key_step(const std::string& tenant_hex, std::string_view provider);
// Writes the row; a failure other than a lost session or a failed join is only logged.
Result<void> audit_after_call(const TenantContextHolder& holder, const TenantId& tenant, const AuditEntry& entry,
                              const std::string& task_type);

// The N2 call. `ctx` is the tenant taken at the start of the command.
Result<ChatReply> cloud_chat(const MindroChatInput& input, const MindroSettings& settings,
                             const std::shared_ptr<TenantContextHolder>& holder, const TenantContext& ctx,
                             const std::optional<std::string>& model_override);

// One turn, streamed when `stream` is given: its text goes to the sink as it comes, and a stop ends
// it with what came so far (`stopped`). The cloud's audit row is written once, at the end, a
// stopped call's with error kind "cancelled".
struct ChatTurn {
  ChatReply reply;
  bool stopped = false;
};
Result<ChatTurn> cloud_chat_turn(const MindroChatInput& input, const MindroSettings& settings,
                                 const std::shared_ptr<TenantContextHolder>& holder, const TenantContext& ctx,
                                 const std::optional<std::string>& model_override, const StreamSink* stream);
// The turn of the level the settings give (N0 refused, N1 the local server, N2 the cloud).
Result<ChatTurn> chat_turn(const MindroChatInput& input, const MindroSettings& settings,
                           const std::shared_ptr<TenantContextHolder>& holder, const TenantContext& ctx,
                           const StreamSink* stream);

// The whole command.
Result<ChatReply> chat_command(const MindroChatInput& input, const std::shared_ptr<TenantContextHolder>& holder);

}  // namespace vx::mindro
