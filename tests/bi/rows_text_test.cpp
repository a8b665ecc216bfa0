// The reply text written straight from the engine's chunks against the JSON rows of the Arrow
// reader: for every type, nulls, several chunks, limits and the budget, the text must be what
// writing the rows gives, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "bi/engine/execute.hpp"
#include "engine_fixture.hpp"

namespace vx::bi {
namespace {

using test::EngineTest;
using test::open_session;

// Each statement has its own time, as the engine's worker gives it: these tests run many long
// statements in one session, and a slow build must not find one watch over them all run out.
void fresh_watch(test::Session& s) { ASSERT_TRUE(s.watchdog.rearm(s.watchdog.query_timeout())); }

void expect_same(test::Session& s, const std::string& sql, std::size_t limit) {
  fresh_watch(s);
  auto rows = run_statement(s.session, s.watchdog, sql, limit);
  fresh_watch(s);
  auto text = run_statement_text(s.session, s.watchdog, sql, limit);
  ASSERT_TRUE(rows.has_value()) << sql << ": " << rows.error().message;
  ASSERT_TRUE(text.has_value()) << sql << ": " << text.error().message;
  EXPECT_EQ(text->rows, write_json(Json(rows->rows))) << sql;
  EXPECT_EQ(text->row_count, rows->rows.size()) << sql;
  EXPECT_EQ(text->truncated, rows->truncated) << sql;
  EXPECT_EQ(text->columns, rows->columns) << sql;
}

TEST_F(EngineTest, TextRowsMatchTheJsonRowsForEveryType) {
  auto s = open_session();
  // Each expression over 3000 rows (two chunks), every third row null, so both writers see
  // values, nulls and a chunk boundary.
  const std::vector<std::string> exprs = {
      "i % 2 = 0",
      "(i % 100 - 50)::TINYINT",
      "(i * 7 - 9000)::SMALLINT",
      "(i * 100003 - 2000000)::INTEGER",
      "(i::BIGINT - 1500) * 6004799503160661",  // both sides of the safe range
      "(i % 250)::UTINYINT",
      "(i * 20)::USMALLINT",
      "(i * 1000003)::UINTEGER",
      "(i::UBIGINT * 6148914691236517)",
      "(i::HUGEINT - 1500) * 100000000000000000000000000000000000",
      "(i::UHUGEINT * 100000000000000000000000000000000000)",
      "(i / 7.0)::FLOAT",
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one expression on two lines
      "CASE i % 5 WHEN 0 THEN 'NaN'::DOUBLE WHEN 1 THEN 'inf'::DOUBLE WHEN 2 THEN '-inf'::DOUBLE "
      "ELSE (i - 1500) / 3.0 END",
      "CASE WHEN i % 4 = 0 THEN 'NaN'::FLOAT ELSE i::FLOAT END",
      "(i - 1500) * pow(10, i % 45 - 22)",  // both notations, and the switch between them
      "CASE i % 6 WHEN 0 THEN -0.0::DOUBLE WHEN 1 THEN 5e-324 WHEN 2 THEN 1.7976931348623157e308 "
      "WHEN 3 THEN 1e16 WHEN 4 THEN 9999999999999998.0 ELSE 0.0001 END",
      "CAST((i % 1000 - 500) / 10.0 AS DECIMAL(4,1))",
      "CAST((i - 1500) * 1.37 AS DECIMAL(9,2))",
      "CAST((i - 1500) * 12345.678 AS DECIMAL(18,3))",
      "CAST((i - 1500) * 1e25 AS DECIMAL(38,2))",
      "CAST(i * 3 AS DECIMAL(20,4))",
      "CAST(i AS DECIMAL(10,0))",
      "DATE '1969-12-01' + (i * 40)::INTEGER",
      "TIMESTAMP '1969-12-31 23:00:00' + INTERVAL (i * 1234567) MILLISECOND",
      "to_timestamp(i * 86400.25)",
      "TIMESTAMP_S '1900-01-01 00:00:00' + INTERVAL (i) DAY",
      "epoch_ms(i * 1000001 - 5)",
      "make_timestamp_ns(i * 1000000007)",
      "'infinity'::DATE",
      "'-infinity'::TIMESTAMP",
      "'row ' || i",
      "repeat('é\"\\', i % 9) || chr((1 + i % 31)::INTEGER) || '\t\n/'",  // escapes and multi-byte text
      "repeat('x', 11 + i % 3)",                              // both sides of the inline length
      "i::VARCHAR::ENUM('0', '1', '2') ",
      "[i, NULL, i + 1]",
      "{'a': i, 'b': 'x' || i}",
      "MAP {'k': i / 2.0}",
      "INTERVAL (i) SECOND",
      "TIME '00:00:00' + INTERVAL (i * 7) SECOND",
      "encode('a' || i)",
      "('12345678-1234-1234-1234-' || lpad(i::VARCHAR, 12, '0'))::UUID",
      "[i, i]::INTEGER[2]",
  };
  for (const auto& e : exprs) {
    const bool enum_expr = e.find("ENUM") != std::string::npos;
    const std::string source = enum_expr ? "range(3) t(i)" : "range(3000) t(i)";
    // A fixed-size array cannot stand in a CASE on this engine: that one is without nulls.
    const std::string cell =
        e.find("[2]") != std::string::npos ? e : fmt::format("CASE WHEN i % 3 = 2 THEN NULL ELSE {} END", e);
    expect_same(s, fmt::format("SELECT {} AS v FROM {}", cell, source), 50000);
  }
  // All of them side by side in one row, and a column that is the same on every row.
  std::string all;
  for (std::size_t k = 0; k < exprs.size(); ++k) {
    if (exprs[k].find("ENUM") != std::string::npos) continue;
    all += fmt::format("{}, ", exprs[k]);
  }
  expect_same(s, fmt::format("SELECT {} 42 AS same, 'k' AS same_text FROM range(2500) t(i)", all), 50000);
  expect_same(s, "SELECT NULL AS x FROM range(3)", 10);
}

TEST_F(EngineTest, TextRowsKeepTheLimitsAndTheBudget) {
  auto s = open_session();
  std::string wide;
  for (int k = 0; k < 100; ++k) wide += fmt::format("{}repeat('x', 10000) AS c{}", k ? ", " : "", k);
  struct Case {
    std::string sql;
    std::size_t limit;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM range(10)", 9},
      {"SELECT * FROM range(2048)", 2048},
      {"SELECT * FROM range(4096)", 2048},
      {"SELECT * FROM range(100000)", 50000},
      {"SELECT * FROM range(0)", 10},
      {"SELECT 1 AS a, 'x' AS b WHERE false", 10},
      {"SELECT repeat('a', 70000) AS a, repeat('é', 40000) AS b, repeat('b', 65536) AS c", 10},
      {"SELECT " + wide + " FROM range(50)", 50000},
      {"SELECT " + wide + " FROM range(34)", 50000},
      {"SELECT " + wide + " FROM range(33)", 50000},
      // The budget counts the text of every cell written as text, not only VARCHAR's.
      {"SELECT repeat('y', 60000) AS t, [i] AS l, 9007199254740993::BIGINT + i AS big FROM range(1000) t(i)", 50000},
  };
  for (const auto& c : cases) expect_same(s, c.sql, c.limit);

  // A number counts 16 bytes of the budget but is written in up to 24: the written text stops the
  // rows too, at the same cell in both writers.
  std::string numbers;
  for (int k = 0; k < 42; ++k) numbers += fmt::format("{}-1.2345678901234567e-300 * (i + 1) AS c{}", k ? ", " : "", k);
  const std::string long_numbers = "SELECT " + numbers + " FROM range(50000) t(i)";
  expect_same(s, long_numbers, 50000);
  fresh_watch(s);
  auto bounded = run_statement_text(s.session, s.watchdog, long_numbers, 50000);
  ASSERT_TRUE(bounded.has_value()) << bounded.error().message;
  EXPECT_TRUE(bounded->truncated);
  EXPECT_GT(bounded->rows.size(), kMaxRowsTextBytes);
  EXPECT_LT(bounded->rows.size(), kMaxRowsTextBytes + kMaxCellTextBytes);

  fresh_watch(s);
  auto failed = run_statement_text(
      s.session, s.watchdog,
      "SELECT CASE WHEN i < 40000 THEN i ELSE error('late failure') END AS v FROM range(100000) t(i)", 50000);
  ASSERT_FALSE(failed.has_value()) << failed->row_count;
  EXPECT_EQ(failed.error().kind, BiError::Kind::Query);
  auto param = run_statement_text(s.session, s.watchdog, "SELECT ?", 10);
  ASSERT_FALSE(param.has_value());
  EXPECT_EQ(param.error().kind, BiError::Kind::Query);
}

}  // namespace
}  // namespace vx::bi
