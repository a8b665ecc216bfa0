/*
 * Gives the spreadsheet tests a common base class and short builders for inputs and expected
 * errors. Each test object owns its database, and the helpers work through the one tenant-scoped
 * connection built on it. Helpers that return a value report a store failure as a non-fatal test
 * failure and hand back an empty object, so a test carries on after a failed setup and may show
 * follow-on failures.
 */
#pragma once
// An in-process migrated database with a tenant and the spreadsheet store on one connection.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "celva/celva.hpp"
#include "db/errors.hpp"
#include "db/tenant.hpp"
#include "format_at.hpp"
#include "support/db_fixture.hpp"
#include "support/sql.hpp"

namespace vx::celva::test {

class CelvaStoreTest : public ::testing::Test {
 protected:
  CelvaStoreTest() : conn_(db_.conn()) {}

  TenantScopedConn& conn() { return conn_; }
  vx::test::DbFixture& db() { return db_; }

  // googletest's ASSERT macros need a function returning void, hence EXPECT here and in the
  // helpers below.
  Spreadsheet make_spreadsheet(const std::string& name = "Classeur") {
    auto s = create_spreadsheet(conn_, SpreadsheetInput{name, std::nullopt});
    EXPECT_TRUE(s) << name << ": " << (s ? "" : s.error().message);
    return s ? *s : Spreadsheet{};
  }
  // The first sheet of a new spreadsheet.
  Sheet first_sheet(const Spreadsheet& s) {
    auto sheets = list_sheets(conn_, s.id);
    EXPECT_TRUE(sheets && !sheets->empty());
    // The emptiness test is repeated because EXPECT does not stop, and `front()` on an empty list
    // is undefined.
    return sheets && !sheets->empty() ? sheets->front() : Sheet{};
  }
  Sheet add_sheet(const Spreadsheet& s, const std::string& name, std::optional<std::int64_t> order = std::nullopt) {
    auto sh = create_sheet(conn_, s.id, name, order);
    EXPECT_TRUE(sh) << name << ": " << (sh ? "" : sh.error().message);
    return sh ? *sh : Sheet{};
  }

  // With the tenant bound as :thex.
  std::int64_t count(const std::string& sql, const db::Params& params = {}) {
    return vx::test::tenant_count(conn_, sql, params);
  }
  void exec(const std::string& sql, const db::Params& params = {}) { vx::test::exec(conn_, sql, params); }
  std::vector<Cell> cells(const std::string& sheet_id) {
    auto r = list_cells(conn_, sheet_id, std::nullopt);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? *r : std::vector<Cell>{};
  }

 private:
  // Must stay declared before `conn_`: members are initialised in declaration order, and `conn_`
  // is built from this object's connection.
  vx::test::DbFixture db_;
  TenantScopedConn conn_;
};

inline StoreError invalid(const std::string& m) { return StoreError::invalid_input(m); }
inline StoreError not_found(const std::string& m) { return StoreError::not_found(m); }

inline CellInput cell(std::int64_t row, std::int64_t col, std::optional<std::string> value,
                      std::string data_type = "text") {
  return CellInput{row, col, std::move(value), std::move(data_type)};
}

}  // namespace vx::celva::test
