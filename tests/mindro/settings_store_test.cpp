// The settings row as other writers may have left it: any level text, unreadable JSON.

#include <gtest/gtest.h>

#include "mindro/errors.hpp"
#include "mindro/ollama/ollama.hpp"
#include "mindro/store/settings.hpp"
#include "support/db_fixture.hpp"

namespace vx::mindro {
namespace {

TEST(SettingsStore, RowsWrittenOutsideTheProgram) {
  test::DbFixture db;
  auto conn = db.conn();
  EXPECT_EQ(read_settings(conn).value(), (MindroSettings{AiLevel::N0, std::nullopt, 0}));
  // The CHECK constraint admits only N0..N2; drop it for this table copy to see the reader's rule.
  ASSERT_TRUE(conn.execute("DROP TABLE mindro_settings"));
  ASSERT_TRUE(
      conn.execute("CREATE TABLE mindro_settings (tenant_id TEXT NOT NULL PRIMARY KEY, level TEXT NOT NULL, "
                   "providers_json TEXT, updated_at INTEGER NOT NULL) STRICT"));
  for (const char* level : {"n2", "N3", "", "N0"}) {
    ASSERT_TRUE(conn.execute("INSERT OR REPLACE INTO mindro_settings VALUES (:thex, :lvl, NULL, 5)",
                             {{":thex", db.tenant_hex()}, {":lvl", level}}));
    EXPECT_EQ(read_settings(conn).value().level, AiLevel::N0) << level;
  }
  ASSERT_TRUE(conn.execute("INSERT OR REPLACE INTO mindro_settings VALUES (:thex, 'N1', '{oops', 7)",
                           {{":thex", db.tenant_hex()}}));
  auto s = read_settings(conn);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (MindroSettings{AiLevel::N1, "{oops", 7}));
  EXPECT_EQ(resolve_local_config(*s).value(), (LocalConfig{"http://localhost:11434", "mistral"}));
  EXPECT_EQ(stored_local_base_url(*s), "http://localhost:11434");
}

TEST(SettingsStore, SaveReplacesTheWholeRowAndRefusalsWriteNothing) {
  test::DbFixture db;
  auto conn = db.conn();
  auto first = save_settings(conn, {AiLevel::N2, R"({"anthropic":{}})"});
  ASSERT_TRUE(first);
  EXPECT_EQ(read_settings(conn).value(), *first);
  EXPECT_EQ(save_settings(conn, {AiLevel::N2, R"({"openai_compatible":{"base_url":"https://h"}})"}).error().kind,
            MindroError::Kind::InvalidInput);
  EXPECT_EQ(read_settings(conn).value(), *first);
  auto second = save_settings(conn, {AiLevel::N1, std::nullopt});
  ASSERT_TRUE(second);
  EXPECT_EQ(read_settings(conn).value(), (MindroSettings{AiLevel::N1, std::nullopt, second->updated_at}));
  // Another tenant of the same database has its own row.
  TenantContext other{db.pool(), TenantId{1}};
  auto oc = other.conn();
  ASSERT_TRUE(oc);
  EXPECT_EQ(read_settings(*oc).value(), (MindroSettings{}));
}

}  // namespace
}  // namespace vx::mindro
