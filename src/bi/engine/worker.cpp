#include "bi/engine/worker.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "base/expected.hpp"
#include "base/try.hpp"
#include "bi/engine/execute.hpp"
#include "bi/engine/handles.hpp"
#include "bi/engine/sample_data.hpp"
#include "bi/engine/session.hpp"
#include "bi/engine/xlsx_export.hpp"
#include "bi/engine_protocol.hpp"
#include "bi/records.hpp"
#include "bi/sources/register.hpp"
#include "bi/sql/probe.hpp"
#include "db/store_kit.hpp"
#include "platform/child_process.hpp"
#include "platform/child_sandbox.hpp"

namespace vx::bi {

namespace {

using protocol::kEnd;
using protocol::kRows;

constexpr std::size_t kPreviewRows = 20;

int g_out = STDOUT_FILENO;

// An allocation the address-space limit refused: said in one frame written without allocating,
// and the process ends, whatever the engine was doing.
void out_of_memory() {
  platform::write_frame(g_out, protocol::kOutOfMemory, {});
  ::_exit(protocol::kOutOfMemoryStatus);
}

// The reply's frames, a small one held until the next one is written, so that a short answer's
// rows and last frame go in one write and the parent wakes once for them. A frame that would
// make the held bytes pass kHeldBytes goes at once, with them; the held bytes are written
// whole or not at all, so the out-of-memory frame never lands inside one.
class FrameOut {
 public:
  explicit FrameOut(int fd) : fd_(fd) {}

  bool put(char tag, std::string_view payload) {
    char header[32];
    header[0] = tag;
    header[1] = ' ';
    char* end = std::to_chars(header + 2, header + sizeof header - 1, payload.size()).ptr;
    *end++ = '\n';
    const std::string_view head(header, static_cast<std::size_t>(end - header));
    if (held_.size() + head.size() + payload.size() <= kHeldBytes) {
      held_ += head;
      held_ += payload;
      return true;
    }
    std::array<iovec, 3> parts{iovec{held_.data(), held_.size()}, iovec{const_cast<char*>(head.data()), head.size()},
                               iovec{const_cast<char*>(payload.data()), payload.size()}};
    const bool ok = write_all(parts);
    held_.clear();
    return ok;
  }

  // The held frames, written now.
  bool flush() {
    if (held_.empty()) return true;
    std::array<iovec, 1> parts{iovec{held_.data(), held_.size()}};
    const bool ok = write_all(parts);
    held_.clear();
    return ok;
  }

  // A frame written at once, after the held ones.
  bool send(char tag, std::string_view payload) { return put(tag, payload) && flush(); }

 private:
  static constexpr std::size_t kHeldBytes = 64 * 1024;

  template <std::size_t N>
  bool write_all(std::array<iovec, N>& parts) {
    std::size_t i = 0;
    while (i < N) {
      if (parts[i].iov_len == 0) {
        ++i;
        continue;
      }
      const ssize_t k = ::writev(fd_, parts.data() + i, static_cast<int>(N - i));
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) return false;
      auto left = static_cast<std::size_t>(k);
      for (; i < N && left >= parts[i].iov_len; ++i) left -= parts[i].iov_len;
      if (i < N) {
        parts[i].iov_base = static_cast<char*>(parts[i].iov_base) + left;
        parts[i].iov_len -= left;
      }
    }
    return true;
  }

  int fd_;
  std::string held_;
};

BiError unreadable(std::string_view what) {
  return BiError::internal(fmt::format("requête du moteur d'analyse illisible : {}", what));
}

std::chrono::nanoseconds timeout_of(const Json& req) {
  if (req.contains("timeout_ms") && req["timeout_ms"].is_number_unsigned()) {
    return std::chrono::milliseconds(req["timeout_ms"].get<std::uint64_t>());
  }
  return bi_engine_defaults().query_timeout;
}

// The descriptors the parent handed over with the request, in its order.
std::vector<int> g_handed;

// One source item of a request: registered, or its path check's refusal answered in its turn. A
// file is read through the descriptor the parent opened, never by its name.
// A CSV file's options as it was read go to `used`.
Expected<void, BiError> register_item(AnalyticsSession& s, const QueryWatchdog& wd, const Json& item,
                                      BiCsvOptions* used = nullptr) {
  VX_CHECK(check_not_timed_out(wd));
  if (item.contains("refused")) {
    auto e = protocol::error_from_json(item["refused"]);
    return std::unexpected(e ? *e : unreadable("refus de source"));
  }
  if (!item.contains("source")) return std::unexpected(unreadable("source"));
  const Json& given = item["source"];
  if (given.is_object() && given.contains("kind") && given["kind"] == "inline")
    return register_inline_json(s, wd, given);
  VX_TRY_AS(auto source, Decoder<BiSource>::decode(given), unreadable);
  if (source.kind == BiSource::Kind::Inline) return register_checked_source(s, wd, source);
  if (!item.contains("fd") || !item["fd"].is_number_unsigned() || item["fd"].get<std::size_t>() >= g_handed.size()) {
    return std::unexpected(unreadable("fichier sans descripteur"));
  }
  return register_opened_source(s, wd, source, fmt::format("/dev/fd/{}", g_handed[item["fd"].get<std::size_t>()]),
                                used);
}

// Once the sources are tables: the files handed over are closed, and no file can be opened any
// more, whatever the statement makes the engine try.
Expected<void, BiError> close_files() {
  for (int fd : g_handed) ::close(fd);
  g_handed.clear();
  if (auto r = platform::forbid_file_opens(); !r) {
    return std::unexpected(
        BiError::internal(fmt::format("le moteur d'analyse n'a pas pu se restreindre : {}", r.error())));
  }
  return {};
}

Json columns_json(const std::vector<BiColumn>& columns) { return Encoder<std::vector<BiColumn>>::encode(columns); }

// The named values of a statement ("params"): none when absent.
Expected<std::vector<BiParam>, BiError> params_of(const Json& req) {
  if (!req.contains("params")) return std::vector<BiParam>{};
  auto params = Decoder<std::vector<BiParam>>::decode(req["params"]);
  if (!params) return std::unexpected(unreadable("paramètres"));
  return std::move(*params);
}

// The statement of a query request, run on the tables the session holds.
Expected<Json, BiError> run_statement(AnalyticsSession& s, QueryWatchdog& watchdog, const Json& req,
                                      const RowSink& sink) {
  if (!req.contains("sql") || !req["sql"].is_string()) return std::unexpected(unreadable("sql"));
  VX_TRY(const std::vector<BiParam> params, params_of(req));
  const std::size_t row_limit =
      req.contains("row_limit") && req["row_limit"].is_number_unsigned() ? req["row_limit"].get<std::size_t>() : 1;
  VX_TRY(QueryText text, run_statement_text(s, watchdog, req["sql"].get<std::string>(),
                                            std::max<std::size_t>(row_limit, 1), &sink, &params));
  watchdog.pause();
  return Json{{"columns", columns_json(text.columns)}, {"row_count", text.row_count}, {"truncated", text.truncated}};
}

// `ready`: the sources are all tables and the engine locked, so that the session's next
// statement may run on them.
Expected<Json, BiError> run_query(AnalyticsSession& s, const Json& req, const RowSink& sink, bool& ready) {
  VX_TRY(QueryWatchdog watchdog, QueryWatchdog::start(s.interrupt_handle(), timeout_of(req)));
  if (req.contains("sources") && req["sources"].is_array()) {
    for (const auto& item : req["sources"]) VX_CHECK(register_item(s, watchdog, item));
  }
  VX_CHECK(close_files());
  VX_CHECK(lock_down_engine(s, watchdog));
  ready = true;
  return run_statement(s, watchdog, req, sink);
}

// A later statement of the session: the sources are the tables registered for the first one; the
// process can open no file and its engine is locked already. Anything but a query of that form is
// refused. The session's later statements share one watchdog, armed again for each.
Expected<Json, BiError> run_warm_query(AnalyticsSession& s, std::optional<QueryWatchdog>& watchdog, const Json& req,
                                       const RowSink& sink) {
  if (!req.is_object() || req.value("op", "") != "query" || !req.contains("warm") || req["warm"] != true ||
      req.contains("sources")) {
    return std::unexpected(unreadable("requête suivante"));
  }
  if (!watchdog || !watchdog->rearm(timeout_of(req))) {
    watchdog.reset();
    VX_TRY(QueryWatchdog started, QueryWatchdog::start(s.interrupt_handle(), timeout_of(req)));
    watchdog.emplace(std::move(started));
  }
  auto r = run_statement(s, *watchdog, req, sink);
  watchdog->pause();  // whatever the end: the process may wait long for the next statement
  return r;
}

// A file source of an export as a view over its reader (register_opened_view), reading the
// descriptor the parent handed over; the /dev/fd name it reads, or none when the source goes to a
// table as a query's would (inline rows, a refusal, options a view cannot carry).
Expected<std::optional<std::string>, BiError> view_item(AnalyticsSession& s, const QueryWatchdog& wd,
                                                        const Json& item) {
  if (item.contains("refused") || !item.contains("source") || !item.contains("fd") ||
      !item["fd"].is_number_unsigned() || item["fd"].get<std::size_t>() >= g_handed.size()) {
    return std::nullopt;
  }
  const Json& given = item["source"];
  if (!given.is_object() || !given.contains("kind") || given["kind"] == "inline") return std::nullopt;
  auto source = Decoder<BiSource>::decode(given);
  if (!source || source->kind == BiSource::Kind::Inline) return std::nullopt;
  std::string opened = fmt::format("/dev/fd/{}", g_handed[item["fd"].get<std::size_t>()]);
  VX_TRY(const bool made, register_opened_view(s, wd, *source, opened));
  if (!made) return std::nullopt;
  return opened;
}

// While the engine writes an export, the system is asked every little while to start writing
// what it holds of the file to disk (without waiting for it), so that the sync before the file is
// put in place finds little left to write: the writing to disk overlaps the engine's work
// instead of following it.
class WriteBehind {
 public:
  explicit WriteBehind(int fd) : fd_(fd) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      // Without it the sync does all the writing, as the engine's own COPY's does.
      spdlog::warn("export : écriture anticipée sur le disque indisponible ({})", e.what());
    }
  }
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;
  ~WriteBehind() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    if (thread_.joinable()) thread_.join();
    start_writing();  // the last part the engine wrote
  }

 private:
  static constexpr std::chrono::milliseconds kStep{20};

  void start_writing() const { static_cast<void>(::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE)); }

  void run() {
    std::unique_lock lock(mu_);
    while (!cv_.wait_for(lock, kStep, [this] { return stop_; })) start_writing();
  }

  int fd_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

struct CopyFailure {
  BiError error;
  bool failed_while_running = false;  // prepared and bound, then failed as it ran
};

// The COPY statement prepared, its values bound and run.
Expected<ResultHandle, CopyFailure> copy_into(AnalyticsSession& s, QueryWatchdog& wd, const std::string& copy,
                                              const std::vector<BiParam>& params) {
  PreparedHandle stmt;
  if (duckdb_prepare(s.connection(), copy.c_str(), stmt.out()) != DuckDBSuccess) {
    const char* e = stmt ? duckdb_prepare_error(stmt.get()) : nullptr;
    return std::unexpected(CopyFailure{map_engine_failure(wd, e ? e : "l'export n'a pas pu être préparé")});
  }
  if (auto bound = bind_parameters(stmt.get(), wd, &params); !bound) {
    return std::unexpected(CopyFailure{std::move(bound.error())});
  }
  ResultHandle result;
  if (duckdb_execute_prepared(stmt.get(), result.out()) != DuckDBSuccess) {
    return std::unexpected(CopyFailure{map_engine_failure(wd, result.error()), true});
  }
  return result;
}

// "2 Gio", "4 Mio", "1000 octets".
std::string size_text(std::uint64_t bytes) {
  if (bytes >= (1ULL << 30) && bytes % (1ULL << 30) == 0) return fmt::format("{} Gio", bytes >> 30);
  if (bytes >= (1ULL << 20) && bytes % (1ULL << 20) == 0) return fmt::format("{} Mio", bytes >> 20);
  return fmt::format("{} octets", bytes);
}

// A query's whole result written by the engine's own COPY into the file the parent opened (the
// request's "out"-th descriptor), at most "max_bytes" of it, the only file the engine may then
// write (it may read the sources' files it was handed). The statement is checked alone first: one read-only statement,
// whose text then stands inside COPY ( ... ) on lines of its own, so that no comment or bracket of it reaches the
// COPY's own words.
Expected<Json, BiError> run_export(AnalyticsSession& s, const Json& req) {
  VX_TRY(QueryWatchdog watchdog, QueryWatchdog::start(s.interrupt_handle(), timeout_of(req)));
  if (!req.contains("out") || !req["out"].is_number_unsigned() || req["out"].get<std::size_t>() >= g_handed.size()) {
    return std::unexpected(unreadable("fichier de sortie"));
  }
  const std::string format = req.value("format", "");
  if (format != "csv" && format != "parquet" && format != "xlsx") return std::unexpected(unreadable("format"));
  if (!req.contains("sql") || !req["sql"].is_string()) return std::unexpected(unreadable("sql"));
  const std::string sql = req["sql"].get<std::string>();
  VX_TRY(const std::vector<BiParam> params, params_of(req));
  if (!req.contains("max_bytes") || !req["max_bytes"].is_number_unsigned() ||
      req["max_bytes"].get<std::uint64_t>() == 0) {
    return std::unexpected(unreadable("taille maximale"));
  }
  const std::uint64_t max_bytes = req["max_bytes"].get<std::uint64_t>();
  const int out = g_handed[req["out"].get<std::size_t>()];
  g_handed.erase(g_handed.begin() + static_cast<std::ptrdiff_t>(req["out"].get<std::size_t>()));
  // The file may not grow past its maximum: the kernel refuses the write that would (EFBIG, the
  // signal it would send ignored), as the engine writes, so no more than that reaches the disk.
  // The process writes no other file.
  ::signal(SIGXFSZ, SIG_IGN);
  const struct rlimit size_limit{max_bytes, max_bytes};
  if (::setrlimit(RLIMIT_FSIZE, &size_limit) != 0) {
    return std::unexpected(BiError::internal(fmt::format("taille maximale de l'export : {}", std::strerror(errno))));
  }
  const auto too_large = [&] {
    return BiError::invalid_input(
        fmt::format("l'export dépasse la taille maximale de {} : réduisez le nombre de lignes ou de colonnes",
                    size_text(max_bytes)));
  };
  // CSV and Parquet files are read by the COPY itself where it can (views over their readers):
  // filling tables first would read every row twice. Their descriptors stay open for it, and
  // their /dev/fd names join the output's among the paths the engine may reach.
  const bool stream = format != "xlsx";
  std::vector<const Json*> viewed;
  std::string allowed = fmt::format("'/dev/fd/{}'", out);
  if (req.contains("sources") && req["sources"].is_array()) {
    for (const auto& item : req["sources"]) {
      std::optional<std::string> opened;
      if (stream) {
        VX_TRY(opened, view_item(s, watchdog, item));
      }
      if (opened) {
        viewed.push_back(&item);
        allowed += fmt::format(", '{}'", *opened);
      } else {
        VX_CHECK(register_item(s, watchdog, item));
      }
    }
  }
  if (viewed.empty()) {
    for (int fd : g_handed) ::close(fd);
    g_handed.clear();
  }
  const std::string target = fmt::format("/dev/fd/{}", out);
  VX_CHECK(run_batch(s, watchdog, fmt::format("SET allowed_paths = [{}]", allowed)));
  VX_CHECK(lock_down_engine(s, watchdog));
  VX_CHECK(probe_parse(s, watchdog, sql));
  {
    PreparedHandle alone;
    if (duckdb_prepare(s.connection(), sql.c_str(), alone.out()) != DuckDBSuccess) {
      const char* e = alone ? duckdb_prepare_error(alone.get()) : nullptr;
      return std::unexpected(map_engine_failure(watchdog, e ? e : "la requête n'a pas pu être préparée"));
    }
    if (duckdb_prepared_statement_type(alone.get()) != 1 /* SELECT */) {
      return std::unexpected(BiError::invalid_input("seules les requêtes de lecture (SELECT ou WITH) sont acceptées"));
    }
  }
  if (format == "xlsx") {
    // Written here, a row at a time (xlsx_export.hpp): the engine has no writer of its own for it.
    VX_TRY(const std::uint64_t rows, export_xlsx(s, watchdog, sql, params, target, req.value("tmp", "")));
    watchdog.stop();
    ::close(out);
    return Json{{"row_count", rows}};
  }
  const std::string copy = fmt::format("COPY (\n{}\n) TO '{}' (FORMAT {}{}, USE_TMP_FILE false)", sql, target, format,
                                       format == "csv" ? ", HEADER" : "");
  const auto past_maximum = [&] {
    struct stat st{};
    return ::fstat(out, &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= max_bytes;
  };
  std::optional<Expected<ResultHandle, CopyFailure>> copied;
  std::optional<WriteBehind> write_behind;
  write_behind.emplace(out);
  copied.emplace(copy_into(s, watchdog, copy, params));
  if (!*copied && copied->error().failed_while_running && !viewed.empty() && !watchdog.timed_out() && !past_maximum()) {
    // A file the reader failed on as it ran (bytes of another encoding past the sample, a value
    // the detected type cannot hold) is read again the way a query reads it, into a table, whose
    // own fallbacks and messages then apply; the output starts again from nothing.
    if (::ftruncate(out, 0) != 0) return std::unexpected(std::move(copied->error().error));
    for (const Json* item : viewed) {
      VX_CHECK(drop_view(s, watchdog, (*item)["source"]["name"].get<std::string>()));
      VX_CHECK(register_item(s, watchdog, *item));
    }
    copied.reset();
    copied.emplace(copy_into(s, watchdog, copy, params));
  }
  write_behind.reset();
  if (!*copied) {
    if (past_maximum()) return std::unexpected(too_large());
    return std::unexpected(std::move(copied->error().error));
  }
  ResultHandle result = std::move(**copied);
  watchdog.stop();
  for (int fd : g_handed) ::close(fd);
  g_handed.clear();
  const std::int64_t rows = duckdb_row_count(result.get()) > 0 ? duckdb_value_int64(result.get(), 0, 0) : 0;
  ::close(out);
  return Json{{"row_count", rows < 0 ? 0 : rows}};
}

Expected<Json, BiError> run_describe(AnalyticsSession& s, const Json& req, const RowSink& sink) {
  VX_TRY(QueryWatchdog watchdog, QueryWatchdog::start(s.interrupt_handle(), timeout_of(req)));
  if (!req.contains("source")) return std::unexpected(unreadable("source"));
  const Json& item = req["source"];
  std::optional<BiCsvOptions> used = BiCsvOptions{};
  VX_CHECK(register_item(s, watchdog, item, &*used));
  if (*used == BiCsvOptions{}) used.reset();
  VX_CHECK(close_files());
  VX_CHECK(lock_down_engine(s, watchdog));
  const std::string table = quote_identifier(item["source"]["name"].get<std::string>());
  VX_TRY(QueryText preview,
         run_statement_text(s, watchdog, fmt::format("SELECT * FROM {} LIMIT {}", table, kPreviewRows), kPreviewRows,
                            &sink));
  VX_TRY(QueryOutcome count, run_prepared(s, watchdog, fmt::format("SELECT count(*) FROM {}", table), 1));
  watchdog.stop();
  std::uint64_t rows = 0;
  if (!count.rows.empty() && !count.rows[0].empty() && count.rows[0][0].is_number_unsigned()) {
    rows = count.rows[0][0].get<std::uint64_t>();
  }
  Json out{{"columns", columns_json(preview.columns)}, {"row_count", rows}};
  if (used) out["csv"] = Encoder<BiCsvOptions>::encode(*used);
  return out;
}

Expected<Json, BiError> run_sample(AnalyticsSession& s, const Json& req) {
  if (!req.contains("sales") || !req["sales"].is_string() || !req.contains("products") ||
      !req["products"].is_string()) {
    return std::unexpected(unreadable("fichiers d'exemple"));
  }
  VX_TRY(QueryWatchdog watchdog, QueryWatchdog::start(s.interrupt_handle(), sample_engine_limits().query_timeout));
  VX_TRY(SampleCounts counts,
         generate_sample(s, watchdog, req["sales"].get<std::string>(), req["products"].get<std::string>()));
  watchdog.stop();
  return Json{{"sales_rows", counts.sales_rows}, {"products_rows", counts.products_rows}};
}

// The engine's CSV and Parquet writers and readers run once on a few rows of its own, written to
// and read back from a file in memory that only this process holds, before the process waits for
// its request: an export's COPY is the first statement of a fresh process (its descriptor is
// never handed to a kept one), and would otherwise pay for that code's first run itself. Nothing
// of the stranger's has come yet, and nothing is left of it: no table, no setting changed, the
// file closed. A failure costs the export that first run and nothing else. Only while nothing
// waits: a request already there (`waiting` says so) is served at once, the rest not run.
template <class Waiting>
void warm_readers_and_writers(AnalyticsSession& s, const Waiting& waiting) {
  if (waiting()) return;
  const int fd = ::memfd_create("valtrix-warm", MFD_CLOEXEC);
  if (fd < 0) return;
  const std::string file = fmt::format("/dev/fd/{}", fd);
  for (const char* format : {"csv", "parquet"}) {
    if (waiting()) break;
    const std::string copy = fmt::format(
        "COPY (SELECT i, 'v' || i AS s, i * 0.5 AS d, DATE '2024-01-01' + i::INTEGER AS j, i % 3 = 0 AS b "
        "FROM range(100) t(i)) TO '{}' (FORMAT {}{}, USE_TMP_FILE false)",
        file, format, std::string_view(format) == "csv" ? ", HEADER" : "");
    const std::string read = fmt::format("SELECT count(*), sum(d), max(s) FROM read_{}('{}')", format, file);
    ResultHandle r;
    if (duckdb_query(s.connection(), copy.c_str(), r.out()) != DuckDBSuccess) break;
    ResultHandle back;
    if (duckdb_query(s.connection(), read.c_str(), back.out()) != DuckDBSuccess) break;
  }
  ::close(fd);
}

// Whether the settings say the request will write files by name (the sample's two files).
bool writes_files(const std::string& payload) {
  auto v = parse_json(payload);
  return v && v->is_object() && v->value("writes_files", false);
}

Expected<std::vector<std::pair<std::string, std::string>>, BiError> settings_of(const std::string& payload) {
  auto v = parse_json(payload);
  if (!v || !v->contains("settings") || !(*v)["settings"].is_array()) return std::unexpected(unreadable("réglages"));
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& pair : (*v)["settings"]) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
      return std::unexpected(unreadable("réglage"));
    }
    out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return out;
}

#ifdef VALTRIX_TEST_SEAMS
// For the tests: the child told to open `path`, the files it was handed once they are tables, and
// sockets; what the system answered each time.
Expected<Json, BiError> reach(const Json& req) {
  auto outcome = [](int rc) -> std::string {
    if (rc < 0) return std::strerror(errno);
    ::close(rc);
    return "ok";
  };
  Json out = Json::object();
  const std::string path = req.contains("path") && req["path"].is_string() ? req["path"].get<std::string>() : "";
  out["open"] = outcome(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  out["handed"] = g_handed.empty() ? "none" : outcome(::open(fmt::format("/dev/fd/{}", g_handed[0]).c_str(), O_RDONLY));
  out["inet"] = outcome(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  out["unix"] = outcome(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  std::vector<int> handed = g_handed;
  VX_CHECK(close_files());
  out["handed_later"] =
      handed.empty() ? "none" : outcome(::open(fmt::format("/dev/fd/{}", handed[0]).c_str(), O_RDONLY));
  return out;
}
#endif

// Whether the process may serve its session's next statement after this answer: not after a
// time-out, an internal fault or the engine running out of memory, whose state is not trusted.
bool may_serve_more(const Expected<Json, BiError>& r) {
  if (r) return true;
  const BiError& e = r.error();
  if (e.kind != BiError::Kind::Query && e.kind != BiError::Kind::InvalidInput) return false;
  return !e.message.starts_with("Out of Memory Error");
}

// The engine's threads, started from the restricted thread, which they take after.
Expected<void, BiError> start_threads(AnalyticsSession& s, const std::string& threads) {
  ResultHandle r;
  const std::string sql = fmt::format("SET threads = {}", threads);
  if (duckdb_query(s.connection(), sql.c_str(), r.out()) != DuckDBSuccess)
    return std::unexpected(map_engine_error(r.error()));
  return {};
}

// What the request may still reach once the process is restricted: the files handed over, to
// read; for the sample, the folders of the two files it writes.
platform::SandboxPolicy policy_for(const Json& req) {
  platform::SandboxPolicy p;
  p.read_files = g_handed;
  if (req.is_object() && req.value("op", "") == "export" && req.contains("out") && req["out"].is_number_unsigned() &&
      req["out"].get<std::size_t>() < g_handed.size()) {
    const std::size_t out = req["out"].get<std::size_t>();
    p.write_files = {g_handed[out]};
    p.read_files.erase(p.read_files.begin() + static_cast<std::ptrdiff_t>(out));
    // The .xlsx writer's temporary files, in the folder the parent made for them.
    if (req.contains("tmp") && req["tmp"].is_string()) p.write_trees.push_back(req["tmp"].get<std::string>());
  }
  if (req.is_object() && req.contains("op") && req["op"] == "sample") {
    for (const char* key : {"sales", "products"}) {
      if (req.contains(key) && req[key].is_string()) {
        p.write_trees.push_back(std::filesystem::path(req[key].get<std::string>()).parent_path().string());
      }
    }
  }
  return p;
}

}  // namespace

int serve_engine_session(int in, int out) {
  // Standard output is the channel: a record written there (spdlog's default) would be read as a
  // frame and spoil the whole reply.
  spdlog::set_default_logger(
      std::make_shared<spdlog::logger>("valtrix-analytics", std::make_shared<spdlog::sinks::stderr_sink_mt>()));
  g_out = out;
  std::set_new_handler(out_of_memory);
  platform::FrameReader reader(protocol::kMaxRequestBytes);
  // The settings come first, so the engine is loaded and the database open before the request.
  // Descriptors come with the request only; one read may bring both.
  std::vector<int> handed;
  auto settings_frame = reader.next_from_fd(in, &handed);
  if (!settings_frame || settings_frame->tag != protocol::kSettings) return 2;
  // The session opens with one thread: the engine's own threads start once the process is
  // restricted, so that they are restricted too.
  std::string threads = "1";
  Expected<AnalyticsSession, BiError> session = [&]() -> Expected<AnalyticsSession, BiError> {
    VX_TRY(auto settings, settings_of(settings_frame->payload));
    for (auto& [name, value] : settings) {
      if (name != "threads") continue;
      if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) {
        return std::unexpected(unreadable("réglage threads"));
      }
      threads = std::exchange(value, "1");
    }
    return AnalyticsSession::open_with_settings(settings);
  }();
  if (session && !writes_files(settings_frame->payload)) {
    warm_readers_and_writers(*session, [&] {
      pollfd p{in, POLLIN, 0};
      return reader.has_buffered() || ::poll(&p, 1, 0) != 0;
    });
  }
  // The engine is loaded and its database open: the process may wait long for its request (kept
  // warm for the next session), and waits restricted. Only the sample writes files by name.
  auto waiting = platform::enter_waiting_sandbox(writes_files(settings_frame->payload));
  auto request_frame = reader.next_from_fd(in, &handed);
  if (!request_frame || request_frame->tag != protocol::kRequest) ::_exit(0);  // let go unused
  g_handed = std::move(handed);
  FrameOut frames(out);
  if (!frames.send(protocol::kAccepted, {})) ::_exit(0);

  const RowSink sink = [&frames](std::string_view piece) { return frames.put(kRows, piece); };
  bool serves_more = false;
  auto result = [&]() -> Expected<Json, BiError> {
    auto req = parse_json(request_frame->payload);
    std::string().swap(request_frame->payload);
    if (!waiting) {
      return std::unexpected(
          BiError::internal(fmt::format("le moteur d'analyse n'a pas pu se restreindre : {}", waiting.error())));
    }
    // From here on the process holds nothing but its channel, its standard error and the files
    // handed over; the engine's work and the stranger's bytes come after.
    if (auto r = platform::enter_sandbox(policy_for(req ? *req : Json())); !r) {
      return std::unexpected(
          BiError::internal(fmt::format("le moteur d'analyse n'a pas pu se restreindre : {}", r.error())));
    }
    // The next statement of the session may come on the channel: only its closing ends the process.
    platform::exit_when_parent_hangs_up(in);
    VX_CHECK(session);
    if (!req || !req->is_object() || !req->contains("op") || !(*req)["op"].is_string()) {
      return std::unexpected(unreadable("opération"));
    }
    VX_CHECK(start_threads(*session, threads));
    const std::string op = (*req)["op"].get<std::string>();
    if (op == "query") {
      bool ready = false;
      auto r = run_query(*session, *req, sink, ready);
      // Kept for the session's next statement once its sources are tables and the engine is
      // locked, unless the statement failed in the engine itself (may_serve_more).
      serves_more = ready && may_serve_more(r);
      return r;
    }
    if (op == "describe") return run_describe(*session, *req, sink);
    if (op == "export") return run_export(*session, *req);
    if (op == "sample") return run_sample(*session, *req);
#ifdef VALTRIX_TEST_SEAMS
    if (op == "reach") return reach(*req);
#endif
    return std::unexpected(unreadable(op));
  }();
  // The last frame of one request: with "more", the process waits for the session's next one.
  auto answer = [&](const Expected<Json, BiError>& r, bool more) {
    Json end = r ? Json{{"ok", *r}} : Json{{"err", protocol::error_json(r.error())}};
    if (more) end["more"] = true;
    return frames.send(kEnd, write_json(end));
  };
  if (!answer(result, serves_more) || !serves_more) ::_exit(0);
  std::optional<QueryWatchdog> watchdog;
  for (;;) {
    std::vector<int> unexpected_fds;
    // The process sleeps at once, without a busy look for the next statement first: the parent's
    // thread woken by the reply is often put on this processor, and would wait for the look to
    // end. The sleep is a poll for input, not the read itself: a read asleep on the channel is
    // woken each time the parent reads what was sent to it (the room it frees), a poll only by
    // input.
    if (!reader.has_buffered()) {
      pollfd p{in, POLLIN, 0};
      while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
    }
    auto next = reader.next_from_fd(in, &unexpected_fds);
    // Descriptors are never handed to a kept process: any that come are closed unread.
    for (int fd : unexpected_fds) ::close(fd);
    if (!next || next->tag != protocol::kRequest) ::_exit(0);
    // Nothing is said before the reply: the parent sees the statement taken once it is read, and
    // wakes once, for the reply's frames written together.
    auto req = parse_json(next->payload);
    std::string().swap(next->payload);
    auto r = req ? run_warm_query(*session, watchdog, *req, sink)
                 : Expected<Json, BiError>(std::unexpected(unreadable("json")));
    // A statement that ended as its time ran out may have left the engine interrupted.
    const bool more = may_serve_more(r) && !(watchdog && watchdog->timed_out());
    if (!answer(r, more) || !more) ::_exit(0);
  }
}

}  // namespace vx::bi
