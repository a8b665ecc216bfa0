#pragma once
// The setup step: run once when the shell exists, before any command. It settles the
// application-data folder, opens the log file, settles the default and current data folders (with
// the Store take-over and the reset switch), registers the managed states in their fixed order,
// starts the background services, and queues the files named on the command line.

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "ipc/call.hpp"
#include "ipc/states.hpp"

namespace vx::app {

namespace fs = std::filesystem;

inline constexpr const char* kResetSwitchVar = "VALTRIX_RESET_DB";
inline constexpr std::string_view kQuickCaptureAccelerator = "CommandOrControl+Alt+Space";

struct SetupInput {
  StateMap* states = nullptr;
  std::shared_ptr<AppHandle> app;
  std::optional<fs::path> portable_dir;
  std::vector<std::string> args;  // the process's arguments, the program first
  fs::path cwd;                   // the working folder (empty when it cannot be read)
};

// The application-data folder: the portable folder, else the user's data folder joined with the
// application identifier.
Expected<fs::path, std::string> resolve_app_data_dir(const std::optional<fs::path>& portable_dir);

// Deletes the database (with its "-wal" and "-shm" when the database exists) and the "auth" folder
// of `data_dir` when VALTRIX_RESET_DB is exactly "1".
Expected<void, std::string> apply_reset_switch(const fs::path& data_dir, const char* switch_value);

// Success, or the text that ends start-up.
Expected<void, std::string> setup_app(const SetupInput& in);

// The managed states the setup step registered into (null before it ran). For the shell's own use
// where a routine needs a state its command does not take as a parameter.
StateMap* registered_states();

}  // namespace vx::app
