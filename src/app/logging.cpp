/*
 * Turns log calls into single text lines and sends each line to a console descriptor and then to a
 * size-limited file. A logger gets its level from the filter when it is made, so spdlog drops
 * lower records before they reach RecordSink; the sink formats the others and hands them to
 * write_log_record. One mutex guards the filter and the table of loggers, while the console and
 * the file have a lock each. Records issued before the log file is open reach the console alone.
 */
#include "app/logging.hpp"
#include "base/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <map>

#include <fmt/format.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include "platform/fs_util.hpp"

namespace vx::app {

// ---- level filter --------------------------------------------------------------------------

namespace {

// Lossy conversion replaces malformed sequences, so text that comes back unchanged was valid.
bool valid_utf8(std::string_view s) { return platform::lossy_utf8(s) == s; }

// Case is folded first, so "WARN" passes, but other spellings such as "warning" give nullopt, and
// parse then rejects the entire filter.
std::optional<spdlog::level::level_enum> level_named(std::string_view s) {
  const std::string l = ascii_lower(s);
  if (l == "trace") return spdlog::level::trace;
  if (l == "debug") return spdlog::level::debug;
  if (l == "info") return spdlog::level::info;
  if (l == "warn") return spdlog::level::warn;
  if (l == "error") return spdlog::level::err;
  if (l == "off") return spdlog::level::off;
  return std::nullopt;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':';
    if (!ok) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Compares by whole module names: "a" matches "a" and "a::b", but not "ab" or "a:b". The size test
// comes first, which also keeps the later substr in range.
bool target_matches(std::string_view directive, std::string_view target) {
  if (target.size() < directive.size() || target.substr(0, directive.size()) != directive) return false;
  return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

}  // namespace

LogFilter LogFilter::default_filter() {
  LogFilter f;
  f.directives_.push_back({"", spdlog::level::info});
  return f;
}

std::optional<LogFilter> LogFilter::parse(std::string_view text) {
  LogFilter f;
  std::size_t pos = 0;
  // The bound is inclusive because a trailing comma leaves pos equal to the size: "info," makes a
  // second pass with an empty piece, which is skipped. Without a further comma, pos becomes size +
  // 1 and ends the loop.
  while (pos <= text.size()) {
    auto comma = text.find(',', pos);
    auto piece = trim(text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    pos = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
    if (piece.empty()) continue;
    // The first "=" splits the piece, so in "a=b=info" the level reads "b=info" and the text is
    // rejected.
    auto eq = piece.find('=');
    if (eq == std::string_view::npos) {
      auto lvl = level_named(piece);
      if (!lvl) return std::nullopt;
      f.directives_.push_back({"", *lvl});
      continue;
    }
    auto target = trim(piece.substr(0, eq));
    auto lvl = level_named(trim(piece.substr(eq + 1)));
    if (!lvl || !valid_target(target)) return std::nullopt;
    f.directives_.push_back({std::string(target), *lvl});
  }
  return f;
}

LogFilter LogFilter::from_env_value(const char* value) {
  if (!value) return default_filter();
  std::string_view v(value);
  if (!valid_utf8(v)) return default_filter();
  auto parsed = parse(v);
  if (!parsed) return default_filter();
  return *parsed;
}

// The longest matching target wins wherever it stands in the list, and the later one wins between
// equals. With "a::b=debug,info,a=warn", "a::b::c" gets debug, "a::x" gets warn and "z" gets info.
// A catch-all never displaces a named match.
spdlog::level::level_enum LogFilter::level_for(std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    if (d.target.empty()) {
      if (!best || best->target.empty()) best = &d;  // the last catch-all wins among catch-alls
      continue;
    }
    if (target_matches(d.target, target) && (!best || best->target.size() <= d.target.size())) best = &d;
  }
  return best ? best->level : spdlog::level::off;
}

bool LogFilter::enabled(std::string_view target, spdlog::level::level_enum level) const {
  auto min = level_for(target);
  // "off" is spdlog's highest level, so without the first test a record of level off would pass a
  // filter set to off.
  return min != spdlog::level::off && level >= min;
}

// ---- record format -------------------------------------------------------------------------

std::string format_record(std::chrono::system_clock::time_point when, spdlog::level::level_enum level,
                          std::string_view target, std::string_view message) {
  std::string out;
  out.reserve(64 + target.size() + message.size());
  auto since = when.time_since_epoch();
  // Rounds down rather than toward zero, so the microseconds stay within 0 to 999999 even before
  // 1970: -0.25 s becomes second -1 and 750000 microseconds.
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since - secs).count();
  std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  if (::gmtime_r(&t, &tm)) {
    fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900,
                   tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
  } else {
    out += "<unknown time>";
  }
  // Names are padded to five letters so that messages line up; critical has no name of its own and
  // is written as ERROR.
  switch (level) {
    case spdlog::level::trace: out += " TRACE "; break;
    case spdlog::level::debug: out += " DEBUG "; break;
    case spdlog::level::info: out += "  INFO "; break;
    case spdlog::level::warn: out += "  WARN "; break;
    default: out += " ERROR "; break;
  }
  out += target;
  out += ": ";
  out += message;
  out += '\n';
  return out;
}

// ---- rolling log file ----------------------------------------------------------------------

namespace {

std::error_code errno_code() { return {errno, std::generic_category()}; }

// The mode given to open counts only when the file is created, hence the fchmod for one that
// exists. Its failure is ignored, so logging goes on with the old permissions.
int open_append(const fs::path& p) {
  int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::fchmod(fd, 0600);  // a file left by an older build may be readable by others
  return fd;
}

}  // namespace

LogFileSlot::~LogFileSlot() { close(); }

// The new file is opened before the lock is taken and the old descriptor closed, so an error
// return leaves the slot with the file it had.
Expected<fs::path, std::error_code> LogFileSlot::open(const fs::path& folder) {
  if (auto ec = platform::create_private_dirs(folder)) return std::unexpected(ec);
  fs::path current = folder / kLogFileName;
  struct stat st{};
  if (::stat(current.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= kLogFileLimit) {
    // A failed move is ignored: the full file is appended to until a later move works.
    (void)::rename(current.c_str(), (folder / kOlderLogFileName).c_str());
  }
  int fd = open_append(current);
  if (fd < 0) return std::unexpected(errno_code());
  // Appending continues an existing file, so its present size has to count toward the limit.
  std::uint64_t size = 0;
  if (::fstat(fd, &st) == 0) size = static_cast<std::uint64_t>(st.st_size);
  std::lock_guard lock(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  path_ = current;
  bytes_ = size;
  return current;
}

void LogFileSlot::write(std::string_view record) {
  if (record.empty()) return;
  std::lock_guard lock(mu_);
  if (fd_ < 0) return;
  // A record may fill the file exactly: at 2,097,100 bytes one of 52 still fits, and one of 53
  // rotates first. Records are never split, so one larger than the limit is written whole to the
  // fresh file.
  if (bytes_ + record.size() > kLogFileLimit) {
    // A failed move is ignored: the same file is reopened and keeps growing until a later move works.
    (void)::rename(path_.c_str(), (path_.parent_path() / kOlderLogFileName).c_str());
    int fd = open_append(path_);
    ::close(fd_);
    fd_ = fd;
    if (fd_ < 0) return;  // file logging stays off for the rest of the run
    // The count restarts even when the move failed, so the next attempt comes after about another
    // 2 MiB rather than at each record.
    bytes_ = 0;
  }
  if (!platform::write_all(fd_, record)) bytes_ += record.size();
}

bool LogFileSlot::is_open() const {
  std::lock_guard lock(mu_);
  return fd_ >= 0;
}

std::uint64_t LogFileSlot::bytes_written() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

void LogFileSlot::close() {
  std::lock_guard lock(mu_);
  if (fd_ >= 0) ::close(fd_);
  // The -1 makes a second close, such as the destructor's, do nothing, and makes write drop its
  // records until open installs another file.
  fd_ = -1;
}

LogFileSlot& process_log_file() {
  static LogFileSlot* slot = new LogFileSlot();  // never destroyed: other threads may log at exit
  return *slot;
}

Expected<fs::path, std::error_code> open_log_file(const fs::path& folder) { return process_log_file().open(folder); }

namespace {
// Held for the whole write so that lines of two threads do not mix. It is released before the
// file's lock is taken, so the two copies may order concurrent records differently.
std::mutex g_console_mu;
// Atomic because install_logging replaces it without taking the console lock.
std::atomic<int> g_console_fd{1};
}  // namespace

void write_log_record(std::string_view record) {
  if (record.empty()) return;
  {
    std::lock_guard lock(g_console_mu);
    // A closed or full console loses the record there only: the log file below still gets it.
    (void)platform::write_all(g_console_fd.load(), record);
  }
  process_log_file().write(record);
}

// ---- the facade ----------------------------------------------------------------------------

namespace {

// Has no lock of its own, although several loggers share it: write_log_record does the locking.
// Patterns and formatters set through spdlog are ignored, which keeps the line format fixed, and
// flush has nothing to do because no record is buffered here.
class RecordSink final : public spdlog::sinks::sink {
 public:
  void log(const spdlog::details::log_msg& msg) override {
    auto line = format_record(msg.time, msg.level, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                              std::string_view(msg.payload.data(), msg.payload.size()));
    write_log_record(line);
  }
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}
};

// `mu` guards `filter` and `loggers`. The transparent std::less<> lets a string_view be looked up
// without building a string.
struct Facade {
  std::mutex mu;
  std::shared_ptr<RecordSink> sink = std::make_shared<RecordSink>();
  LogFilter filter = LogFilter::default_filter();
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

// Never destroyed, like the log file slot, so that code running at exit can still log.
Facade& facade() {
  static Facade* f = new Facade();
  return *f;
}

// The caller must hold f.mu, since the filter is read here.
std::shared_ptr<spdlog::logger> make_logger(Facade& f, std::string_view target) {
  auto l = std::make_shared<spdlog::logger>(std::string(target), f.sink);
  l->set_level(f.filter.level_for(target));
  l->flush_on(spdlog::level::off);
  return l;
}

}  // namespace

void install_logging(int console_fd, LogFilter filter) {
  g_console_fd = console_fd;
  auto& f = facade();
  std::shared_ptr<spdlog::logger> main_logger;
  {
    std::lock_guard lock(f.mu);
    f.filter = std::move(filter);
    // Loggers already handed out are changed in place, so callers that kept a pointer follow the
    // new filter too.
    for (auto& [name, l] : f.loggers) l->set_level(f.filter.level_for(name));
    auto it = f.loggers.find(kTarget);
    if (it == f.loggers.end()) it = f.loggers.emplace(std::string(kTarget), make_logger(f, kTarget)).first;
    main_logger = it->second;
  }
  // Done after f.mu is released, so the facade's lock is not held while spdlog takes its own.
  spdlog::set_default_logger(main_logger);
}

void install_logging(int console_fd) {
  install_logging(console_fd, LogFilter::from_env_value(std::getenv(kLogFilterVar)));
}

// Lookup and insertion share one lock, so a target never gets two loggers. A call before
// install_logging works with the default filter, and the logger is adjusted at installation.
std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  auto& f = facade();
  std::lock_guard lock(f.mu);
  auto it = f.loggers.find(target);
  if (it != f.loggers.end()) return it->second;
  auto l = make_logger(f, target);
  f.loggers.emplace(std::string(target), l);
  return l;
}

}  // namespace vx::app
