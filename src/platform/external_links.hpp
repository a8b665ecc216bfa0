#pragma once
// Links the interface may open outside: a mail draft to the support address, or a page of the
// maker's web site. The core builds the address itself from two build settings; the interface only
// supplies the subject and body, or the page's path.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "base/codec.hpp"
#include "base/expected.hpp"

namespace vx {

struct ExternalLink {
  enum class Kind { Mail, Site };
  Kind kind = Kind::Site;
  std::string subject;  // Mail
  std::string body;     // Mail
  std::string path;     // Site
};

// {"kind":"mail","subject":...,"body":...} / {"kind":"site","path":...}, or the array form with the
// tag first and the members in that order. Other members are ignored.
template <>
struct Decoder<ExternalLink> {
  static Decoded<ExternalLink> decode(const Json& v);
};

namespace platform {

std::string_view support_address();
std::string_view site_address();

// Percent-encodes `text` (unreserved ASCII kept) and stops before the first character whose
// encoding would take the output past `limit` bytes; a character is never cut.
std::string percent_encode_capped(std::string_view text, std::size_t limit);

// The address to open; for a refused site path the error is "chemin de site refusé : " + path.
Expected<std::string, std::string> external_link_target(const ExternalLink& link);

// Builds the target and hands it to the desktop's default handler. The error is the text the
// interface receives.
Expected<void, std::string> open_external_link(const ExternalLink& link);

// Hands `address` to the default handler; the error is the system's text.
Expected<void, std::string> open_url_external(const std::string& address);

}  // namespace platform
}  // namespace vx
