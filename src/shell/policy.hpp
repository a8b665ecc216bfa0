#pragma once
// The interface's content policy, the help window's rules and the shell-command grants.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace vx::shell {

inline constexpr std::string_view kAssetScheme = "valtrix";
inline constexpr std::string_view kAssetHost = "localhost";
inline constexpr std::string_view kAssetOrigin = "valtrix://localhost";
// The origin named for the IPC channel in connect-src. Our calls travel over the web view's script
// message channel, which needs no network origin; the name stays reserved for it.
inline constexpr std::string_view kIpcOrigin = "valtrix://ipc.localhost";
inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kHelpLabel = "aide";

// The ten directives, joined by "; ".
std::string content_security_policy();
// The policy with `script_hashes` appended to script-src.
std::string content_security_policy_with(const std::vector<std::string>& script_hashes);

// Help window.
Expected<std::string, std::string> help_page_path(std::optional<std::string> page);
std::optional<std::string> clean_help_anchor(std::optional<std::string> anchor);
std::string_view help_window_title(std::string_view page_path);

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string path;
};
std::optional<UrlParts> parse_url(std::string_view url);
bool is_help_url(const UrlParts& u);
// True when the URL is one of our embedded pages (asset scheme, host "localhost").
bool is_asset_url(std::string_view url);

enum class HelpLinkAction { Allow, OpenExternal, Refuse };
// Navigation inside the help window.
HelpLinkAction help_navigation_decision(std::string_view url);
// Requests for a new window from the help window: never allowed.
HelpLinkAction help_new_window_decision(std::string_view url);

// Shell commands ("plugin:group|command"), granted as their entries in shell_commands.hpp say.
bool is_granted_shell_command(std::string_view key);
// The whole decision: granted to the main window only, and only from our own pages.
bool shell_command_allowed(std::string_view key, std::string_view window_label, bool local_origin);

}  // namespace vx::shell
