// Bringing a folder of Markdown notes in (2 KB each, five wikilinks each, front matter with tags
// and an alias, in folders of 100) at 2,500, 5,000, 10,000 and 20,000 notes, against a plain loop
// over the same files that reads each one and writes the same rows to a plain SQLite file (WAL, as
// the application's) in one transaction: the note with its text in an FTS5 index, its tags, its
// alias and its links, each link then pointed at the note of its title. The import adds the
// encryption, the walk through descriptors, the checks, the front matter's reader, the plain text
// of each note, the attachments' table and the sources' rows. The growth lines show both linear in
// the folder.
//
// Then taking 10,000 notes out to a folder, against a plain loop writing the same texts to files.
//
// VX_NUVRA_BENCH_VAULT sets the note count of the export. Each iteration uses a fresh database (or
// a fresh folder for the export), made outside the timing.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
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

int export_count() {
  if (const char* env = std::getenv("VX_NUVRA_BENCH_VAULT")) return std::max(10, std::atoi(env));
  return 10'000;
}

std::string title_of(int i) { return fmt::format("Note {:05}", i); }
std::string rel_of(int i) { return fmt::format("dossier {:03}/{}.md", i / 100, title_of(i)); }

struct Vault {
  fs::path root;
  std::vector<std::string> rels;
  vx::StorageState storage;

  explicit Vault(int n) : root(fs::temp_directory_path() / fmt::format("vx-bench-vault-{}-{}", ::getpid(), n)) {
    fs::remove_all(root);
    std::mt19937 rng(5);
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

Vault& vault(int n) {
  static std::map<int, std::unique_ptr<Vault>> vaults;
  auto& v = vaults[n];
  if (!v) v = std::make_unique<Vault>(n);
  return *v;
}

void BM_ImportFolder(benchmark::State& state) {
  auto& v = vault(static_cast<int>(state.range(0)));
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

// The rows the import writes, in a plain SQLite file: the notes with their text indexed, their
// tags, aliases and links, and the indexes each table is read by.
constexpr std::string_view kPlainSchema =
    "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
    "CREATE TABLE notes (rowid INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, title TEXT NOT NULL, "
    "  content_md TEXT NOT NULL, content_text TEXT, path TEXT NOT NULL, created_at INTEGER, updated_at INTEGER);"
    "CREATE INDEX notes_title ON notes (lower(title));"
    "CREATE VIRTUAL TABLE notes_fts USING fts5(title, content_text, content = 'notes', content_rowid = 'rowid', "
    "  tokenize = 'unicode61 remove_diacritics 2');"
    "CREATE TABLE tags (id TEXT PRIMARY KEY, note_id TEXT NOT NULL, tag TEXT NOT NULL, UNIQUE (note_id, tag));"
    "CREATE INDEX tags_tag ON tags (tag);"
    "CREATE TABLE aliases (id TEXT PRIMARY KEY, note_id TEXT NOT NULL, alias TEXT NOT NULL);"
    "CREATE UNIQUE INDEX aliases_alias ON aliases (lower(alias));"
    "CREATE TABLE links (id TEXT PRIMARY KEY, source_note_id TEXT NOT NULL, target_note_id TEXT, "
    "  target_title TEXT NOT NULL);"
    "CREATE INDEX links_source ON links (source_note_id);"
    "CREATE INDEX links_target ON links (target_note_id);";

// The items of a front matter line "key: [a, b]".
std::vector<std::string> listed(const std::string& md, const std::string& key) {
  std::vector<std::string> out;
  const auto at = md.find(key + ": [");
  if (at == std::string::npos) return out;
  const auto from = at + key.size() + 3, to = md.find(']', from);
  std::string item;
  for (char ch : md.substr(from, to - from)) {
    if (ch == ',') {
      out.push_back(item);
      item.clear();
    } else if (ch != ' ') {
      item += ch;
    }
  }
  if (!item.empty()) out.push_back(item);
  return out;
}

void BM_PlainSqliteRows(benchmark::State& state) {
  auto& v = vault(static_cast<int>(state.range(0)));
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path file = v.root / fmt::format("plain-{}.db", round++);
    auto opened = vx::db::Connection::open(file);
    if (!opened || !opened->execute_batch(kPlainSchema)) {
      state.SkipWithError("plain database");
      break;
    }
    auto& c = *opened;
    state.ResumeTiming();
    bool ok = c.execute_batch("BEGIN IMMEDIATE").has_value();
    std::map<std::string, std::string> by_title;
    int serial = 0;
    auto next_id = [&] { return fmt::format("{:032x}", ++serial); };
    for (const auto& rel : v.rels) {
      std::ifstream in(v.root / "vault" / rel, std::ios::binary);
      std::string md((std::istreambuf_iterator<char>(in)), {});
      const std::string title = fs::path(rel).stem().string();
      const std::string id = next_id();
      const auto body_at = md.find("---\n\n");
      const std::string text = body_at == std::string::npos ? md : md.substr(body_at + 5);
      ok = ok && c.execute(
                     "INSERT INTO notes (id, title, content_md, content_text, path, created_at, updated_at) "
                     "VALUES (:id, :t, :md, :text, :p, 0, 0)",
                     {{":id", id}, {":t", title}, {":md", md}, {":text", text}, {":p", rel}});
      ok = ok && c.execute("INSERT INTO notes_fts (rowid, title, content_text) VALUES (last_insert_rowid(), :t, :text)",
                           {{":t", title}, {":text", text}});
      by_title.emplace(title, id);
      for (const auto& tag : listed(md, "tags"))
        ok =
            ok && c.execute("INSERT INTO tags VALUES (:id, :n, :tag)", {{":id", next_id()}, {":n", id}, {":tag", tag}});
      for (const auto& alias : listed(md, "aliases"))
        ok = ok &&
             c.execute("INSERT INTO aliases VALUES (:id, :n, :a)", {{":id", next_id()}, {":n", id}, {":a", alias}});
      for (auto at = md.find("[["); at != std::string::npos; at = md.find("[[", at + 2)) {
        const auto end = md.find("]]", at);
        ok = ok && c.execute("INSERT INTO links VALUES (:id, :n, NULL, :t)",
                             {{":id", next_id()}, {":n", id}, {":t", md.substr(at + 2, end - at - 2)}});
      }
    }
    // Each link to the note of its title, once every note is in.
    ok = ok && c.execute(
                   "UPDATE links SET target_note_id = (SELECT id FROM notes WHERE lower(title) = "
                   "lower(links.target_title)) WHERE target_note_id IS NULL");
    ok = ok && c.execute_batch("COMMIT").has_value();
    if (!ok) state.SkipWithError("plain rows");
    state.PauseTiming();
    {
      auto closing = std::move(*opened);
    }  // closed before its files go
    for (const char* end : {"", "-wal", "-shm"}) fs::remove(file.string() + end);
    state.ResumeTiming();
  }
}

struct Exported {
  vx::test::DbFixture db;
  vx::TenantScopedConn conn = db.conn();
  std::vector<std::pair<std::string, std::string>> texts;  // (file, text) as the plain loop writes them
  Exported() {
    auto& v = vault(export_count());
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
  const fs::path p = vault(export_count()).root / fmt::format("{}-{}", what, ++n);
  fs::create_directories(p);
  return p;
}

void BM_ExportFolder(benchmark::State& state) {
  auto& e = exported();
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path out = fresh_folder("export");
    state.ResumeTiming();
    auto r = vx::nuvra::export_folder(e.conn, out.string(), vx::nuvra::ExportLayout::Source,
                                      vault(export_count()).storage, {});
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

constexpr int kSizes[] = {2'500, 5'000, 10'000, 20'000};

void sized(benchmark::internal::Benchmark* b) {
  for (int n : kSizes) b->Arg(n);
  b->Unit(benchmark::kMillisecond)->Iterations(3);
}

BENCHMARK(BM_ImportFolder)->Apply(sized);
BENCHMARK(BM_PlainSqliteRows)->Apply(sized);
BENCHMARK(BM_ExportFolder)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<vx::bench::Growth> growths;
  for (std::size_t i = 0; i < std::size(kSizes); ++i) {
    const std::string n = "/" + std::to_string(kSizes[i]);
    pairs.push_back({"BM_ImportFolder" + n, "BM_PlainSqliteRows" + n});
    if (i == 0) continue;
    const std::string before = "/" + std::to_string(kSizes[i - 1]);
    for (const char* path : {"BM_ImportFolder", "BM_PlainSqliteRows"}) {
      growths.push_back({path + n, path + before, static_cast<double>(kSizes[i]) / kSizes[i - 1]});
    }
  }
  pairs.push_back({"BM_ExportFolder", "BM_PlainWrite"});
  return vx::bench::ratio_main(argc, argv, pairs, growths);
}
