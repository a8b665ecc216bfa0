#include "shell/policy.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace vx::shell {

namespace {

constexpr std::string_view kDirectivesBeforeScript = "default-src 'self'";
constexpr std::string_view kScriptSrc = "script-src 'self' 'wasm-unsafe-eval'";

// Shell commands the interface may call, granted to the main window only. Sorted byte-wise.
constexpr std::array<std::string_view, 129> kGrantedShellCommands = {
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|shell_version",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:dialog|message",
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:fs|exists",
    "plugin:fs|mkdir",
    "plugin:fs|open",
    "plugin:fs|read_dir",
    "plugin:fs|read_file",
    "plugin:fs|read_text_file",
    "plugin:fs|read_text_file_lines",
    "plugin:fs|read_text_file_lines_next",
    "plugin:fs|write",
    "plugin:fs|write_file",
    "plugin:fs|write_text_file",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:notification|batch",
    "plugin:notification|cancel",
    "plugin:notification|check_permissions",
    "plugin:notification|create_channel",
    "plugin:notification|delete_channel",
    "plugin:notification|get_active",
    "plugin:notification|get_pending",
    "plugin:notification|is_permission_granted",
    "plugin:notification|list_channels",
    "plugin:notification|notify",
    "plugin:notification|permission_state",
    "plugin:notification|register_action_types",
    "plugin:notification|register_listener",
    "plugin:notification|remove_active",
    "plugin:notification|request_permission",
    "plugin:notification|show",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:process|restart",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|download_and_install",
    "plugin:updater|install",
    "plugin:webview|create_webview_window",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|destroy",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|theme",
    "plugin:window|title"
};

static_assert(std::is_sorted(kGrantedShellCommands.begin(), kGrantedShellCommands.end()));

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

std::expected<std::string, std::string> help_page_path(std::optional<std::string> page) {
  std::string p = trim(page.value_or(""));
  std::size_t lead = 0;
  while (lead < p.size() && p[lead] == '/') ++lead;
  p.erase(0, lead);
  bool folder = p.empty() || p.back() == '/' || p == "en";
  while (!p.empty() && p.back() == '/') p.pop_back();
  if (p.empty()) return std::string("aide/index.html");
  if (!std::all_of(p.begin(), p.end(), is_lower_alnum_dash_slash) || p.find("//") != std::string::npos) {
    return std::unexpected("page d'aide refusée : " + p);
  }
  return folder ? "aide/" + p + "/index.html" : "aide/" + p + ".html";
}

std::optional<std::string> clean_help_anchor(std::optional<std::string> anchor) {
  if (!anchor || anchor->empty()) return std::nullopt;
  for (unsigned char c : *anchor) {
    if (!(std::isalnum(c) && c < 0x80) && c != '-' && c != '_') return std::nullopt;
  }
  return anchor;
}

std::string_view help_window_title(std::string_view page_path) {
  return page_path.size() > 7 && page_path.starts_with("aide/en/") ? "VALTRIX — Help" : "VALTRIX — Aide";
}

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
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    if (!host.empty() && host.front() == '[') {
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
  return u && u->scheme == kAssetScheme && u->host == kAssetHost && url.starts_with("valtrix://");
}

HelpLinkAction help_navigation_decision(std::string_view url) {
  auto u = parse_url(url);
  if (u && is_help_url(*u)) return HelpLinkAction::Allow;
  return help_new_window_decision(url);
}

HelpLinkAction help_new_window_decision(std::string_view url) {
  auto u = parse_url(url);
  if (u && u->scheme == "https" && !is_help_url(*u)) return HelpLinkAction::OpenExternal;
  return HelpLinkAction::Refuse;
}

bool is_granted_shell_command(std::string_view key) {
  return std::binary_search(kGrantedShellCommands.begin(), kGrantedShellCommands.end(), key);
}

bool shell_command_allowed(std::string_view key, std::string_view window_label, bool local_origin) {
  return local_origin && window_label == kMainLabel && is_granted_shell_command(key);
}

}  // namespace vx::shell
