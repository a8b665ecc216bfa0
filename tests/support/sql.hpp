#pragma once
// A test's own statements on its database: the one integer a statement yields, a statement run,
// each a failure naming the statement where it does not work. `Conn` is anything with the
// connection's `query_one` and `execute` (a plain connection, a tenant-scoped one).
//
//   EXPECT_EQ(tenant_count(conn, "SELECT count(*) FROM t WHERE tenant_id = :thex"), 1);
//   exec(conn, "UPDATE t SET deleted = 1 WHERE id = :id", {{":id", id}});

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "db/sqlite.hpp"

namespace vx::test {

// The one integer `sql` yields; -1, and a failure, when it fails or yields no row.
template <class Conn>
std::int64_t count(Conn& conn, std::string_view sql, const db::Params& params = {}) {
  auto r = conn.query_one(sql, params, [](const db::Row& row) { return row.int64(0); });
  EXPECT_TRUE(r && *r) << sql << ": " << (!r ? r.error().message : "no row");
  return r && *r ? **r : -1;
}

// `count` with the connection's tenant bound as :thex, which `sql` must name.
template <class Conn>
std::int64_t tenant_count(Conn& conn, std::string_view sql, db::Params params = {}) {
  params.emplace_back(":thex", conn.tenant_hex());
  return vx::test::count(conn, sql, params);
}

// Runs `sql`; a failure naming it when it fails.
template <class Conn>
void exec(Conn& conn, std::string_view sql, const db::Params& params = {}) {
  auto r = conn.execute(sql, params);
  EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().message);
}

// Whether the full-text index `index` answers its contents word for word (its own integrity check).
template <class Conn>
bool fts_sound(Conn& conn, const std::string& index) {
  return static_cast<bool>(
      conn.execute("INSERT INTO " + index + " (" + index + ", rank) VALUES ('integrity-check', 1)"));
}

// `params` with `value` bound as `name` when `sql` names it.
inline db::Params bound_if_named(std::string_view sql, db::Params params, std::string_view name, db::Value value) {
  if (sql.find(name) != std::string_view::npos) params.insert(params.begin(), {std::string(name), std::move(value)});
  return params;
}

}  // namespace vx::test
