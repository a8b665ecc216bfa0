#pragma once
// The tool-call bridge: each tools/call of an outside client becomes an "mcp://call" event to the
// interface; the call waits for the interface's answer (cmd_mcp_respond) without holding a thread,
// writes one audit row for the call and hands the answer back as the tool result. The tools over
// the user's own data (mindro/own_data) are answered here instead, without the window, on the
// connection of the tenant who started the server, and audited the same way.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "db/tenant.hpp"
#include "ipc/call.hpp"
#include "mcp/mcp_state.hpp"
#include "mcp/server/jsonrpc.hpp"

namespace vx::mcp {

inline constexpr std::size_t kMaxPendingCalls = 16;
// How long a call waits for the interface.
inline constexpr std::chrono::milliseconds kCallWait = std::chrono::seconds(120);

inline constexpr std::string_view kEventCall = "mcp://call";
// {"id": n}: the client of call n hung up before it was answered; the call is gone.
inline constexpr std::string_view kEventWithdrawn = "mcp://withdrawn";
inline constexpr std::string_view kFailStopped = "Le serveur MCP d'VALTRIX est arrêté.";
inline constexpr std::string_view kFailTooMany = "Trop d'appels en attente dans VALTRIX ; réessayez.";
inline constexpr std::string_view kFailNotSent = "VALTRIX n'a pas pu transmettre l'appel à son interface.";
inline constexpr std::string_view kFailNoAnswer =
    "Pas de réponse d'VALTRIX dans le délai imparti (document fermé, ou décision de l'utilisateur en attente).";
inline constexpr std::string_view kFailNoSession = "Aucune session ouverte dans VALTRIX pour ce serveur.";
inline constexpr std::string_view kFailRead = "Lecture impossible dans VALTRIX : ";
inline constexpr std::string_view kFailWithdrawn = "Appel retiré : le client s'est déconnecté.";
inline constexpr std::string_view kAuditWarning = "MCP : écriture du journal d'audit impossible : ";

// What the bridge of one server run holds. Shared by every connection thread of the run.
struct BridgeContext {
  std::shared_ptr<AppHandle> app;               // emits the event
  std::shared_ptr<TenantContextHolder> holder;  // reached again at each audit write
  TenantId tenant{};                            // the tenant who started the server: its log only
  std::shared_ptr<McpState> state;              // the pending calls and the call counter
  std::shared_ptr<std::atomic<bool>> alive;     // false once the run is stopped
  std::chrono::milliseconds wait = kCallWait;
};

// One tool call; blocks the calling thread until the interface answers, the wait runs out or the
// server stops.
ToolCallResult forward_tool_call(const BridgeContext& ctx, const std::string& tool, const Json& arguments);
// The same call awaited: no thread waits for the interface; it goes on on the blocking pool. When
// `client` hangs up first, the call is withdrawn: it leaves the pending ones, the interface gets
// "mcp://withdrawn", and its audit row says "cancelled".
Task<ToolCallResult> forward_tool_call_async(std::shared_ptr<const BridgeContext> ctx, std::string tool, Json arguments,
                                             std::shared_ptr<ClientLink> client = nullptr);

// The handler given to the endpoint for a run (the awaited call).
AsyncToolCallHandler make_tool_call_bridge(std::shared_ptr<const BridgeContext> ctx);

}  // namespace vx::mcp
