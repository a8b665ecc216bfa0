// The search statements match once: the full-text table is the outer loop of each, whatever the
// scope, so a search costs its hits and not the number of files indexed.
#include <gtest/gtest.h>

#include "filra/search.hpp"
#include "filra/store/index.hpp"
#include "filra/store/search.hpp"
#include "support/db_fixture.hpp"
#include "support/query_plan.hpp"

namespace vx::filra {
namespace {

TEST(FileSearchPlans, EveryStatementMatchesOnceWhateverTheScope) {
  test::DbFixture db;
  auto conn = db.conn();
  auto disk = upsert_disk(conn, "/");
  ASSERT_TRUE(disk);
  ASSERT_TRUE(upsert_folder(conn, *disk, "/home/ana/vacances", std::nullopt));
  test::StatementLog log(conn.connection());
  const std::vector<SearchScope> scopes = {{SearchScope::Kind::AllDisks, std::nullopt},
                                           {SearchScope::Kind::Disk, "/"},
                                           {SearchScope::Kind::FolderRecursive, "/home/ana"},
                                           {SearchScope::Kind::FolderRecursive, "C:\\Users\\ana"}};
  for (const auto& scope : scopes) ASSERT_TRUE(search(conn, "vacances été", scope, 50));
  // The quotations of the hits kept.
  ASSERT_TRUE(hits_snippets(conn, "\"vacances\"*", {1, 2}));
  const auto statements = log.containing("MATCH");
  ASSERT_GE(statements.size(), 5u);
  for (const auto& sql : statements) EXPECT_EQ(test::full_text_rescans(conn.connection(), sql), "");
}

}  // namespace
}  // namespace vx::filra
