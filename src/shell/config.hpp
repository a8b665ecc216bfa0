#pragma once
// The application's fixed configuration: identity, the main window, the content policy and the
// update settings. Every value is a constant of the build.

#include <string>

#include "ipc/json.hpp"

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

struct SemVer {
  int major = 0, minor = 0, patch = 0;
};

struct AppContext {
  AppConfig config;
  SemVer version;
};

// Assembles the context; runs on a thread with a large stack (see run_gui).
AppContext build_app_context();

// Update settings.
inline constexpr std::string_view kUpdateEndpoint = "https://valtrix.tech/maj/latest.json";
// The base64 of the minisign public key file whose secret key signs our updates.
inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQzVENTAwQ0RDNDI5MUIxNgpSV1FXR3luRXpRRFZ4ZlgvQWV3RXhueVpvZjUxK0ZZbWg3UzB2OWpoaVVvRGN5Mm9jUENxUzByaAo=";

}  // namespace vx::shell
