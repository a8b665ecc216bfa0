#pragma once
// Files handed to the application on its command line (at start, or by a later start through the
// single-instance hand-over) wait in OpenedFiles until the interface takes them.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/states.hpp"
#include "ipc/call.hpp"

namespace vx::app {

namespace fs = std::filesystem;

// The paths among `args` (after the first `skip` ones) that name existing files: arguments that are
// empty or begin with "-" are skipped, relative ones are joined to `cwd`, folders and missing paths
// are dropped. Order is kept.
std::vector<std::string> collect_file_args(const std::vector<std::string>& args, std::size_t skip, const fs::path& cwd);

// The process's own arguments as text, the program first (invalid UTF-8 becomes U+FFFD).
std::vector<std::string> collect_args_lossy(int argc, char** argv);

// The current folder, or an empty path when it cannot be read.
fs::path current_folder();

// Appends `paths` (the queue keeps at most 20: the newest beyond that are lost), then emits
// "app://open-files" with a null payload. An empty batch does nothing.
void queue_opened_files(AppHandle* app, OpenedFiles& queue, const std::vector<std::string>& paths);

// Moves every queued path out, leaving the queue empty.
std::vector<std::string> take_opened_files(OpenedFiles& queue);

// A later start handed over its command line and working folder: bring the main window forward,
// then queue the files it named (resolved against its own working folder).
void on_second_instance(AppHandle* app, OpenedFiles& queue, const std::vector<std::string>& args,
                        const std::string& cwd);

}  // namespace vx::app
