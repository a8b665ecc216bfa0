// The tenant context holder, tenant-scoped connections and reading the tenant id.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <tuple>
#include <vector>

#include "auth/errors.hpp"
#include "auth/session/tenant_id.hpp"
#include "db/pool.hpp"
#include "db/tenant.hpp"
#include "db_test_util.hpp"
#include "support/db_fixture.hpp"

namespace vx {
namespace {

// Sixteen bytes counting 0 to 15 pin both the byte order and the zero padding, since byte 10 must
// give "0a" and not "a". The second input, 0xAB throughout, pins the lower-case letters.
TEST(TenantHex, LowerCaseTwoDigitsPerByte) {
  TenantId id{};
  for (std::size_t i = 0; i < 16; ++i) id[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(tenant_hex(id), "000102030405060708090a0b0c0d0e0f");
  id.fill(0xAB);
  EXPECT_EQ(tenant_hex(id), "abababababababababababababababab");
}

// One holder goes through its three states in order. The context has to be copied out while the
// holder is active, because after clear() current() only returns an error.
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
  // The connection is asked of the saved context, since the holder has already let go. Reading the
  // schema version back shows that the database still answers real queries.
  auto conn = ctx->conn();
  ASSERT_TRUE(conn) << conn.error().message;
  auto n = conn->query_one("SELECT count(*) FROM schema_version", {}, [](const db::Row& r) { return r.int64(0); });
  ASSERT_TRUE(n && *n);
  EXPECT_EQ(**n, LATEST_SCHEMA_VERSION);
}

TEST(TenantScopedConn, BindsTheTenantWhereTheStatementNamesIt) {
  test::DbFixture db;
  auto conn = db.conn();
  // :tenant is added; the caller's parameters follow.
  auto row = conn.query_one("SELECT :tenant, :x", {{":x", 5}},
                            [](const db::Row& r) { return std::pair{r.blob(0), r.int64(1)}; });
  // The result has two levels: the outer one is false when SQLite reports an error, the inner one
  // when the query yields no row. Both are checked before the double dereference.
  ASSERT_TRUE(row && *row) << (row ? "" : row.error().message);
  EXPECT_EQ((*row)->first, db::Blob(db.tenant_id().begin(), db.tenant_id().end()));
  EXPECT_EQ((*row)->second, 5);

  // The parameter list is inspected here without running anything. A statement that does not name
  // :tenant must get the caller's list unchanged, because binding a name that a statement lacks is
  // an error.
  auto stmt = conn.connection().prepare("SELECT :a");
  ASSERT_TRUE(stmt);
  auto plain = conn.params_with_tenant(*stmt, {{":a", 1}});
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].first, ":a");
  auto named = conn.connection().prepare("SELECT :a, :tenant");
  ASSERT_TRUE(named);
  auto with = conn.params_with_tenant(*named, {{":a", 1}});
  // One caller pair plus the added tenant makes two, with the tenant at index 0 and the caller's
  // :a after it.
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

// The tenant is never passed: each way a statement reaches SQLite through the wrapper binds the
// form the statement names (both when it names both), for this tenant and for another one of the
// same pool.
TEST(TenantScopedConn, BindsBothFormsOfTheTenantOnEveryPath) {
  test::DbFixture db;
  constexpr std::string_view kBoth = "SELECT :thex, :tenant, :x";
  using Seen = std::tuple<std::string, db::Blob, std::int64_t>;
  // Steps once and copies the three columns into owned values before the reset, because a row's
  // data is gone afterwards. The reset also matters to the path that binds again: SQLite refuses
  // new bindings on a statement that is still in the middle of a run.
  auto read = [](db::Statement& st) -> std::optional<Seen> {
    auto more = st.step();
    if (!more || !*more) return std::nullopt;
    Seen s{st.row().text(0), st.row().blob(1), st.row().int64(2)};
    st.reset();
    return s;
  };
  auto seen_row = [](const db::Row& r) { return Seen{r.text(0), r.blob(1), r.int64(2)}; };
  // The wrapper is an argument of run, not a capture, so the same list serves both tenants. An
  // empty result never equals the expected tuple, so a path that yields nothing fails the
  // comparison.
  struct Path {
    const char* what;
    std::function<std::optional<Seen>(TenantScopedConn&)> run;
  };
  const std::vector<Path> paths = {
      {"query_one, braced pairs", [&](auto& c) { return c.query_one(kBoth, {{":x", 7}}, seen_row).value(); }},
      {"query_one, a Params vector",
       [&](auto& c) { return c.query_one(kBoth, db::Params{{":x", 7}}, seen_row).value(); }},
      {"query_all", [&](auto& c) { return c.query_all(kBoth, {{":x", 7}}, seen_row).value().at(0); }},
      {"prepare_bound, braced pairs", [&](auto& c) { return read(*c.prepare_bound(kBoth, {{":x", 7}}).value()); }},
      {"prepare_bound, a Params vector",
       [&](auto& c) { return read(*c.prepare_bound(kBoth, db::Params{{":x", 7}}).value()); }},
      {"params_with_tenant",
       [&](auto& c) -> std::optional<Seen> {
         // This path prepares on the inner connection and binds by hand, so both tenant forms have
         // to come from the list that params_with_tenant builds for this statement.
         auto st = c.connection().prepare(kBoth).value();
         if (!st.bind_all(c.params_with_tenant(st, {{":x", 7}}))) return std::nullopt;
         return read(st);
       }},
      {"prepared once, run again after a reset",
       [&](auto& c) -> std::optional<Seen> {
         // The first run uses 1 and the second 7, so a stale :x would show. The second bind names
         // only :x, yet both tenant columns must still be filled in the second row.
         auto st = c.prepare_bound(kBoth, {{":x", 1}}).value();
         (void)read(*st);
         const std::array<db::ParamRef, 1> again{db::ParamRef(":x", 7)};
         if (!st.bind_all(again)) return std::nullopt;
         return read(*st);
       }},
  };
  // Seven paths for two tenants give fourteen comparisons. The second pass would catch a path that
  // binds a fixed tenant instead of the wrapper's own.
  for (bool other : {false, true}) {
    auto conn = other ? db.other_conn() : db.conn();
    const TenantId id = other ? test::DbFixture::other_tenant_id() : db.tenant_id();
    const Seen expected{tenant_hex(id), db::Blob(id.begin(), id.end()), 7};
    for (const auto& p : paths) EXPECT_EQ(p.run(conn), expected) << p.what << (other ? ", the other tenant" : "");
  }

  // A hex-tenant table written and read with no tenant passed, each tenant seeing its own row.
  auto mine = db.conn();
  auto theirs = db.other_conn();
  const std::string insert =
      "INSERT INTO postel_accounts (id, tenant_id, email, display_name, imap_host, imap_port, smtp_host, smtp_port, "
      "use_tls, created_at) VALUES (:id, :thex, :email, 'A', 'imap', 993, 'smtp', 465, 1, 1)";
  ASSERT_TRUE(mine.execute(insert, {{":id", "p1"}, {":email", "moi@exemple.fr"}}));
  ASSERT_TRUE(theirs.execute(insert, {{":id", "p2"}, {":email", "eux@exemple.fr"}}));
  // Both rows sit in the same table, so the WHERE clause alone separates them. A wrongly bound
  // :thex would give an empty list or the other tenant's address.
  for (auto* c : {&mine, &theirs}) {
    auto emails = c->query_all("SELECT email FROM postel_accounts WHERE tenant_id = :thex", {},
                               [](const db::Row& r) { return r.text(0); });
    ASSERT_TRUE(emails) << emails.error().message;
    EXPECT_EQ(*emails, std::vector<std::string>{c == &mine ? "moi@exemple.fr" : "eux@exemple.fr"});
  }
}

TEST(TenantScopedConn, UnknownParameterNamesFailBeforeAnythingRuns) {
  test::DbFixture db;
  auto conn = db.conn();
  const std::string insert =
      "INSERT INTO postel_accounts (id, tenant_id, email, display_name, imap_host, imap_port, smtp_host, smtp_port, "
      "use_tls, created_at) VALUES (:id, :thex, 'a@b', 'A', 'imap', 993, 'smtp', 465, 1, 1)";
  // The bad pair comes second, after a valid :id, and the message check relies on that through
  // params[1]. One name has a letter missing, the other lacks the colon, which is part of the
  // name.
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
  // The count has no tenant filter, so a row stored under any tenant would show up.
  EXPECT_EQ(test::scalar(conn.connection(), "SELECT count(*) FROM postel_accounts"), 0);

  // The right spelling works with the same text that has just failed twice, and naming :thex
  // explicitly is accepted. The row "p1" stored here is also what the duplicate insert at the end
  // collides with.
  auto ok = conn.execute(insert, {{":id", "p1"}, {":thex", conn.tenant_hex()}});
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(*ok, 1u);
  // Rows changed count; 0 for no match.
  auto none = conn.execute("UPDATE postel_accounts SET email = 'x' WHERE id = :id AND tenant_id = :thex",
                           {{":id", "nope"}, {":thex", conn.tenant_hex()}});
  // Matching no row is a success with a count of 0, not an error.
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
  // With equal digits the checks below would pass even if one tenant saw the other's.
  ASSERT_NE(mine, other);
  // The inner blocks give each connection back before the next checkout, so the pool can hand the
  // same one to the other tenant. Held together, the two wrappers could not share it. Repeating
  // the round covers the switch in both directions.
  for (int round = 0; round < 3; ++round) {
    {
      auto conn = db.conn();
      EXPECT_EQ(conn.tenant_hex(), mine);
      auto seen =
          conn.query_one("SELECT :thex", {{":thex", conn.tenant_hex()}}, [](const db::Row& r) { return r.text(0); });
      ASSERT_TRUE(seen && *seen);
      EXPECT_EQ(**seen, mine);
    }
    {
      auto conn = db.other_conn();
      EXPECT_EQ(conn.tenant_hex(), other);
      // A moved wrapper must carry its own tenant's digits along.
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
  // The setting is stored as a JSON string, so the 32 digits are compared with quotes around them.
  EXPECT_EQ(**stored, "\"" + *first + "\"");
  // Gone from the database: the wrapper still answers from its cache and writes nothing.
  ASSERT_TRUE(conn.execute("DELETE FROM app_settings WHERE key = 'installation_id'"));
  auto second = conn.device_id_hex();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  // A count of 0 after the second call proves that the deleted row was not written again.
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
    // begin() returns a result that holds the transaction, hence tx->commit() below. Without that
    // commit, leaving the block would undo both inserts, as in the block above.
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
  // The old row is deleted first, so an empty optional leaves the key absent and a value never
  // meets an earlier one. The text is stored as given, JSON quotes included. The pooled connection
  // goes back when the lambda returns, before read_tenant_id uses the pool.
  auto set = [&](std::optional<std::string> v) {
    auto c = db.pool().get();
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->execute("DELETE FROM app_settings WHERE key = 'tenant_id'"));
    if (v) {
      ASSERT_TRUE((*c)->execute("INSERT INTO app_settings VALUES ('tenant_id', ?1, 1)", {{"?1", *v}}));
    }
  };

  set("\"00112233445566778899AABBCCDDEEFF\"");
  // Upper-case digits are accepted on reading; the lower case comes from formatting the parsed
  // bytes again.
  auto upper = read_tenant_id(db.pool());
  ASSERT_TRUE(upper);
  EXPECT_EQ(tenant_hex(*upper), "00112233445566778899aabbccddeeff");

  struct Case {
    std::optional<std::string> stored;
    std::string message;
  };
  // Each value fails at a different stage. "abcd" is valid JSON but has 4 digits instead of 32,
  // bare abc is not JSON, the "zz" value has the right length but a bad first digit, and the last
  // case has no row at all.
  const Case cases[] = {
      {"\"abcd\"",
       "read tenant_id: Database error: app_settings.tenant_id : hex de taille 4 (attendu 32 chars pour BLOB 16 bytes)"},
      {"abc",
       "read tenant_id: Database error: app_settings.tenant_id : JSON invalide (expected value at line 1 column 1) — valeur reçue : abc"},
      {"\"zz112233445566778899aabbccddeeff\"",
       "read tenant_id: Database error: app_settings.tenant_id : hex invalide (Invalid character 'z' at position 0) — valeur reçue : "
       "zz112233445566778899aabbccddeeff"},
      {std::nullopt,
       "read tenant_id: Database error: app_settings.tenant_id absent (DB non migrée à v5 ou seed corrompu)"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.stored.value_or("<none>"));
    set(k.stored);
    auto r = read_tenant_id(db.pool());
    ASSERT_FALSE(r);
    // The failure surfaces as an AuthError here, with the database error's text kept behind the
    // "read tenant_id" prefix.
    EXPECT_EQ(r.error().kind, AuthError::Kind::Database);
    EXPECT_EQ(r.error().message, k.message);
  }
}

}  // namespace
}  // namespace vx
