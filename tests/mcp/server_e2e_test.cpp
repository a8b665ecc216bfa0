// The local MCP server through the real executable: the four commands, raw requests on a socket
// for every row of the status table, tool calls answered by the test as the interface, the
// official SDK client, and the ends of a run (stop, logout, end of input).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mindro/mindro_session.hpp"

namespace vx::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Drives the real program from two sides: commands and events through a MindroSession, HTTP bytes
// through loopback sockets. A test starts the server, takes the port and token from its status,
// and posts a request. For an interface tool it must then wait for the event with next_call() and
// answer with cmd_mcp_respond before read_reply(), which would otherwise block on an answer the
// test itself owes. McpServer shares one session between its tests; the other tests create their
// own. connect_to() returns -1 when nothing accepts, which the tests read as the server being
// gone.
int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// send() may take just part of the text, so the loop drops what was accepted and goes on.
// MSG_NOSIGNAL makes writing to a closed connection return an error; without it SIGPIPE would by
// default end the test process. False means the peer stopped taking bytes.
bool send_all(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

struct HttpReply {
  // Stays 0 when no status line arrived: the connection failed, was closed without a reply, or the
  // time ran out.
  int status = 0;
  std::string head;
  std::string body;
  std::string header(const std::string& name) const {
    auto p = head.find("\r\n" + name + ": ");
    if (p == std::string::npos) return "<none>";
    p += name.size() + 4;
    return head.substr(p, head.find("\r\n", p) - p);
  }
};

// Everything the server sends until it closes (or `limit` passes).
HttpReply read_reply(int fd, std::chrono::milliseconds limit = 30s) {
  std::string data;
  auto until = Clock::now() + limit;
  char buf[4096];
  while (Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
    // The deadline can pass between the loop test and this call. A negative timeout would make
    // poll() wait without end, hence the floor of 1 ms.
    if (::poll(&p, 1, std::max(left, 1)) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero is the server closing the connection, which is the normal end of a reply. The reader
    // does not use Content-Length, so bytes sent beyond it would show up in the body.
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  HttpReply r;
  auto end = data.find("\r\n\r\n");
  // Keeping two of the four bytes leaves the last header with its line end, which header() needs
  // to find where the value stops. Without a blank line everything received counts as head and the
  // body stays empty.
  r.head = data.substr(0, end == std::string::npos ? data.size() : end + 2);
  if (end != std::string::npos) r.body = data.substr(end + 4);
  // "HTTP/1.1 " is 9 characters, so the code occupies positions 9 to 11 and at least 12 bytes are
  // needed.
  if (data.starts_with("HTTP/1.1 ") && data.size() >= 12) r.status = std::stoi(data.substr(9, 3));
  return r;
}

HttpReply http_exchange(std::uint16_t port, const std::string& bytes, std::chrono::milliseconds limit = 30s) {
  int fd = connect_to(port);
  if (fd < 0) return {};
  // The result is ignored because the server may refuse and answer before it has taken the whole
  // request; the reply is worth reading even then.
  send_all(fd, bytes);
  return read_reply(fd, limit);
}

// Lines in `extra` need their own line ends and come after the correct Content-Length. That lets a
// caller add a second, conflicting length or a Transfer-Encoding to an otherwise valid request.
std::string post_text(std::uint16_t port, const std::string& token, const std::string& body,
                      const std::string& extra = "") {
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nAuthorization: Bearer " + token +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
         "\r\n" + body;
}

Json tool(const std::string& name) { return Json{{"name", name}, {"inputSchema", {{"type", "object"}}}}; }

Json tools_json(std::size_t n) {
  Json a = Json::array();
  for (std::size_t i = 0; i < n; ++i) a.push_back(tool("outil_" + std::to_string(i)));
  return a;
}

// The tools over the user's data that the core serves beside the interface's.
constexpr int kCoreTools = 5;

const Json kNoSession{{"kind", "PermissionDenied"}, {"message", "no active tenant context (login required)"}};

Json invalid(const std::string& m) { return Json{{"kind", "InvalidInput"}, {"message", m}}; }

// The payload of the session's next event of that name, or null.
Json next_event(MindroSession& s, std::string_view name, std::chrono::milliseconds limit = 20s) {
  auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    // Reading in slices of 100 ms lets the loop notice the deadline. Lines that are not the
    // awaited event are consumed and dropped, so events have to be awaited in the order they come:
    // one skipped here is not found by a later wait.
    auto line = s.client().read_line(100ms);
    if (!line) continue;
    auto j = parse_json(*line);
    if (j && j->is_object() && j->value("event", "") == name) return (*j)["payload"];
  }
  return nullptr;
}

// The next "mcp://call" event of the session, or null.
Json next_call(MindroSession& s, std::chrono::milliseconds limit = 20s) { return next_event(s, "mcp://call", limit); }

TEST(McpCommands, WithoutSession) {
  // The argument false leaves the session without a logged-in user. Status, start and respond then
  // all give the same error, while stop succeeds because there is nothing to stop.
  MindroSession s(false);
  EXPECT_EQ(s.err("cmd_mcp_status"), kNoSession);
  EXPECT_EQ(s.err("cmd_mcp_start", {{"tools", tools_json(1)}}), kNoSession);
  EXPECT_EQ(s.err("cmd_mcp_respond", {{"id", 1}, {"text", "t"}, {"isError", false}}), kNoSession);
  EXPECT_TRUE(s.ok("cmd_mcp_stop").is_null());
  // An object where a list is expected is refused with a plain string, not the kind and message
  // object, and this happens before the login check.
  auto bad = s.err("cmd_mcp_start", {{"tools", Json::object()}});
  ASSERT_TRUE(bad.is_string());
  EXPECT_TRUE(bad.get<std::string>().starts_with("invalid args `tools` for command `cmd_mcp_start`")) << bad;
}

// The session is created once for the suite, so the port, the token and the audit log carry over
// from one test to the next. Tests that count audit rows therefore clear the log first.
class McpServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { session_ = new MindroSession(); }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }
  // Stop also succeeds when no server is running, so a test may stop the server itself. It must
  // happen here, since a start while one is running would return the old server with its old
  // tools.
  void TearDown() override { s().ok("cmd_mcp_stop"); }
  MindroSession& s() { return *session_; }
  Json start(std::size_t n = 2) { return s().ok("cmd_mcp_start", {{"tools", tools_json(n)}}); }

 private:
  inline static MindroSession* session_ = nullptr;
};

TEST_F(McpServer, StartChecksTheToolsAndASecondStartAnswersTheRunningServer) {
  EXPECT_TRUE(s().ok("cmd_mcp_status").is_null());
  EXPECT_EQ(s().err("cmd_mcp_start", {{"tools", Json::array()}}), invalid("liste d'outils vide ou trop longue"));
  // 201 is one past the limit; start(200) at the end of this test is accepted. The core's own
  // tools don't count towards it, as the status then reports 205.
  EXPECT_EQ(s().err("cmd_mcp_start", {{"tools", tools_json(201)}}), invalid("liste d'outils vide ou trop longue"));
  // One tool is well within the count, but its "d" member alone has 512 x 1024 = 524288
  // characters, so the list is refused for its size.
  Json big = Json::array({Json{{"name", "gros"}, {"inputSchema", Json::object()}, {"d", std::string(524288, 'x')}}});
  EXPECT_EQ(s().err("cmd_mcp_start", {{"tools", big}}), invalid("liste d'outils trop volumineuse"));
  struct Bad {
    Json tool;
    std::string name;
  };
  // The rows mark out what a tool needs: a name of 1 to 64 characters, and an inputSchema that is
  // an object. A dot, a space and an accented letter are refused, while digits, "_" and "-" pass
  // in the start further down. A name that is absent or not a string is reported as empty.
  const std::vector<Bad> bad = {
      {Json("read_doc"), ""},
      {Json{{"inputSchema", Json::object()}}, ""},
      {Json{{"name", 5}, {"inputSchema", Json::object()}}, ""},
      {tool(""), ""},
      {tool(std::string(65, 'a')), std::string(65, 'a')},
      {tool("a.b"), "a.b"},
      {tool("résumé"), "résumé"},
      {tool("a b"), "a b"},
      {Json{{"name", "sans_schema"}}, "sans_schema"},
      {Json{{"name", "tableau"}, {"inputSchema", Json::array()}}, "tableau"},
  };
  for (const auto& b : bad) {
    // The bad tool stands between a valid one and a second bad one, so the message has to name the
    // first that fails, and one valid entry does not save the list.
    Json list = Json::array({tool("bon"), b.tool, Json("ensuite")});
    EXPECT_EQ(s().err("cmd_mcp_start", {{"tools", list}}), invalid("outil invalide : " + b.name)) << b.tool;
  }
  // None of the refused starts may leave a server behind.
  EXPECT_TRUE(s().ok("cmd_mcp_status").is_null());

  Json first = s().ok("cmd_mcp_start", {{"tools", Json::array({tool(std::string(64, 'z')), tool("tool_1-x")})}});
  ASSERT_TRUE(first.is_object());
  const auto port = first["port"].get<std::uint16_t>();
  // The interface's two tools, then the core's own four.
  EXPECT_EQ(first.dump(), Json({{"url", "http://127.0.0.1:" + std::to_string(port) + "/mcp"},
                                {"port", port},
                                {"token", first["token"]},
                                {"tools", 2 + kCoreTools},
                                {"token_kept", true},
                                {"token_store_error", nullptr},
                                {"moved_from_port", nullptr},
                                {"port_held_by", nullptr}})
                              .dump());
  const auto token = first["token"].get<std::string>();
  EXPECT_EQ(token.size(), 64u);
  // The token is 64 lower-case hexadecimal digits. Other tests rely on this, for instance when
  // they replace one digit to get a wrong token of the right length.
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  // While a server runs, start gives back its status and ignores the new tools. Even the empty
  // list, refused earlier, is accepted here, and the tool count stays that of the first start.
  EXPECT_EQ(s().ok("cmd_mcp_start", {{"tools", tools_json(7)}}), first);
  EXPECT_EQ(s().ok("cmd_mcp_start", {{"tools", Json::array()}}), first);
  EXPECT_EQ(s().ok("cmd_mcp_status"), first);
  EXPECT_TRUE(s().ok("cmd_mcp_stop").is_null());
  EXPECT_TRUE(s().ok("cmd_mcp_stop").is_null());
  EXPECT_TRUE(s().ok("cmd_mcp_status").is_null());
  EXPECT_EQ(connect_to(port), -1);

  // The next start keeps the address and the token.
  Json second = start(200);
  ASSERT_TRUE(second.is_object());
  EXPECT_EQ(second["tools"], 200 + kCoreTools);
  EXPECT_EQ(second["token"], first["token"]);
  EXPECT_EQ(second["port"], first["port"]);
}

TEST_F(McpServer, EveryRowOfTheStatusTable) {
  Json st = start();
  const auto port = st["port"].get<std::uint16_t>();
  const auto token = st["token"].get<std::string>();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string auth = "Authorization: Bearer " + token + "\r\n";
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  // Adds the closing blank line but no Host, token or length, so a row can leave out any of them.
  // post_text() always supplies all three.
  auto head = [&](const std::string& method, const std::string& target, const std::string& headers) {
    return method + " " + target + " HTTP/1.1\r\n" + headers + "\r\n";
  };
  auto cl = [](std::size_t n) { return "Content-Length: " + std::to_string(n) + "\r\n"; };
  struct Row {
    std::string what;
    std::string bytes;
    int status;
  };
  // Puts a different hexadecimal digit at position 10: an "a" becomes "b" and anything else
  // becomes "a", so the result differs from the token whatever its value.
  std::string one_off = token;
  one_off[10] = one_off[10] == 'a' ? 'b' : 'a';
  // The length rules come before the other checks: a POST with neither length nor token gives 411,
  // not 401, and one announcing 2,000,000 bytes with neither Host nor token gives 413, not 403.
  // The 20,000-byte head has no blank line, so the server must refuse it on size instead of
  // waiting for its end. Bytes after the announced body are ignored, which is why the row with a
  // surplus still gets 200.
  const std::vector<Row> rows = {
      {"ping", post_text(port, token, ping), 200},
      {"LOCALHOST host",
       head("POST", "/mcp", "Host: LOCALHOST:" + std::to_string(port) + "\r\n" + auth + cl(ping.size())) + ping, 200},
      {"lower-case bearer",
       head("POST", "/mcp", host + "Authorization:  bearer " + token + "  \r\n" + cl(ping.size())) + ping, 200},
      {"surplus after the body", post_text(port, token, ping) + "GARBAGE", 200},
      {"no token", head("POST", "/mcp", host + cl(ping.size())) + ping, 401},
      {"BEARER", head("POST", "/mcp", host + "Authorization: BEARER " + token + "\r\n" + cl(ping.size())) + ping, 401},
      {"one byte off", post_text(port, one_off, ping), 401},
      {"one byte longer", post_text(port, token + "0", ping), 401},
      {"foreign host",
       head("POST", "/mcp", "Host: example.org:" + std::to_string(port) + "\r\n" + auth + cl(ping.size())) + ping, 403},
      {"no host", head("POST", "/mcp", auth + cl(ping.size())) + ping, 403},
      {"localhost without port", head("POST", "/mcp", "Host: localhost\r\n" + auth + cl(ping.size())) + ping, 403},
      {"bracketed IPv6",
       head("POST", "/mcp", "Host: [::1]:" + std::to_string(port) + "\r\n" + auth + cl(ping.size())) + ping, 403},
      {"origin", post_text(port, token, ping, "Origin: http://127.0.0.1\r\n"), 403},
      {"GET", head("GET", "/mcp", host + auth), 405},
      {"/mcp/", head("POST", "/mcp/", host + auth + cl(ping.size())) + ping, 404},
      {"/mcp?x=1", head("POST", "/mcp?x=1", host + auth + cl(ping.size())) + ping, 404},
      {"transfer-encoding", post_text(port, token, ping, "Transfer-Encoding: chunked\r\n"), 411},
      {"no content-length, no token", head("POST", "/mcp", host), 411},
      {"content-length 2,000,000, no token", head("POST", "/mcp", cl(2000000)), 413},
      {"two different lengths", post_text(port, token, ping, "Content-Length: 3\r\n"), 400},
      {"length -1", head("POST", "/mcp", host + auth + "Content-Length: -1\r\n"), 400},
      {"HTTP/2.0", "POST /mcp HTTP/2.0\r\n" + host + "\r\n", 400},
      {"20,000-byte head", "POST /mcp HTTP/1.1\r\n" + host + "X-Pad: " + std::string(20000, 'p'), 413},
  };
  for (const auto& r : rows) {
    auto reply = http_exchange(port, r.bytes);
    EXPECT_EQ(reply.status, r.status) << r.what << "\n" << reply.head;
    EXPECT_EQ(reply.header("Connection"), "close") << r.what;
    EXPECT_EQ(reply.header("Cache-Control"), "no-store") << r.what;
    EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff") << r.what;
    // A refused request gets headers and nothing more; the reason is in the status alone.
    if (r.status != 200) {
      EXPECT_EQ(reply.header("Content-Length"), "0") << r.what;
      EXPECT_EQ(reply.body, "") << r.what;
    }
    if (r.status == 401) {
      EXPECT_EQ(reply.header("WWW-Authenticate"), "Bearer") << r.what;
    }
    if (r.status == 405) {
      EXPECT_EQ(reply.header("Allow"), "POST") << r.what;
    }
    if (r.status == 200) {
      EXPECT_EQ(reply.header("Content-Type"), "application/json") << r.what;
      EXPECT_EQ(reply.body, R"({"id":1,"jsonrpc":"2.0","result":{}})") << r.what;
    }
  }

  // A body that cannot be read as JSON is still a well-formed HTTP request, so the status is 200
  // and the error travels inside the reply. A repeated "id" member, an empty body and a byte that
  // is not UTF-8 count as parse errors just like broken syntax.
  const std::string parse_error = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
  for (const std::string body : {"{nope", R"({"id":1,"id":2,"method":"ping"})", "", "\xff"}) {
    auto reply = http_exchange(port, post_text(port, token, body));
    EXPECT_EQ(reply.status, 200) << body;
    EXPECT_EQ(reply.body, parse_error) << body;
  }
  // A notification has no JSON-RPC reply, so the server acknowledges it with 202 and an empty
  // body.
  auto note = http_exchange(port, post_text(port, token, R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
  EXPECT_EQ(note.status, 202);
  EXPECT_EQ(note.header("Content-Length"), "0");
  EXPECT_EQ(note.body, "");
  auto list = http_exchange(port, post_text(port, token, R"({"id":"l","method":"tools/list"})"));
  // The interface's tools as given, in their order, then the core's; members in key order.
  EXPECT_TRUE(list.body.starts_with(
      R"({"id":"l","jsonrpc":"2.0","result":{"tools":[{"inputSchema":{"type":"object"},"name":"outil_0"},)"
      R"({"inputSchema":{"type":"object"},"name":"outil_1"},{"description":)"))
      << list.body;
  auto listed = parse_json(list.body);
  ASSERT_TRUE(listed);
  std::vector<std::string> names;
  for (const auto& t : (*listed)["result"]["tools"]) names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"outil_0", "outil_1", "search_notes_documents", "read_note_document",
                                             "list_events", "list_tasks", "search_all"}));
  auto unknown =
      http_exchange(port, post_text(port, token, R"({"id":2,"method":"tools/call","params":{"name":"OUTIL_0"}})"));
  EXPECT_EQ(unknown.body, R"({"error":{"code":-32602,"message":"Unknown tool"},"id":2,"jsonrpc":"2.0"})");

  // A body that stops arriving is answered when the 15 s deadline passes, though no single read
  // waits its 10 s.
  int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  auto started = Clock::now();
  // The head announces 100 bytes but at most 10 are sent. Each space ends the current read and
  // starts a new wait, so the limit on a single read is not reached and the overall deadline has
  // to end the request.
  send_all(fd, head("POST", "/mcp", host + auth + cl(100)) + "{");
  // Nine pauses of 2 s last 18 s, so the client is still sending when 15 s have passed. The bounds
  // of 14 s and 19 s below rule out an end at the 10 s read limit.
  for (int i = 0; i < 9; ++i) {
    std::this_thread::sleep_for(2s);
    if (!send_all(fd, " ")) break;
  }
  auto late = read_reply(fd, 10s);
  EXPECT_EQ(late.status, 400);
  EXPECT_GE(Clock::now() - started, 14s);
  EXPECT_LT(Clock::now() - started, 19s);
}

TEST_F(McpServer, ToolCallsThroughTheInterfaceAndTheNinthConnection) {
  Json st = start();
  const auto port = st["port"].get<std::uint16_t>();
  const auto token = st["token"].get<std::string>();
  ASSERT_TRUE(s().ok("cmd_mindro_clear_audit_log").is_number());

  std::vector<int> waiting;
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 8; ++i) {
    int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    std::string body = R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                       R"(,"method":"tools/call","params":{"name":"outil_1","arguments":{"n":)" + std::to_string(i) +
                       "}}}";
    ASSERT_TRUE(send_all(fd, post_text(port, token, body)));
    // Waiting for the event before the next connection makes sure this call already occupies a
    // slot. The id in the event is the server's own and is what cmd_mcp_respond takes; it is
    // separate from the client's JSON-RPC id, which is i here.
    Json call = next_call(s());
    ASSERT_TRUE(call.is_object()) << "no mcp://call for call " << i;
    EXPECT_EQ(call.dump(), Json({{"id", call["id"]}, {"tool", "outil_1"}, {"arguments", {{"n", i}}}}).dump());
    waiting.push_back(fd);
    ids.push_back(call["id"].get<std::uint64_t>());
  }
  // Nothing is sent on this connection, so the 503 must come from the number of connections alone,
  // without a request being read.
  int ninth = connect_to(port);
  ASSERT_GE(ninth, 0);
  auto busy = read_reply(ninth, 5s);
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.header("Content-Length"), "0");
  // A client that sends its request at once gets the same answer.
  auto busy_too = http_exchange(port, post_text(port, token, R"({"id":1,"method":"ping"})"), 5s);
  EXPECT_EQ(busy_too.status, 503);

  for (int i = 0; i < 8; ++i) {
    // The last call is answered as an error, so that exactly one of the eight audit rows must say
    // "refused".
    bool refuse = i == 7;
    EXPECT_TRUE(
        s().ok("cmd_mcp_respond", {{"id", ids[i]}, {"text", "réponse " + std::to_string(i)}, {"isError", refuse}})
            .is_null());
    // The sockets are read in the order the answers are given, and each body must carry both its
    // own JSON-RPC id and its own text. A mix-up between waiting calls would show here.
    auto reply = read_reply(waiting[i], 10s);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"id":)" + std::to_string(i) +
                              R"(,"jsonrpc":"2.0","result":{"content":[{"text":"réponse )" + std::to_string(i) +
                              R"(","type":"text"}],"isError":)" + (refuse ? "true" : "false") + "}}");
  }
  // Answering a call twice, or one that does not exist, succeeds and changes nothing. The count of
  // 8 rows below confirms that neither left a trace in the log.
  EXPECT_TRUE(s().ok("cmd_mcp_respond", {{"id", ids[0]}, {"text", "encore"}, {"isError", false}}).is_null());
  EXPECT_TRUE(s().ok("cmd_mcp_respond", {{"id", 999999}, {"text", "inconnu"}, {"isError", false}}).is_null());

  Json rows = s().ok("cmd_mindro_list_audit_log");
  ASSERT_TRUE(rows.is_array());
  ASSERT_EQ(rows.size(), 8u);
  int refused = 0;
  for (const auto& r : rows) {
    EXPECT_EQ(r["provider"], "mcp");
    EXPECT_EQ(r["model"], "ia-externe");
    EXPECT_EQ(r["task_type"], "outil_1");
    // response_bytes measures the arguments the client sent. With a single digit for i, {"n":i} is
    // 7 bytes.
    EXPECT_EQ(r["response_bytes"], 7);  // {"n":i}
    // request_bytes measures the text given as the answer, in bytes: "réponse 0" has 9 characters
    // but 10 bytes, because "é" takes two.
    EXPECT_EQ(r["request_bytes"], std::string("réponse 0").size());
    if (r["outcome"] == "error") {
      ++refused;
      EXPECT_EQ(r["error_kind"], "refused");
    }
  }
  EXPECT_EQ(refused, 1);

  // A stop ends a waiting call at once; the port then refuses connections.
  int fd = connect_to(port);
  ASSERT_TRUE(send_all(fd, post_text(port, token, R"({"id":"w","method":"tools/call","params":{"name":"outil_0"}})")));
  ASSERT_TRUE(next_call(s()).is_object());
  auto stopped_at = Clock::now();
  EXPECT_TRUE(s().ok("cmd_mcp_stop").is_null());
  auto ended = read_reply(fd, 10s);
  // Nobody answers this call, so a prompt end can only come from the stop.
  EXPECT_LT(Clock::now() - stopped_at, 3s);
  // The client of a stopped call gets a complete reply with the text for an unanswered call,
  // flagged as a tool error, instead of a cut connection.
  EXPECT_EQ(
      ended.body,
      R"({"id":"w","jsonrpc":"2.0","result":{"content":[{"text":"Pas de réponse d'VALTRIX dans le délai imparti (document fermé, ou décision de l'utilisateur en attente).","type":"text"}],"isError":true}})");
  EXPECT_EQ(connect_to(port), -1);
  rows = s().ok("cmd_mindro_list_audit_log");
  ASSERT_EQ(rows.size(), 9u);
  // The list has the newest row first, so index 0 is the call just ended. A stop is logged as a
  // timeout, and its request_bytes is 0 because no answer was given.
  EXPECT_EQ(rows[0]["error_kind"], "timeout");
  EXPECT_EQ(rows[0]["request_bytes"], 0);
}

// Clients that post a tool call and close at once: each call is withdrawn as soon as its client
// is gone (the interface is told, the audit row says so), so the eight slots are free again for
// the next client instead of being held until the interface answers.
TEST_F(McpServer, ClientsThatHangUpWithdrawTheirCallsAndFreeTheirSlots) {
  Json st = start();
  const auto port = st["port"].get<std::uint16_t>();
  const auto token = st["token"].get<std::string>();
  ASSERT_TRUE(s().ok("cmd_mindro_clear_audit_log").is_number());
  std::set<std::uint64_t> calls;
  for (unsigned i = 0; i < 8; ++i) {
    int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(
        fd, post_text(port, token, R"({"id":1,"method":"tools/call","params":{"name":"outil_0","arguments":{}}})")));
    // The client must stay connected until its event is seen. Closing earlier could withdraw the
    // call before the interface heard of it, and its id would not be known.
    Json call = next_call(s());
    ASSERT_TRUE(call.is_object()) << "no mcp://call for client " << i;
    calls.insert(call["id"].get<std::uint64_t>());
    ::close(fd);
  }
  std::set<std::uint64_t> withdrawn;
  // Ends when as many ids as calls were seen, or when 5 s pass without an event. A set is used
  // because the withdrawals may arrive in another order than the calls.
  for (Json w; withdrawn.size() < calls.size() && (w = next_event(s(), "mcp://withdrawn", 5s)).is_object();) {
    withdrawn.insert(w["id"].get<std::uint64_t>());
  }
  EXPECT_EQ(withdrawn, calls);

  // None of the eight calls was answered, so this request is served only if hanging up freed a
  // slot; otherwise it would get 503.
  auto served = http_exchange(port, post_text(port, token, R"({"id":2,"method":"ping"})"), 5s);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, R"({"id":2,"jsonrpc":"2.0","result":{}})");
  // An answer that comes after the client left changes nothing.
  EXPECT_TRUE(s().ok("cmd_mcp_respond", {{"id", *calls.begin()}, {"text", "trop tard"}, {"isError", false}}).is_null());
  Json rows = s().ok("cmd_mindro_list_audit_log");
  // Still one row for each call: the late answer above neither added a row nor turned its
  // "cancelled" into a success.
  ASSERT_EQ(rows.size(), 8u);
  for (const auto& r : rows) {
    EXPECT_EQ(r["outcome"], "error");
    EXPECT_EQ(r["error_kind"], "cancelled");
    EXPECT_EQ(r["request_bytes"], 0);
  }
}

TEST_F(McpServer, RequestIdsComeBackAsTheyWereWritten) {
  Json st = start();
  const auto port = st["port"].get<std::uint16_t>();
  const auto token = st["token"].get<std::string>();
  struct Case {
    std::string id;    // as the client writes it
    std::string echo;  // as the reply carries it
  };
  // Number ids must come back digit for digit. The third is 2 to the power 64, one more than an
  // unsigned 64-bit integer holds, and the longer ones would lose digits as floating point.
  // "12.50" keeps its last zero and "1E5" its notation. An object used as an id is the exception
  // to plain copying: its members come back sorted.
  const std::vector<Case> cases = {
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"-99999999999999999999", "-99999999999999999999"},
      {"18446744073709551616", "18446744073709551616"},
      {"12.50", "12.50"},
      {"1E5", "1E5"},
      {"7", "7"},
      {R"("texte")", R"("texte")"},
      {R"({"b":1,"a":[2]})", R"({"a":[2],"b":1})"},
      {"null", "null"},
  };
  for (const auto& c : cases) {
    // The spaces around the id and its colon are part of the check, since they must not appear in
    // the echo. The second request puts the same id through an error reply.
    auto ping =
        http_exchange(port, post_text(port, token, R"({"jsonrpc":"2.0", "id" : )" + c.id + R"( ,"method":"ping"})"));
    EXPECT_EQ(ping.body, R"({"id":)" + c.echo + R"(,"jsonrpc":"2.0","result":{}})") << c.id;
    auto unknown = http_exchange(port, post_text(port, token, R"({"id":)" + c.id + R"(,"method":"Ping"})"));
    EXPECT_EQ(unknown.body,
              R"({"error":{"code":-32601,"message":"Method not found"},"id":)" + c.echo + R"(,"jsonrpc":"2.0"})")
        << c.id;
  }
  // A member name written with escapes is the name it reads as: "i\u0064" is the id.
  auto escaped = http_exchange(
      port, post_text(port, token, R"({"jsonrpc":"2.0","i\u0064":123456789012345678901234567890,"method":"ping"})"));
  // The raw string literal keeps the backslash, so the server receives the escape itself and has
  // to decode it before it can recognise the member.
  EXPECT_EQ(escaped.body, R"({"id":123456789012345678901234567890,"jsonrpc":"2.0","result":{}})");
}

// A client that takes a large answer a little at a time is cut off when the reply deadline passes,
// and other clients are served meanwhile.
TEST_F(McpServer, ASlowReaderIsCutOffAtTheReplyDeadline) {
  Json st = start();
  const auto port = st["port"].get<std::uint16_t>();
  const auto token = st["token"].get<std::string>();
  // The socket is made by hand instead of with connect_to() because the small receive buffer has
  // to be set before connecting. It keeps the window small, so the server cannot hand over the
  // large answer at once and has to wait for this reader.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_TRUE(send_all(fd, post_text(port, token, R"({"id":1,"method":"tools/call","params":{"name":"outil_0"}})")));
  Json call = next_call(s());
  ASSERT_TRUE(call.is_object());
  // 16 x 1048576 = 16777216 bytes. The loop takes at most 2048 bytes per pass and sleeps 1.5 s
  // each time, so 40 s give about 27 reads, some 55 KB. The answer cannot finish in that time, and
  // a closed connection must be the server's decision.
  const std::size_t answer_size = 16u << 20;
  ASSERT_TRUE(
      s().ok("cmd_mcp_respond", {{"id", call["id"]}, {"text", std::string(answer_size, 'x')}, {"isError", false}})
          .is_null());
  const auto answered = Clock::now();

  std::size_t received = 0;
  bool closed = false;
  int pings = 0;
  char buf[2048];
  while (Clock::now() - answered < 40s) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1500) > 0) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // An orderly close and a reset both count as being cut off.
      if (n <= 0) {
        closed = true;
        break;
      }
      received += static_cast<std::size_t>(n);
    }
    std::this_thread::sleep_for(1500ms);
    // Three pings on connections of their own show that the server goes on serving while one reply
    // is stuck.
    if (pings < 3) {
      auto other = http_exchange(port, post_text(port, token, R"({"id":2,"method":"ping"})"), 5s);
      EXPECT_EQ(other.body, R"({"id":2,"jsonrpc":"2.0","result":{}})") << "another client while the slow one reads";
      ++pings;
    }
  }
  const auto took = Clock::now() - answered;
  ::close(fd);
  EXPECT_TRUE(closed) << "still connected after " << received << " bytes";
  EXPECT_LT(received, answer_size);
  // Ending before 14 s would mean the reader was dropped for something other than the deadline.
  // Steady small reads must not push the end past 30 s.
  EXPECT_GE(took, 14s);
  EXPECT_LT(took, 30s);
  EXPECT_EQ(pings, 3);
}

// Runs a shell command and returns what it printed.
std::string run_command(const std::string& cmd) {
  std::string out;
  // The text goes to a shell, so callers have to quote their arguments. The exit code is not kept;
  // a failing command shows in its output, which is why callers redirect the error stream into it.
  // An empty result can also mean that the command did not start.
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST_F(McpServer, TheOfficialSdkClientListsAndCallsATool) {
  const std::string dir = VALTRIX_MCP_SDK_CLIENT_DIR;
  ASSERT_TRUE(std::filesystem::exists(dir + "/node_modules/@modelcontextprotocol/sdk/package.json"))
      << "the SDK client is not installed: run scripts/setup";
  // "title" and "description" are not required of a tool. They are here so that the client's list
  // can show that extra members are passed on.
  Json tools =
      Json::array({Json{{"name", "read_doc"},
                        {"title", "Lire"},
                        {"description", "Lit le document ouvert"},
                        {"inputSchema", {{"type", "object"}, {"properties", {{"part", {{"type", "string"}}}}}}}}});
  Json st = s().ok("cmd_mcp_start", {{"tools", tools}});
  ASSERT_TRUE(st.is_object());
  ASSERT_TRUE(s().ok("cmd_mindro_clear_audit_log").is_number());
  // The client waits for its tool call to be answered, and the answer comes from this thread, so
  // it has to run on another one. The captures by reference hold because a future from std::async
  // waits in its destructor, and `client` is destroyed before the objects it refers to.
  auto client = std::async(std::launch::async, [&] {
    return run_command("cd '" + dir + "' && node client.mjs '" + st["url"].get<std::string>() + "' '" +
                       st["token"].get<std::string>() + "' read_doc '{\"part\":\"intro\"}' 2>&1");
  });
  Json call = next_call(s(), 60s);
  // The output is fetched for the message only if the client ends within a second, since get()
  // would otherwise block on a client that is still waiting.
  ASSERT_TRUE(call.is_object()) << (client.wait_for(1s) == std::future_status::ready ? client.get() : "");
  EXPECT_EQ(call["tool"], "read_doc");
  EXPECT_EQ(call["arguments"], Json({{"part", "intro"}}));
  EXPECT_TRUE(
      s().ok("cmd_mcp_respond", {{"id", call["id"]}, {"text", "Modification refusée"}, {"isError", true}}).is_null());
  ASSERT_EQ(client.wait_for(60s), std::future_status::ready);
  std::string printed = client.get();
  // The result is on the first line. Whatever follows is kept for the failure messages.
  auto out = parse_json(printed.substr(0, printed.find('\n')));
  ASSERT_TRUE(out) << printed;
  EXPECT_FALSE(out->contains("error")) << printed;
  EXPECT_EQ((*out)["server"], Json({{"name", "valtrix-desktop"}, {"version", "1.0.2"}})) << printed;
  EXPECT_EQ((*out)["instructions"].get<std::string>().size(), 219u) << printed;
  ASSERT_EQ((*out)["tools"].size(), 1u + kCoreTools) << printed;
  EXPECT_EQ((*out)["tools"][0]["name"], "read_doc");
  EXPECT_EQ((*out)["tools"][0]["title"], "Lire");
  // A refusal reaches the client as an ordinary tool result with its text, so the SDK does not
  // raise an error and "error" is absent from the output.
  EXPECT_EQ((*out)["result"]["isError"], true) << printed;
  EXPECT_EQ((*out)["result"]["content"], Json::array({Json{{"type", "text"}, {"text", "Modification refusée"}}}))
      << printed;
  Json rows = s().ok("cmd_mindro_list_audit_log");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["error_kind"], "refused");
  EXPECT_EQ(rows[0]["task_type"], "read_doc");
}

// ---- a stable address, and the tools over the user's own data ----

// A port free at this moment, for the preferred one.
std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port was left at 0, which lets the system choose a free one; getsockname() then reads back
  // which it was. Closing the socket releases it for the server to use.
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  ::close(fd);
  if (!bound) ADD_FAILURE() << "no free port";
  return ntohs(a.sin_port);
}

// A listener holding `port` until it goes.
struct PortHolder {
  int fd = -1;
  explicit PortHolder(std::uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // As any server takes a port whose last connections are still winding down.
    int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Listening matters as much as binding: on Linux, two sockets that both set SO_REUSEADDR can
    // bind the same port as long as neither is listening.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0)
      ADD_FAILURE() << "port held";
  }
  ~PortHolder() { ::close(fd); }
};

// Gives 200 when the token is accepted, 401 when it is refused and 0 when nothing answers. The
// token is separate from the status so that an old one can be tried on the present port.
int ping_status(const Json& status, const std::string& token) {
  const auto port = status["port"].get<std::uint16_t>();
  return http_exchange(port, post_text(port, token, R"({"id":1,"method":"ping"})"), 5s).status;
}

// The address and the token stay the same from one start to the next, within a run and across two
// restarts; the preferred port first, another only while it is taken (and that one is kept); a new
// token only on request, after which the old one is refused. The token is in the keyring, never
// in a file.
TEST(McpAddress, TheAddressAndTokenStayAcrossStartsAndRestarts) {
  const std::uint16_t preferred = free_port();
  // The environment variable sets the port the server tries first. Taking a free one keeps the
  // test apart from a server that already runs on the machine.
  MindroSession s(true, {"VALTRIX_TEST_MCP_PORT=" + std::to_string(preferred)}, "adresse@example.org");
  Json first = s.ok("cmd_mcp_start", {{"tools", tools_json(1)}});
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(first["port"], preferred);
  EXPECT_EQ(first["url"], "http://127.0.0.1:" + std::to_string(preferred) + "/mcp");
  EXPECT_EQ(first["token_kept"], true);
  EXPECT_TRUE(first["token_store_error"].is_null());
  const std::string token = first["token"];
  EXPECT_EQ(ping_status(first, token), 200);
  EXPECT_TRUE(s.ok("cmd_mcp_stop").is_null());
  // The whole status is compared, so the address, the token, the tool count and the null fields
  // about a move must all be the same.
  EXPECT_EQ(s.ok("cmd_mcp_start", {{"tools", tools_json(1)}}), first) << "a second start of the same run";
  for (int restart = 1; restart <= 2; ++restart) {
    s.restart();
    Json again = s.ok("cmd_mcp_start", {{"tools", tools_json(1)}});
    EXPECT_EQ(again, first) << "after restart " << restart;
    EXPECT_EQ(ping_status(again, token), 200) << "after restart " << restart;
  }
  bool in_keyring = false;
  // The loop looks for the token's value among the entries, whatever user name they are stored
  // under.
  for (const auto& [user, secret] : keyring_entries("valtrix-mcp")) in_keyring = in_keyring || secret == token;
  EXPECT_TRUE(in_keyring);
  EXPECT_EQ(s.all_files().find(token), std::string::npos) << "the token is written in a file";

  // With a server running, the command returns the new status and the change applies at once on
  // the same port: the old token gives 401 with no restart. With the server stopped it returns
  // null, as the next test shows.
  Json renewed = s.ok("cmd_mcp_new_token");
  ASSERT_TRUE(renewed.is_object());
  EXPECT_EQ(renewed["port"], preferred);
  EXPECT_NE(renewed["token"], token);
  EXPECT_EQ(ping_status(renewed, token), 401);
  EXPECT_EQ(ping_status(renewed, renewed["token"]), 200);

  // The remembered port taken by another program: another one, kept from then on, and a new token
  // with it, for whoever listens on the old port gets what the clients send there. The status
  // says what held the port; the old token is refused on the new one.
  s.restart();
  Json moved;
  {
    // The holder exists just for this block. It listens from the test's own process, which is why
    // the status must name the number given by getpid().
    PortHolder other(preferred);
    moved = s.ok("cmd_mcp_start", {{"tools", tools_json(1)}});
    ASSERT_TRUE(moved.is_object());
    EXPECT_NE(moved["port"], preferred);
    EXPECT_NE(moved["token"], renewed["token"]);
    EXPECT_EQ(ping_status(moved, renewed["token"]), 401);
    EXPECT_EQ(ping_status(moved, moved["token"]), 200);
    EXPECT_EQ(moved["moved_from_port"], preferred);
    const std::string held_by = moved["port_held_by"];
    EXPECT_NE(held_by.find(fmt::format("(processus {})", ::getpid())), std::string::npos) << held_by;
  }
  bool kept = false;
  // The keyring must now hold the token that came with the move, or the next restart would bring
  // back one that clients of the old port may have revealed.
  for (const auto& [user, secret] : keyring_entries("valtrix-mcp"))
    kept = kept || secret == moved["token"].get<std::string>();
  EXPECT_TRUE(kept) << "the new token is the one kept";
  s.restart();
  // The first port is free again by now, yet the server stays where it moved. moved_from_port is
  // null because nothing moved during this start.
  Json settled = s.ok("cmd_mcp_start", {{"tools", tools_json(1)}});
  EXPECT_EQ(settled["port"], moved["port"]);
  EXPECT_EQ(settled["token"], moved["token"]);
  EXPECT_TRUE(settled["moved_from_port"].is_null());
}

// With no Secret Service the server still starts; its token then lasts the session (every stop
// and start of it) and the status says so; a new token on request or on another port replaces it
// for the rest of the session; the next session has another.
TEST(McpAddress, WithoutAKeyringTheTokenLastsTheRun) {
  const std::uint16_t preferred = free_port();
  // The bus address leads to a socket that does not exist, so the Secret Service cannot be reached
  // and the token has nowhere to be stored.
  MindroSession s(true,
                  {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/valtrix-test-bus",
                   "VALTRIX_TEST_MCP_PORT=" + std::to_string(preferred)},
                  "sans-trousseau@example.org");
  Json st = s.ok("cmd_mcp_start", {{"tools", tools_json(1)}});
  ASSERT_TRUE(st.is_object());
  EXPECT_EQ(st["token_kept"], false);
  EXPECT_TRUE(st["token_store_error"].is_string());
  EXPECT_EQ(ping_status(st, st["token"]), 200);
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(s.ok("cmd_mcp_stop").is_null());
    Json again = s.ok("cmd_mcp_start", {{"tools", tools_json(1)}});
    EXPECT_EQ(again["token"], st["token"]) << "stop and start " << round;
    EXPECT_EQ(again["port"], st["port"]);
    EXPECT_EQ(ping_status(again, st["token"]), 200);
  }
  EXPECT_TRUE(s.ok("cmd_mcp_stop").is_null());
  // Null because no server is running, but the token is replaced all the same, as the next start
  // shows.
  EXPECT_TRUE(s.ok("cmd_mcp_new_token").is_null());
  Json renewed = s.ok("cmd_mcp_start", {{"tools", tools_json(1)}});
  EXPECT_NE(renewed["token"], st["token"]);
  EXPECT_EQ(ping_status(renewed, st["token"]), 401);
  EXPECT_TRUE(s.ok("cmd_mcp_stop").is_null());
  Json moved;
  {
    PortHolder other(preferred);
    moved = s.ok("cmd_mcp_start", {{"tools", tools_json(1)}});
    EXPECT_NE(moved["port"], preferred);
    EXPECT_NE(moved["token"], renewed["token"]);
    EXPECT_EQ(moved["moved_from_port"], preferred);
  }
  EXPECT_TRUE(s.ok("cmd_mcp_stop").is_null());
  // The holder is gone, and still the token does not go back to an earlier one: the one made for
  // the move stays in use for the rest of the session.
  EXPECT_EQ(s.ok("cmd_mcp_start", {{"tools", tools_json(1)}})["token"], moved["token"]);
  s.restart();
  // A restarted process has no stored token to read, so it must make another.
  EXPECT_NE(s.ok("cmd_mcp_start", {{"tools", tools_json(1)}})["token"], moved["token"]);
}

// The calls of one outside client run, made on a thread while this test plays the window: it
// creates a proposed task once "accepted" and answers the call.
struct ClientRun {
  std::future<std::string> printed;
  // Call it once, because get() takes the result out of the future. It gives null when the client
  // is still running after 90 s or when its first line is not JSON. The first case is left for the
  // caller to report; the second fails the test here with the printed text.
  Json parsed() {
    if (printed.wait_for(90s) != std::future_status::ready) return nullptr;
    std::string out = printed.get();
    auto j = parse_json(out.substr(0, out.find('\n')));
    if (!j) ADD_FAILURE() << "the client printed " << out;
    return j ? *j : Json(nullptr);
  }
};

// Inside single quotes a shell treats nothing as special except the quote itself. Each quote is
// therefore written as: close, escaped quote, reopen. For example, l'un becomes 'l'\''un'.
std::string sh_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The text of a tool result, read as JSON.
Json result_json(const Json& result) {
  auto j = parse_json(result["content"][0].value("text", ""));
  return j ? *j : Json(nullptr);
}

// Each test gets a session of its own, because the tests add data and count hits. The word Zorblax
// is in one note, the document and the event; the recipe note and the first task lack it, so a
// search that returned everything would be noticed.
class McpOwnData : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<MindroSession>(true, std::vector<std::string>{}, "donnees@example.org");
    zorblax_ = s().ok("cmd_nuvra_create_note", Json{{"input",
                                                     {{"title", "Le Zorblax"},
                                                      {"content_md", "Le Zorblax niche à Kerlouan."},
                                                      {"content_text", "Le Zorblax niche à Kerlouan."}}}})["id"];
    s().ok(
        "cmd_nuvra_create_note",
        Json{{"input", {{"title", "Recette"}, {"content_md", "Le far breton."}, {"content_text", "Le far breton."}}}});
    atlas_ = s().ok("cmd_scribo_create_document",
                    Json{{"input",
                          {{"title", "Atlas"},
                           {"content_json", "{}"},
                           {"content_text", "Chapitre 4 : le Zorblax et le granite."}}}})["id"];
    // 2030-05-14 10:00 to 11:00 UTC.
    s().ok("cmd_dayra_create_event", Json{{"input",
                                           {{"title", "Comptage des Zorblax"},
                                            {"location", "Kerlouan"},
                                            {"starts_at", 1904983200000},
                                            {"ends_at", 1904986800000}}}});
    s().ok("cmd_plan_action_create_action", Json{{"input", {{"title", "Baguer les oisillons"}}}});
  }
  MindroSession& s() { return *session_; }

  // Starts `node client.mjs` with these calls (through mcp-remote when asked).
  ClientRun run_client(const Json& status, const Json& calls, bool remote) {
    // The calls travel as one JSON argument, which needs the quoting because titles and queries
    // may hold spaces or quotes. The variable put before the command makes the client go through
    // mcp-remote.
    const std::string dir = VALTRIX_MCP_SDK_CLIENT_DIR;
    std::string cmd = "cd " + sh_quote(dir) + " && " + (remote ? "VALTRIX_MCP_REMOTE=1 " : "") + "node client.mjs " +
                      sh_quote(status["url"]) + " " + sh_quote(status["token"]) + " " + sh_quote(write_json(calls)) +
                      " 2>&1";
    // The command is captured by value, since the thread goes on after this function has returned.
    return ClientRun{std::async(std::launch::async, [cmd] { return run_command(cmd); })};
  }

  // Plays the window for one proposed task: creates it and answers the call.
  Json accept_task() {
    // Calls to the core's data tools raise no event, so the first one seen here must be the
    // proposed task, though the client makes four other calls before it. Null means that no call
    // came within 60 s.
    Json call = next_call(s(), 60s);
    if (!call.is_object()) return nullptr;
    EXPECT_EQ(call["tool"], "propose_task");
    Json task = s().ok("cmd_plan_action_create_action", Json{{"input", {{"title", call["arguments"]["title"]}}}});
    // The new task's id goes into the answer, so the test can check that the client got the text
    // written for this very task.
    s().ok("cmd_mcp_respond",
           {{"id", call["id"]}, {"text", "Tâche créée : " + task["id"].get<std::string>()}, {"isError", false}});
    return task;
  }

  std::unique_ptr<MindroSession> session_;
  std::string zorblax_;
  std::string atlas_;
};

// The official SDK client, then the same calls through mcp-remote: search notes and documents,
// read one, list the events of a range and the tasks, and propose a task, which the window
// creates. The data tools are answered without the window; every call leaves an audit row.
TEST_F(McpOwnData, TheSdkClientAndMcpRemoteReadTheUsersDataAndProposeATask) {
  ASSERT_TRUE(
      std::filesystem::exists(std::string(VALTRIX_MCP_SDK_CLIENT_DIR) + "/node_modules/mcp-remote/package.json"))
      << "the MCP test clients are not installed: run scripts/setup";
  Json interface_tools = Json::array({Json{{"name", "propose_task"}, {"inputSchema", {{"type", "object"}}}}});
  Json st = s().ok("cmd_mcp_start", {{"tools", interface_tools}});
  ASSERT_TRUE(st.is_object());
  EXPECT_EQ(st["tools"], 6);
  // Results come back in this order, and the checks below use the positions: 0 is the search, 1
  // the reading, 2 the events, 3 the tasks and 4 the proposal.
  const Json calls = Json::array({
      Json{{"name", "search_notes_documents"}, {"arguments", {{"query", "Zorblax"}}}},
      Json{{"name", "read_note_document"}, {"arguments", {{"id", zorblax_}}}},
      Json{{"name", "list_events"}, {"arguments", {{"from", "2030-05-01"}, {"to", "2030-05-31"}}}},
      Json{{"name", "list_tasks"}, {"arguments", Json::object()}},
      Json{{"name", "propose_task"}, {"arguments", {{"title", "Recompter les Zorblax"}}}},
  });
  for (bool remote : {false, true}) {
    SCOPED_TRACE(remote ? "mcp-remote" : "SDK client");
    // Both clients use the same running server, so the log is emptied for each round and the five
    // kinds checked at the end belong to this round alone.
    ASSERT_TRUE(s().ok("cmd_mindro_clear_audit_log").is_number());
    // Start the client, play the window, then read the output. Calling parsed() before
    // accept_task() would wait for a client that is itself waiting for the window.
    auto run = run_client(st, calls, remote);
    Json task = accept_task();
    ASSERT_TRUE(task.is_object()) << "no proposed task reached the window";
    Json out = run.parsed();
    ASSERT_TRUE(out.is_object());
    ASSERT_FALSE(out.contains("error")) << out.dump();
    ASSERT_EQ(out["tools"].size(), 6u);
    const Json& results = out["results"];
    ASSERT_EQ(results.size(), 5u);
    for (const auto& r : results) EXPECT_EQ(r["isError"], false) << r.dump();

    Json hits = result_json(results[0])["hits"];
    // The event also holds the word but is not a note or a document, so this tool must leave it
    // out and return two hits.
    ASSERT_EQ(hits.size(), 2u) << results[0].dump();
    std::set<std::string> found;
    for (const auto& h : hits) found.insert(h["kind"].get<std::string>() + ":" + h["id"].get<std::string>());
    EXPECT_EQ(found, (std::set<std::string>{"note:" + zorblax_, "document:" + atlas_}));
    Json read = result_json(results[1]);
    EXPECT_EQ(read["title"], "Le Zorblax");
    EXPECT_EQ(read["text"], "Le Zorblax niche à Kerlouan.");
    Json events = result_json(results[2])["events"];
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["title"], "Comptage des Zorblax");
    EXPECT_EQ(events[0]["location"], "Kerlouan");
    Json tasks = result_json(results[3])["tasks"];
    // No exact count, because the task created in the first round is still there in the second.
    ASSERT_FALSE(tasks.empty());
    EXPECT_EQ(results[4]["content"][0]["text"], "Tâche créée : " + task["id"].get<std::string>());

    Json rows = s().ok("cmd_mindro_list_audit_log");
    // A multiset keeps repeats, so a call logged twice would fail the comparison, which a plain
    // set would hide.
    std::multiset<std::string> kinds;
    for (const auto& r : rows) {
      kinds.insert(r["task_type"].get<std::string>());
      EXPECT_EQ(r["provider"], "mcp");
      EXPECT_EQ(r["outcome"], "ok") << r.dump();
    }
    EXPECT_EQ(kinds, (std::multiset<std::string>{"search_notes_documents", "read_note_document", "list_events",
                                                 "list_tasks", "propose_task"}));
  }
  // The data tools went to no window: the only calls it saw were the two proposed tasks.
  int window_calls = 0;
  // Counts over both rounds: one proposal in each gives 2. A data tool that reached the window
  // would raise the number.
  for (const auto& e : s().client().events()) window_calls += e.value("event", "") == "mcp://call" ? 1 : 0;
  EXPECT_EQ(window_calls, 2);
}

// The search tool answers what the search box answers: the same kinds in the same order, the same
// hits in each, the marks of the matched words left out of the texts.
TEST_F(McpOwnData, TheSearchToolGivesTheSearchBoxsHits) {
  // The note, the document and the event hold the word already; a task, a cell and a file too.
  const std::string task =
      s().ok("cmd_plan_action_create_action", Json{{"input", {{"title", "Recompter les Zorblax"}}}})["id"];
  const std::string book = s().ok("cmd_celva_create_spreadsheet", Json{{"input", {{"name", "Relevés"}}}})["id"];
  const std::string sheet = s().ok("cmd_celva_list_sheets", Json{{"spreadsheetId", book}})[0]["id"];
  s().ok("cmd_celva_set_cell",
         Json{{"sheetId", sheet}, {"input", {{"row", 1}, {"col", 2}, {"value", "12 zorblax adultes"}}}});
  vx::test::TempDir tmp;
  const std::string folder = tmp / "releves";
  std::filesystem::create_directories(folder);
  {
    // The unnamed stream is closed at the end of the statement, so the file is complete before the
    // scan. The searched word is in its name and not in its content.
    std::ofstream(folder + "/zorblax-2030.txt") << "compte";
  }
  ASSERT_TRUE(s().ok("cmd_filra_scan_folder", Json{{"path", folder}}).is_object());

  const Json box = s().ok("cmd_search_all", Json{{"query", "ZORBLAX"}});
  ASSERT_EQ(box["groups"].size(), 7u);
  std::map<std::string, std::vector<std::string>> expected;
  // Keeps the ids of each kind in the order the box gives them. The query is in capitals and the
  // data is not, so these hits also depend on a search that ignores case.
  for (const auto& g : box["groups"]) {
    for (const auto& h : g["hits"]) expected[g["kind"]].push_back(h["id"]);
  }
  EXPECT_EQ(expected["note"], std::vector<std::string>{zorblax_});
  EXPECT_EQ(expected["document"], std::vector<std::string>{atlas_});
  EXPECT_EQ(expected["event"].size(), 1u);
  EXPECT_EQ(expected["task"], std::vector<std::string>{task});
  // A hit in a cell carries the id of its spreadsheet, not of the sheet or the cell.
  EXPECT_EQ(expected["cell"], std::vector<std::string>{book});
  ASSERT_EQ(expected["file"].size(), 1u);
  EXPECT_TRUE(expected["file"][0].ends_with("/releves/zorblax-2030.txt")) << expected["file"][0];

  Json st = s().ok("cmd_mcp_start",
                   {{"tools", Json::array({Json{{"name", "propose_task"}, {"inputSchema", {{"type", "object"}}}}})}});
  ASSERT_TRUE(st.is_object());
  auto run = run_client(st, Json::array({Json{{"name", "search_all"}, {"arguments", {{"query", "ZORBLAX"}}}}}), false);
  Json out = run.parsed();
  ASSERT_TRUE(out.is_object());
  ASSERT_FALSE(out.contains("error")) << out.dump();
  ASSERT_EQ(out["results"].size(), 1u);
  EXPECT_EQ(out["results"][0]["isError"], false);
  const Json tool = result_json(out["results"][0]);
  ASSERT_EQ(tool["groups"].size(), box["groups"].size()) << tool.dump();
  // Groups and hits are compared by position, so the same hits in another order would fail.
  for (std::size_t i = 0; i < box["groups"].size(); ++i) {
    const Json& want = box["groups"][i];
    const Json& got = tool["groups"][i];
    SCOPED_TRACE(want["kind"].get<std::string>());
    EXPECT_EQ(got["kind"], want["kind"]);
    ASSERT_EQ(got["hits"].size(), want["hits"].size());
    for (std::size_t k = 0; k < want["hits"].size(); ++k) {
      EXPECT_EQ(got["hits"][k]["id"], want["hits"][k]["id"]);
      std::string snippet = want["hits"][k]["snippet"];
      // The two marks are private-use characters that take three bytes each in UTF-8, hence the 3
      // in erase(). The search starts over after each removal until none is left.
      for (const std::string mark : {"\xEE\x80\x80", "\xEE\x80\x81"}) {
        for (auto at = snippet.find(mark); at != std::string::npos; at = snippet.find(mark)) snippet.erase(at, 3);
      }
      EXPECT_EQ(got["hits"][k]["snippet"], snippet);
    }
  }
  // Position 5 is the cell group. Its text is checked against a literal too, so the comparison
  // does not rest on the box's answer alone.
  EXPECT_EQ(tool["groups"][5]["hits"][0]["snippet"], "12 zorblax adultes");
}

TEST(McpRun, LogoutStopsTheServer) {
  MindroSession s;
  Json st = s.ok("cmd_mcp_start", {{"tools", tools_json(1)}});
  ASSERT_TRUE(st.is_object());
  const auto port = st["port"].get<std::uint16_t>();
  // Shows that the server was answering before the logout, so the refused connection afterwards is
  // due to the logout.
  ASSERT_EQ(http_exchange(port, post_text(port, st["token"].get<std::string>(), R"({"id":1,"method":"ping"})")).status,
            200);
  ASSERT_TRUE(s.ok("cmd_auth_logout").is_null());
  EXPECT_EQ(connect_to(port), -1);
  EXPECT_EQ(s.err("cmd_mcp_status"), kNoSession);
}

// A connection accepted before the run ended, whose request is read after it, with the token of
// that run: refused as unauthorised (or closed), never served.
TEST(McpRun, ARequestReadAfterTheRunEndedIsRefused) {
  struct Case {
    const char* what;
    const char* end;  // the command that ends the run
    bool head_first;  // the head sent before the end, the body after
  };
  const Case cases[] = {
      {"stop, request after", "cmd_mcp_stop", false},
      {"stop, body after", "cmd_mcp_stop", true},
      {"logout, request after", "cmd_auth_logout", false},
      {"logout, body after", "cmd_auth_logout", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new session for each row, since two of the rows log the user out.
    MindroSession s;
    Json st = s.ok("cmd_mcp_start", {{"tools", tools_json(1)}});
    ASSERT_TRUE(st.is_object());
    const auto port = st["port"].get<std::uint16_t>();
    const std::string body = R"({"id":1,"method":"ping"})";
    const std::string request = post_text(port, st["token"].get<std::string>(), body);
    // The cut falls after the blank line, so the server has a complete head with a valid token and
    // waits just for the body when the run ends.
    const std::string head = request.substr(0, request.size() - body.size());
    int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    if (c.head_first) {
      ASSERT_TRUE(send_all(fd, head));
    }
    // The connection has to be accepted before the run ends. One still waiting to be accepted
    // would go down with the listening socket, and the late reading would not be tested.
    std::this_thread::sleep_for(300ms);  // the accept thread takes the connection
    EXPECT_TRUE(s.ok(c.end).is_null());
    // The result is ignored because the server may already have closed the connection, which is
    // one of the two accepted outcomes.
    send_all(fd, c.head_first ? body : request);
    auto reply = read_reply(fd, 20s);
    // Status 0 with an empty head means closed without a reply. A 200 would mean that the token
    // had outlived its run.
    EXPECT_TRUE(reply.status == 401 || (reply.status == 0 && reply.head.empty())) << reply.head << reply.body;
    EXPECT_EQ(reply.body, "");
  }
}

TEST(McpRun, EndOfInputWithACallWaitingEndsTheProcess) {
  MindroSession s;
  Json st = s.ok("cmd_mcp_start", {{"tools", tools_json(1)}});
  ASSERT_TRUE(st.is_object());
  const auto port = st["port"].get<std::uint16_t>();
  int fd = connect_to(port);
  ASSERT_TRUE(send_all(fd, post_text(port, st["token"].get<std::string>(),
                                     R"({"id":1,"method":"tools/call","params":{"name":"outil_0"}})")));
  // The call must have reached the interface before the input ends; otherwise no call would be
  // waiting when the process has to stop.
  ASSERT_TRUE(next_call(s).is_object());
  auto started = Clock::now();
  // The process must end with code 0 although the call is unanswered. The socket stays open until
  // after the checks, so it is not the client hanging up that releases the call.
  EXPECT_EQ(s.client().finish(10s), 0);
  EXPECT_LT(Clock::now() - started, 5s);
  ::close(fd);
}

}  // namespace
}  // namespace vx::test
