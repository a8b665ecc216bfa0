// Search latency over a large index (200,000 files and 20,000 folders by default, so that a run
// stays short; VX_FILRA_BENCH_FILES=1000000 VX_FILRA_BENCH_FOLDERS=100000 gives the full size): a one-letter prefix at
// limit 1000, a two-word query, and a query in a folder_recursive scope, through the search operation against the same
// statement prepared and stepped directly (every row it answers, its columns read, none kept or built). Each iteration
// times one search; p50 and p99 are printed as ratios beside the mean ratio. A query of 200,000 words is timed against
// the two-word one: only its first words are searched.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/sqlite.hpp"
#include "db/uuid.hpp"
#include "filra/search.hpp"
#include "filra/store/index.hpp"
#include "support/db_fixture.hpp"
#include "support/percentiles.hpp"
#include "support/ratio_main.hpp"

namespace {

int env_count(const char* name, int fallback) {
  if (const char* v = std::getenv(name)) return std::max(1, std::atoi(v));
  return fallback;
}

const char* kWords[] = {"rapport", "budget",  "facture", "photo", "vacances", "contrat", "projet", "plan",
                        "école",   "réunion", "notes",   "devis", "bilan",    "archive", "client", "stage"};

struct Query {
  std::string text;
  vx::SearchScope scope;
  std::int64_t limit;
};

struct Setup {
  vx::test::DbFixture db;
  vx::TenantScopedConn conn = db.conn();
  std::vector<std::string> folders;

  Setup() {
    std::mt19937 rng(5);
    auto disk = vx::filra::upsert_disk(conn, "/");
    if (!disk) throw std::runtime_error(disk.error().message);
    vx::db::Transaction tx(conn.connection());
    const int nfolders = env_count("VX_FILRA_BENCH_FOLDERS", 20'000);
    const int nfiles = env_count("VX_FILRA_BENCH_FILES", 200'000);
    for (int i = 0; i < nfolders; ++i) {
      std::string p = "/home/ana/" + std::string(kWords[i % 16]) + std::to_string(i / 16 % 100) + "/" +
                      kWords[rng() % 16] + std::to_string(i);
      folders.push_back(p);
      if (auto r = vx::filra::upsert_folder(conn, *disk, p, std::nullopt); !r)
        throw std::runtime_error(r.error().message);
    }
    auto st = conn.connection().prepare(
        "INSERT INTO filra_files (id, tenant_id, disk_id, canonical_path, name, ext, size, mtime, state, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 'pdf', 1, ?6, 'active', 0)");
    if (!st) throw std::runtime_error(st.error().message);
    for (int i = 0; i < nfiles; ++i) {
      std::string name = std::string(kWords[rng() % 16]) + " " + kWords[rng() % 16] + " " + std::to_string(i) + ".pdf";
      std::vector<vx::db::Value> v = {vx::db::Value(vx::new_uuid_v7()),
                                      vx::db::Value(conn.tenant_id()),
                                      vx::db::Value(*disk),
                                      folders[rng() % folders.size()] + "/" + name,
                                      name,
                                      static_cast<std::int64_t>(rng() % 1'000'000)};
      st->reset();
      if (auto b = st->bind_positional(v); !b) throw std::runtime_error(b.error().message);
      if (auto r = st->run_no_rows(); !r) throw std::runtime_error(r.error().message);
    }
    if (!tx.commit()) throw std::runtime_error("commit");
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

std::vector<Query> queries(const std::string& kind) {
  auto& s = setup();
  std::vector<Query> out;
  std::mt19937 rng(9);
  const vx::SearchScope all{vx::SearchScope::Kind::AllDisks, std::nullopt};
  for (int i = 0; i < 50; ++i) {
    if (kind == "letter") {
      out.push_back({std::string(1, "abcdefprsv"[i % 10]), all, 1000});
    } else if (kind == "huge") {
      // Two hundred thousand words: only the first ones are searched.
      std::string text;
      for (int w = 0; w < 200'000; ++w) text += std::string(kWords[rng() % 16]).substr(0, 3) + " ";
      out.push_back({std::move(text), all, 0});
      if (i >= 4) break;  // five of them are plenty to time
    } else if (kind == "two") {
      out.push_back({std::string(kWords[rng() % 16]) + " " + std::string(kWords[rng() % 16]).substr(0, 3), all, 0});
    } else {
      // Below one of the first-level folders.
      std::string folder = s.folders[rng() % s.folders.size()];
      folder = folder.substr(0, folder.rfind('/'));
      out.push_back({kWords[rng() % 16], {vx::SearchScope::Kind::FolderRecursive, folder}, 0});
    }
  }
  return out;
}

using vx::bench::timed;

void through_search(benchmark::State& state, const std::string& kind, const std::string& name) {
  auto& s = setup();
  auto qs = queries(kind);
  timed(state, name, [&](std::size_t i) {
    const auto& q = qs[i % qs.size()];
    auto hits = vx::filra::search(s.conn, q.text, q.scope, q.limit);
    if (!hits) state.SkipWithError(hits.error().message.c_str());
    benchmark::DoNotOptimize(hits);
  });
}

void directly(benchmark::State& state, const std::string& kind, const std::string& name) {
  auto& s = setup();
  auto qs = queries(kind);
  std::vector<vx::filra::SearchStatement> built;
  std::vector<std::int64_t> limits;
  for (const auto& q : qs) {
    limits.push_back(vx::filra::effective_search_limit(q.limit));
    built.push_back(vx::filra::search_statement(*vx::filra::search_match_expression(q.text), q.scope, limits.back()));
  }
  // Stepped through the tenant connection, which binds :tenant as the search does: the raw
  // connection would leave it NULL and the statement would answer no row.
  auto run = [&](const vx::filra::SearchStatement& st, std::size_t& n) {
    return s.conn.query(st.sql(), st.params, [&](const vx::db::Row& row) {
      for (int c = 0; c < 10; ++c) benchmark::DoNotOptimize(row.value(c));
      ++n;
    });
  };
  // The peer must meet the hits the search does, or its ratio compares against another answer: the
  // statement answers every row matched, of which the search keeps its limit.
  for (std::size_t i = 0; i < qs.size(); ++i) {
    std::size_t n = 0;
    auto r = run(built[i], n);
    auto hits = vx::filra::search(s.conn, qs[i].text, qs[i].scope, qs[i].limit);
    if (!r || !hits || std::min(n, static_cast<std::size_t>(limits[i])) != hits->size()) {
      state.SkipWithError(fmt::format("the direct statement answers {} rows, the search {} hits", n,
                                      hits ? static_cast<long>(hits->size()) : -1L)
                              .c_str());
      return;
    }
  }
  timed(state, name, [&](std::size_t i) {
    std::size_t n = 0;
    auto r = run(built[i % built.size()], n);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(n);
  });
}

void BM_SearchLetter(benchmark::State& s) { through_search(s, "letter", "BM_SearchLetter"); }
void BM_DirectLetter(benchmark::State& s) { directly(s, "letter", "BM_DirectLetter"); }
void BM_SearchTwoWords(benchmark::State& s) { through_search(s, "two", "BM_SearchTwoWords"); }
void BM_DirectTwoWords(benchmark::State& s) { directly(s, "two", "BM_DirectTwoWords"); }
void BM_SearchFolder(benchmark::State& s) { through_search(s, "folder", "BM_SearchFolder"); }
void BM_SearchHugeQuery(benchmark::State& s) { through_search(s, "huge", "BM_SearchHugeQuery"); }
void BM_DirectFolder(benchmark::State& s) { directly(s, "folder", "BM_DirectFolder"); }

}  // namespace

BENCHMARK(BM_DirectLetter)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_SearchLetter)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_DirectTwoWords)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_SearchTwoWords)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_DirectFolder)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_SearchFolder)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_SearchHugeQuery)->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv) {
  const std::vector<std::pair<std::string, std::string>> pairs = {{"BM_SearchLetter", "BM_DirectLetter"},
                                                                  {"BM_SearchTwoWords", "BM_DirectTwoWords"},
                                                                  {"BM_SearchFolder", "BM_DirectFolder"},
                                                                  {"BM_SearchHugeQuery", "BM_SearchTwoWords"}};
  const int rc = vx::bench::ratio_main(argc, argv, pairs);
  vx::bench::print_percentile_ratios(pairs);
  return rc;
}
