#pragma once
// An in-process migrated database with a tenant and one connection for the slide-deck store tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "db/tenant.hpp"
#include "slidra/records.hpp"
#include "slidra/store/deck_store.hpp"
#include "support/db_fixture.hpp"

namespace vx::slidra::test {

class SlidraStoreTest : public ::testing::Test {
 protected:
  SlidraStoreTest() : conn_(db_.conn()) {}

  TenantScopedConn& conn() { return conn_; }
  vx::test::DbFixture& db() { return db_; }

  Deck make_deck(const std::string& deck_json = "{}", const std::string& name = "Présentation") {
    auto d = create_deck(conn_, DeckInput{name, deck_json});
    if (!d) ADD_FAILURE() << d.error().message;
    return d.value_or(Deck{});
  }

  // The number of rows `sql` counts (a SELECT COUNT(*), which may name :thex).
  std::int64_t count(const std::string& sql) {
    db::Params params;
    if (sql.find(":thex") != std::string::npos) params.emplace_back(":thex", conn_.tenant_hex());
    auto n = conn_.connection().query_one(sql, params, [](const db::Row& r) { return r.int64(0); });
    if (!n || !*n) ADD_FAILURE() << sql;
    return n && *n ? **n : -1;
  }

  void exec(const std::string& sql, const db::Params& params = {}) {
    auto r = conn_.connection().execute(sql, params);
    if (!r) ADD_FAILURE() << sql << ": " << r.error().message;
  }

 private:
  vx::test::DbFixture db_;
  TenantScopedConn conn_;
};

}  // namespace vx::slidra::test
