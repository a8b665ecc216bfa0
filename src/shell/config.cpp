/*
 * Parses and ranks semantic versions, and assembles the application's constants into one context.
 * The parser is strict, and the comparison relies on that: it expects identifiers that are not
 * empty and numbers without leading zeros. Building the context runs the build's own version
 * through the same parser and throws when it is refused, so a returned context holds a parsed
 * version that matches its configured text.
 */
#include "shell/config.hpp"

#include <algorithm>
#include <charconv>
#include <compare>
#include <stdexcept>

#include "app/modes.hpp"
#include "shell/policy.hpp"

namespace vx::shell {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ident_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Empty pieces are kept, so "1..2" gives three pieces and an empty text gives one; the callers'
// character checks then refuse them. The pieces are views into the caller's text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    auto p = s.find(sep);
    out.push_back(s.substr(0, p));
    if (p == std::string_view::npos) break;
    s.remove_prefix(p + 1);
  }
  return out;
}

// Numeric identifiers compare by value; they may be longer than any integer type.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // With no leading zeros, the longer number is the larger: "9" is below "10" by length alone. At
  // equal length, text order is numeric order.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

}  // namespace

std::string Version::text() const {
  std::string t = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre.size(); ++i) t += (i == 0 ? "-" : ".") + pre[i];
  return t;
}

Expected<Version, std::string> parse_version_text(std::string_view text) {
  const std::string bad = "version invalide : " + std::string(text);
  std::string_view s = text;
  if (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  // Build metadata is cut off first because it may contain "-": in "1.0.0+a-b" the dash must not
  // start a pre-release.
  if (auto plus = s.find('+'); plus != std::string_view::npos) {
    for (auto id : split(s.substr(plus + 1), '.')) {
      if (!ident_chars(id)) return std::unexpected(bad);
    }
    s = s.substr(0, plus);
  }
  std::string_view pre;
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    pre = s.substr(dash + 1);
    // Refused here because an empty pre means "no pre-release" further down, and "1.0.0-" would
    // pass as a release.
    if (pre.empty()) return std::unexpected(bad);
    s = s.substr(0, dash);
  }
  auto core = split(s, '.');
  if (core.size() != 3) return std::unexpected(bad);
  Version v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto c = core[static_cast<std::size_t>(i)];
    if (!all_digits(c) || (c.size() > 1 && c.front() == '0')) return std::unexpected(bad);
    auto [p, ec] = std::from_chars(c.data(), c.data() + c.size(), *parts[i]);
    // A core number above 18446744073709551615 does not fit 64 bits and is refused, not wrapped.
    if (ec != std::errc() || p != c.data() + c.size()) return std::unexpected(bad);
  }
  if (!pre.empty()) {
    for (auto id : split(pre, '.')) {
      // The leading-zero rule covers purely numeric identifiers: "rc.01" is refused, "rc.0a" is
      // accepted.
      if (!ident_chars(id) || (all_digits(id) && id.size() > 1 && id.front() == '0')) return std::unexpected(bad);
      v.pre.emplace_back(id);
    }
  }
  return v;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its pre-releases.
  if (a.pre.empty() && b.pre.empty()) return std::strong_ordering::equal;
  if (a.pre.empty()) return std::strong_ordering::greater;
  if (b.pre.empty()) return std::strong_ordering::less;
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const auto& x = a.pre[i];
    const auto& y = b.pre[i];
    // Two numeric identifiers compare by value, so "2" is below "10", which text order would
    // reverse. A numeric one ranks below one with letters or a dash.
    const bool nx = all_digits(x), ny = all_digits(y);
    std::strong_ordering c = std::strong_ordering::equal;
    if (nx && ny) c = compare_numeric(x, y);
    else if (nx != ny) c = nx ? std::strong_ordering::less : std::strong_ordering::greater;
    else c = x.compare(y) <=> 0;
    if (c != 0) return c;
  }
  // All shared identifiers are equal here, so the longer list ranks higher.
  return a.pre.size() <=> b.pre.size();
}

AppContext build_app_context() {
  AppContext ctx;
  AppConfig& c = ctx.config;
  c.product_name = "VALTRIX";
  c.version = VALTRIX_VERSION;  // the build's version setting, the one the updater compares with
  c.identifier = std::string(app::app_identifier());  // the build setting the installed files use
  // Filled by position: 1200 by 800 at opening, 800 by 600 at least. The flags keep their
  // defaults, and reordering WindowConfig's fields would silently change these values.
  c.main_window = WindowConfig{std::string(kMainLabel), "VALTRIX", "index.html", 1200, 800, 800, 600};
  c.csp = content_security_policy();
  c.dev_url = "http://localhost:1420/";
  c.frontend_dist = "../dist";
  c.plugins = Json::object();
  c.plugins["updater"] = Json{{"endpoints", Json::array({std::string(kUpdateEndpoint)})},
                              {"pubkey", std::string(kUpdatePublicKey)},
                              {"windows", Json{{"installMode", "passive"}}}};
  auto version = parse_version_text(c.version);
  if (!version) throw std::runtime_error(version.error());
  ctx.version = std::move(*version);
  return ctx;
}

}  // namespace vx::shell
