/*
 * Turns a link request from the interface into an address and hands it to the desktop's default
 * handler. Decoding accepts an object or an array and fills only the members of the link's kind.
 * external_link_target() then builds either a mailto address with encoded, length-capped texts, or
 * the site origin followed by a checked path. open_external_link() runs that step first, so a
 * refused path never reaches the handler.
 */
#include "platform/external_links.hpp"

#include <fmt/format.h>

#include "base/try.hpp"
#include "platform/url_opener.hpp"

#ifndef VALTRIX_SUPPORT_EMAIL
#define VALTRIX_SUPPORT_EMAIL "support@valtrix.tech"
#endif
#ifndef VALTRIX_SITE_ORIGIN
#define VALTRIX_SITE_ORIGIN "https://valtrix.tech"
#endif

namespace vx {

namespace {

Decoded<std::string> string_member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::unexpected(fmt::format("missing field `{}`", key));
  return Decoder<std::string>::decode(*it);
}

// The match is exact and case-sensitive: "Mail" is an unknown variant.
Decoded<ExternalLink::Kind> tag_of(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "variant identifier"));
  const auto& s = v.get_ref<const std::string&>();
  if (s == "mail") return ExternalLink::Kind::Mail;
  if (s == "site") return ExternalLink::Kind::Site;
  return std::unexpected(fmt::format("unknown variant `{}`, expected `mail` or `site`", s));
}

}  // namespace

Decoded<ExternalLink> Decoder<ExternalLink>::decode(const Json& v) {
  ExternalLink link;
  if (v.is_object()) {
    auto tag = v.find("kind");
    if (tag == v.end()) return std::unexpected("missing field `kind`");
    VX_TRY(auto kind, tag_of(*tag));
    link.kind = kind;
    if (link.kind == ExternalLink::Kind::Mail) {
      VX_TRY(auto s, string_member(v, "subject"));
      VX_TRY(auto b, string_member(v, "body"));
      link.subject = std::move(s);
      link.body = std::move(b);
    } else {
      VX_TRY(auto p, string_member(v, "path"));
      link.path = std::move(p);
    }
    return link;
  }
  if (v.is_array()) {
    // The tag is read from v[0] next, which needs at least one element.
    if (v.empty()) return std::unexpected("invalid length 0, expected tagged enum ExternalLink");
    VX_TRY(auto kind, tag_of(v[0]));
    link.kind = kind;
    // `want` counts the tag, while the error text leaves it out: ["mail","Hi"] has size 2, below
    // 3, and reports length 1 where 2 elements were expected. Extra elements are ignored.
    std::size_t want = link.kind == ExternalLink::Kind::Mail ? 3 : 2;
    if (v.size() < want) {
      return std::unexpected(
          fmt::format("invalid length {}, expected {} elements in sequence", v.size() - 1, want - 1));
    }
    if (link.kind == ExternalLink::Kind::Mail) {
      VX_TRY(auto s, Decoder<std::string>::decode(v[1]));
      VX_TRY(auto b, Decoder<std::string>::decode(v[2]));
      link.subject = std::move(s);
      link.body = std::move(b);
    } else {
      VX_TRY(auto p, Decoder<std::string>::decode(v[1]));
      link.path = std::move(p);
    }
    return link;
  }
  return std::unexpected(invalid_type(v, "internally tagged enum ExternalLink"));
}

namespace platform {

std::string_view support_address() { return VALTRIX_SUPPORT_EMAIL; }
std::string_view site_address() { return VALTRIX_SITE_ORIGIN; }

std::string percent_encode_capped(std::string_view text, std::size_t limit) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of the UTF-8 character; a stray continuation byte (0x80 to
    // 0xBF) counts as one byte. The next line trims a sequence that the end of the text cuts
    // short.
    std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    len = std::min(len, text.size() - i);
    std::string enc;
    for (std::size_t k = 0; k < len; ++k) {
      auto b = static_cast<unsigned char>(text[i + k]);
      bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
                  b == '_' || b == '~';
      if (keep) {
        enc.push_back(static_cast<char>(b));
      } else {
        enc.push_back('%');
        enc.push_back(kHex[b >> 4]);
        enc.push_back(kHex[b & 0xF]);
      }
    }
    // The character is encoded in full before it is measured: "é" becomes %C3%A9, 6 bytes, so with
    // 5 bytes left it is dropped whole and encoding ends there.
    if (out.size() + enc.size() > limit) break;
    out += enc;
    i += len;
  }
  return out;
}

namespace {
// The path is appended directly to the origin, so it must start with "/": ".example" would
// otherwise extend the host name. The character list leaves out "?", "%", ":" and "@", among
// others.
bool site_path_allowed(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.starts_with("//")) return false;
  for (char ch : path) {
    bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '/' ||
              ch == '-' || ch == '_' || ch == '.' || ch == '#';
    if (!ok) return false;
  }
  return true;
}
}  // namespace

Expected<std::string, std::string> external_link_target(const ExternalLink& link) {
  if (link.kind == ExternalLink::Kind::Mail) {
    auto subject = percent_encode_capped(link.subject, 200);
    // Subject and body share 1761 encoded bytes: a subject of 200 leaves 1561 for the body, and an
    // unused part of the subject's allowance goes to the body. The comparison keeps the unsigned
    // subtraction from wrapping should the subject's cap be raised.
    std::size_t body_limit = subject.size() >= 1761 ? 0 : 1761 - subject.size();
    auto body = percent_encode_capped(link.body, body_limit);
    return fmt::format("mailto:{}?subject={}&body={}", support_address(), subject, body);
  }
  if (!site_path_allowed(link.path)) return std::unexpected("chemin de site refusé : " + link.path);
  return std::string(site_address()) + link.path;
}

Expected<void, std::string> open_url_external(const std::string& address) { return open_with_default_handler(address); }

Expected<void, std::string> open_external_link(const ExternalLink& link) {
  VX_TRY(auto target, external_link_target(link));
  if (auto r = open_url_external(target); !r) return std::unexpected("ouverture impossible : " + r.error());
  return {};
}

}  // namespace platform
}  // namespace vx
