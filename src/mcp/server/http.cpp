/*
 * Turns the bytes of one HTTP request into checked fields and builds the head of the reply,
 * without touching a socket. The connection thread calls parse_request_head on its growing buffer
 * until the head is Complete, then read_request_fields, then check_request, and reads the rest of
 * the body only once all three have passed. Nothing is remembered between calls: each parse starts
 * again at the first byte. A refusal is handed back as a bare HTTP status, which http_reply_head
 * later turns into the reply's first lines.
 */
#include "mcp/server/http.hpp"
#include "base/text.hpp"

#include <sodium.h>

#include <fmt/format.h>

namespace vx::mcp {
namespace {

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds upper case onto lower: 'G' (0x47) becomes 'g' (0x67). Bytes from 0x80
  // up stay above 'z' and are refused.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
  }
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim_space(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Refuses a character written longer than needed: C0 AF decodes to 0x2F, which fits in one
    // byte.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// The next line of `buf` from `pos`: its content without the line end, or nothing when the line
// end has not arrived yet.
std::optional<std::string_view> next_line(std::string_view buf, std::size_t& pos) {
  auto lf = buf.find('\n', pos);
  if (lf == std::string_view::npos) return std::nullopt;
  std::string_view line = buf.substr(pos, lf - pos);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Moves only past a whole line. After an incomplete one, pos still marks its start, where
  // parse_request_head begins its byte check.
  pos = lf + 1;
  return line;
}

// Wants exactly "method target version" with single spaces. A doubled first space leaves an empty
// target, and a third space ends up in the version, which then matches neither accepted form.
bool parse_request_line(std::string_view line, RequestHead& out) {
  auto sp1 = line.find(' ');
  if (sp1 == std::string_view::npos || sp1 == 0) return false;
  std::string_view method = line.substr(0, sp1);
  for (char c : method) {
    if (!is_token_char(static_cast<unsigned char>(c))) return false;
  }
  auto sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || sp2 == sp1 + 1) return false;
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  for (char c : target) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return false;
  }
  std::string_view version = line.substr(sp2 + 1);
  if (version == "HTTP/1.1") {
    out.minor_version = 1;
  } else if (version == "HTTP/1.0") {
    out.minor_version = 0;
  } else {
    return false;
  }
  out.method = method;
  out.target = target;
  return true;
}

bool parse_header_line(std::string_view line, HttpHeader& out) {
  auto colon = line.find(':');
  // The first colon splits the line, so "Host: localhost:5000" keeps its port in the value. A
  // blank before the colon is refused below, as it is no token character.
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view name = line.substr(0, colon);
  for (char c : name) {
    if (!is_token_char(static_cast<unsigned char>(c))) return false;
  }
  std::string_view value = trim_blanks(line.substr(colon + 1));
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != '\t') || u == 0x7F) return false;
  }
  out = HttpHeader{name, value};
  return true;
}

}  // namespace

HeadParse parse_request_head(std::string_view buf, RequestHead& out) {
  // The caller passes the same head again with a longer buffer, so headers counted by an earlier
  // incomplete pass must not add up.
  out.header_count = 0;
  std::size_t pos = 0;
  // A client may send empty lines before the request line.
  std::optional<std::string_view> line;
  while (true) {
    line = next_line(buf, pos);
    if (!line) {
      // An incomplete request line can already be wrong: a byte no request line holds.
      for (std::size_t i = pos; i < buf.size(); ++i) {
        auto u = static_cast<unsigned char>(buf[i]);
        // A carriage return is let through because it may be the first half of a line end still on
        // its way.
        if (u == 0 || u == 0x7F || (u < 0x20 && u != '\r')) return HeadParse::Malformed;
      }
      return HeadParse::Incomplete;
    }
    if (!line->empty()) break;
    // Bounds the leading empty lines: 32 of them ended by CR LF bring pos to 64 and pass, the 33rd
    // brings it to 66 and is refused.
    if (pos > 64) return HeadParse::Malformed;
  }
  if (!parse_request_line(*line, out)) return HeadParse::Malformed;
  while (true) {
    line = next_line(buf, pos);
    if (!line) return HeadParse::Incomplete;
    if (line->empty()) {
      // Counts the empty line too, so the body starts at exactly this offset in buf.
      out.head_length = pos;
      return HeadParse::Complete;
    }
    if (is_blank(line->front())) return HeadParse::Malformed;  // folded lines are refused
    // Tested before the slot is written, so the index stays below kMaxHeaders.
    if (out.header_count == kMaxHeaders) return HeadParse::Malformed;
    if (!parse_header_line(*line, out.headers[out.header_count])) return HeadParse::Malformed;
    ++out.header_count;
  }
}

// Text that is not UTF-8 becomes empty, not an error here; the later checks then refuse it: 403
// for a host, 401 for an authorization, 400 for a content length.
std::string header_text(std::string_view raw) {
  if (!valid_utf8(raw)) return {};
  return std::string(trim_space(raw));
}

std::optional<std::uint64_t> parse_content_length(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With v at 1844674407370955161, a next digit 5 gives
    // exactly UINT64_MAX and passes, while 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

Expected<McpHttpRequest, int> read_request_fields(const RequestHead& head) {
  McpHttpRequest req;
  req.method = std::string(head.method);
  req.path = std::string(head.target);
  std::optional<std::uint64_t> length;
  bool transfer_encoding = false;
  for (std::size_t i = 0; i < head.header_count; ++i) {
    const auto& h = head.headers[i];
    if (equal_ignoring_ascii_case(h.name, "host")) {
      req.host = header_text(h.value);
    } else if (equal_ignoring_ascii_case(h.name, "origin")) {
      req.origin_seen = true;
    } else if (equal_ignoring_ascii_case(h.name, "authorization")) {
      req.authorization = header_text(h.value);
    } else if (equal_ignoring_ascii_case(h.name, "content-length")) {
      auto v = parse_content_length(header_text(h.value));
      if (!v) return std::unexpected(400);
      // Repeated lengths must agree as numbers, so "5" and "05" pass together while "5" and "6" do
      // not.
      if (length && *length != *v) return std::unexpected(400);
      length = v;
    } else if (equal_ignoring_ascii_case(h.name, "transfer-encoding")) {
      transfer_encoding = true;
    }
  }
  // The body is read by its announced length alone, so any transfer encoding is refused, even
  // beside a valid length.
  if (transfer_encoding) return std::unexpected(411);
  if (length && *length > kMaxBody) return std::unexpected(413);
  // Other methods may omit the length and count as having no body; check_request then decides on
  // the method.
  if (!length && req.method == "POST") return std::unexpected(411);
  req.content_length = length.value_or(0);
  return req;
}

bool bearer_matches(std::string_view authorization, std::string_view token) {
  if (authorization.size() < 7) return false;
  std::string_view prefix = authorization.substr(0, 7);
  if (prefix != "Bearer " && prefix != "bearer ") return false;
  std::string_view given = trim_space(authorization.substr(7));
  // The comparison below reads token.size() bytes from both sides, so the sizes must be equal
  // first. An empty token matches nothing.
  if (given.size() != token.size() || token.empty()) return false;
  // Takes the same time wherever the first difference lies, so timing does not tell how much of a
  // token was right.
  return sodium_memcmp(given.data(), token.data(), token.size()) == 0;
}

// Returns the status to refuse with, or nothing to accept. The order matters: path and method are
// judged after the token, so a caller without it gets 401 whether or not the path exists.
std::optional<int> check_request(const McpHttpRequest& req, std::string_view token, std::uint16_t port) {
  if (!req.host) return 403;
  const std::string host = ascii_lower(*req.host);
  // The port is required: on port 5000, "LocalHost:5000" passes and "localhost" alone gets 403.
  if (host != fmt::format("127.0.0.1:{}", port) && host != fmt::format("localhost:{}", port)) return 403;
  // Browsers attach Origin to requests made by web pages across origins; its mere presence
  // refuses, whatever its value.
  if (req.origin_seen) return 403;
  if (!req.authorization || !bearer_matches(*req.authorization, token)) return 401;
  if (req.path != "/mcp") return 404;
  if (req.method != "POST") return 405;
  return std::nullopt;
}

std::string_view http_reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

// body_length must be the exact size of the body the caller sends next, since the client relies on
// it to find the end of the reply.
std::string http_reply_head(int status, std::size_t body_length) {
  std::string out = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Length: {}\r\nConnection: close\r\nCache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\n",
      status, http_reason(status), body_length);
  switch (status) {
    case 200: out += "Content-Type: application/json\r\n"; break;
    case 401: out += "WWW-Authenticate: Bearer\r\n"; break;
    case 405: out += "Allow: POST\r\n"; break;
    default: break;
  }
  out += "\r\n";
  return out;
}

}  // namespace vx::mcp
