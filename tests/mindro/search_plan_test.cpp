// The conversations' search matches once: the full-text table is its outer loop, so it costs the
// messages found and not the messages kept.
#include <gtest/gtest.h>

#include "mindro/store/conversations.hpp"
#include "support/db_fixture.hpp"
#include "support/query_plan.hpp"

namespace vx::mindro {
namespace {

TEST(ConversationSearchPlan, TheMatchRunsOnce) {
  test::DbFixture db;
  auto conn = db.conn();
  test::StatementLog log(conn.connection());
  ASSERT_TRUE(search_conversations(conn, "goélettes"));
  const auto statements = log.containing("MATCH");
  ASSERT_EQ(statements.size(), 1u);
  EXPECT_EQ(test::full_text_rescans(conn.connection(), statements[0]), "");
}

}  // namespace
}  // namespace vx::mindro
