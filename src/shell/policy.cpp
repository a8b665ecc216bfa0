/*
 * Decides what the windows may load, open and call. It builds the content security policy, turns a
 * requested help page into an asset path, and sorts links into allowed, opened outside or refused.
 * The link decisions rest on one small URL parser that normalizes scheme and host, so comparisons
 * are made on lower-case text without user info or port. Command checks look up declared policies
 * and refuse what has none.
 */
#include "shell/policy.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "shell/shell_commands.hpp"

namespace vx::shell {

namespace {

constexpr std::string_view kDirectivesBeforeScript = "default-src 'self'";
constexpr std::string_view kScriptSrc = "script-src 'self' 'wasm-unsafe-eval'";

bool is_lower_alnum_dash_slash(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '/';
}

std::string trim(std::string_view s) {
  auto is_ws = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && is_ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ws(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// Each hash is appended to script-src as it stands, so it must arrive already in the quoted form
// the policy syntax expects.
std::string content_security_policy_with(const std::vector<std::string>& script_hashes) {
  std::string script(kScriptSrc);
  for (auto& h : script_hashes) script += " " + h;
  std::string out(kDirectivesBeforeScript);
  out += "; " + script;
  out += "; style-src 'self' 'unsafe-inline'";
  out += "; img-src 'self' data: blob:";
  out += "; font-src 'self' data:";
  out += "; connect-src 'self' ipc: " + std::string(kIpcOrigin);
  out += "; object-src 'none'";
  out += "; frame-src 'none'";
  out += "; base-uri 'self'";
  out += "; form-action 'none'";
  return out;
}

std::string content_security_policy() { return content_security_policy_with({}); }

// "/guide/" becomes "aide/guide/index.html", "guide" becomes "aide/guide.html", and an empty or
// absent page gives the index.
Expected<std::string, std::string> help_page_path(std::optional<std::string> page) {
  std::string p = trim(page.value_or(""));
  std::size_t lead = 0;
  while (lead < p.size() && p[lead] == '/') ++lead;
  p.erase(0, lead);
  // Decided before the trailing slashes are removed, since they are what marks a folder; "en"
  // counts as one even without a slash.
  bool folder = p.empty() || p.back() == '/' || p == "en";
  while (!p.empty() && p.back() == '/') p.pop_back();
  if (p.empty()) return std::string("aide/index.html");
  // Dots are not in the accepted set, so ".." cannot climb out of the help folder. Upper-case
  // letters are refused too.
  if (!std::all_of(p.begin(), p.end(), is_lower_alnum_dash_slash) || p.find("//") != std::string::npos) {
    return std::unexpected("page d'aide refusée : " + p);
  }
  return folder ? "aide/" + p + "/index.html" : "aide/" + p + ".html";
}

std::optional<std::string> clean_help_anchor(std::optional<std::string> anchor) {
  if (!anchor || anchor->empty()) return std::nullopt;
  for (unsigned char c : *anchor) {
    // isalnum depends on the locale; the bound keeps the accepted letters to ASCII. One bad
    // character drops the whole anchor, and the caller sees none rather than an error.
    if (!(std::isalnum(c) && c < 0x80) && c != '-' && c != '_') return std::nullopt;
  }
  return anchor;
}

std::string_view help_window_title(std::string_view page_path) {
  return page_path.size() > 7 && page_path.starts_with("aide/en/") ? "VALTRIX — Help" : "VALTRIX — Aide";
}

// Without "//" the host stays empty and the rest is the path: "mailto:x" has path "x". Query and
// fragment are not kept.
std::optional<UrlParts> parse_url(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  UrlParts u;
  for (char c : url.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    u.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::string_view rest = url.substr(colon + 1);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    // User info ends at the last "@", so "a@b:80" yields host "b", not "a".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    if (!host.empty() && host.front() == '[') {
      // A bracketed IPv6 host contains colons itself, so it is cut after "]" and not at the last
      // colon: "[::1]:80" gives "[::1]".
      auto close = host.find(']');
      host = host.substr(0, close == std::string_view::npos ? host.size() : close + 1);
    } else if (auto pc = host.rfind(':'); pc != std::string_view::npos) {
      host = host.substr(0, pc);
    }
    for (char c : host) u.host += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  auto qf = rest.find_first_of("?#");
  u.path = std::string(rest.substr(0, qf));
  return u;
}

// The port was dropped by parse_url, so a local server matches on whichever port it runs.
bool is_help_url(const UrlParts& u) {
  bool origin_ok = false;
  if (u.scheme == kAssetScheme) {
    origin_ok = u.host == kAssetHost;
  } else if (u.scheme == "http" || u.scheme == "https") {
    origin_ok = u.host == "localhost" || u.host == "127.0.0.1";
  }
  return origin_ok && u.path.size() >= 6 && u.path.starts_with("/aide/");
}

bool is_asset_url(std::string_view url) {
  auto u = parse_url(url);
  // The parsed scheme is lower-cased; the test on the raw text also demands lower case and the
  // "//".
  return u && u->scheme == kAssetScheme && u->host == kAssetHost && url.starts_with("valtrix://");
}

// Help pages stay in the window; other https links go outside, and the rest, plain http included,
// is refused.
HelpLinkAction help_navigation_decision(std::string_view url) {
  auto u = parse_url(url);
  if (u && is_help_url(*u)) return HelpLinkAction::Allow;
  return help_new_window_decision(url);
}

// A help page is refused here even over https, as it must not open a second window.
HelpLinkAction help_new_window_decision(std::string_view url) {
  auto u = parse_url(url);
  if (u && u->scheme == "https" && !is_help_url(*u)) return HelpLinkAction::OpenExternal;
  return HelpLinkAction::Refuse;
}

bool is_granted_shell_command(std::string_view key) {
  // Built once, on the first call. The binary search needs this list in ascending order.
  static const std::vector<std::string> granted = granted_shell_commands(kMainLabel);
  return std::binary_search(granted.begin(), granted.end(), key);
}

bool shell_command_allowed(std::string_view key, std::string_view window_label, bool local_origin) {
  const CommandEntry* e = shell_command_declarations().find(key);
  // An unknown key or a declaration without a policy is refused.
  return e && e->policy && e->policy->allows(window_label, local_origin);
}

}  // namespace vx::shell
