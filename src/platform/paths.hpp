#pragma once
// Where the per-user folders of the desktop are, and where the running executable lives.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "base/expected.hpp"

namespace vx::platform {

namespace fs = std::filesystem;

// The user's home folder: $HOME when it is an absolute path, else the password database's entry.
Expected<fs::path, std::string> home_dir();

// $XDG_DATA_HOME when it is an absolute path, else the home folder joined with ".local/share".
Expected<fs::path, std::string> user_data_home();

// The absolute path of the running executable (/proc/self/exe), or none. After the file was
// replaced on disk, the path of the new file.
std::optional<fs::path> executable_path();

// The folder for this user's sockets: $XDG_RUNTIME_DIR when it is a private folder of ours, else a
// folder "valtrix-<uid>" under the temporary folder, created 0700 and checked (owner, mode, no
// link) before use.
Expected<fs::path, std::string> private_runtime_dir();

}  // namespace vx::platform
