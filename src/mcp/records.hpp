#pragma once
// Records of the local MCP bridge: its status and the tool-call payload.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "base/records.hpp"

namespace vx {

// ---- MCP bridge ----------------------------------------------------------------------------

// url: "http://127.0.0.1:{port}/mcp". The token is a secret: this record goes to the interface
// only and is never logged. token_kept: the token is kept in the credential store, so it stays
// the same at the next start; otherwise token_store_error says why not.
struct McpStatus {
  std::string url;
  std::uint16_t port = 0;
  std::string token;
  std::uint64_t tools = 0;
  bool token_kept = false;
  std::optional<std::string> token_store_error;
  // Set when this run could not have the port its clients were given: that port, and what held
  // it as the system says ("« nc » (processus 4242)", "un processus d'un autre utilisateur
  // (uid 1001)"). The run then has a new address and a new token, which the clients need.
  std::optional<std::uint16_t> moved_from_port;
  std::optional<std::string> port_held_by;
  friend bool operator==(const McpStatus&, const McpStatus&) = default;
};
VX_RECORD_SCHEMA(McpStatus, url, port, token, tools, token_kept, token_store_error, moved_from_port, port_held_by);
// The token is wiped from the answered value and its JSON form once the reply is written.
template <>
struct SecretReply<McpStatus> {
  static constexpr bool enabled = true;
  static void wipe(McpStatus& s) { wipe_string(s.token); }
};
template <>
struct SecretReply<std::optional<McpStatus>> {
  static constexpr bool enabled = true;
  static void wipe(std::optional<McpStatus>& s) {
    if (s) wipe_string(s->token);
  }
};

// Payload of the "mcp://call" event.
struct McpToolCall {
  std::uint64_t id = 0;
  std::string tool;
  Json arguments = Json::object();
  friend bool operator==(const McpToolCall&, const McpToolCall&) = default;
};
VX_RECORD_SCHEMA(McpToolCall, id, tool, arguments);

// The records above, compiled once in records.cpp.
// clang-format off: one X(...) list, laid out by hand
#define VX_MCP_RECORDS(X) X(McpStatus) X(McpToolCall)
// clang-format on
VX_MCP_RECORDS(VX_RECORD_EXTERN)

}  // namespace vx
