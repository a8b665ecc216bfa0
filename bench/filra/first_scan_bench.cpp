// First scan of one folder of 10,000, 100,000 and 300,000 files (VX_FILRA_BENCH_FIRST_SIZES, a list
// separated by commas, chooses others) into a new, empty index: the scan command dispatched
// in-process on an encrypted database, against the plain floor of the same work: readdir and
// fstatat of the folder, then one row per file inserted with one prepared statement in one
// transaction into a plain (unencrypted) SQLite database that holds the same file table, its
// indexes and its full-text index (FTS5) with the triggers that keep it, copied from the
// encrypted one's schema, with the same page cache. (The words inside the files are read after
// the scan, in the background: not timed here.)
// Targets: at 300,000 files the ratio stays at or below 1.2, and the command's growth from 10,000
// to 300,000 files is linear (exponent about 1, as the floor's).
//
// Each iteration scans a new database; creating it is not timed.
#include <dirent.h>
#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/page_cache.hpp"
#include "db/uuid.hpp"
#include "filra/content_index.hpp"
#include "ipc/command.hpp"
#include "ipc/registry.hpp"
#include "platform/storage_state.hpp"
#include "support/capture.hpp"
#include "support/db_fixture.hpp"
#include "support/headless_client.hpp"
#include "support/ratio_main.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<int> sizes() {
  std::vector<int> out;
  std::stringstream in(std::getenv("VX_FILRA_BENCH_FIRST_SIZES") ? std::getenv("VX_FILRA_BENCH_FIRST_SIZES")
                                                                 : "10000,100000,300000");
  for (std::string part; std::getline(in, part, ',');) {
    if (int n = std::atoi(part.c_str()); n > 0) out.push_back(n);
  }
  return out;
}

// A folder of `n` empty files with names of a few words, a number and one of a few extensions.
struct Folder {
  vx::test::TempDir tmp;
  std::string path;
  explicit Folder(int n) {
    static constexpr const char* words[] = {"rapport", "budget", "facture", "photo", "vacances", "contrat",
                                            "projet",  "plan",   "réunion", "devis", "bilan",    "client"};
    static constexpr const char* exts[] = {"txt", "pdf", "docx", "jpg", "md", "xlsx"};
    path = fs::canonical(tmp.path()).string() + "/dossier";
    fs::create_directories(path);
    for (int i = 0; i < n; ++i) {
      const std::string name =
          std::string(words[i % 12]) + "-" + words[(i / 12) % 12] + "-" + std::to_string(i) + "." + exts[(i / 7) % 6];
      int fd = ::open((path + "/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) throw std::runtime_error("create file");
      ::close(fd);
    }
  }
};

Folder& folder(int n) {
  static std::map<int, std::unique_ptr<Folder>> folders;
  auto& f = folders[n];
  if (!f) f = std::make_unique<Folder>(n);
  return *f;
}

void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// The statements that make the file table, its indexes, its full-text index and the triggers that
// keep it (with the table of the files' read texts a trigger names), read from a migrated
// encrypted database.
const std::vector<std::string>& file_table_schema() {
  static const std::vector<std::string> schema = [] {
    vx::test::DbFixture db;
    auto conn = db.conn();
    std::vector<std::string> out;
    auto r = conn.connection().query(
        "SELECT sql FROM sqlite_schema WHERE sql IS NOT NULL AND tbl_name IN ('filra_files', 'filra_files_fts', 'filra_file_texts') "
        "ORDER BY CASE type WHEN 'table' THEN 0 WHEN 'index' THEN 1 ELSE 2 END, rowid",
        {}, [&](const vx::db::Row& row) -> vx::Expected<void, vx::AppError> {
          out.push_back(std::string(row.text_view(0)));
          return {};
        });
    if (!r) throw std::runtime_error(r.error().message);
    return out;
  }();
  return schema;
}

// The application's folders, beside the database (the scan refuses to enter them).
std::shared_ptr<vx::StorageState> storage_state(const fs::path& root) {
  auto storage = std::make_shared<vx::StorageState>();
  storage->data_dir = root / "donnees";
  storage->app_data_dir = root / "application";
  storage->default_data_dir = root / "defaut";
  for (const auto& d : {storage->data_dir, storage->app_data_dir, storage->default_data_dir}) fs::create_directories(d);
  return storage;
}

// The scan command on a new encrypted index.
struct CommandScan {
  vx::test::DbFixture db;
  vx::StateMap states;
  vx::CommandTable table;
  CommandScan() {
    states.manage(db.holder());
    auto storage = storage_state(db.folder());
    states.manage(storage);
    // The words inside the files are read after the reply, in the background, at low priority.
    states.manage(std::make_shared<vx::filra::ContentIndexer>(db.holder(), storage, nullptr));
    vx::build_command_table(table);
    table.set_env({&states, nullptr});
  }
  void scan(const std::string& path) {
    auto cap = std::make_shared<vx::test::Capture>();
    vx::Call c;
    c.cmd = "cmd_filra_scan_folder";
    c.payload = vx::Json{{"path", path}};
    c.responder = cap;
    table.handle(std::move(c));
    auto out = cap->wait_for(std::chrono::seconds(600));
    if (!out || !out->first) throw std::runtime_error(out ? out->second : "no answer");
  }
};

void BM_FirstScanThroughCommand(benchmark::State& state) {
  const Folder& f = folder(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<CommandScan>();
    state.ResumeTiming();
    s->scan(f.path);
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
}

// A plain database with the file table, in WAL mode, its page cache as large as the encrypted
// connections' (db/page_cache.hpp): the default 2 MiB cache, which the indexes soon outgrow, would
// make the floor itself grow faster than the folder.
struct PlainIndex {
  vx::test::TempDir tmp;
  sqlite3* db = nullptr;
  PlainIndex() {
    const std::string path = tmp.path() + "/plain.db";
    check(sqlite3_open(path.c_str(), &db), db, "open");
    const std::string pragmas = "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA cache_size = -" +
                                std::to_string(vx::db::connection_cache_kib()) + ";";
    check(sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr), db, "pragmas");
    for (const auto& sql : file_table_schema())
      check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, "schema");
  }
  ~PlainIndex() { sqlite3_close_v2(db); }
  PlainIndex(const PlainIndex&) = delete;
  PlainIndex& operator=(const PlainIndex&) = delete;
};

void BM_FirstScanPlainSqlite(benchmark::State& state) {
  const Folder& f = folder(static_cast<int>(state.range(0)));
  const vx::Uuid tenant = vx::new_uuid_v7();
  const vx::Uuid disk = vx::new_uuid_v7();
  for (auto _ : state) {
    state.PauseTiming();
    auto plain = std::make_unique<PlainIndex>();
    sqlite3* db = plain->db;
    state.ResumeTiming();
    int fd = ::open(f.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = ::fdopendir(fd);
    check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO filra_files (id, tenant_id, disk_id, canonical_path, name, ext, size, mtime, "
                             "state, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'active', 1)",
                             -1, &st, nullptr),
          db, "prepare");
    sqlite3_bind_blob(st, 2, tenant.data(), static_cast<int>(tenant.size()), SQLITE_STATIC);
    sqlite3_bind_blob(st, 3, disk.data(), static_cast<int>(disk.size()), SQLITE_STATIC);
    while (auto* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat es{};
      if (::fstatat(fd, e->d_name, &es, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const vx::Uuid id = vx::new_uuid_v7();
      const std::string path = f.path + "/" + name;
      const auto dot = name.rfind('.');
      const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
      sqlite3_bind_blob(st, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 4, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 5, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 6, ext.data(), static_cast<int>(ext.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(st, 7, es.st_size);
      sqlite3_bind_int64(st, 8, es.st_mtim.tv_sec * 1000 + es.st_mtim.tv_nsec / 1000000);
      check(sqlite3_step(st), db, "insert");
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    ::closedir(d);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    state.PauseTiming();
    plain.reset();
    state.ResumeTiming();
  }
}

std::string at(const char* name, int n) { return std::string(name) + "/" + std::to_string(n); }

}  // namespace

namespace {

int run(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);  // the migrations of every new database, line by line otherwise
  const auto ns = sizes();
  // The folders and the copied schema are made before anything is timed.
  (void)file_table_schema();
  for (int n : ns) (void)folder(n);
  for (int n : ns) {
    const int iterations = n >= 100'000 ? 1 : 3;
    benchmark::RegisterBenchmark("BM_FirstScanPlainSqlite", BM_FirstScanPlainSqlite)
        ->Arg(n)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(iterations);
    benchmark::RegisterBenchmark("BM_FirstScanThroughCommand", BM_FirstScanThroughCommand)
        ->Arg(n)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(iterations);
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int n : ns) pairs.emplace_back(at("BM_FirstScanThroughCommand", n), at("BM_FirstScanPlainSqlite", n));
  std::vector<vx::bench::Growth> growths;
  if (ns.size() > 1 && ns.back() > ns.front()) {
    const double factor = static_cast<double>(ns.back()) / ns.front();
    for (const char* name : {"BM_FirstScanThroughCommand", "BM_FirstScanPlainSqlite"})
      growths.push_back({at(name, ns.back()), at(name, ns.front()), factor});
  }
  return vx::bench::ratio_main(argc, argv, pairs, growths);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_filra_first_scan: %s\n", e.what());
    return 1;
  }
}
