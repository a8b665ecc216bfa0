// Re-scan of one folder of 10,000 files (VX_FILRA_BENCH_FOLDER_FILES) on a disk whose index holds
// 200,000 other files (VX_FILRA_BENCH_INDEXED), through the scan command dispatched in-process,
// against the floor of the same work: readdir and fstatat of the folder, then the same file upserts
// run directly on one prepared statement in one transaction. The difference is canonicalisation,
// the listing's records, the settings read, the disk and folder rows, the orphan step and dispatch.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "db/sqlite.hpp"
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

int env_count(const char* name, int fallback) {
  if (const char* v = std::getenv(name)) return std::max(1, std::atoi(v));
  return fallback;
}

constexpr std::string_view kUpsertFile =
    "INSERT INTO filra_files (id, tenant_id, disk_id, canonical_path, name, ext, size, mtime, state, created_at) "
    "VALUES (?2, ?1, ?3, ?4, ?5, ?6, ?7, ?8, 'active', ?9) "
    "ON CONFLICT(tenant_id, disk_id, canonical_path) DO UPDATE SET "
    "name = excluded.name, ext = excluded.ext, size = excluded.size, mtime = excluded.mtime, "
    "state = 'active', orphan_since = NULL "
    "WHERE filra_files.name IS NOT excluded.name OR filra_files.ext IS NOT excluded.ext "
    "OR filra_files.size IS NOT excluded.size OR filra_files.mtime IS NOT excluded.mtime "
    "OR filra_files.state IS NOT 'active' OR filra_files.orphan_since IS NOT NULL";

struct Setup {
  vx::test::DbFixture db;
  vx::TenantScopedConn conn = db.conn();
  vx::test::TempDir tmp;
  std::string folder;
  vx::StateMap states;
  vx::CommandTable table;
  vx::db::Blob disk;

  Setup() {
    folder = fs::canonical(tmp.path()).string() + "/dossier";
    fs::create_directories(folder);
    const int files = env_count("VX_FILRA_BENCH_FOLDER_FILES", 10'000);
    for (int i = 0; i < files; ++i) {
      int fd = ::open((folder + "/fichier-" + std::to_string(i) + ".txt").c_str(), O_WRONLY | O_CREAT, 0644);
      if (fd < 0) throw std::runtime_error("create file");
      ::close(fd);
    }
    states.manage(db.holder());
    // The application's folders, beside the database: the scan refuses to enter them.
    auto storage = std::make_shared<vx::StorageState>();
    storage->data_dir = db.folder() / "donnees";
    storage->app_data_dir = db.folder() / "application";
    storage->default_data_dir = db.folder() / "defaut";
    for (const auto& d : {storage->data_dir, storage->app_data_dir, storage->default_data_dir})
      fs::create_directories(d);
    states.manage(storage);
    // The words inside the files are read after each reply, in the background, at low priority.
    states.manage(std::make_shared<vx::filra::ContentIndexer>(db.holder(), storage, nullptr));
    vx::build_command_table(table);
    table.set_env({&states, nullptr});
    scan();  // the first scan records the folder and its files
    disk = *conn.query_one("SELECT id FROM filra_disks WHERE tenant_id = ?1 AND root_path = '/'",
                           {{"?1", vx::db::Value(conn.tenant_id())}}, [](const vx::db::Row& r) { return r.blob(0); })
                .value();
    // Other files of the same disk, in other folders.
    vx::db::Transaction tx(conn.connection());
    const int indexed = env_count("VX_FILRA_BENCH_INDEXED", 200'000);
    for (int i = 0; i < indexed; ++i) {
      auto r = conn.execute(
          "INSERT INTO filra_files (id, tenant_id, disk_id, canonical_path, name, ext, size, mtime, state, created_at) "
          "VALUES (?2, ?1, ?3, ?4, ?5, 'txt', 1, 1, 'active', 1)",
          {{"?1", vx::db::Value(conn.tenant_id())},
           {"?2", vx::db::Value(vx::new_uuid_v7())},
           {"?3", vx::db::Value(disk)},
           {"?4", "/autre/d" + std::to_string(i % 500) + "/f" + std::to_string(i) + ".txt"},
           {"?5", "f" + std::to_string(i) + ".txt"}});
      if (!r) throw std::runtime_error(r.error().message);
    }
    if (!tx.commit()) throw std::runtime_error("commit");
  }

  void scan() {
    auto cap = std::make_shared<vx::test::Capture>();
    vx::Call c;
    c.cmd = "cmd_filra_scan_folder";
    c.payload = vx::Json{{"path", folder}};
    c.responder = cap;
    table.handle(std::move(c));
    auto out = cap->wait_for(std::chrono::seconds(120));
    if (!out || !out->first) throw std::runtime_error(out ? out->second : "no answer");
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_RescanThroughCommand(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) s.scan();
}

void BM_ReaddirAndUpsertsDirectly(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    int fd = ::open(s.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = ::fdopendir(fd);
    vx::db::Transaction tx(s.conn.connection());
    auto st = s.conn.connection().prepare(kUpsertFile);
    if (!st) {
      state.SkipWithError(st.error().message.c_str());
      break;
    }
    while (auto* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat es{};
      if (::fstatat(fd, e->d_name, &es, AT_SYMLINK_NOFOLLOW) != 0) continue;
      st->reset();
      std::vector<vx::db::Value> values = {
          vx::db::Value(s.conn.tenant_id()),
          vx::db::Value(vx::new_uuid_v7()),
          vx::db::Value(s.disk),
          s.folder + "/" + name,
          name,
          "txt",
          static_cast<std::int64_t>(es.st_size),
          static_cast<std::int64_t>(es.st_mtim.tv_sec * 1000 + es.st_mtim.tv_nsec / 1000000),
          std::int64_t{1}};
      if (auto b = st->bind_positional(values); !b) state.SkipWithError(b.error().message.c_str());
      if (auto r = st->run_no_rows(); !r) state.SkipWithError(r.error().message.c_str());
    }
    ::closedir(d);
    if (!tx.commit()) state.SkipWithError("commit");
  }
}

}  // namespace

BENCHMARK(BM_ReaddirAndUpsertsDirectly)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_RescanThroughCommand)->Unit(benchmark::kMillisecond)->Iterations(10);

VX_BENCH_RATIO_MAIN({{"BM_RescanThroughCommand", "BM_ReaddirAndUpsertsDirectly"}})
