// The search box's one search over a full tenant (50,000 notes, 20,000 documents, 50,000 kept
// mails and 100,000 indexed files, with some events, tasks and cells beside; VX_SEARCH_BENCH_SCALE
// multiplies every count, 0.1 for a slow machine) against one plain full-text query per table:
// the best rowids and scores of each index, nothing else. The difference is what each module's
// search adds (the tenant and trash filters, the extracts, reading the hits) and the grouping.
// Each iteration times one search of a three-letter prefix; p50 and p99 are printed as ratios too,
// and each kind is timed alone against its own index's query. The box runs its kinds side by side
// on the pool's free connections, as its command does; it is timed on one connection too.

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

#include "celva/celva.hpp"
#include "dayra/dayra.hpp"
#include "db/fts_query.hpp"
#include "db/sqlite.hpp"
#include "db/uuid.hpp"
#include "filra/paths.hpp"
#include "filra/store/index.hpp"
#include "filra/store/texts.hpp"
#include "nuvra/nuvra.hpp"
#include "plan_action/plan_action.hpp"
#include "platform/credential_store.hpp"
#include "postel/store/accounts.hpp"
#include "postel/store/local_copy.hpp"
#include "scribo/scribo.hpp"
#include "scribo/store/document_store.hpp"
#include "search/search.hpp"
#include "support/db_fixture.hpp"
#include "support/percentiles.hpp"
#include "support/ratio_main.hpp"

namespace {

// The variable is read again at every call. Text that is not a number makes atof return 0, which
// is raised to 0.001, as is a negative value: 50'000 notes then become 50.
double scale() {
  if (const char* env = std::getenv("VX_SEARCH_BENCH_SCALE")) return std::max(0.001, std::atof(env));
  return 1.0;
}
// Cuts the fraction off and returns at least 1, so each kind has a row to find. With a scale of
// 0.1, 2'000 events become 200.
int scaled(int n) { return std::max(1, static_cast<int>(n * scale())); }

// Builds the same 4000 words at every run, since the seed is fixed. Words drawn twice stay in the
// list, so there can be fewer than 4000 distinct ones.
std::vector<std::string> vocabulary() {
  static const char* syllables[] = {"ba", "ché", "do", "fè", "gu", "la", "mi", "no", "pé", "ra",
                                    "si", "tu",  "vo", "zé", "an", "on", "in", "ou", "ai", "eu"};
  std::mt19937 rng(7);
  std::vector<std::string> words;
  while (words.size() < 4000) {
    std::string w;
    // The remainder is 0, 1 or 2, hence two to four syllables a word.
    const int n = 2 + static_cast<int>(rng() % 3);
    for (int i = 0; i < n; ++i) w += syllables[rng() % 20];
    words.push_back(w);
  }
  return words;
}

// Turns a failed fill step into an exception, so that nothing is timed on half-filled tables. It
// leaves through the Setup constructor and setup(); main prints what reaches it and returns 1.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// The one data set behind all the benchmarks. The order of the members counts: conn is opened from
// db, and words and rng must exist before the constructor's body draws from them. All text comes
// from the single rng, so moving or resizing one fill changes what the later ones write.
struct Setup {
  vx::test::DbFixture db;
  vx::TenantScopedConn conn = db.conn();
  std::vector<std::string> words = vocabulary();
  std::mt19937 rng{11};
  std::vector<std::string> queries;
  std::map<std::string, int> counts;

  // Zipf-like picks: a few words are common, most are rare.
  std::string pick() {
    const double u = std::uniform_real_distribution<>(0, 1)(rng);
    // Cubing u pulls the index towards 0: u = 0.5 gives 0.125 * 3999 = 499.875, so index 499, and
    // half of the picks fall on the first 500 words. Multiplying by size - 1 keeps the index in
    // range even for u = 1.
    return words[static_cast<std::size_t>(std::pow(u, 3.0) * static_cast<double>(words.size() - 1))];
  }
  std::string text(int n) {
    std::string out;
    for (int k = 0; k < n; ++k) out += pick() + ' ';
    return out;
  }

  Setup() {
    // Goes in before fill_mail saves an account with a password, so that the run works with a
    // store in memory.
    vx::platform::set_credential_store_for_tests(std::make_shared<vx::platform::MemoryCredentialStore>());
    // One transaction for the notes and documents, as a commit for each of these 70,000 rows would
    // make the fill far slower. It has to be committed before fill_mail, because SQLite does not
    // nest transactions.
    vx::db::Transaction tx(conn.connection());
    counts["notes"] = scaled(50'000);
    for (int i = 0; i < counts["notes"]; ++i) {
      const std::string body = text(40);
      check(vx::nuvra::create_note(conn, {pick() + " " + pick(), body, body}).has_value(), "note");
    }
    counts["documents"] = scaled(20'000);
    for (int i = 0; i < counts["documents"]; ++i) {
      check(vx::scribo::create_document(conn, {pick() + " " + pick(), "{}", text(200)}).has_value(), "document");
    }
    check(tx.commit().has_value(), "commit");
    // The mail's writes take their own transactions.
    fill_mail(scaled(50'000));
    vx::db::Transaction files(conn.connection());
    fill_files(scaled(100'000));
    check(files.commit().has_value(), "commit");
    // The events, tasks and cells are fewer: each write commits by itself.
    counts["events"] = scaled(2'000);
    for (int i = 0; i < counts["events"]; ++i) {
      vx::EventInput e;
      e.title = pick() + " " + pick();
      e.description = text(20);
      // Events follow each other without a gap: event 1 starts at 1'800'003'600'000, the moment
      // event 0 ends. The LL matters, since from i = 597 the product no longer fits a 32-bit int.
      e.starts_at = 1'800'000'000'000 + i * 3'600'000LL;
      e.ends_at = e.starts_at + 3'600'000;
      check(vx::dayra::create_event(conn, e).has_value(), "event");
    }
    counts["tasks"] = scaled(2'000);
    for (int i = 0; i < counts["tasks"]; ++i) {
      vx::ActionInput a;
      a.title = pick() + " " + pick();
      a.description = text(20);
      check(vx::plan_action::create_action(conn, a).has_value(), "task");
    }
    auto book = vx::celva::create_spreadsheet(conn, {"Relevés", std::nullopt});
    check(book.has_value(), "spreadsheet");
    const std::string sheet = (*vx::celva::list_sheets(conn, book->id))[0].id;
    std::vector<vx::CellInput> cells;
    counts["cells"] = scaled(20'000);
    for (int i = 0; i < counts["cells"]; ++i) {
      vx::CellInput c;
      // Fills the sheet row by row, 20 columns wide, so no cell is written twice: i = 45 lands in
      // row 2, column 5, and 20'000 cells take 1000 rows.
      c.row = i / 20;
      c.col = i % 20;
      c.value = pick();
      cells.push_back(std::move(c));
    }
    check(vx::celva::set_cells_batch(conn, sheet, cells).has_value(), "cells");
    // Drawn with the same skew as the text, so common words are searched more often and a query
    // may come twice. Being drawn last, the queries also change with the scale.
    for (int q = 0; q < 200; ++q) queries.push_back(pick().substr(0, 3));
  }

  // Writes the mails as a mail sync would: an account, its INBOX, then the headers in batches
  // passed to apply_sync. It must run outside any open transaction.
  void fill_mail(int n) {
    counts["mails"] = n;
    auto account = vx::postel::save_account(
        conn, {"moi@example.org", "Moi", "imap", 993, "smtp", 465, true, "", std::nullopt, std::nullopt}, "p");
    check(account.has_value(), "account");
    auto folders = vx::postel::save_folders(conn, account->id,
                                            vx::Json::array({vx::Json{{"name", "INBOX"},
                                                                      {"delimiter", "/"},
                                                                      {"flags", vx::Json::array()},
                                                                      {"selectable", true},
                                                                      {"messages", n},
                                                                      {"unseen", 0}}}));
    check(folders.has_value(), "folders");
    const std::string folder = (*folders)[0].id;
    // Uids start at 1 and go in blocks of 1000, the last one shorter if need be: n = 2500 gives
    // 1-1000, 1001-2000 and 2001-2500.
    for (int from = 1; from <= n; from += 1000) {
      const int to = std::min(n, from + 999);
      vx::Json headers = vx::Json::array();
      for (int uid = from; uid <= to; ++uid) {
        headers.push_back(vx::Json{{"uid", uid},
                                   {"flags", 1},
                                   {"date", 1'700'000'000'000LL + uid},
                                   {"size", 100},
                                   {"subject", text(6)},
                                   {"from", {{"name", pick()}, {"email", "a@example.org"}}},
                                   {"to", vx::Json::array({vx::Json{{"name", ""}, {"email", "moi@example.org"}}})},
                                   {"cc", vx::Json::array()},
                                   {"replyTo", vx::Json::array()},
                                   {"messageId", std::to_string(uid) + "@x"},
                                   {"inReplyTo", ""},
                                   {"references", vx::Json::array()},
                                   {"mixed", false}});
      }
      // Read anew for each batch, because the batch before has just been applied to the folder.
      auto state = vx::postel::folder_state(conn, folder);
      check(state.has_value(), "folder state");
      // The second batch has low 1001, high 2000 and present "1:2000": present covers the mails of
      // the earlier batches too, not just the new ones. The uidvalidity stays the same throughout,
      // since in IMAP another value would void the uids already stored.
      vx::Json step{{"uidvalidity", 7},
                    {"reset", false},
                    {"exists", 0},
                    {"modseq", 0},
                    {"low", from == 1 ? 0 : from},
                    {"high", to},
                    {"complete", true},
                    {"headers", std::move(headers)},
                    {"flags", vx::Json::array()},
                    {"present", "1:" + std::to_string(to)}};
      check(vx::postel::apply_sync(conn, *state, step).has_value(), "sync");
    }
  }

  // Inserts the file rows with plain SQL, so no file has to exist on disk. The caller holds the
  // transaction around the whole loop.
  void fill_files(int n) {
    counts["files"] = n;
    auto disk = vx::filra::upsert_disk(conn, "/");
    check(disk.has_value(), "disk");
    for (int i = 0; i < n; ++i) {
      const auto uuid = vx::new_uuid_v7();
      const vx::filra::Id id(uuid.begin(), uuid.end());
      const std::string name = pick() + "-" + pick() + (i % 5 == 0 ? ".txt" : ".jpg");
      // Spreads the files over 300 folders. The number i in the path keeps it unique when two
      // files draw the same name: file 301 goes to /d/1/301-...
      const std::string path = "/d/" + std::to_string(i % 300) + "/" + std::to_string(i) + "-" + name;
      auto r = conn.execute(
          "INSERT INTO filra_files (id, tenant_id, disk_id, canonical_path, name, ext, size, mtime, state, "
          "created_at) VALUES (?2, ?1, ?3, ?4, ?5, ?6, 7, 1, 'active', 0)",
          {{"?1", vx::db::Value(conn.tenant_id())},
           {"?2", vx::db::Value(id)},
           {"?3", vx::db::Value(*disk)},
           {"?4", path},
           {"?5", name},
           {"?6", vx::filra::extension_of(name)}});
      check(r.has_value(), "file");
      // Just the .txt files, one in five, get a text: 20,000 of 100,000. The others can be found
      // by their row alone. The row is inserted first, so the text has a file to belong to.
      if (i % 5 == 0) check(vx::filra::write_file_text(conn, id, text(40)).has_value(), "file text");
    }
  }
};

// Fills the database at the first call and keeps it for the whole run. The benchmarks call it
// before `timed`, which leaves the fill out of their p50 and p99.
Setup& setup() {
  static Setup s;
  return s;
}

using vx::bench::timed;

// The box as its command runs it: the kinds side by side on the pool's free connections.
void BM_SearchAll(benchmark::State& state) {
  auto& s = setup();
  vx::search::SearchAllOptions options;
  options.reader = vx::search::free_readers(s.db.context());
  // The index i starts at 0 in each benchmark, so with 40 iterations they all search the same
  // first 40 of the 200 queries, and their times can be compared.
  timed(state, "BM_SearchAll", [&](std::size_t i) {
    auto r = vx::search::search_all(s.conn, s.queries[i % s.queries.size()], options);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  });
}

// The same search with every kind on the one connection, one after the other.
void BM_SearchAllOneConnection(benchmark::State& state) {
  auto& s = setup();
  timed(state, "BM_SearchAllOneConnection", [&](std::size_t i) {
    // The reader stays unset here; that is the whole difference from BM_SearchAll.
    vx::search::SearchAllOptions options;
    auto r = vx::search::search_all(s.conn, s.queries[i % s.queries.size()], options);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  });
}

// The index of each kind, in the order of kSearchKinds.
const char* const kTables[] = {"nuvra_notes_fts", "scribo_documents_fts", "postel_messages_fts", "dayra_events_fts",
                               "actions_fts",     "celva_cells_fts",      "filra_files_fts"};

void plain_query(benchmark::State& state, const std::string& q, const char* table) {
  // A table name cannot be a bound parameter, so it is joined into the text, while the query is
  // bound. SQLite's bm25 gives better matches lower values, so the ascending order puts the best
  // first.
  const std::string sql = std::string("SELECT rowid, bm25(") + table + ") AS r FROM " + table + " WHERE " + table +
                          " MATCH :q ORDER BY r LIMIT 5";
  auto rows = setup().conn.connection().query_all(sql, {{":q", q}}, [](const vx::db::Row& r) { return r.int64(0); });
  if (!rows) state.SkipWithError(rows.error().message.c_str());
  benchmark::DoNotOptimize(rows);
}

// One plain query per index: the best hits' rowids and scores, as many per table as the box shows.
void BM_PlainFtsPerTable(benchmark::State& state) {
  auto& s = setup();
  timed(state, "BM_PlainFtsPerTable", [&](std::size_t i) {
    // Built inside the timed part, once for the seven tables, so its cost counts in the baseline.
    const std::string q = *vx::db::fts_prefix_query(s.queries[i % s.queries.size()]);
    for (const char* t : kTables) plain_query(state, q, t);
  });
}

// Kind by kind, to see where the difference lies: the search of one kind, and its index's query.
void BM_Kind(benchmark::State& state) {
  auto& s = setup();
  // The same k picks the kind here and the table in BM_Plain, so kTables must keep the order of
  // kSearchKinds or the ratios would compare unrelated things.
  const auto k = static_cast<std::size_t>(state.range(0));
  vx::search::SearchAllOptions options;
  options.kinds = {std::string(vx::search::kSearchKinds[k])};
  // The number belongs in the name: percentiles are kept by name, and without it each kind would
  // overwrite the one before.
  timed(state, "BM_Kind/" + std::to_string(k), [&](std::size_t i) {
    auto r = vx::search::search_all(s.conn, s.queries[i % s.queries.size()], options);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  });
  state.SetLabel(std::string(vx::search::kSearchKinds[k]));
}

void BM_Plain(benchmark::State& state) {
  auto& s = setup();
  const auto k = static_cast<std::size_t>(state.range(0));
  timed(state, "BM_Plain/" + std::to_string(k), [&](std::size_t i) {
    plain_query(state, *vx::db::fts_prefix_query(s.queries[i % s.queries.size()]), kTables[k]);
  });
  state.SetLabel(kTables[k]);
}

}  // namespace

// With 40 iterations p50 is the 21st fastest time (0.50 * 40 = 20) and p99 the slowest one (0.99 *
// 40 = 39.6, index 39), so a single slow search sets p99.
BENCHMARK(BM_PlainFtsPerTable)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_SearchAll)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_SearchAllOneConnection)->Unit(benchmark::kMillisecond)->Iterations(40);
// Both ends of DenseRange are included, so 0 to 6 covers the seven tables. A new kind needs this
// range, the one below, kTables and the loop in main changed together.
BENCHMARK(BM_Plain)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_Kind)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->Iterations(40);

int main(int argc, char** argv) try {
  std::vector<std::pair<std::string, std::string>> ratios{{"BM_SearchAll", "BM_PlainFtsPerTable"},
                                                          {"BM_SearchAllOneConnection", "BM_PlainFtsPerTable"}};
  for (int k = 0; k < 7; ++k) ratios.emplace_back("BM_Kind/" + std::to_string(k), "BM_Plain/" + std::to_string(k));
  const int rc = vx::bench::ratio_main(argc, argv, ratios);
  // When a filter lets no benchmark run, this call is the one that fills the database. The map
  // prints the counts in alphabetical order.
  for (const auto& [what, n] : setup().counts) std::printf("rows %s = %d\n", what.c_str(), n);
  // Must come after ratio_main, since the percentiles are stored as the benchmarks run. A pair
  // with a side that did not run is left out.
  vx::bench::print_percentile_ratios(
      {{"BM_SearchAll", "BM_PlainFtsPerTable"}, {"BM_SearchAllOneConnection", "BM_PlainFtsPerTable"}});
  return rc;
} catch (const std::exception& e) {
  std::fprintf(stderr, "bench_search_all: %s\n", e.what());
  return 1;
}
