#pragma once
// An in-process migrated database with a tenant and one connection for the slide-deck store tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "db/tenant.hpp"
#include "slidra/records.hpp"
#include "slidra/store/deck_store.hpp"
#include "support/db_fixture.hpp"
#include "support/sql.hpp"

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
    return vx::test::count(conn_.connection(), sql, vx::test::bound_if_named(sql, {}, ":thex", conn_.tenant_hex()));
  }

  void exec(const std::string& sql, const db::Params& params = {}) { vx::test::exec(conn_.connection(), sql, params); }

 private:
  vx::test::DbFixture db_;
  TenantScopedConn conn_;
};

}  // namespace vx::slidra::test
