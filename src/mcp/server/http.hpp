#pragma once
// The HTTP side of the local MCP endpoint, as pure functions over bytes: the request-head parser,
// the reading of the few headers the endpoint looks at, the request checks in their order, and the
// reply texts. The socket code (endpoint.cpp) only moves bytes between these and the connection.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace vx::mcp {

inline constexpr std::size_t kMaxHeaders = 48;
inline constexpr std::size_t kHeadReadSize = 2048;      // one read of the head
inline constexpr std::size_t kMaxHeadBuffered = 16383;  // more than this still incomplete: 413
inline constexpr std::size_t kBodyReadSize = 4096;
inline constexpr std::uint64_t kMaxBody = 1048576;

struct HttpHeader {
  std::string_view name;
  std::string_view value;  // raw bytes between the colon and the line end, surrounding blanks removed
};

// One complete request head; every view points into the parsed buffer.
struct RequestHead {
  std::string_view method;
  std::string_view target;
  int minor_version = 1;  // HTTP/1.0 or HTTP/1.1
  std::array<HttpHeader, kMaxHeaders> headers{};
  std::size_t header_count = 0;
  std::size_t head_length = 0;  // bytes up to and including the empty line
};

enum class HeadParse { Complete, Incomplete, Malformed };

// Parses `buf` as an HTTP/1.x request head. Lines end with CRLF or a bare LF. Malformed: a bad
// request line or header line, folded header lines, more than 48 headers, a version other than
// 1.0 and 1.1. A fault in a line already complete is reported even when the head is not.
HeadParse parse_request_head(std::string_view buf, RequestHead& out);

// The request fields the endpoint works with.
struct McpHttpRequest {
  std::string method;
  std::string path;
  std::optional<std::string> host;           // the last Host header
  std::optional<std::string> authorization;  // the last Authorization header
  bool origin_seen = false;
  std::uint64_t content_length = 0;  // 0 without a Content-Length header
  std::string body;
};

// Header values are read as UTF-8 (a value that is not counts as empty) and trimmed.
std::string header_text(std::string_view raw);

// Scans the headers of a complete head and applies the length rules, in this order: a bad or
// conflicting Content-Length is 400, any Transfer-Encoding 411, a Content-Length above 1,048,576
// 413, a POST without Content-Length 411. The failure is the status to answer.
Expected<McpHttpRequest, int> read_request_fields(const RequestHead& head);

// An unsigned decimal with at most one leading "+"; nothing else, no overflow.
std::optional<std::uint64_t> parse_content_length(std::string_view text);

// "Bearer " or "bearer " followed by the token (blanks around it trimmed); the comparison of
// equal-length values takes the same time wherever they differ.
bool bearer_matches(std::string_view authorization, std::string_view token);

// The checks made once the head is read, in order: Host present and exactly the loopback address
// or localhost with this port (letter case ignored), no Origin, the bearer token, the path "/mcp",
// the method POST. The status to answer, or nothing when the request may be served.
std::optional<int> check_request(const McpHttpRequest& req, std::string_view token, std::uint16_t port);

// The reply head: status line, Content-Length, Connection: close, Cache-Control: no-store,
// X-Content-Type-Options: nosniff, the status's one extra header if any, then the empty line.
std::string http_reply_head(int status, std::size_t body_length);
std::string_view http_reason(int status);

}  // namespace vx::mcp
