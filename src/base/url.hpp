#pragma once
// Absolute URLs parsed the way browsers parse them (the WHATWG URL standard), without a base URL:
// special schemes (http, https, ws, wss, ftp, file) with their default ports and host rules,
// credentials, every IPv4 number form (decimal, octal, hexadecimal, one to four parts),
// bracketed IPv6, non-ASCII host names through the UTS #46 mapping, percent-encoding of paths,
// queries and fragments, and "." / ".." path segments.
//
// The parser is strict where the standard fails and lenient where it only reports a validation
// error, exactly as the standard says.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vx {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  // The host as the standard serializes it: a domain in lower-case ASCII, a dotted IPv4 address,
  // a bracketed compressed IPv6 address, or an opaque host; none when the URL has no host.
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // none for the scheme's default port
  std::string path;                   // serialized path ("/a/b", or an opaque path)
  std::optional<std::string> query;     // without "?"; present (possibly empty) when "?" was given
  std::optional<std::string> fragment;  // without "#"

  bool special() const;
  // The full serialization (href).
  std::string href() const;
  // The ASCII serialization of the origin: "scheme://host[:port]", or "null" for an opaque one.
  std::string origin() const;
};

std::optional<Url> parse_url(std::string_view input);

// Whether the authority of `input`, as a parser that does not take "\" for "/" reads it (the
// text after the scheme and its slashes, up to the first "/", "?" or "#"), holds a backslash.
// The standard ends the authority at the backslash where such a parser (libcurl's) goes on, so
// the two would name different hosts: such an address is refused wherever it is used.
bool authority_holds_backslash(std::string_view input);

// The default port of a special scheme, or none.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// An IPv4 address in the standard's number forms ("127.1", "0x7f.0.0.1", "2130706433"); none
// for anything else.
std::optional<std::uint32_t> parse_ipv4_address(std::string_view s);
// An IPv6 address without brackets ("::1", "::ffff:10.0.0.1"); none for anything else.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6_address(std::string_view s);

}  // namespace vx
