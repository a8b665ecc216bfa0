#pragma once
// The process-wide fatal-failure hook: a failure that would end the process (an exception nobody
// caught, std::terminate) is written to the log first, then the hook installed before runs (by
// default the runtime's report on standard error, then abort).
//
// Failures inside command tasks and blocking steps never get here: the command layer catches them,
// logs them through vx::log_panic and answers the command with its join error.

#include <source_location>
#include <string_view>

namespace vx::app {

// Installs the hook once, keeping the handler in place to call after logging.
void install_panic_hook();

// Logs "plantage : panicked at FILE:LINE:COL" followed, when `message` is not empty, by ":", a line
// feed and the message, as one error record of target "valtrix_desktop_lib::logfile". Does nothing
// when the filter silences error records.
void log_fatal_failure(std::string_view message, const std::source_location& where = std::source_location::current());

// The description used by the hook (exposed for tests).
std::string fatal_failure_description(std::string_view message, const std::source_location& where);

}  // namespace vx::app
