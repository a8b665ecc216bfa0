// The request head parser, the length rules, the request checks and the reply heads, on bytes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/server/http.hpp"

namespace vx::mcp {
namespace {

// Feeds hand-written bytes to the head parser, the field reader, the request check and the reply
// head writer, with no socket involved. Text goes through parse_request_head() into a RequestHead,
// and fields() passes that on to read_request_fields(), which gives either a request or an HTTP
// status. The checks start from requests built by hand, so they don't depend on the parser. Many
// table rows break two rules at once, and the status they expect shows which rule is applied
// first. A row spoils the 64-letter token by one letter, one character more or one fewer.
const std::string kToken(64, 'c');
// The accepted Host values in ChecksInTheirOrder spell this number out, so changing it here means
// changing those rows too.
constexpr std::uint16_t kPort = 40123;

HeadParse parse(const std::string& text, RequestHead& head) { return parse_request_head(text, head); }

TEST(McpHttpHead, CompleteIncompleteAndMalformed) {
  RequestHead head;
  std::string ok = "POST /mcp?x=1 HTTP/1.1\r\nHost: 127.0.0.1:1\r\nX-Empty:\r\n\r\n{\"a\":1}";
  ASSERT_EQ(parse(ok, head), HeadParse::Complete);
  EXPECT_EQ(head.method, "POST");
  EXPECT_EQ(head.target, "/mcp?x=1");
  EXPECT_EQ(head.header_count, 2u);
  EXPECT_EQ(head.headers[1].value, "");
  // head_length counts the blank line as well, so cutting there leaves exactly the seven bytes of
  // the body.
  EXPECT_EQ(ok.substr(head.head_length), "{\"a\":1}");
  EXPECT_EQ(parse("GET / HTTP/1.0\n\n", head), HeadParse::Complete);  // bare line feeds
  EXPECT_EQ(head.minor_version, 0);

  // Each prefix can still grow into a valid head, so the parser has to ask for more bytes instead
  // of refusing. The last one stops between the two bytes of the final line end.
  for (const char* partial : {"", "PO", "POST /mcp HTTP/1.1\r\n", "POST /mcp HTTP/1.1\r\nHost: a\r\n",
                              "POST /mcp HTTP/1.1\r\nHost: a\r\n\r"}) {
    EXPECT_EQ(parse(partial, head), HeadParse::Incomplete) << partial;
  }
  // No further bytes could repair these. The last text has no line end at all, so its control byte
  // must be refused before a full line has arrived, while "PO" above is a possible method and has
  // to wait.
  for (const char* bad : {"POST /mcp HTTP/2.0\r\n\r\n", "POST /mcp HTTP/1.2\r\n\r\n", "POST  /mcp HTTP/1.1\r\n\r\n",
                          "POST /mcp\r\n\r\n", "PO(ST /mcp HTTP/1.1\r\n\r\n", "POST /mcp HTTP/1.1\r\nNo colon\r\n\r\n",
                          "POST /mcp HTTP/1.1\r\nA: b\r\n folded\r\n\r\n", "POST /mcp HTTP/1.1\r\nBad Name: x\r\n\r\n",
                          "POST /mcp HTTP/1.1\r\n: x\r\n\r\n", "\x01GARBAGE"}) {
    EXPECT_EQ(parse(bad, head), HeadParse::Malformed) << bad;
  }
  std::string many = "POST /mcp HTTP/1.1\r\n";
  // X-0 to X-47 make 48 headers, the most a head may hold. X-48 is the 49th and turns the same
  // head from Complete into Malformed.
  for (int i = 0; i < 48; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
  EXPECT_EQ(parse(many + "\r\n", head), HeadParse::Complete);
  EXPECT_EQ(head.header_count, 48u);
  EXPECT_EQ(parse(many + "X-48: v\r\n\r\n", head), HeadParse::Malformed);
}

// Each line in `headers` must bring its own line end, because only the closing blank line is added
// here. A head that does not parse fails the test at this point, so an error in the result comes
// from the field rules and is the HTTP status to send.
std::expected<McpHttpRequest, int> fields(const std::string& headers, const std::string& method = "POST") {
  std::string text = method + " /mcp HTTP/1.1\r\n" + headers + "\r\n";
  RequestHead head;
  EXPECT_EQ(parse_request_head(text, head), HeadParse::Complete) << headers;
  // The views point into `text`: the fields are copies, read before it goes.
  return read_request_fields(head);
}

TEST(McpHttpHead, LengthRulesInTheirOrder) {
  struct Case {
    std::string headers;
    std::string method;
    int status;  // 0: accepted
    std::uint64_t length;
  };
  // The last row fixes the order: chunked with a valid length gives 411, but chunked with the
  // length "x" gives 400, so the length is judged before Transfer-Encoding. The limit is 1048576
  // bytes (1024 x 1024) inclusive. Twenty nines exceed 64 bits and count as a bad number (400),
  // not as too large (413). With no length at all, POST is refused and GET is taken as having an
  // empty body.
  const std::vector<Case> cases = {
      {"Content-Length: 12\r\n", "POST", 0, 12},
      {"content-length: +12\r\n", "POST", 0, 12},
      {"Content-Length: 5\r\nContent-Length: 5\r\n", "POST", 0, 5},
      {"Content-Length: 5\r\nContent-Length: 6\r\n", "POST", 400, 0},
      {"Content-Length: -1\r\n", "POST", 400, 0},
      {"Content-Length: \r\n", "POST", 400, 0},
      {"Content-Length: ++1\r\n", "POST", 400, 0},
      {"Content-Length: 1 2\r\n", "POST", 400, 0},
      {"Content-Length: 99999999999999999999\r\n", "POST", 400, 0},
      {"Content-Length: 1048576\r\n", "POST", 0, 1048576},
      {"Content-Length: 1048577\r\n", "POST", 413, 0},
      {"Content-Length: 2000000\r\n", "POST", 413, 0},
      {"Transfer-Encoding: chunked\r\nContent-Length: 3\r\n", "POST", 411, 0},
      {"Transfer-Encoding: identity\r\n", "GET", 411, 0},
      {"", "POST", 411, 0},
      {"", "GET", 0, 0},
      {"Transfer-Encoding: chunked\r\nContent-Length: x\r\n", "POST", 400, 0},
  };
  for (const auto& c : cases) {
    auto r = fields(c.headers, c.method);
    if (c.status == 0) {
      ASSERT_TRUE(r) << c.headers << " gave " << r.error();
      EXPECT_EQ(r->content_length, c.length) << c.headers;
    } else {
      ASSERT_FALSE(r) << c.headers;
      EXPECT_EQ(r.error(), c.status) << c.headers;
    }
  }
  // When a header is repeated the last value wins, whatever the case of its name, and spaces and
  // tabs around it are dropped. The undecodable byte in X-Bin does not spoil the request, while
  // header_text() gives an empty string for bytes that are not UTF-8.
  auto r = fields(
      "Host: a\r\nHOST:  127.0.0.1:9 \r\nOrigin: x\r\nAuthorization: one\r\nauthorization:\tBearer t\t\r\n"
      "X-Bin: \xff\r\nContent-Length: 0\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->host, "127.0.0.1:9");
  EXPECT_EQ(r->authorization, "Bearer t");
  EXPECT_TRUE(r->origin_seen);
  EXPECT_EQ(header_text("\xff\xfe"), "");
  EXPECT_EQ(header_text("  é  "), "é");
}

// The defaults pass the path, method and Origin checks, so a row states just what it changes. A
// nullopt host or authorization stands for a header that was not sent.
McpHttpRequest request(std::optional<std::string> host, std::optional<std::string> auth, std::string path = "/mcp",
                       std::string method = "POST", bool origin = false) {
  McpHttpRequest r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.host = std::move(host);
  r.authorization = std::move(auth);
  r.origin_seen = origin;
  return r;
}

TEST(McpHttpHead, ChecksInTheirOrder) {
  const std::string good_host = "127.0.0.1:40123";
  const std::string bearer = "Bearer " + kToken;
  std::string one_off = kToken;
  // The length stays 64 and the first 40 letters still match, so the comparison has to reach the
  // 41st to refuse it.
  one_off[40] = 'd';
  struct Case {
    McpHttpRequest req;
    std::optional<int> status;
  };
  // The order is Host and Origin (403), token (401), path (404), method (405). For example,
  // "/nope" with GET gives 401 without a token and 404 with one. The scheme is accepted as
  // "Bearer" or "bearer" but not "BEARER", and the path is compared exactly, query string
  // included. A nullopt status means the request passes.
  const std::vector<Case> cases = {
      {request(good_host, bearer), std::nullopt},
      {request("LOCALHOST:40123", "bearer " + kToken), std::nullopt},
      {request("localhost:40123", "Bearer   " + kToken + " "), std::nullopt},
      {request(std::nullopt, bearer), 403},
      {request("localhost", bearer), 403},
      {request("127.0.0.1:40124", bearer), 403},
      {request("[::1]:40123", bearer), 403},
      {request("127.0.0.1:40123.", bearer), 403},
      {request(good_host, bearer, "/mcp", "POST", true), 403},
      {request(good_host, std::nullopt, "/nope", "GET", true), 403},  // Origin before the token
      {request(good_host, std::nullopt), 401},
      {request(good_host, "BEARER " + kToken), 401},
      {request(good_host, "Bearer"), 401},
      {request(good_host, "Basic " + kToken), 401},
      {request(good_host, "Bearer " + one_off), 401},
      {request(good_host, "Bearer " + kToken + "c"), 401},
      {request(good_host, "Bearer " + kToken.substr(1)), 401},
      {request(good_host, "Bearer  "), 401},
      {request(good_host, std::nullopt, "/nope"), 401},  // the token before the path
      {request(good_host, bearer, "/mcp/"), 404},
      {request(good_host, bearer, "/mcp?x=1"), 404},
      {request(good_host, bearer, "/MCP"), 404},
      {request(good_host, bearer, "/nope", "GET"), 404},  // the path before the method
      {request(good_host, bearer, "/mcp", "GET"), 405},
      {request(good_host, bearer, "/mcp", "post"), 405},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_request(c.req, kToken, kPort), c.status)
        << c.req.method << " " << c.req.path << " host=" << c.req.host.value_or("-")
        << " auth=" << c.req.authorization.value_or("-");
  }
}

TEST(McpHttpHead, ReplyHeads) {
  // Comparing the whole text pins the order of the headers too. The reply with a body names its
  // content type; the empty 202 does not.
  EXPECT_EQ(http_reply_head(200, 12),
            "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: close\r\nCache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\nContent-Type: application/json\r\n\r\n");
  EXPECT_EQ(http_reply_head(202, 0),
            "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nConnection: close\r\nCache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\n\r\n");
  // The searched text includes the blank line, so the extra header must be the last one of the
  // head.
  EXPECT_NE(http_reply_head(401, 0).find("\r\nWWW-Authenticate: Bearer\r\n\r\n"), std::string::npos);
  EXPECT_NE(http_reply_head(405, 0).find("\r\nAllow: POST\r\n\r\n"), std::string::npos);
  for (int s : {400, 403, 404, 411, 413, 503}) {
    auto h = http_reply_head(s, 0);
    EXPECT_TRUE(h.starts_with("HTTP/1.1 " + std::to_string(s) + " " + std::string(http_reason(s)) + "\r\n")) << h;
    // Ending on "nosniff" shows that these statuses add no header of their own, unlike 401 and
    // 405.
    EXPECT_TRUE(h.ends_with("nosniff\r\n\r\n")) << h;
  }
  EXPECT_EQ(http_reason(413), "Payload Too Large");
  EXPECT_EQ(http_reason(411), "Length Required");
}

}  // namespace
}  // namespace vx::mcp
