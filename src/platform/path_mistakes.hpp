#pragma once
// The user's words for an ordinary mistake in a path they typed or chose: a file that is not
// there, a folder where a file is meant, no name at all. Such a mistake is theirs to mend, never
// the program's fault: each command answers it as its module's not-found or invalid-input kind,
// with a sentence naming the path, instead of the system's text.

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/chosen_files.hpp"

namespace vx::platform {

enum class PathUse { Read, Write };

struct PathMistake {
  bool not_found = false;  // the file (or, to write, the folder meant to hold it) does not exist
  std::string message;     // in French, naming the path
};

// The empty path.
PathMistake no_path_given();

// The mistake behind a failure to open or judge `path`, or none when the failure is not one of
// the path's own (a disk or memory fault, a full disk): the caller's own error then. `io` is the
// system's error; a path whose entry is no regular file is looked at again (by its name, for the
// message only) to tell a folder from a device or a pipe.
std::optional<PathMistake> path_mistake(std::string_view path, std::error_code io, PathUse use);
// The same from the judgement of chosen_files.hpp; its refusals of a location are not mistakes
// (each command says them in its own words) and give none.
std::optional<PathMistake> path_mistake(std::string_view path, const ChosenPathError& e, PathUse use);

}  // namespace vx::platform
