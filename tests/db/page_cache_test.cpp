// The database's pages kept in memory: a connection keeps a table larger than a fixed cache whole,
// and all connections together stay within the process's budget.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <thread>
#include <vector>

#include "db/page_cache.hpp"
#include "db/pool.hpp"
#include "db_test_util.hpp"
#include "support/db_fixture.hpp"

namespace vx::test {
namespace {

constexpr std::int64_t kMiB = std::int64_t{1} << 20;

// `mib` MiB of rows (blobs of about 3.9 KB), written in one statement.
void fill(db::Connection& conn, int mib) {
  const int rows = mib * 1024 / 4;
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE bulk (id INTEGER PRIMARY KEY, body BLOB)"));
  ASSERT_TRUE(
      conn.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < :rows) "
                   "INSERT INTO bulk SELECT i, randomblob(3900) FROM n",
                   {{":rows", rows}}));
}

// Reads every row of the table; answers how many pages came from the file, not the cache.
std::int64_t pages_read_by_a_scan(db::Connection& conn) {
  int current = 0;
  int highwater = 0;
  sqlite3_db_status(conn.handle(), SQLITE_DBSTATUS_CACHE_MISS, &current, &highwater, 1);
  EXPECT_GT(scalar(conn, "SELECT sum(length(body)) FROM bulk"), 0);
  sqlite3_db_status(conn.handle(), SQLITE_DBSTATUS_CACHE_MISS, &current, &highwater, 0);
  return current;
}

// The process's budget for the length of a test.
struct BudgetForTheTest {
  explicit BudgetForTheTest(std::int64_t bytes) { db::set_page_cache_budget(bytes); }
  ~BudgetForTheTest() { db::set_page_cache_budget(0); }
  BudgetForTheTest(const BudgetForTheTest&) = delete;
  BudgetForTheTest& operator=(const BudgetForTheTest&) = delete;
};

TEST(PageCache, BudgetFollowsTheMachinesMemoryWithinItsBounds) {
  struct Case {
    std::int64_t physical;
    std::int64_t budget;
  };
  for (const auto& c : std::vector<Case>{{0, 64 * kMiB},
                                         {256 * kMiB, 64 * kMiB},
                                         {2048 * kMiB, 256 * kMiB},
                                         {4096 * kMiB, 512 * kMiB},
                                         {24 * 1024 * kMiB, 1024 * kMiB}}) {
    EXPECT_EQ(db::page_cache_budget_for(c.physical), c.budget) << c.physical;
  }
}

// A table larger than the 64 MiB a connection used to keep is read from the file once: a second
// scan on the same connection finds every page in its cache.
TEST(PageCache, ATableLargerThanSixtyFourMebibytesIsReadFromTheFileOnce) {
  if (db::page_cache_budget() < 128 * kMiB) GTEST_SKIP() << "a machine with less than 1 GiB of memory";
  DbFixture db;
  auto c = db.pool().get();
  ASSERT_TRUE(c);
  fill(**c, 80);
  pages_read_by_a_scan(**c);
  EXPECT_EQ(pages_read_by_a_scan(**c), 0);
}

// Three connections scanning a table of 12 MiB at once, under a budget of 16 MiB: each may keep
// what the budget allows, and together they never hold more than the budget. One of them alone
// keeps the whole table.
TEST(PageCache, ConnectionsTogetherStayWithinTheBudget) {
  BudgetForTheTest budget(16 * kMiB);
  DbFixture db;  // its connections are opened under the test's budget
  {
    auto c = db.pool().get();
    ASSERT_TRUE(c);
    fill(**c, 12);
    pages_read_by_a_scan(**c);
    EXPECT_EQ(pages_read_by_a_scan(**c), 0) << "the table fits the budget";
  }
  std::vector<PooledConnection> held;
  for (int i = 0; i < 3; ++i) {
    auto c = db.pool().get();
    ASSERT_TRUE(c);
    held.push_back(std::move(*c));
  }
  sqlite3_int64 current = 0;
  sqlite3_int64 highwater = 0;
  sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &highwater, 1);
  for (int round = 0; round < 2; ++round) {
    for (auto& c : held) pages_read_by_a_scan(*c);
  }
  sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &highwater, 0);
  EXPECT_LE(highwater, 16 * kMiB + 2 * kMiB) << "the most SQLite held while the three connections read";
}

// Pages left in an idle connection's cache do not hold the busy one back: with the budget nearly
// taken by a connection now idle, the maintenance pass empties it, and the connection in use then
// keeps the whole table.
TEST(PageCache, IdleConnectionsGiveTheirPagesBackToTheBusyOne) {
  using namespace std::chrono_literals;
  BudgetForTheTest budget(16 * kMiB);
  PoolSettings settings = fast_pool_settings();
  settings.maintenance_interval = 20ms;
  DbFixture db(settings);
  {
    auto busy = db.pool().get();
    auto earlier = db.pool().get();
    ASSERT_TRUE(earlier && busy);
    fill(**earlier, 12);
    pages_read_by_a_scan(**earlier);
    pages_read_by_a_scan(**busy);
    EXPECT_GT(pages_read_by_a_scan(**busy), 0) << "the earlier connection's pages leave too little to the other";
  }  // `earlier` goes back first, `busy` last: the next checkout
  for (int i = 0; i < 200 && sqlite3_memory_used() > 8 * kMiB; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_LE(sqlite3_memory_used(), 8 * kMiB) << "the earlier connection's pages were given back";
  auto busy = db.pool().get();
  ASSERT_TRUE(busy);
  pages_read_by_a_scan(**busy);
  EXPECT_EQ(pages_read_by_a_scan(**busy), 0);
}

}  // namespace
}  // namespace vx::test
