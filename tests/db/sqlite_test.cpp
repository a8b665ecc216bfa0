// The SQLite layer: the SQLCipher build, binding, typed reads, the statement cache, transactions.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

#include "db/sqlite.hpp"
#include "db_test_util.hpp"

namespace vx {
namespace {

TEST(SqliteBuild, SelfCheckPasses) {
  auto r = db::self_check();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(db::sqlite_version().substr(0, 2), "3.");
}

TEST(SqliteBuild, CaseFoldingIsAsciiOnly) {
  // The schema's lower(), LIKE and NOCASE must behave the same on every build: no ICU.
  auto c = test::memory_db();
  auto r = c.query_one("SELECT lower('ÉCOLE'), 'é' LIKE 'É', 'A' = 'a' COLLATE NOCASE", {},
                       [](const db::Row& row) { return row.text(0) + row.text(1) + row.text(2); });
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, "École01");
}

TEST(Statement, BindsEveryKindByNameAndPosition) {
  auto c = test::memory_db();
  auto r = c.query_one("SELECT :n, :i, :d, :t, :b, typeof(:b), :e, typeof(:e), :s, :flag, :opt, :none",
                       {{":n", nullptr},
                        {":i", std::int64_t{-7}},
                        {":d", 2.5},
                        {":t", std::string("é")},
                        {":b", db::Blob{1, 2}},
                        {":e", db::Blob{}},
                        {":s", std::string_view("five")},
                        {":flag", true},
                        {":opt", std::optional<std::string>("x")},
                        {":none", std::optional<std::int64_t>()}},
                       [](const db::Row& row) {
                         EXPECT_TRUE(row.is_null(0));
                         EXPECT_EQ(row.opt_int64(0), std::nullopt);
                         EXPECT_EQ(row.int64(1), -7);
                         EXPECT_EQ(row.real(2), 2.5);
                         EXPECT_EQ(row.text(3), "é");
                         EXPECT_EQ(row.blob(4), (db::Blob{1, 2}));
                         EXPECT_EQ(row.text(5), "blob");
                         EXPECT_EQ(row.blob(6), db::Blob{});
                         EXPECT_EQ(row.text(7), "blob");  // an empty blob is a BLOB, not NULL
                         EXPECT_EQ(row.text(8), "five");
                         EXPECT_EQ(row.int64(9), 1);
                         EXPECT_EQ(row.opt_text(10), "x");
                         EXPECT_EQ(row.opt_text(11), std::nullopt);
                         return 0;
                       });
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(*r);

  // Numbered parameters bind by their "?N" name.
  auto pos = c.query_one("SELECT ?2 || ?1", {{"?1", "b"}, {"?2", "a"}}, [](const db::Row& row) { return row.text(0); });
  ASSERT_TRUE(pos && *pos);
  EXPECT_EQ(**pos, "ab");
}

TEST(Statement, ErrorsCarrySqlitesText) {
  auto c = test::memory_db();
  struct Case {
    const char* sql;
    db::Params params;
    const char* message;
  };
  const Case cases[] = {
      {"SELECT :a", {{":b", 1}}, "Invalid parameter name: :b"},
      {"SELECT :a", {{"a", 1}}, "Invalid parameter name: a"},
      {"SELEC 1", {}, "near \"SELEC\": syntax error"},
      {"SELECT * FROM nowhere", {}, "no such table: nowhere"},
      {"SELECT 1; SELECT 2", {}, "Multiple statements provided"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.sql);
    auto r = c.query_one(k.sql, k.params, [](const db::Row& row) { return row.int64(0); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, AppError::Kind::Db);
    EXPECT_EQ(r.error().message, k.message);
  }
}

TEST(Row, StrictReadsRefuseOtherStorageClasses) {
  auto c = test::memory_db();
  auto r =
      c.query_one("SELECT 5 AS n, NULL AS z, 'x' AS t", {}, [](const db::Row& row) -> std::expected<int, AppError> {
        EXPECT_TRUE(row.try_int64(0));
        EXPECT_EQ(*row.try_opt_text(1), std::nullopt);
        auto bad = row.try_text(0);
        EXPECT_FALSE(bad);
        if (!bad) {
          EXPECT_EQ(bad.error().message, "Invalid column type Integer at index: 0, name: n");
        }
        auto bad2 = row.try_int64(2);
        EXPECT_FALSE(bad2);
        if (!bad2) {
          EXPECT_EQ(bad2.error().message, "Invalid column type Text at index: 2, name: t");
        }
        EXPECT_FALSE(row.try_blob_view(2));
        auto blob = row.try_blob(1);
        if (!blob) return std::unexpected(blob.error());
        return 0;
      });
  ASSERT_FALSE(r);  // the mapper's error stops the read
  EXPECT_EQ(r.error().message, "Invalid column type Null at index: 1, name: z");
}

TEST(Row, TextReadsGiveTheStoredBytesWhereverTheRowComesFrom) {
  // A table's row, the same rows back from a sorter (ORDER BY ... LIMIT), and a computed one: each
  // text is its bytes, a number its text, NULL and '' empty, and reading a text leaves its
  // storage class as it was.
  auto c = test::memory_db();
  ASSERT_TRUE(
      c.execute_batch("CREATE TABLE t (k INTEGER, v);"
                      "INSERT INTO t VALUES (1, 'école/été.odt'), (2, ''), (3, NULL), (4, 42), (5, 2.5),"
                      "(6, x'6869'), (7, 'a longer text than any inline buffer of a string');"));
  const std::vector<std::pair<std::string, int>> want = {
      {"école/été.odt", SQLITE_TEXT},
      {"", SQLITE_TEXT},
      {"", SQLITE_NULL},
      {"42", SQLITE_INTEGER},
      {"2.5", SQLITE_FLOAT},
      {"hi", SQLITE_BLOB},
      {"a longer text than any inline buffer of a string", SQLITE_TEXT}};
  for (const char* sql : {"SELECT v FROM t ORDER BY k", "SELECT v FROM t ORDER BY k LIMIT 10",
                          "SELECT v || '' FROM t WHERE typeof(v) = 'text' ORDER BY k"}) {
    SCOPED_TRACE(sql);
    std::vector<std::pair<std::string, int>> got;
    ASSERT_TRUE(c.query(sql, {}, [&](const db::Row& row) {
      std::string text(row.text_view(0));
      EXPECT_EQ(row.text(0), text);
      got.emplace_back(std::move(text), row.column_type(0));
    }));
    if (std::string_view(sql).find("typeof") != std::string_view::npos) {
      EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{want[0], want[1], want[6]}));
    } else {
      EXPECT_EQ(got, want);
    }
  }
}

TEST(Row, ABlobIsReadInPlace) {
  auto c = test::memory_db();
  ASSERT_TRUE(c.query("SELECT x'01ff02', x''", {}, [](const db::Row& row) {
    auto bytes = row.try_blob_view(0);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(db::Blob(bytes->begin(), bytes->end()), (db::Blob{0x01, 0xff, 0x02}));
    auto none = row.try_blob_view(1);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
  }));
}

TEST(Connection, StatementCacheReusesPreparedTexts) {
  auto c = test::memory_db();
  ASSERT_TRUE(c.execute_batch("CREATE TABLE t (a INTEGER);"));
  EXPECT_EQ(c.cached_statement_count(), 0u);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(c.execute("INSERT INTO t VALUES (:a)", {{":a", i}}));
  EXPECT_EQ(c.cached_statement_count(), 1u);
  // A cached statement comes back with its bindings cleared.
  ASSERT_TRUE(c.execute("INSERT INTO t VALUES (:a)"));
  EXPECT_EQ(test::scalar(c, "SELECT count(*) FROM t WHERE a IS NULL"), 1);
  // The same text used twice at once gets two statements.
  auto all = c.query_all("SELECT a FROM t WHERE a IS NOT NULL ORDER BY a DESC", {}, [&](const db::Row& row) {
    return row.int64(0) * 10 + test::scalar(c, "SELECT a FROM t WHERE a IS NOT NULL ORDER BY a DESC");
  });
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, (std::vector<std::int64_t>{44, 34, 24, 14, 4}));
  c.set_cache_capacity(1);
  EXPECT_LE(c.cached_statement_count(), 1u);
}

TEST(Connection, StatementCacheGoesByTheTextNotItsAddress) {
  // The cache tries the entry last found from a text at the same address first. One buffer
  // rewritten in place (same address, same length or not), texts dropped by a smaller capacity
  // or a flush and then brought back at that address: each read must run its own text.
  auto c = test::memory_db();
  std::string sql;
  sql.reserve(64);
  auto run = [&](const char* text) -> std::int64_t {
    sql.assign(text);
    auto v = c.query_one(sql, {}, [](const db::Row& r) { return r.int64(0); });
    EXPECT_TRUE(v && *v) << text;
    return v && *v ? **v : -1;
  };
  const char* const texts[] = {"SELECT 1", "SELECT 2", "SELECT 1", "SELECT 30", "SELECT 2", "SELECT 30"};
  const std::int64_t expected[] = {1, 2, 1, 30, 2, 30};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    if (round == 1) c.set_cache_capacity(1);  // each new text drops the one before
    if (round == 2) {
      c.set_cache_capacity(64);
      c.flush_statement_cache();
    }
    for (std::size_t i = 0; i < std::size(texts); ++i) EXPECT_EQ(run(texts[i]), expected[i]) << texts[i];
  }
  EXPECT_EQ(c.cached_statement_count(), 3u);
}

TEST(Statement, BracedListsAndParamsBindAlike) {
  // A braced list binds through borrowed views and names the cache resolved once per statement;
  // a Params vector binds by name as before. Both must store the same values, in any order of
  // the names, with names that share a prefix, a name the text uses twice, and "?N" names.
  auto c = test::memory_db();
  struct Case {
    const char* sql;
    db::Params params;
    const char* expected;
  };
  const std::string long_text(100, 'x');
  const Case cases[] = {
      {"SELECT :a || '/' || :b", {{":a", "1"}, {":b", "2"}}, "1/2"},
      {"SELECT :a || '/' || :b", {{":b", "2"}, {":a", "1"}}, "1/2"},
      {"SELECT :ab || '/' || :a", {{":a", "short"}, {":ab", "long"}}, "long/short"},
      {"SELECT :a || :b || :a", {{":a", "x"}, {":b", "y"}}, "xyx"},
      {"SELECT ?3 || ?1 || ?2", {{"?2", "c"}, {"?1", "b"}, {"?3", "a"}}, "abc"},
      {"SELECT typeof(:n) || typeof(:i) || typeof(:r) || typeof(:b) || length(:t)",
       {{":n", nullptr}, {":i", 3}, {":r", 0.5}, {":b", db::Blob{}}, {":t", long_text}},
       "nullintegerrealblob100"},
  };
  auto text = [](const db::Row& row) { return row.text(0); };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.sql);
    auto old_way = c.query_one(k.sql, k.params, text);
    ASSERT_TRUE(old_way && *old_way) << (old_way ? "" : old_way.error().message);
    EXPECT_EQ(**old_way, k.expected);
    // The same text again, as a braced list, twice: the second use reads the cached names.
    for (int round = 0; round < 2; ++round) {
      std::vector<db::ParamRef> refs;
      for (const auto& [name, value] : k.params) refs.emplace_back(name, value);
      auto st = c.prepare_cached(k.sql);
      ASSERT_TRUE(st);
      ASSERT_TRUE(st->bind_all(refs));
      auto r = db::first_row(**st, text);
      ASSERT_TRUE(r && *r);
      EXPECT_EQ(**r, k.expected);
    }
  }
  // Braced lists written in place, values of every kind the Params form takes.
  const std::optional<std::string> some("o");
  const db::Value held(std::int64_t{9});
  const std::array<std::uint8_t, 2> bytes{7, 8};
  auto mixed = c.query_one("SELECT :s || :o || :h || hex(:y) || :f || typeof(:none) || :v",
                           {{":s", std::string("s")},
                            {":o", some},
                            {":h", held},
                            {":y", bytes},
                            {":f", false},
                            {":none", std::optional<std::int64_t>()},
                            {":v", std::string_view("v")}},
                           text);
  ASSERT_TRUE(mixed && *mixed) << (mixed ? "" : mixed.error().message);
  EXPECT_EQ(**mixed, "so907080nullv");

  // A name the statement lacks fails with the same text either way, and nothing runs.
  ASSERT_TRUE(c.execute_batch("CREATE TABLE t (a TEXT);"));
  for (int round = 0; round < 2; ++round) {
    auto bad = c.execute("INSERT INTO t VALUES (:a)", {{":a", "x"}, {":b", "y"}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "Invalid parameter name: :b");
    auto prefix = c.execute("INSERT INTO t VALUES (:a)", {{":", "x"}});
    ASSERT_FALSE(prefix);
    EXPECT_EQ(prefix.error().message, "Invalid parameter name: :");
  }
  EXPECT_EQ(test::scalar(c, "SELECT count(*) FROM t"), 0);
  // An anonymous "?" has no name to bind by.
  auto anon = c.query_one("SELECT ?", {{"", 1}}, text);
  ASSERT_FALSE(anon);
  EXPECT_EQ(anon.error().message, "Invalid parameter name: ");
}

TEST(Statement, CachedNamesMatchOnlyTheWholeName) {
  // Cached names are compared in words; a name that differs from the statement's in any one
  // byte, at any length, is still refused, and the right one still binds.
  auto c = test::memory_db();
  for (std::size_t n = 2; n <= 20; ++n) {
    const std::string name = ":" + std::string(n - 1, 'a');
    const std::string sql = "SELECT " + name;
    for (std::size_t at = 1; at < n; ++at) {
      std::string other = name;
      other[at] = 'b';
      SCOPED_TRACE(other);
      auto bad = c.query_one(sql, {{other, 1}}, [](const db::Row& r) { return r.int64(0); });
      ASSERT_FALSE(bad);
      EXPECT_EQ(bad.error().message, "Invalid parameter name: " + other);
    }
    auto good = c.query_one(sql, {{name, std::int64_t(n)}}, [](const db::Row& r) { return r.int64(0); });
    ASSERT_TRUE(good && *good) << name;
    EXPECT_EQ(**good, static_cast<std::int64_t>(n));
  }
}

TEST(Transaction, CommitRollbackAndDrop) {
  auto c = test::memory_db();
  ASSERT_TRUE(c.execute_batch("CREATE TABLE t (a INTEGER UNIQUE);"));
  {
    db::Transaction tx(c);
    ASSERT_TRUE(tx);
    EXPECT_TRUE(c.in_transaction());
    ASSERT_TRUE(c.execute("INSERT INTO t VALUES (1)"));
  }
  EXPECT_FALSE(c.in_transaction());
  EXPECT_EQ(test::scalar(c, "SELECT count(*) FROM t"), 0);
  {
    db::Transaction tx(c, db::TxMode::Deferred);
    ASSERT_TRUE(c.execute("INSERT INTO t VALUES (1)"));
    ASSERT_TRUE(tx.commit());
    EXPECT_FALSE(tx.commit());  // only once
  }
  EXPECT_EQ(test::scalar(c, "SELECT count(*) FROM t"), 1);
  {
    db::Transaction outer(c);
    db::Transaction inner(c);  // BEGIN inside a transaction fails; reported, not thrown
    EXPECT_FALSE(inner);
    ASSERT_TRUE(inner.error());
    EXPECT_EQ(inner.error()->message, "cannot start a transaction within a transaction");
    EXPECT_FALSE(inner.commit());
    ASSERT_TRUE(outer.rollback());
  }
  EXPECT_FALSE(c.in_transaction());
}

}  // namespace
}  // namespace vx
