// The JSON-RPC methods on values: replies, notifications, ids, versions and the tool-call paths.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "mcp/server/jsonrpc.hpp"

namespace vx::mcp {
namespace {

// Runs the JSON-RPC dispatcher on parsed values, with a Recorder in place of the real tools, and
// compares most replies as exact text. reply_text() sends one body through parse(), dispatches it
// against the two tools of config() and writes the reply with sorted keys, so the expected text
// does not depend on the order of members. The Recorder stores the tool name and arguments it is
// handed and answers with its `next` value, which a test sets before dispatching. A literal that
// does not parse fails the test and becomes null, so the run goes on.
Json parse(const std::string& text) {
  auto j = parse_json(text);
  if (!j) ADD_FAILURE() << text << ": " << j.error().message;
  return j ? *j : Json();
}

struct Recorder {
  std::vector<std::pair<std::string, Json>> calls;
  // Given back for each call until a test replaces it. It holds either an answer with its error
  // flag or an unexpected string, which stands for a call that could not be carried out.
  ToolCallResult next = ToolAnswer{"fait", false};
  // The lambda keeps a pointer to this Recorder, so the Recorder must outlive the handler and stay
  // where it is.
  ToolCallHandler handler() {
    return [this](const std::string& tool, const Json& args) {
      calls.emplace_back(tool, args);
      return next;
    };
  }
};

McpServerConfig config() {
  McpServerConfig c;
  c.token = std::string(64, 'a');
  // The members are out of alphabetical order at both levels ("name" before "a", "z" before "b"),
  // so tools/list shows that sorting reaches nested objects while the tools keep their own order.
  c.tools = {parse(R"({"name":"read_doc","inputSchema":{"type":"object"},"description":"Lit","a":[{"z":1,"b":2}]})"),
             parse(R"({"name":"Edit","inputSchema":{}})")};
  return c;
}

// The reply to one request body, written as the endpoint writes it; "" for a notification.
std::string reply_text(const std::string& body, Recorder& rec) {
  auto r = dispatch_jsonrpc(parse(body), config(), rec.handler());
  return r ? write_json_sorted(*r) : std::string();
}

TEST(McpJsonRpc, RepliesAsWrittenWithSortedKeys) {
  struct Case {
    std::string request;
    std::string reply;
  };
  // A null id still makes a request and gets a reply. A body that is not an object, or whose
  // method is absent or not a string, gives -32600 with the id if there is one and null if not; so
  // {"method":3} is answered although it has no id. The "jsonrpc" member is not checked: leaving
  // it out or sending "1.0" works. Method and tool names are case-sensitive, and an unknown tool
  // shares code -32602 with bad parameters but has its own message.
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":"abc","method":"ping"})", R"({"id":"abc","jsonrpc":"2.0","result":{}})"},
      {R"({"id":1.5,"method":"ping","jsonrpc":"1.0"})", R"({"id":1.5,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":{"z":1,"a":[true]},"method":"ping"})", R"({"id":{"a":[true],"z":1},"jsonrpc":"2.0","result":{}})"},
      {R"([{"id":1,"method":"ping"}])",
       R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
      {R"("ping")", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
      {R"(null)", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":7})", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":7,"jsonrpc":"2.0"})"},
      {R"({"id":7,"method":3})", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":7,"jsonrpc":"2.0"})"},
      {R"({"method":3})", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":2,"method":"Ping"})",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":2,"jsonrpc":"2.0"})"},
      {R"({"id":2,"method":"notifications/initialized"})",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":2,"jsonrpc":"2.0"})"},
      {R"({"id":3,"method":"tools/list","params":{"cursor":"x"}})",
       R"({"id":3,"jsonrpc":"2.0","result":{"tools":[{"a":[{"b":2,"z":1}],"description":"Lit","inputSchema":{"type":"object"},"name":"read_doc"},{"inputSchema":{},"name":"Edit"}]}})"},
      {R"({"id":4,"method":"tools/call","params":null})",
       R"({"error":{"code":-32602,"message":"Invalid params"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"id":4,"method":"tools/call"})",
       R"({"error":{"code":-32602,"message":"Invalid params"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"id":4,"method":"tools/call","params":{"name":5}})",
       R"({"error":{"code":-32602,"message":"Invalid params"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"id":4,"method":"tools/call","params":{"name":"READ_DOC"}})",
       R"({"error":{"code":-32602,"message":"Unknown tool"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"id":5,"method":"tools/call","params":{"name":"read_doc"}})",
       R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"fait","type":"text"}],"isError":false}})"},
  };
  for (const auto& c : cases) {
    Recorder rec;
    EXPECT_EQ(reply_text(c.request, rec), c.reply) << c.request;
  }
}

TEST(McpJsonRpc, NotificationsRunNothing) {
  Recorder rec;
  EXPECT_EQ(reply_text(R"({"method":"tools/call","params":{"name":"read_doc"}})", rec), "");
  EXPECT_EQ(reply_text(R"({"method":"notifications/initialized"})", rec), "");
  // The same unknown method with an id would get -32601; without one, even an error stays unsent.
  EXPECT_EQ(reply_text(R"({"method":"nothing/at/all"})", rec), "");
  EXPECT_TRUE(rec.calls.empty());
}

TEST(McpJsonRpc, InitializeChoosesAKnownVersionOrTheFirst) {
  // A version on the server's list is echoed. An unknown one, a number, or parameters that are
  // absent, null or an array all lead to the server's first choice instead of an error.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
      {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
      {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
      {R"({"protocolVersion":"2025-11-25"})", "2025-06-18"},
      {R"({"protocolVersion":20250326})", "2025-06-18"},
      {R"({})", "2025-06-18"},
      {R"(null)", "2025-06-18"},
      {R"(["2025-03-26"])", "2025-06-18"},
  };
  for (const auto& [params, version] : cases) {
    Recorder rec;
    auto r =
        dispatch_jsonrpc(parse(R"({"id":1,"method":"initialize","params":)" + params + "}"), config(), rec.handler());
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["result"]["protocolVersion"], version) << params;
  }
  Recorder rec;
  auto r = dispatch_jsonrpc(parse(R"({"id":1,"method":"initialize"})"), config(), rec.handler());
  ASSERT_TRUE(r);
  EXPECT_EQ(write_json_sorted(*r),
            R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},"instructions":)" +
                write_json(Json(std::string(kInstructions))) +
                R"(,"protocolVersion":"2025-06-18","serverInfo":{"name":"valtrix-desktop","version":"1.0.2"}}})");
  // A count of bytes. The SDK client test in server_e2e_test.cpp expects the same 219, so a new
  // text has to change both.
  EXPECT_EQ(kInstructions.size(), 219u);
}

TEST(McpJsonRpc, ToolCallsHandTheArgumentsAndReportFailuresAsToolErrors) {
  Recorder rec;
  // The handler receives whatever JSON value the client sent, object or not. An explicit null
  // arrives as null (index 3), while a call with no "arguments" member arrives as an empty object
  // (index 4).
  for (const char* args : {R"("un texte")", R"([1,2])", R"({"b":1,"a":{"y":0,"x":1}})", "null"}) {
    reply_text(std::string(R"({"id":1,"method":"tools/call","params":{"name":"Edit","arguments":)") + args + "}}", rec);
  }
  reply_text(R"({"id":1,"method":"tools/call","params":{"name":"Edit"}})", rec);
  ASSERT_EQ(rec.calls.size(), 5u);
  EXPECT_EQ(rec.calls[0].second, Json("un texte"));
  EXPECT_EQ(rec.calls[1].second, parse("[1,2]"));
  EXPECT_EQ(write_json(rec.calls[2].second), R"({"b":1,"a":{"y":0,"x":1}})");  // handed on unchanged
  EXPECT_TRUE(rec.calls[3].second.is_null());
  EXPECT_EQ(rec.calls[4].second, Json::object());
  EXPECT_EQ(rec.calls[4].first, "Edit");

  rec.next = ToolAnswer{"refusé par l'utilisateur", true};
  EXPECT_EQ(
      reply_text(R"({"id":9,"method":"tools/call","params":{"name":"Edit"}})", rec),
      R"({"id":9,"jsonrpc":"2.0","result":{"content":[{"text":"refusé par l'utilisateur","type":"text"}],"isError":true}})");
  // A handler that fails outright still produces a normal result with isError true, not a JSON-RPC
  // error, so the client sees the message as the tool's output.
  rec.next = std::unexpected(std::string("Le serveur MCP d'VALTRIX est arrêté."));
  EXPECT_EQ(
      reply_text(R"({"id":9,"method":"tools/call","params":{"name":"Edit"}})", rec),
      R"({"id":9,"jsonrpc":"2.0","result":{"content":[{"text":"Le serveur MCP d'VALTRIX est arrêté.","type":"text"}],"isError":true}})");
}

TEST(McpJsonRpc, HelpersOnValues) {
  // A null id and no id must stay distinct, since the first calls for a reply and the second marks
  // a notification.
  EXPECT_EQ(clone_request_id(parse(R"({"id":null})")), Json(nullptr));
  EXPECT_EQ(clone_request_id(parse(R"({"method":"x"})")), std::nullopt);
  EXPECT_EQ(clone_request_id(parse(R"([1])")), std::nullopt);
  auto c = config();
  EXPECT_TRUE(find_tool_by_name(c.tools, "Edit"));
  EXPECT_FALSE(find_tool_by_name(c.tools, "edit"));
  // List entries that are not objects, or whose name is not a string, are passed over without an
  // error.
  EXPECT_FALSE(find_tool_by_name({Json("Edit"), parse(R"({"name":["Edit"]})")}, "Edit"));
  // Keys sort by byte value: the empty key first, then "B" before "a", because capitals have lower
  // codes.
  EXPECT_EQ(write_json_sorted(parse(R"({"b":"é\n","a":[{"d":1.25,"c":-3}],"B":false,"":null})")),
            R"({"":null,"B":false,"a":[{"c":-3,"d":1.25}],"b":"é\n"})");
}

}  // namespace
}  // namespace vx::mcp
