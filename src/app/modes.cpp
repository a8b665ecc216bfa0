/*
 * Works out how the program was started, from a folder beside the executable or a package
 * identity, and points the web view's profile variable to match. The choice is passed on through
 * the process environment, so it must be made before the web view reads the variable and before
 * other threads use the environment.
 */
#include "app/modes.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>

#include "app/logging.hpp"
#include "platform/fs_util.hpp"
#include "platform/package_identity.hpp"
#include "platform/paths.hpp"

#ifndef VALTRIX_APP_ID
#define VALTRIX_APP_ID "tech.valtrix.desktop"
#endif
#ifndef VALTRIX_STORE_CHANNEL_ID
#define VALTRIX_STORE_CHANNEL_ID "tech.valtrix.store"
#endif

namespace vx::app {

std::string_view app_identifier() { return VALTRIX_APP_ID; }
std::string_view store_channel_identifier() { return VALTRIX_STORE_CHANNEL_ID; }

std::optional<fs::path> portable_dir_beside(const std::optional<fs::path>& executable) {
  if (!executable) return std::nullopt;
  auto parent = executable->parent_path();
  // A bare name such as "app" has no parent; going on would look for the folder in the working
  // folder instead.
  if (parent.empty()) return std::nullopt;
  auto dir = parent / kPortableFolderName;
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return dir;
}

std::optional<fs::path> detect_portable_dir() { return portable_dir_beside(platform::executable_path()); }

namespace {
void set_webview_folder(const fs::path& dir) {
  (void)platform::create_private_dirs(dir);  // a failure is ignored: the variable is set all the same
  // The 1 overwrites a value inherited from the parent process.
  if (::setenv(kWebviewDataVar, dir.c_str(), 1) != 0) {
    throw std::runtime_error("impossible de définir WEBVIEW2_USER_DATA_FOLDER");
  }
}
}  // namespace

void select_webview_data_folder(RunMode mode, const std::optional<fs::path>& portable_dir) {
  auto log = logger(kTarget);
  // Portable mode without a folder matches neither branch and, like Installed, leaves the variable
  // alone.
  if (mode == RunMode::Portable && portable_dir) {
    log->info("mode portable : données dans {}", platform::path_text(*portable_dir));
    set_webview_folder(*portable_dir / kWebviewFolderName);
    return;
  }
  if (mode == RunMode::Store) {
    log->info("version Microsoft Store");
    // The local application-data folder of this desktop; without one nothing is chosen.
    auto local = platform::user_data_home();
    if (!local) return;
    set_webview_folder(*local / store_channel_identifier() / kWebviewFolderName);
  }
}

std::string update_mode(const std::optional<fs::path>& portable_dir) {
  // Tested first, so a packaged process reports "store" even when a portable folder exists.
  if (platform::app_user_model_id()) return "store";
  if (portable_dir) return "portable";
  return "auto";
}

}  // namespace vx::app
