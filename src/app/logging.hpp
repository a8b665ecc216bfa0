#pragma once
// The logging facade of the application: one level filter read from the environment, one line
// format, one writer that copies every record to the console and to the rolling log file.
//
// The console is standard output, except in headless mode where standard output carries the
// transport and records go to standard error instead.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <spdlog/logger.h>

#include "base/expected.hpp"

namespace vx::app {

namespace fs = std::filesystem;

// Targets: the module that issues a record.
inline constexpr std::string_view kTarget = "valtrix_desktop_lib";
inline constexpr std::string_view kTargetLogfile = "valtrix_desktop_lib::logfile";
inline constexpr std::string_view kTargetStorage = "valtrix_desktop_lib::storage";
inline constexpr std::string_view kTargetOpenedFiles = "valtrix_desktop_lib::opened_files";

// ---- level filter --------------------------------------------------------------------------

// The environment variable holding the filter: comma-separated directives, each "level" (every
// target) or "target=level" (that target and its sub-modules, "a::b" under "a"). Levels: trace,
// debug, info, warn, error, off, in any letter case.
inline constexpr const char* kLogFilterVar = "SPDLOG_LEVEL";

class LogFilter {
 public:
  // "info" for every target.
  static LogFilter default_filter();
  // The filter of a variable's value: absent (null), not UTF-8, or with any invalid directive gives
  // the default filter as a whole; the empty text gives a filter that lets nothing through.
  static LogFilter from_env_value(const char* value);
  // nullopt when any directive is invalid.
  static std::optional<LogFilter> parse(std::string_view text);

  // The least severe level that passes for `target`; spdlog's "off" when nothing does.
  spdlog::level::level_enum level_for(std::string_view target) const;
  bool enabled(std::string_view target, spdlog::level::level_enum level) const;

 private:
  struct Directive {
    std::string target;  // empty: every target
    spdlog::level::level_enum level;
  };
  std::vector<Directive> directives_;
};

// ---- record format -------------------------------------------------------------------------

// One record as a line: "2024-05-01T10:00:00.123456Z  INFO valtrix_desktop_lib: message\n".
std::string format_record(std::chrono::system_clock::time_point when, spdlog::level::level_enum level,
                          std::string_view target, std::string_view message);

// ---- rolling log file ----------------------------------------------------------------------

inline constexpr std::uint64_t kLogFileLimit = 2'097'152;  // 2 MiB
inline constexpr std::string_view kLogFolderName = "journaux";
inline constexpr std::string_view kLogFileName = "valtrix.log";
inline constexpr std::string_view kOlderLogFileName = "valtrix.1.log";

// One log file: "valtrix.log" in a folder, moved to "valtrix.1.log" when the next record would take
// it past the limit. The writer keeps its own byte count; it never asks the file system while
// running. Holds at most one open file; its lock serialises writers so records never interleave.
class LogFileSlot {
 public:
  LogFileSlot() = default;
  ~LogFileSlot();
  LogFileSlot(const LogFileSlot&) = delete;
  LogFileSlot& operator=(const LogFileSlot&) = delete;

  // Creates the folder (0700), moves a current file of the limit or more aside, opens the current
  // file for appending (0600) and installs it, replacing any file held before.
  Expected<fs::path, std::error_code> open(const fs::path& folder);
  // Appends one record, rotating first when it would not fit. Never fails: a failed reopen after a
  // rotation turns file logging off for the rest of the run.
  void write(std::string_view record);
  bool is_open() const;
  std::uint64_t bytes_written() const;
  void close();

 private:
  mutable std::mutex mu_;
  int fd_ = -1;
  fs::path path_;
  std::uint64_t bytes_ = 0;
};

// The process's log file.
LogFileSlot& process_log_file();
Expected<fs::path, std::error_code> open_log_file(const fs::path& folder);

// The writer behind every record: console copy first (under its own lock), then the log file.
// An empty record does nothing.
void write_log_record(std::string_view record);

// ---- the facade ----------------------------------------------------------------------------

// Installs the pipeline as spdlog's default logger (target "valtrix_desktop_lib"), with the filter
// from kLogFilterVar and `console_fd` as the console. Called once, first thing at start-up.
void install_logging(int console_fd);
// Same, with a given filter (tests).
void install_logging(int console_fd, LogFilter filter);

// The logger of `target`, sharing the pipeline.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

}  // namespace vx::app
