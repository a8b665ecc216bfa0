// Search latency over a tenant of many notes (50,000 by default; VX_NUVRA_BENCH_NOTES sets the
// count), for one-word and three-word prefix queries, against the same full-text MATCH run
// directly on the index. Each iteration times one search; p50 and p99 are reported per benchmark
// and as ratios, beside the mean ratio. The difference is the query building, the join with the
// notes for the tenant and trash filters, the extract, and reading the hits.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/sqlite.hpp"
#include "nuvra/search_query.hpp"
#include "nuvra/store/notes.hpp"
#include "nuvra/store/search.hpp"
#include "support/db_fixture.hpp"
#include "support/percentiles.hpp"
#include "support/ratio_main.hpp"

namespace {

constexpr int kVocabulary = 4000;
constexpr int kWordsPerNote = 40;

int note_count() {
  if (const char* env = std::getenv("VX_NUVRA_BENCH_NOTES")) return std::max(1, std::atoi(env));
  return 50'000;
}

// Pronounceable words from syllables, some with accents, so that folding and prefixes matter.
std::vector<std::string> vocabulary() {
  static const char* syllables[] = {"ba", "ché", "do", "fè", "gu", "la", "mi", "no", "pé", "ra",
                                    "si", "tu",  "vo", "zé", "an", "on", "in", "ou", "ai", "eu"};
  std::mt19937 rng(7);
  std::vector<std::string> words;
  while (static_cast<int>(words.size()) < kVocabulary) {
    std::string w;
    const int n = 2 + static_cast<int>(rng() % 3);
    for (int i = 0; i < n; ++i) w += syllables[rng() % 20];
    words.push_back(w);
  }
  return words;
}

struct Setup {
  vx::test::DbFixture db;
  vx::TenantScopedConn conn = db.conn();
  std::vector<std::string> words = vocabulary();
  std::vector<std::string> one_word;
  std::vector<std::string> three_words;

  Setup() {
    std::mt19937 rng(11);
    // Zipf-like picks: a few words are common, most are rare.
    auto pick = [&] {
      double u = std::uniform_real_distribution<>(0, 1)(rng);
      return words[static_cast<std::size_t>(std::pow(u, 3.0) * (words.size() - 1))];
    };
    vx::db::Transaction tx(conn.connection());
    for (int i = 0, n = note_count(); i < n; ++i) {
      std::string text;
      for (int k = 0; k < kWordsPerNote; ++k) text += pick() + ' ';
      auto note = vx::nuvra::create_note(conn, {pick() + " " + pick(), "", text});
      if (!note) throw std::runtime_error(note.error().message);
    }
    if (!tx.commit()) throw std::runtime_error("commit");
    for (int q = 0; q < 200; ++q) {
      one_word.push_back(pick().substr(0, 3));
      three_words.push_back(pick() + " " + pick() + " " + pick().substr(0, 3));
    }
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

using vx::bench::timed;

void search_through_store(benchmark::State& state, const std::vector<std::string>& queries, const char* name) {
  auto& s = setup();
  timed(state, name, [&](std::size_t i) {
    auto hits = vx::nuvra::search_notes(s.conn, queries[i % queries.size()], vx::nuvra::kDefaultSearchLimit);
    if (!hits) state.SkipWithError(hits.error().message.c_str());
    benchmark::DoNotOptimize(hits);
  });
}

// The same MATCH expression straight on the index: rowids and scores of the best hits only.
void match_directly(benchmark::State& state, const std::vector<std::string>& queries, const char* name) {
  auto& s = setup();
  std::vector<std::string> built;
  for (const auto& q : queries) built.push_back(*vx::nuvra::build_fts_query(q));
  timed(state, name, [&](std::size_t i) {
    auto rows = s.conn.connection().query_all(
        "SELECT rowid, bm25(nuvra_notes_fts) AS rank FROM nuvra_notes_fts WHERE nuvra_notes_fts MATCH :q "
        "ORDER BY rank LIMIT :limit",
        {{":q", built[i % built.size()]}, {":limit", vx::nuvra::kDefaultSearchLimit}},
        [](const vx::db::Row& r) { return r.int64(0); });
    if (!rows) state.SkipWithError(rows.error().message.c_str());
    benchmark::DoNotOptimize(rows);
  });
}

void BM_SearchOneWord(benchmark::State& s) { search_through_store(s, setup().one_word, "BM_SearchOneWord"); }
void BM_MatchOneWord(benchmark::State& s) { match_directly(s, setup().one_word, "BM_MatchOneWord"); }
void BM_SearchThreeWords(benchmark::State& s) { search_through_store(s, setup().three_words, "BM_SearchThreeWords"); }
void BM_MatchThreeWords(benchmark::State& s) { match_directly(s, setup().three_words, "BM_MatchThreeWords"); }

}  // namespace

BENCHMARK(BM_MatchOneWord)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_SearchOneWord)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_MatchThreeWords)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_SearchThreeWords)->Unit(benchmark::kMicrosecond)->Iterations(200);

int main(int argc, char** argv) {
  const std::vector<std::pair<std::string, std::string>> pairs = {{"BM_SearchOneWord", "BM_MatchOneWord"},
                                                                  {"BM_SearchThreeWords", "BM_MatchThreeWords"}};
  const int rc = vx::bench::ratio_main(argc, argv, pairs);
  vx::bench::print_percentile_ratios(pairs);
  return rc;
}
