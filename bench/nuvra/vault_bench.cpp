// Bringing a folder of 10,000 Markdown notes in (2 KB each, five wikilinks each, front matter with
// tags, in 100 folders) against a plain loop over the same files that reads each one and inserts
// it into SQLite with an FTS5 index, in one transaction, on the same kind of encrypted database.
// The import adds the walk through descriptors, the checks, the front matter and the tags, the
// link rows and their resolution, the attachments' table and the sources' rows.
//
// Then taking the same notes out to a folder, against a plain loop writing the same texts to files.
//
// VX_NUVRA_BENCH_VAULT sets the note count. Each iteration uses a fresh database (or a fresh
// folder for the export), made outside the timing.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/sqlite.hpp"
#include "nuvra/store/vault_export.hpp"
#include "nuvra/store/vault_import.hpp"
#include "platform/storage_state.hpp"
#include "support/db_fixture.hpp"
#include "support/ratio_main.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kNoteBytes = 2048;
constexpr int kLinksPerNote = 5;

int note_count() {
  if (const char* env = std::getenv("VX_NUVRA_BENCH_VAULT")) return std::max(10, std::atoi(env));
  return 10'000;
}

std::string title_of(int i) { return fmt::format("Note {:05}", i); }
std::string rel_of(int i) { return fmt::format("dossier {:03}/{}.md", i / 100, title_of(i)); }

struct Vault {
  fs::path root = fs::temp_directory_path() / fmt::format("vx-bench-vault-{}", ::getpid());
  std::vector<std::string> rels;
  vx::StorageState storage;

  Vault() {
    fs::remove_all(root);
    std::mt19937 rng(5);
    const int n = note_count();
    const std::string filler = "Une phrase ordinaire du carnet, avec des accents : été, où, Noël. ";
    for (int i = 0; i < n; ++i) {
      std::string md =
          fmt::format("---\ntags: [projet, dossier-{}]\naliases: [N{}]\n---\n\n# {}\n\n", i / 100, i, title_of(i));
      for (int k = 0; k < kLinksPerNote; ++k) md += fmt::format("Voir [[{}]]. ", title_of(static_cast<int>(rng() % n)));
      md += "#idée\n\n";
      while (md.size() < kNoteBytes) md += filler;
      // Cut on a character boundary: the text stays UTF-8.
      std::size_t end = kNoteBytes;
      while (end > 0 && (static_cast<unsigned char>(md[end]) & 0xC0) == 0x80) --end;
      md.resize(end);
      const fs::path p = root / "vault" / rel_of(i);
      fs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << md;
      rels.push_back(rel_of(i));
    }
    storage.app_data_dir = root / "appdata";
    storage.data_dir = root / "donnees";
    storage.default_data_dir = root / "donnees";
  }
  ~Vault() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Vault& vault() {
  static Vault v;
  return v;
}

void BM_ImportFolder(benchmark::State& state) {
  auto& v = vault();
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<vx::test::DbFixture>();
    {
      auto conn = db->conn();
      state.ResumeTiming();
      auto r = vx::nuvra::import_folder(conn, (v.root / "vault").string(), v.storage, {}, {});
      if (!r || r->created != static_cast<std::int64_t>(v.rels.size())) {
        state.SkipWithError(r ? "not every note came in" : r.error().message.c_str());
        break;
      }
      state.PauseTiming();
    }
    db.reset();
    state.ResumeTiming();
  }
}

// The same files read in a plain loop and inserted, with a full-text index, in one transaction.
void BM_PlainSqliteFts(benchmark::State& state) {
  auto& v = vault();
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<vx::test::DbFixture>();
    auto conn = std::make_unique<vx::TenantScopedConn>(db->conn());
    auto& c = conn->connection();
    if (!c.execute_batch("CREATE TABLE plain_notes (id INTEGER PRIMARY KEY, path TEXT NOT NULL, body TEXT NOT NULL);"
                         "CREATE VIRTUAL TABLE plain_fts USING fts5(path, body, content='plain_notes', "
                         "content_rowid='id', tokenize='unicode61 remove_diacritics 2');")) {
      state.SkipWithError("schema");
      break;
    }
    state.ResumeTiming();
    if (!c.execute_batch("BEGIN IMMEDIATE")) state.SkipWithError("begin");
    for (const auto& rel : v.rels) {
      std::ifstream in(v.root / "vault" / rel, std::ios::binary);
      std::string body((std::istreambuf_iterator<char>(in)), {});
      auto id = c.execute("INSERT INTO plain_notes (path, body) VALUES (:p, :b)", {{":p", rel}, {":b", body}});
      auto fts = c.execute("INSERT INTO plain_fts (rowid, path, body) VALUES (last_insert_rowid(), :p, :b)",
                           {{":p", rel}, {":b", body}});
      if (!id || !fts) {
        state.SkipWithError("insert");
        break;
      }
    }
    if (!c.execute_batch("COMMIT")) state.SkipWithError("commit");
    state.PauseTiming();
    conn.reset();
    db.reset();
    state.ResumeTiming();
  }
}

struct Exported {
  vx::test::DbFixture db;
  vx::TenantScopedConn conn = db.conn();
  std::vector<std::pair<std::string, std::string>> texts;  // (file, text) as the plain loop writes them
  Exported() {
    auto& v = vault();
    auto r = vx::nuvra::import_folder(conn, (v.root / "vault").string(), v.storage, {}, {});
    if (!r) throw std::runtime_error(r.error().message);
    for (const auto& rel : v.rels) {
      std::ifstream in(v.root / "vault" / rel, std::ios::binary);
      texts.emplace_back(rel, std::string((std::istreambuf_iterator<char>(in)), {}));
    }
  }
};

Exported& exported() {
  static Exported e;
  return e;
}

fs::path fresh_folder(const char* what) {
  static int n = 0;
  const fs::path p = vault().root / fmt::format("{}-{}", what, ++n);
  fs::create_directories(p);
  return p;
}

void BM_ExportFolder(benchmark::State& state) {
  auto& e = exported();
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path out = fresh_folder("export");
    state.ResumeTiming();
    auto r = vx::nuvra::export_folder(e.conn, out.string(), vx::nuvra::ExportLayout::Source, vault().storage, {});
    if (!r || r->notes != static_cast<std::int64_t>(e.texts.size())) {
      state.SkipWithError(r ? "not every note went out" : r.error().message.c_str());
      break;
    }
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
  }
}

// The same count of files of the same size in the same folders, written by a plain loop.
void BM_PlainWrite(benchmark::State& state) {
  auto& e = exported();
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path out = fresh_folder("plain");
    state.ResumeTiming();
    for (const auto& [rel, text] : e.texts) {
      const fs::path p = out / rel;
      fs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << text;
    }
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(BM_ImportFolder)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainSqliteFts)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportFolder)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond)->Iterations(3);

VX_BENCH_RATIO_MAIN({{"BM_ImportFolder", "BM_PlainSqliteFts"}, {"BM_ExportFolder", "BM_PlainWrite"}})
