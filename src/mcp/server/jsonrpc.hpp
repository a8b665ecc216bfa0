#pragma once
// The MCP methods over JSON-RPC 2.0, as pure logic on JSON values: initialize, ping, tools/list and
// tools/call. A tool call is handed to the ToolCallHandler; everything else is answered here. No
// state is kept between requests.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "ipc/task.hpp"

namespace vx::mcp {

// What one server run serves; shared read-only by every connection of the run.
struct McpServerConfig {
  std::string token;        // the bearer token, at least 32 bytes
  std::vector<Json> tools;  // the tool descriptors as the interface gave them
};

struct ToolAnswer {
  std::string text;
  bool is_error = false;
  friend bool operator==(const ToolAnswer&, const ToolAnswer&) = default;
};
// The interface's answer, or the message telling why there is none.
using ToolCallResult = Expected<ToolAnswer, std::string>;
// Called from several connection threads at once; may block for as long as the user takes.
using ToolCallHandler = std::function<ToolCallResult(const std::string& tool, const Json& arguments)>;

// The outside client of one tool call, as its connection sees it while the call waits: the
// connection tells it when the client hangs up, and the call, told in turn, withdraws itself.
class ClientLink {
 public:
  // `fn` runs once, on the thread that notices the hang-up (at once when the client is already
  // gone). A later call replaces an earlier `fn` that has not run.
  void on_hang_up(std::function<void()> fn);
  // The connection saw the client go: runs the waiting `fn`, if any.
  void hang_up();
  bool hung_up() const;

 private:
  mutable std::mutex mu_;
  bool gone_ = false;
  std::function<void()> fn_;
};

// The same, awaited: the call may wait (for the user) without holding a thread. `client` is null
// where no connection watches the client.
using AsyncToolCallHandler = std::function<Task<ToolCallResult>(const std::string& tool, const Json& arguments,
                                                                std::shared_ptr<ClientLink> client)>;

inline constexpr std::string_view kServerName = "valtrix-desktop";
inline constexpr std::string_view kServerVersion = "1.0.2";
inline constexpr std::string_view kInstructions =
    "Outils du document actuellement ouvert dans VALTRIX, assistant affiché. Les lectures sont montrées à "
    "l'utilisateur ; les modifications lui sont proposées et ne sont appliquées qu'avec son accord dans "
    "l'application.";
// The first is the one answered when the client asks for none of them.
inline constexpr std::string_view kProtocolVersions[] = {"2025-06-18", "2025-03-26", "2024-11-05"};

Json jsonrpc_result(Json id, Json result);
Json jsonrpc_error(Json id, int code, std::string_view message);
// A copy of the request's "id" member, of any type; nothing when the member is absent.
std::optional<Json> clone_request_id(const Json& request);
bool find_tool_by_name(const std::vector<Json>& tools, std::string_view name);

// The reply to one request, or nothing for a notification (a request without "id").
std::optional<Json> dispatch_jsonrpc(const Json& request, const McpServerConfig& config,
                                     const ToolCallHandler& handler);
// The same, the tool call awaited; `client` is handed to the handler.
Task<std::optional<Json>> dispatch_jsonrpc_async(Json request, const McpServerConfig& config,
                                                 AsyncToolCallHandler handler,
                                                 std::shared_ptr<ClientLink> client = nullptr);

// Compact JSON with the members of every object, at every depth, in ascending byte order of their
// keys; otherwise written as write_json writes.
std::string write_json_sorted(const Json& value);
void write_json_sorted_to(std::string& out, const Json& value);
// A reply object written as write_json_sorted writes it, except that a numeric "id" is written as
// `id_text`, the request's id as the client wrote it: a number beyond 64 bits, or one written
// "12.50", comes back as sent rather than as the double it reads as.
std::string write_jsonrpc_reply(const Json& reply, std::optional<std::string_view> id_text);

}  // namespace vx::mcp
