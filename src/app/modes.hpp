#pragma once
// The three ways the executable runs, decided once at every start: portable (a folder
// "VALTRIX-donnees" beside the executable), Store build (the process has a package identity), or
// installed (neither).

#include <filesystem>
#include <optional>
#include <string>

namespace vx::app {

namespace fs = std::filesystem;

inline constexpr std::string_view kPortableFolderName = "VALTRIX-donnees";
inline constexpr std::string_view kWebviewFolderName = "webview";
inline constexpr const char* kWebviewDataVar = "WEBVIEW2_USER_DATA_FOLDER";

// The application identifier and the Store channel identifier (build settings, reverse-domain).
std::string_view app_identifier();
std::string_view store_channel_identifier();

// The portable folder beside `executable` when it names a folder (a link to a folder counts; the
// path itself is kept as it is), else none.
std::optional<fs::path> portable_dir_beside(const std::optional<fs::path>& executable);
// Same, for the running executable.
std::optional<fs::path> detect_portable_dir();

enum class RunMode { Portable, Store, Installed };

// Logs the mode line and points the web view's profile folder (kWebviewDataVar) at the portable
// folder's "webview", or, for a Store build, at the Store channel's "webview" folder in the local
// application-data folder. Only for the portable and Store modes.
void select_webview_data_folder(RunMode mode, const std::optional<fs::path>& portable_dir);

// "store", "portable" or "auto": the installation kind that the updater needs.
std::string update_mode(const std::optional<fs::path>& portable_dir);

}  // namespace vx::app
