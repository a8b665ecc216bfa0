/*
 * Answers JSON-RPC requests held as JSON values and writes the replies as text. Both dispatchers
 * give the request to one shared routine that either finishes the reply, recognises a notification
 * or yields a checked tool call; they differ only in how they invoke the handler, and wrap its
 * outcome alike. ClientLink lets a waiting call learn that its client has gone: flag and callback
 * share a mutex, and the callback runs outside it. The writers sort members by key, so the text
 * does not depend on the order in which members were inserted.
 */
#include "mcp/server/jsonrpc.hpp"

#include <algorithm>

namespace vx::mcp {

Json jsonrpc_result(Json id, Json result) {
  Json out = Json::object();
  out["jsonrpc"] = "2.0";
  out["id"] = std::move(id);
  out["result"] = std::move(result);
  return out;
}

Json jsonrpc_error(Json id, int code, std::string_view message) {
  Json error = Json::object();
  error["code"] = code;
  error["message"] = std::string(message);
  Json out = Json::object();
  out["jsonrpc"] = "2.0";
  out["id"] = std::move(id);
  out["error"] = std::move(error);
  return out;
}

// An explicit `"id": null` comes back as a JSON null, not as nothing, so such a request still gets
// a reply; only a missing member makes a notification.
std::optional<Json> clone_request_id(const Json& request) {
  if (!request.is_object()) return std::nullopt;
  auto it = request.find("id");
  if (it == request.end()) return std::nullopt;
  return *it;
}

// The type tests come before `get_ref`, so an entry that is no object, or has no string name, is
// passed over instead of failing the search.
bool find_tool_by_name(const std::vector<Json>& tools, std::string_view name) {
  return std::any_of(tools.begin(), tools.end(), [&](const Json& t) {
    if (!t.is_object()) return false;
    auto n = t.find("name");
    return n != t.end() && n->is_string() && n->get_ref<const std::string&>() == name;
  });
}

namespace {

// An unknown version is not an error: a client asking for "2024-11-05" gets it back, one asking
// for "2023-01-01" gets "2025-06-18" and decides for itself whether to go on.
Json initialize_result(const Json& params) {
  std::string_view chosen = kProtocolVersions[0];
  if (params.is_object()) {
    auto v = params.find("protocolVersion");
    if (v != params.end() && v->is_string()) {
      const auto& asked = v->get_ref<const std::string&>();
      for (auto known : kProtocolVersions) {
        if (asked == known) chosen = known;
      }
    }
  }
  Json tools = Json::object();
  tools["listChanged"] = false;
  Json capabilities = Json::object();
  capabilities["tools"] = std::move(tools);
  Json info = Json::object();
  info["name"] = std::string(kServerName);
  info["version"] = std::string(kServerVersion);
  Json result = Json::object();
  result["protocolVersion"] = std::string(chosen);
  result["capabilities"] = std::move(capabilities);
  result["serverInfo"] = std::move(info);
  result["instructions"] = std::string(kInstructions);
  return result;
}

Json tool_result(std::string text, bool is_error) {
  Json item = Json::object();
  item["type"] = "text";
  item["text"] = std::move(text);
  Json result = Json::object();
  result["content"] = Json::array({std::move(item)});
  result["isError"] = is_error;
  return result;
}

}  // namespace

namespace {

// A tools/call that passed every check: what the handler is called with.
struct ToolCall {
  Json id;
  std::string name;
  Json arguments;
};

// Everything but the tool call itself: the reply, nothing (a notification), or the call to make.
struct Prepared {
  // At most one of the two is set. With both empty the dispatchers return the empty `reply`, which
  // is how a notification stays unanswered.
  std::optional<Json> reply;
  std::optional<ToolCall> call;
  Prepared(Json r) : reply(std::move(r)) {}
  Prepared(ToolCall c) : call(std::move(c)) {}
  Prepared() = default;
};

Prepared prepare(const Json& request, const McpServerConfig& config) {
  if (!request.is_object()) return jsonrpc_error(nullptr, -32600, "Invalid Request");
  auto method_it = request.find("method");
  std::optional<Json> id = clone_request_id(request);
  // Tested before the missing id, so a request with neither method nor id gets an error with a
  // null id, while one with a method and no id gets silence.
  if (method_it == request.end() || !method_it->is_string()) {
    return jsonrpc_error(id ? *id : Json(nullptr), -32600, "Invalid Request");
  }
  if (!id) return Prepared{};  // a notification: nothing runs
  const auto& method = method_it->get_ref<const std::string&>();
  // Absent params stay null, which the `is_object` tests below treat like any other wrong type:
  // tools/call then answers -32602, initialize falls back to the default version.
  Json params = nullptr;
  if (auto p = request.find("params"); p != request.end()) params = *p;

  if (method == "initialize") return jsonrpc_result(std::move(*id), initialize_result(params));
  if (method == "ping") return jsonrpc_result(std::move(*id), Json::object());
  if (method == "tools/list") {
    Json result = Json::object();
    result["tools"] = Json(config.tools);
    return jsonrpc_result(std::move(*id), std::move(result));
  }
  if (method == "tools/call") {
    if (!params.is_object()) return jsonrpc_error(std::move(*id), -32602, "Invalid params");
    auto name_it = params.find("name");
    if (name_it == params.end() || !name_it->is_string()) {
      return jsonrpc_error(std::move(*id), -32602, "Invalid params");
    }
    const auto& name = name_it->get_ref<const std::string&>();
    // The handler is therefore only called with names from the configured list.
    if (!find_tool_by_name(config.tools, name)) return jsonrpc_error(std::move(*id), -32602, "Unknown tool");
    // A missing "arguments" becomes an empty object; one that is present is passed on as sent,
    // whatever its type.
    Json arguments = Json::object();
    if (auto a = params.find("arguments"); a != params.end()) arguments = *a;
    return Prepared(ToolCall{std::move(*id), name, std::move(arguments)});
  }
  return jsonrpc_error(std::move(*id), -32601, "Method not found");
}

// A handler's failure is still a JSON-RPC result, with `isError` true and the message as its text.
// The "error" member is kept for requests that `prepare` turns down.
Json tool_reply(Json id, ToolCallResult r) {
  if (r) return jsonrpc_result(std::move(id), tool_result(std::move(r->text), r->is_error));
  return jsonrpc_result(std::move(id), tool_result(std::move(r.error()), true));
}

}  // namespace

std::optional<Json> dispatch_jsonrpc(const Json& request, const McpServerConfig& config,
                                     const ToolCallHandler& handler) {
  auto prepared = prepare(request, config);
  if (!prepared.call) return std::move(prepared.reply);
  auto& call = *prepared.call;
  // Calling an empty std::function would throw; this gives a tool result marked as an error, with
  // an empty text.
  ToolCallResult r = handler ? handler(call.name, call.arguments) : ToolCallResult(std::unexpected(std::string()));
  return tool_reply(std::move(call.id), std::move(r));
}

// Testing the flag and storing `fn` under one lock leaves no gap in which a hang-up could slip by
// unnoticed.
void ClientLink::on_hang_up(std::function<void()> fn) {
  std::unique_lock lock(mu_);
  if (!gone_) {
    fn_ = std::move(fn);
    return;
  }
  // Released before the call, so `fn` may use this link, for instance `hung_up`, without
  // deadlocking on the mutex.
  lock.unlock();
  if (fn) fn();
}

void ClientLink::hang_up() {
  std::function<void()> fn;
  {
    std::lock_guard lock(mu_);
    if (gone_) return;
    gone_ = true;
    // Moved out under the lock and run after it; with `gone_` set, a second hang-up returns early
    // and cannot run it again.
    fn = std::move(fn_);
  }
  if (fn) fn();
}

bool ClientLink::hung_up() const {
  std::lock_guard lock(mu_);
  return gone_;
}

// `request` and `handler` are taken by value so that they live in the coroutine frame. `config` is
// only a reference and must stay alive until the request has been prepared.
Task<std::optional<Json>> dispatch_jsonrpc_async(Json request, const McpServerConfig& config,
                                                 AsyncToolCallHandler handler, std::shared_ptr<ClientLink> client) {
  auto prepared = prepare(request, config);
  if (!prepared.call) co_return std::move(prepared.reply);
  auto& call = *prepared.call;
  if (!handler) co_return tool_reply(std::move(call.id), std::unexpected(std::string()));
  // The name and arguments belong to `prepared` in this frame, so references the handler takes to
  // them hold across the wait.
  ToolCallResult r = co_await handler(call.name, call.arguments, std::move(client));
  co_return tool_reply(std::move(call.id), std::move(r));
}

// Sorts pointers to the members rather than copies, then recurses: {"b":1,"a":[{"d":2,"c":3}]} is
// written {"a":[{"c":3,"d":2}],"b":1}. Arrays keep their order.
void write_json_sorted_to(std::string& out, const Json& value) {
  if (value.is_object()) {
    std::vector<std::pair<const std::string*, const Json*>> members;
    members.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(&it.key(), &it.value());
    // std::string compares bytes as unsigned, so "Z" comes before "a" and non-ASCII keys come
    // after ASCII ones.
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
    out += '{';
    bool first = true;
    for (const auto& [k, v] : members) {
      if (!first) out += ',';
      first = false;
      append_json_string(out, *k);
      out += ':';
      write_json_sorted_to(out, *v);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& v : value) {
      if (!first) out += ',';
      first = false;
      write_json_sorted_to(out, v);
    }
    out += ']';
  } else if (value.is_string()) {
    append_json_string(out, value.get_ref<const std::string&>());
  } else {
    write_json_to(out, value);
  }
}

std::string write_json_sorted(const Json& value) {
  std::string out;
  write_json_sorted_to(out, value);
  return out;
}

std::string write_jsonrpc_reply(const Json& reply, std::optional<std::string_view> id_text) {
  auto id = reply.is_object() ? reply.find("id") : reply.end();
  // Without a usable `id_text`, or with an id that is not a number, the plain writer does the
  // whole job.
  if (!id_text || id_text->empty() || id == reply.end() || !id->is_number()) return write_json_sorted(reply);
  std::vector<std::pair<const std::string*, const Json*>> members;
  for (auto it = reply.begin(); it != reply.end(); ++it) members.emplace_back(&it.key(), &it.value());
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
  std::string out = "{";
  for (const auto& [k, v] : members) {
    if (out.size() > 1) out += ',';
    append_json_string(out, *k);
    out += ':';
    // Only the top-level id is replaced; an "id" deeper in the result goes through the sorted
    // writer. With `id_text` 12.50 an empty result reads {"id":12.50,"jsonrpc":"2.0","result":{}}.
    // The text is inserted unchecked, so it must be a valid JSON number.
    if (*k == "id") {
      out += *id_text;
    } else {
      write_json_sorted_to(out, *v);
    }
  }
  out += '}';
  return out;
}

}  // namespace vx::mcp
