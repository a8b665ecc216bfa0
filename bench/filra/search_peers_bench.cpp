// The file search against its peers at 10,000, 30,000, 100,000 and 300,000 indexed files, each
// size with 200 hits: by name against plocate over the same paths (its database built from them,
// the process started for each query as a user would start it) and against a plain query of the
// same full-text index (the hits ranked, their names highlighted); by the words inside the files
// against the same plain query quoting the text. The growth lines compare one path over the
// sizes: a search that costs its hits stays flat, one that costs the files indexed grows with them.
//
// Run it with --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true on a loaded
// machine; VX_FILRA_BENCH_SIZES=10000,100000 picks the sizes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/sqlite.hpp"
#include "db/uuid.hpp"
#include "filra/search.hpp"
#include "filra/store/index.hpp"
#include "support/db_fixture.hpp"
#include "support/ratio_main.hpp"

// Builds one indexed tree per size and times the same searches on it by different paths. The sizes
// are read once while the benchmarks register and again in main, which derives from them the names
// to compare. Each benchmark fetches its tree before its timed loop, so the first one to need a
// size builds the database, the path list and the plocate database for the others. The trees are
// made so that each word searched has a known number of hits, which the in-process paths check on
// every iteration.
extern char** environ;

namespace {

constexpr int kHits = 200;
const char* kWords[] = {"rapport", "budget",  "facture", "photo", "notes",   "contrat", "projet", "plan",
                        "école",   "réunion", "devis",   "bilan", "archive", "client",  "stage",  "relevé"};

// At least 400 files a size, since the tree needs a step of two or more between hits: with a step
// of 1 the named files and those holding the schedule would be the same ones. An item that is not
// a number reads as 0 and so becomes 400.
std::vector<int> sizes() {
  std::vector<int> out;
  std::stringstream in(std::getenv("VX_FILRA_BENCH_SIZES") ? std::getenv("VX_FILRA_BENCH_SIZES")
                                                           : "10000,30000,100000,300000");
  for (std::string item; std::getline(in, item, ',');) out.push_back(std::max(kHits * 2, std::atoi(item.c_str())));
  return out;
}

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// Runs a program found through PATH, its standard output thrown away, and waits for it. Returns
// its exit code, or -1 when it could not start or did not exit normally.
int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The pointers lead into the caller's strings, which outlive the spawn; the null pointer pushed
  // after them ends the list.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One indexed tree: the files with their text, and the same paths in a plocate database.
struct Tree {
  vx::test::DbFixture db;
  vx::TenantScopedConn conn = db.conn();
  std::string plocate_db;

  explicit Tree(int files) {
    std::mt19937 rng(7);
    auto disk = vx::filra::upsert_disk(conn, "/");
    check(disk.has_value(), "disk");
    std::vector<std::string> folders;
    vx::db::Transaction tx(conn.connection());
    for (int i = 0; i < std::max(10, files / 20); ++i) {
      // The number at the end keeps each folder distinct while the first level repeats: i = 17
      // gives a folder under /home/ana/budget1 whose name ends in 17.
      folders.push_back("/home/ana/" + std::string(kWords[i % 16]) + std::to_string(i / 16 % 50) + "/" +
                        kWords[rng() % 16] + std::to_string(i));
      check(vx::filra::upsert_folder(conn, *disk, folders.back(), std::nullopt).has_value(), "folder");
    }
    // The rowid comes back so that the text can be put on the same file's row of the full-text
    // index.
    auto file = conn.connection().prepare(
        "INSERT INTO filra_files (id, tenant_id, disk_id, canonical_path, name, ext, size, mtime, state, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 'odt', 1, ?6, 'active', 0) RETURNING rowid");
    auto body = conn.connection().prepare("UPDATE filra_files_fts SET body = ?1 WHERE rowid = ?2");
    check(file.has_value() && body.has_value(), "prepare");
    const std::string list = (db.folder() / "paths.txt").string();
    std::ofstream paths(list);
    // Every files/kHits-th file is named for the holidays; as many others hold the schedule.
    const int every = files / kHits;
    for (int i = 0; i < files; ++i) {
      // With 10,000 files the step is 50: files 0, 50, up to 9950 are named, and 25, 75, up to
      // 9975 hold the schedule. The second condition stops at 200 when the size is no multiple of
      // 200: with 10,100 files, number 10,000 would otherwise be one more hit.
      const bool named = i % every == 0 && i / every < kHits;
      const bool holds = i % every == every / 2 && i / every < kHits;
      // The word searched is not in kWords, so neither another file nor a folder can match it by
      // chance.
      const std::string name = std::string(named ? "vacances" : kWords[rng() % 16]) + " " + kWords[rng() % 16] + " " +
                               std::to_string(i) + ".odt";
      const std::string path = folders[rng() % folders.size()] + "/" + name;
      paths << path << '\n';
      file->reset();
      std::vector<vx::db::Value> v = {vx::db::Value(vx::new_uuid_v7()),
                                      vx::db::Value(conn.tenant_id()),
                                      vx::db::Value(*disk),
                                      path,
                                      name,
                                      static_cast<std::int64_t>(rng() % 1'000'000)};
      check(file->bind_positional(v).has_value(), "bind");
      std::int64_t rowid = 0;
      check(vx::db::for_each_row(*file, [&](const vx::db::Row& r) { rowid = r.int64(0); }).has_value(), "insert");
      std::string text = "Compte rendu du " + std::string(kWords[rng() % 16]) + " et du " + kWords[rng() % 16] +
                         (holds ? ", avec l'échéancier des paiements" : "") + " pour le " + kWords[rng() % 16] + ".";
      body->reset();
      const std::vector<vx::db::Value> b = {vx::db::Value(text), vx::db::Value(rowid)};
      check(body->bind_positional(b).has_value(), "bind");
      check(body->run_no_rows().has_value(), "body");
    }
    check(tx.commit().has_value(), "commit");
    // Flushes the list before plocate-build reads it; otherwise the last paths could still sit in
    // the stream's buffer.
    paths.close();
    plocate_db = (db.folder() / "plocate.db").string();
    // The paths exist only in the list and the index, not on disk, so plocate is told not to
    // require that their folders be visible to the user.
    check(run({"plocate-build", "-l", "no", "-p", list, plocate_db}) == 0, "plocate-build");
  }
};

// One tree a size, kept until the process ends. If a build throws, the slot stays empty and the
// next call tries again.
Tree& tree(int files) {
  static std::map<int, std::unique_ptr<Tree>> trees;
  auto& t = trees[files];
  if (!t) t = std::make_unique<Tree>(files);
  return *t;
}

// A path that answers another number of hits would make its ratio meaningless, so it is reported
// as an error. The searches ask for up to 1000, so that surplus hits show instead of being cut off
// at 200.
void hits_of(benchmark::State& state, std::size_t n) {
  if (n != static_cast<std::size_t>(kHits)) state.SkipWithError(("hits: " + std::to_string(n)).c_str());
}

void BM_NameSearch(benchmark::State& state) {
  auto& t = tree(static_cast<int>(state.range(0)));
  const vx::SearchScope all{vx::SearchScope::Kind::AllDisks, std::nullopt};
  for (auto _ : state) {
    auto hits = vx::filra::search(t.conn, "vacances", all, 1000);
    if (!hits) state.SkipWithError(hits.error().message.c_str());
    else hits_of(state, hits->size());
  }
}

void BM_NamePlocate(benchmark::State& state) {
  auto& t = tree(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The output is discarded, so only the exit code is checked here, not the number of hits.
    if (const int rc = run({"plocate", "-d", t.plocate_db, "-i", "-l", "1000", "vacances"}); rc != 0)
      state.SkipWithError(("plocate: " + std::to_string(rc)).c_str());
  }
}

// The plain query of the index: its hits ranked, the texts asked for made, nothing else.
void plain(benchmark::State& state, const char* sql) {
  auto& t = tree(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::size_t n = 0;
    // Goes to the raw connection, with no parameters to bind; column 1 is the highlighted name or
    // the snippet, read so that its text is part of the work timed.
    auto r = t.conn.connection().query(sql, {}, [&](const vx::db::Row& row) {
      benchmark::DoNotOptimize(row.text_view(1));
      ++n;
    });
    if (!r) state.SkipWithError(r.error().message.c_str());
    else hits_of(state, n);
  }
}

void BM_NameFts(benchmark::State& state) {
  plain(state,
        "SELECT rowid, highlight(filra_files_fts, 0, char(57344), char(57345)) FROM filra_files_fts "
        "WHERE filra_files_fts MATCH '\"vacances\"*' ORDER BY rank LIMIT 1000");
}

void BM_ContentSearch(benchmark::State& state) {
  auto& t = tree(static_cast<int>(state.range(0)));
  const vx::SearchScope all{vx::SearchScope::Kind::AllDisks, std::nullopt};
  for (auto _ : state) {
    // This word stands only in the text of the chosen files, not in a name, so the hits must come
    // from the body column.
    auto hits = vx::filra::search(t.conn, "échéancier", all, 1000);
    if (!hits) state.SkipWithError(hits.error().message.c_str());
    else hits_of(state, hits->size());
  }
}

void BM_ContentFts(benchmark::State& state) {
  plain(state,
        "SELECT rowid, snippet(filra_files_fts, 3, char(57344), char(57345), '…', 16) FROM filra_files_fts "
        "WHERE filra_files_fts MATCH '\"échéancier\"*' ORDER BY rank LIMIT 1000");
}

// Real time, because plocate works in a child process whose time this process's own CPU clock
// would not count.
void sized(benchmark::internal::Benchmark* b) {
  for (int n : sizes()) b->Arg(n);
  b->Unit(benchmark::kMillisecond)->MinTime(0.3)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_NameSearch)->Apply(sized);
BENCHMARK(BM_NamePlocate)->Apply(sized);
BENCHMARK(BM_NameFts)->Apply(sized);
BENCHMARK(BM_ContentSearch)->Apply(sized);
BENCHMARK(BM_ContentFts)->Apply(sized);

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<vx::bench::Growth> growths;
  const auto all = sizes();
  for (int n : all) {
    // The size after the slash is how the library names a run with an argument, as in
    // BM_NameSearch/10000.
    const std::string s = "/" + std::to_string(n);
    pairs.push_back({"BM_NameSearch" + s, "BM_NamePlocate" + s});
    pairs.push_back({"BM_NameSearch" + s, "BM_NameFts" + s});
    pairs.push_back({"BM_ContentSearch" + s, "BM_ContentFts" + s});
  }
  // Starts at the second size, each one being compared with the size before it; a single size
  // gives no growth line.
  for (std::size_t i = 1; i < all.size(); ++i) {
    for (const char* path : {"BM_NameSearch", "BM_ContentSearch", "BM_NamePlocate", "BM_NameFts"}) {
      // The last value is how much the index grew, as a fraction: 30,000 over 10,000 gives 3, and
      // 100,000 over 30,000 about 3.33.
      growths.push_back({std::string(path) + "/" + std::to_string(all[i]),
                         std::string(path) + "/" + std::to_string(all[i - 1]),
                         static_cast<double>(all[i]) / all[i - 1]});
    }
  }
  return vx::bench::ratio_main(argc, argv, pairs, growths);
}
