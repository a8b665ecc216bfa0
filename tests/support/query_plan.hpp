#pragma once
// The plans of the statements a store really runs, for tests that hold a statement's shape: a
// StatementLog records the text of every statement a connection starts while it lives, and
// full_text_rescans reads the plan SQLite chose for one of them.
//
//   vx::test::StatementLog log(conn.connection());
//   some_search(conn, "word");
//   for (const auto& sql : log.containing("MATCH")) EXPECT_EQ(full_text_rescans(conn.connection(), sql), "");
//
// A full-text table is scanned once per statement only when its scan is the outer loop of its
// query level and no correlated subquery holds it: any other loop above it runs the match again
// for each of its rows, which on a large index costs seconds instead of milliseconds.

#include <sqlite3.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"

namespace vx::test {

class StatementLog {
 public:
  explicit StatementLog(db::Connection& conn) : db_(conn.handle()) {
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementLog::on_statement, this);
  }
  ~StatementLog() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  StatementLog(const StatementLog&) = delete;
  StatementLog& operator=(const StatementLog&) = delete;

  // Each distinct statement whose text holds `needle`, in the order first run.
  std::vector<std::string> containing(std::string_view needle) const {
    std::vector<std::string> out;
    for (const auto& sql : seen_) {
      if (sql.find(needle) != std::string::npos) out.push_back(sql);
    }
    return out;
  }

 private:
  static int on_statement(unsigned, void* self, void* stmt, void*) {
    auto* log = static_cast<StatementLog*>(self);
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    if (sql == nullptr) return 0;
    std::string text(sql);
    for (const auto& s : log->seen_) {
      if (s == text) return 0;
    }
    log->seen_.push_back(std::move(text));
    return 0;
  }

  sqlite3* db_;
  std::vector<std::string> seen_;
};

struct PlanRow {
  int id = 0;
  int parent = 0;
  std::string detail;
};

inline std::vector<PlanRow> query_plan(db::Connection& conn, std::string_view sql) {
  std::vector<PlanRow> rows;
  const std::string text = "EXPLAIN QUERY PLAN " + std::string(sql);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(conn.handle(), text.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    rows.push_back({-1, 0, std::string("unprepared: ") + sqlite3_errmsg(conn.handle())});
    return rows;
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    rows.push_back({sqlite3_column_int(st, 0), sqlite3_column_int(st, 1),
                    reinterpret_cast<const char*>(sqlite3_column_text(st, 3))});
  }
  sqlite3_finalize(st);
  return rows;
}

inline std::string plan_text(const std::vector<PlanRow>& plan) {
  std::string out;
  for (const auto& r : plan) out += std::to_string(r.id) + "<" + std::to_string(r.parent) + " " + r.detail + "\n";
  return out;
}

// Empty when every full-text scan of the statement runs once; otherwise why not, and the plan.
inline std::string full_text_rescans(db::Connection& conn, std::string_view sql) {
  const auto plan = query_plan(conn, sql);
  if (!plan.empty() && plan.front().id < 0) return plan.front().detail;
  std::map<int, const PlanRow*> by_id;
  for (const auto& r : plan) by_id[r.id] = &r;
  auto is_loop = [](const PlanRow& r) { return r.detail.starts_with("SCAN ") || r.detail.starts_with("SEARCH "); };
  std::string faults;
  for (const auto& r : plan) {
    if (!is_loop(r) || r.detail.find("VIRTUAL TABLE") == std::string::npos) continue;
    // The first loop of its level is the outer one.
    for (const auto& s : plan) {
      if (&s == &r) break;
      if (s.parent == r.parent && is_loop(s)) {
        faults += "inside the loop '" + s.detail + "': " + r.detail + "\n";
        break;
      }
    }
    for (auto up = by_id.find(r.parent); up != by_id.end(); up = by_id.find(up->second->parent)) {
      if (up->second->detail.starts_with("CORRELATED")) {
        faults += "in '" + up->second->detail + "': " + r.detail + "\n";
        break;
      }
      if (up->second->parent == up->second->id) break;
    }
  }
  if (faults.empty()) return {};
  return faults + "for: " + std::string(sql) + "\n" + plan_text(plan);
}

// Empty when the rows a full-text scan yields are not sorted at its own level (its rank order is
// kept, or there is no ORDER BY): every column of the level, an extract included, is then worked
// out for the rows returned only, not for every match before the cut.
inline std::string sorts_every_match(db::Connection& conn, std::string_view sql) {
  const auto plan = query_plan(conn, sql);
  if (!plan.empty() && plan.front().id < 0) return plan.front().detail;
  for (const auto& r : plan) {
    if (r.detail.find("VIRTUAL TABLE") == std::string::npos) continue;
    for (const auto& s : plan) {
      if (s.parent == r.parent && s.detail.starts_with("USE TEMP B-TREE FOR ORDER BY"))
        return "every match sorted: " + std::string(sql) + "\n" + plan_text(plan);
    }
  }
  return {};
}

}  // namespace vx::test
