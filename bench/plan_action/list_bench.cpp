// One page of the action list with a status and a tag filter over 100,000 actions
// (VX_PLAN_ACTION_BENCH_ACTIONS sets the count), at page 1 and at page 1,000, against the same page
// read with a plain statement that has the filter written out (no switch parameters, no
// json_each), for the priority and the last-change sorts. Each iteration times one page; p50 is
// reported per benchmark and as the ratio to its baseline.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "db/sqlite.hpp"
#include "db/uuid.hpp"
#include "plan_action/cursor.hpp"
#include "plan_action/store/actions.hpp"
#include "plan_action/store/listing.hpp"
#include "support/db_fixture.hpp"
#include "support/ratio_main.hpp"

namespace {

using vx::ActionSort;
using vx::plan_action::Cursor;

// A value that atoi can't read counts as 0 and is raised to 1000, as is a smaller count. The setup
// needs far more than that: page 1,000 takes 50,001 matching actions, its 50 rows and the one
// after it included, which is about 71,430 actions at seven matches in ten.
int action_count() {
  if (const char* env = std::getenv("VX_PLAN_ACTION_BENCH_ACTIONS")) return std::max(1000, std::atoi(env));
  return 100'000;
}

constexpr int kFarPage = 1000;

// Four statuses of five and nine actions in ten tagged: about 72% match, so page 1,000 exists.
vx::ListActionsRequest request(ActionSort sort) {
  vx::ListActionsRequest r;
  // No page size is set here, so the request's own default applies, and through_store accepts a
  // page only when it holds 50 actions.
  r.sort = sort;
  r.filter.status = {vx::ActionStatus::Todo, vx::ActionStatus::InProgress, vx::ActionStatus::Waiting,
                     vx::ActionStatus::Done};
  r.filter.tags = {"rouge"};
  return r;
}

// The trailing space matters, since the cursor condition or ORDER BY is appended directly after
// this text.
const std::string kPlainFilter =
    "status IN ('todo', 'in_progress', 'waiting', 'done') "
    "AND EXISTS (SELECT 1 FROM action_tags t WHERE t.action_id = id AND t.deleted_at IS NULL "
    "AND t.tag IN ('rouge')) ";

// The CTE turns the priority's name into a rank from 1 to 4, so that the filter, the cursor and
// the sort can all use sort_value. The outer SELECT sees only the CTE's columns, so kActionRow
// must include id and status, which the filter reads. With a cursor at rank 2, the page goes on
// with the "high" actions whose id is greater, then "medium".
std::string plain_priority(bool with_cursor) {
  return fmt::format(
      "WITH actions_with_sort AS (SELECT {0}, CASE priority WHEN 'critical' THEN 1 WHEN 'high' THEN 2 "
      "WHEN 'medium' THEN 3 WHEN 'low' THEN 4 END AS sort_value FROM actions "
      "WHERE tenant_id = :thex AND deleted_at IS NULL) SELECT {0} FROM actions_with_sort WHERE {1}{2}"
      "ORDER BY sort_value ASC, id ASC LIMIT :limit_plus_one",
      vx::plan_action::kActionRow.list(), kPlainFilter,
      with_cursor ? "AND (sort_value > :v OR (sort_value = :v AND id > :id)) " : "");
}

// The date descends while the id ascends, so the cursor's two comparisons point opposite ways: an
// older date, or the same date with a greater id. Both must stay in step with ORDER BY, or pages
// would repeat or lose actions among equal dates.
std::string plain_updated(bool with_cursor) {
  return fmt::format(
      "SELECT {0} FROM actions WHERE tenant_id = :thex AND deleted_at IS NULL AND {1}{2}"
      "ORDER BY updated_at DESC, id ASC LIMIT :limit_plus_one",
      vx::plan_action::kActionRow.list(), kPlainFilter,
      with_cursor ? "AND (updated_at < :v OR (updated_at = :v AND id > :id)) " : "");
}

// conn is made from db, so db has to be declared first.
struct Setup {
  vx::test::DbFixture db;
  vx::TenantScopedConn conn = db.conn();
  std::map<ActionSort, Cursor> far;  // the cursor that asks for page 1,000

  Setup() {
    const std::string thex = conn.tenant_hex();
    const std::int64_t base = vx::now_epoch_ms();
    static const char* statuses[] = {"todo", "in_progress", "waiting", "done", "cancelled"};
    static const char* priorities[] = {"critical", "high", "medium", "low"};
    vx::db::Transaction tx(conn.connection());
    // In each run of ten, i ending in 4 or 9 is cancelled and i ending in 0 has no "rouge" tag, so
    // seven match the request: 70,000 of 100,000, or 1,400 pages. The factor 31 shares no divisor
    // with 20,000, so updated_at takes 20,000 values, each held by five actions at the default
    // count, and the id has to settle ties.
    for (int i = 0, n = action_count(); i < n; ++i) {
      const std::string id = vx::new_uuid_v7_hex();
      auto ins = conn.execute(
          "INSERT INTO actions (id, tenant_id, title, status, priority, due_date, depth, created_at, updated_at) "
          "VALUES (:id, :thex, :title, :status, :priority, :due, 0, :created, :updated)",
          {{":id", id},
           {":thex", thex},
           {":title", "action " + std::to_string(i)},
           {":status", statuses[i % 5]},
           {":priority", priorities[(i * 7) % 4]},
           {":due", i % 3 == 0 ? vx::db::Value(nullptr) : vx::db::Value(base + (i % 97) * 3'600'000)},
           {":created", base + i / 4},
           {":updated", base + (i * 31) % 20'000}});
      if (!ins) throw std::runtime_error(ins.error().message);
      if (i % 10 != 0) {
        auto tag = conn.execute("INSERT INTO action_tags (action_id, tag) VALUES (?1, 'rouge')", {{"?1", id}});
        if (!tag) throw std::runtime_error(tag.error().message);
      }
      // A second tag gives the filter rows to pass over. Action 7 has both tags, action 70 only
      // this one.
      if (i % 7 == 0) {
        auto tag = conn.execute("INSERT INTO action_tags (action_id, tag) VALUES (?1, 'bleu')", {{"?1", id}});
        if (!tag) throw std::runtime_error(tag.error().message);
      }
    }
    if (!tx.commit()) throw std::runtime_error("commit");
    // The cursor of page 1,000 is the last action of page 999, found here in one statement.
    for (ActionSort sort : {ActionSort::PriorityDesc, ActionSort::UpdatedAtDesc}) {
      const bool by_priority = sort == ActionSort::PriorityDesc;
      // The order must be that of the listing, id included, or the cursor would point to another
      // place than the end of page 999. No tenant is named because the actions inserted above all
      // share one.
      const std::string sql = fmt::format(
          "SELECT id, {0} FROM ({1}) ORDER BY {0} {2}, id ASC LIMIT 1 OFFSET :skip",
          by_priority ? "sort_value" : "updated_at",
          by_priority ? "SELECT id, CASE priority WHEN 'critical' THEN 1 WHEN 'high' THEN 2 WHEN 'medium' THEN 3 "
                        "WHEN 'low' THEN 4 END AS sort_value FROM actions WHERE " +
                            kPlainFilter
                      : "SELECT id, updated_at FROM actions WHERE " + kPlainFilter,
          by_priority ? "ASC" : "DESC");
      // Skips 999 * 50 - 1 = 49,949 matches, so the row read is match 49,950, the last of page
      // 999.
      auto row = conn.query_one(sql, {{":skip", (kFarPage - 1) * 50 - 1}},
                                [](const vx::db::Row& r) { return std::pair{r.text(0), r.int64(1)}; });
      if (!row || !*row) throw std::runtime_error("fewer than 1,000 pages");
      // The row comes back as (id, sort value), while the cursor takes the sort value first: the
      // rank for priority, epoch milliseconds for the last change.
      far[sort] = Cursor{sort, (*row)->second, (*row)->first};
    }
    if (std::getenv("VX_PLAN_ACTION_BENCH_PLAN")) print_plans();
  }

  void print_plans() {
    auto show = [&](const std::string& title, const std::string& sql, const vx::db::Params& params) {
      std::printf("-- %s\n", title.c_str());
      // EXPLAIN QUERY PLAN describes the steps without running the SELECT, so the bound values
      // pick no rows. Column 3 is the text of each step.
      auto st = conn.query("EXPLAIN QUERY PLAN " + sql, params,
                           [](const vx::db::Row& r) { std::printf("   %s\n", r.text(3).c_str()); });
      if (!st) std::printf("   %s\n", st.error().message.c_str());
    };
    show("plain updated, far", plain_updated(true),
         {{":thex", conn.tenant_hex()}, {":limit_plus_one", 51}, {":v", 0}, {":id", ""}});
    vx::db::Params switched{{":thex", conn.tenant_hex()}};
    for (const char* k :
         {":has_status",      ":status_json",    ":has_priority", ":priority_json",     ":has_due_before",
          ":due_before",      ":has_due_after",  ":due_after",    ":has_parent_filter", ":parent_id_null",
          ":parent_id_value", ":has_tag_filter", ":tags_json",    ":has_source_filter", ":source_type_val",
          ":source_id_val",   ":orphan_only",    ":has_cursor",   ":cursor_sort_int",   ":cursor_id_val",
          ":limit_plus_one"}) {
      switched.emplace_back(k, 0);
    }
    show("switched updated", vx::plan_action::list_statement(ActionSort::UpdatedAtDesc), switched);
    show("switched priority", vx::plan_action::list_statement(ActionSort::PriorityDesc), switched);
    show("plain priority, far", plain_priority(true),
         {{":thex", conn.tenant_hex()}, {":limit_plus_one", 51}, {":v", 0}, {":id", ""}});
  }
};

// Built on the first call. through_store and plain both call it before timed, which keeps the
// inserts out of the measurements.
Setup& setup() {
  static Setup s;
  return s;
}

// Filled by timed and read by main once the benchmarks have run. The keys must be spelled as in
// kPairs, or the ratio is left out.
std::map<std::string, double> p50;  // name -> microseconds

template <class F>
void timed(benchmark::State& state, const std::string& name, F&& one_page) {
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    one_page();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  // With 15 samples the median is us[7], the eighth smallest. At least one iteration is needed,
  // since an empty list has no such element.
  std::sort(us.begin(), us.end());
  p50[name] = us[us.size() / 2];
  state.counters["p50_us"] = p50[name];
}

void through_store(benchmark::State& state, ActionSort sort, bool far_page, const char* name) {
  auto& s = setup();
  auto req = request(sort);
  // The cursor is encoded once, outside the timing.
  if (far_page) req.after = vx::plan_action::encode_cursor(s.far.at(sort));
  timed(state, name, [&] {
    auto page = vx::plan_action::list_actions(s.conn, req);
    // A short page is an error too, as its time would not compare with that of a full one.
    if (!page || page->actions.size() != 50) state.SkipWithError("page");
    benchmark::DoNotOptimize(page);
  });
}

void plain(benchmark::State& state, ActionSort sort, bool far_page, const char* name) {
  auto& s = setup();
  const std::string sql = sort == ActionSort::PriorityDesc ? plain_priority(far_page) : plain_updated(far_page);
  // 51 is a page of 50 plus the extra row that shows whether another page follows.
  vx::db::Params params{{":thex", s.conn.tenant_hex()}, {":limit_plus_one", 51}};
  // These two parameters exist in the SQL only when it was built with a cursor.
  if (far_page) {
    params.emplace_back(":v", s.far.at(sort).last_sort_value);
    params.emplace_back(":id", s.far.at(sort).last_id);
  }
  timed(state, name, [&] {
    // Rows go through action_from_row, so the baseline also pays for building the actions and not
    // just for the SQL.
    auto rows = s.conn.query_all(sql, params, vx::plan_action::action_from_row);
    if (!rows || rows->size() != 51) state.SkipWithError("rows");
    benchmark::DoNotOptimize(rows);
  });
}

void BM_PriorityPage1(benchmark::State& s) { through_store(s, ActionSort::PriorityDesc, false, "BM_PriorityPage1"); }
void BM_PlainPriorityPage1(benchmark::State& s) { plain(s, ActionSort::PriorityDesc, false, "BM_PlainPriorityPage1"); }
void BM_PriorityPage1000(benchmark::State& s) {
  through_store(s, ActionSort::PriorityDesc, true, "BM_PriorityPage1000");
}
void BM_PlainPriorityPage1000(benchmark::State& s) {
  plain(s, ActionSort::PriorityDesc, true, "BM_PlainPriorityPage1000");
}
void BM_UpdatedPage1(benchmark::State& s) { through_store(s, ActionSort::UpdatedAtDesc, false, "BM_UpdatedPage1"); }
void BM_PlainUpdatedPage1(benchmark::State& s) { plain(s, ActionSort::UpdatedAtDesc, false, "BM_PlainUpdatedPage1"); }
void BM_UpdatedPage1000(benchmark::State& s) {
  through_store(s, ActionSort::UpdatedAtDesc, true, "BM_UpdatedPage1000");
}
void BM_PlainUpdatedPage1000(benchmark::State& s) {
  plain(s, ActionSort::UpdatedAtDesc, true, "BM_PlainUpdatedPage1000");
}

const std::vector<std::pair<std::string, std::string>> kPairs = {
    {"BM_PriorityPage1", "BM_PlainPriorityPage1"},
    {"BM_PriorityPage1000", "BM_PlainPriorityPage1000"},
    {"BM_UpdatedPage1", "BM_PlainUpdatedPage1"},
    {"BM_UpdatedPage1000", "BM_PlainUpdatedPage1000"},
};

}  // namespace

// Each baseline runs just before the benchmark it is compared with, on the same database. The
// fixed count gives every median the same number of samples.
BENCHMARK(BM_PlainPriorityPage1)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_PriorityPage1)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_PlainPriorityPage1000)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_PriorityPage1000)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_PlainUpdatedPage1)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_UpdatedPage1)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_PlainUpdatedPage1000)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_UpdatedPage1000)->Unit(benchmark::kMillisecond)->Iterations(15);

int main(int argc, char** argv) {
  // Must come before the loop, which reads the medians the run leaves in p50.
  const int rc = vx::bench::ratio_main(argc, argv, kPairs);
  for (const auto& [measured, baseline] : kPairs) {
    auto m = p50.find(measured), b = p50.find(baseline);
    // A benchmark that did not run, for instance because a filter on the command line excluded it,
    // has no median, so its pair is passed over.
    if (m == p50.end() || b == p50.end()) continue;
    std::printf("ratio p50 %s / %s = %.3f\n", measured.c_str(), baseline.c_str(), m->second / b->second);
  }
  return rc;
}
