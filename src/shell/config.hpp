#pragma once
// The application's fixed configuration: identity, the main window, the content policy and the
// update settings. Every value is a constant of the build.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/json.hpp"

namespace vx::shell {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;  // path inside the embedded assets
  int width = 0, height = 0, min_width = 0, min_height = 0;
  bool resizable = true, visible = true, focus = true, zoom_hotkeys = true;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig main_window;
  std::string csp;
  std::string dev_url;
  std::string frontend_dist;
  // {"updater": {"endpoints": [url], "pubkey": base64, "windows": {"installMode": "passive"}}}
  Json plugins;
};

// A semantic version with its pre-release identifiers; build metadata is dropped (it does not take
// part in precedence).
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
  std::string text() const;
};
// Accepts an optional leading "v" ("v1.2.3"), as release tags are often written.
Expected<Version, std::string> parse_version_text(std::string_view text);
// Semantic-version precedence: 1.0.0-alpha < 1.0.0-alpha.1 < 1.0.0-beta < 1.0.0.
std::strong_ordering compare_versions(const Version& a, const Version& b);

struct AppContext {
  AppConfig config;
  Version version;
};

// Assembles the context; runs on a thread with a large stack (see run_gui).
AppContext build_app_context();

// Update settings, chosen at build time (cmake -DVALTRIX_UPDATE_ENDPOINT=... -DVALTRIX_UPDATE_PUBKEY=...).
// Whoever signs releases builds with the base64 of their own minisign public key file; the default
// key below has no usable secret, so a default build accepts no update at all.
#ifndef VALTRIX_UPDATE_ENDPOINT
#define VALTRIX_UPDATE_ENDPOINT "https://valtrix.tech/maj/latest.json"
#endif
#ifndef VALTRIX_UPDATE_PUBKEY
#define VALTRIX_UPDATE_PUBKEY \
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQzVENTAwQ0RDNDI5MUIxNgpSV1FXR3luRXpRRFZ4ZlgvQWV3RXhueVpvZjUxK0ZZbWg3UzB2OWpoaVVvRGN5Mm9jUENxUzByaAo="
#endif
inline constexpr std::string_view kUpdateEndpoint = VALTRIX_UPDATE_ENDPOINT;
inline constexpr std::string_view kUpdatePublicKey = VALTRIX_UPDATE_PUBKEY;
static_assert(kUpdateEndpoint.starts_with("https://") && kUpdateEndpoint.ends_with("/maj/latest.json"),
              "the update endpoint is an https address ending in /maj/latest.json");
static_assert(kUpdatePublicKey.size() == 152, "the update key is the base64 of a minisign public key file");

}  // namespace vx::shell
