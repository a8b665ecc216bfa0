// The tenant context holder, tenant-scoped connections and reading the tenant id.

#include <gtest/gtest.h>

#include "auth/session/tenant_id.hpp"
#include "auth/errors.hpp"
#include "db/tenant.hpp"
#include "db_test_util.hpp"
#include "support/db_fixture.hpp"

namespace vx {
namespace {

TEST(TenantHex, LowerCaseTwoDigitsPerByte) {
  TenantId id{};
  for (std::size_t i = 0; i < 16; ++i) id[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(tenant_hex(id), "000102030405060708090a0b0c0d0e0f");
  id.fill(0xAB);
  EXPECT_EQ(tenant_hex(id), "abababababababababababababababab");
}

TEST(TenantContextHolder, EmptyInstalledCleared) {
  test::DbFixture db;
  TenantContextHolder holder;
  auto none = holder.current();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), AppError::permission_denied("no active tenant context (login required)"));
  EXPECT_FALSE(holder.is_active());

  ASSERT_TRUE(holder.install(db.context()));
  EXPECT_TRUE(holder.is_active());
  auto ctx = holder.current();
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->tenant_id, db.tenant_id());

  // A context taken before the logout stays usable until its holder lets go of it.
  ASSERT_TRUE(holder.clear());
  db.close();
  EXPECT_FALSE(holder.is_active());
  EXPECT_FALSE(holder.current());
  auto conn = ctx->conn();
  ASSERT_TRUE(conn) << conn.error().message;
  auto n = conn->query_one("SELECT count(*) FROM schema_version", {}, [](const db::Row& r) { return r.int64(0); });
  ASSERT_TRUE(n && *n);
  EXPECT_EQ(**n, 41);
}

TEST(TenantScopedConn, BindsTheTenantWhereTheStatementNamesIt) {
  test::DbFixture db;
  auto conn = db.conn();
  // :tenant is added; the caller's parameters follow.
  auto row = conn.query_one("SELECT :tenant, :x", {{":x", 5}}, [](const db::Row& r) {
    return std::pair{r.blob(0), r.int64(1)};
  });
  ASSERT_TRUE(row && *row) << (row ? "" : row.error().message);
  EXPECT_EQ((*row)->first, db::Blob(db.tenant_id().begin(), db.tenant_id().end()));
  EXPECT_EQ((*row)->second, 5);

  auto stmt = conn.connection().prepare("SELECT :a");
  ASSERT_TRUE(stmt);
  auto plain = conn.params_with_tenant(*stmt, {{":a", 1}});
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].first, ":a");
  auto named = conn.connection().prepare("SELECT :a, :tenant");
  ASSERT_TRUE(named);
  auto with = conn.params_with_tenant(*named, {{":a", 1}});
  ASSERT_EQ(with.size(), 2u);
  EXPECT_EQ(with[0].first, ":tenant");

  // A BLOB-tenant table written and read without the caller passing the tenant.
  ASSERT_TRUE(conn.execute("INSERT INTO filra_disks VALUES (:id, :tenant, 'C', '/c', 'internal', 1, 1)",
                           {{":id", db::Blob{1}}}));
  auto found = conn.query_all("SELECT label FROM filra_disks WHERE tenant_id = :tenant", {},
                              [](const db::Row& r) { return r.text(0); });
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, std::vector<std::string>{"C"});
}

TEST(TenantScopedConn, UnknownParameterNamesFailBeforeAnythingRuns) {
  test::DbFixture db;
  auto conn = db.conn();
  const std::string insert =
      "INSERT INTO postel_accounts VALUES (:id, :thex, 'a@b', 'A', 'imap', 993, 'smtp', 465, 1, 1)";
  const db::Params misspelt[] = {
      {{":id", "p1"}, {":thx", conn.tenant_hex()}},
      {{":id", "p1"}, {"thex", conn.tenant_hex()}},
  };
  for (const auto& params : misspelt) {
    auto r = conn.execute(insert, params);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, AppError::Kind::Db);
    EXPECT_EQ(r.error().message, "Invalid parameter name: " + params[1].first);
  }
  EXPECT_EQ(test::scalar(conn.connection(), "SELECT count(*) FROM postel_accounts"), 0);

  auto ok = conn.execute(insert, {{":id", "p1"}, {":thex", conn.tenant_hex()}});
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(*ok, 1u);
  // Rows changed count; 0 for no match.
  auto none = conn.execute("UPDATE postel_accounts SET email = 'x' WHERE id = :id AND tenant_id = :thex",
                           {{":id", "nope"}, {":thex", conn.tenant_hex()}});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  // execute refuses a statement that yields rows.
  auto rows = conn.execute("SELECT id FROM postel_accounts");
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().kind, AppError::Kind::Db);
  // A constraint failure is Db with SQLite's text.
  auto dup = conn.execute(insert, {{":id", "p1"}, {":thex", conn.tenant_hex()}});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message, "UNIQUE constraint failed: postel_accounts.id");
}

TEST(TenantScopedConn, HexFollowsTheTenantWhenTwoShareAConnection) {
  // The hex digits are kept with the pooled connection across checkouts; a checkout for another
  // tenant of the same pool must not see the previous tenant's digits.
  test::DbFixture db;
  const std::string mine = tenant_hex(db.tenant_id());
  const std::string other = tenant_hex(test::DbFixture::other_tenant_id());
  ASSERT_NE(mine, other);
  for (int round = 0; round < 3; ++round) {
    {
      auto conn = db.conn();
      EXPECT_EQ(conn.tenant_hex(), mine);
      auto seen = conn.query_one("SELECT :thex", {{":thex", conn.tenant_hex()}},
                                 [](const db::Row& r) { return r.text(0); });
      ASSERT_TRUE(seen && *seen);
      EXPECT_EQ(**seen, mine);
    }
    {
      auto conn = db.other_conn();
      EXPECT_EQ(conn.tenant_hex(), other);
      auto moved = std::move(conn);
      EXPECT_EQ(moved.tenant_hex(), other);
    }
  }
}

TEST(TenantScopedConn, DeviceIdIsReadOncePerWrapper) {
  test::DbFixture db;
  auto conn = db.conn();
  auto first = conn.device_id_hex();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 32u);
  auto stored = conn.query_one("SELECT value_json FROM app_settings WHERE key = 'installation_id'", {},
                               [](const db::Row& r) { return r.text(0); });
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, "\"" + *first + "\"");
  // Gone from the database: the wrapper still answers from its cache and writes nothing.
  ASSERT_TRUE(conn.execute("DELETE FROM app_settings WHERE key = 'installation_id'"));
  auto second = conn.device_id_hex();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(test::scalar(conn.connection(), "SELECT count(*) FROM app_settings WHERE key = 'installation_id'"), 0);
}

TEST(TenantScopedConn, TransactionsOnTheWrappedConnection) {
  test::DbFixture db;
  auto conn = db.conn();
  const std::string insert = "INSERT INTO document_lineage VALUES (:thex, 'scribo', :d, 'o', 'a', 1)";
  {
    db::Transaction tx(conn);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn.execute(insert, {{":thex", conn.tenant_hex()}, {":d", "x1"}}));
  }  // dropped: rolled back
  EXPECT_EQ(test::scalar(conn.connection(), "SELECT count(*) FROM document_lineage"), 0);
  {
    auto tx = db::Transaction::begin(conn);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn.execute(insert, {{":thex", conn.tenant_hex()}, {":d", "x1"}}));
    ASSERT_TRUE(conn.execute(insert, {{":thex", conn.tenant_hex()}, {":d", "x2"}}));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(test::scalar(conn.connection(), "SELECT count(*) FROM document_lineage"), 2);
}

// ---- read_tenant_id -----------------------------------------------------------------------

TEST(ReadTenantId, StoredValues) {
  test::DbFixture db;
  auto set = [&](std::optional<std::string> v) {
    auto c = db.pool().get();
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->execute("DELETE FROM app_settings WHERE key = 'tenant_id'"));
    if (v) {
      ASSERT_TRUE((*c)->execute("INSERT INTO app_settings VALUES ('tenant_id', ?1, 1)", {{"?1", *v}}));
    }
  };

  set("\"00112233445566778899AABBCCDDEEFF\"");
  auto upper = read_tenant_id(db.pool());
  ASSERT_TRUE(upper);
  EXPECT_EQ(tenant_hex(*upper), "00112233445566778899aabbccddeeff");

  struct Case {
    std::optional<std::string> stored;
    std::string message;
  };
  const Case cases[] = {
      {"\"abcd\"", "read tenant_id: Database error: app_settings.tenant_id : hex de taille 4 (attendu 32 chars pour BLOB 16 bytes)"},
      {"abc", "read tenant_id: Database error: app_settings.tenant_id : JSON invalide (expected value at line 1 column 1) — valeur reçue : abc"},
      {"\"zz112233445566778899aabbccddeeff\"",
       "read tenant_id: Database error: app_settings.tenant_id : hex invalide (Invalid character 'z' at position 0) — valeur reçue : "
       "zz112233445566778899aabbccddeeff"},
      {std::nullopt, "read tenant_id: Database error: app_settings.tenant_id absent (DB non migrée à v5 ou seed corrompu)"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.stored.value_or("<none>"));
    set(k.stored);
    auto r = read_tenant_id(db.pool());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, AuthError::Kind::Database);
    EXPECT_EQ(r.error().message, k.message);
  }
}

}  // namespace
}  // namespace vx
