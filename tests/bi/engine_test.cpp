/*
 * Drives the analytics engine in process, from the limits it opens with to the JSON of each cell.
 * Most tests take a session and its watchdog from open_session, send SQL through run_statement or
 * run_statement_text, and compare the rows or the error kind and text. run_batch and run_prepared
 * carry the statements a test sends past the read-only check or uses to look at the engine's own
 * state. The watchdog's state outlasts a statement: once it has fired, later calls answer Timeout
 * until it is armed again. Tests on EngineTest also fail at tear-down if a watchdog thread is
 * left.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bi/engine/execute.hpp"
#include "bi/engine/session.hpp"
#include "bi/errors.hpp"
#include "bi/sql/admission.hpp"
#include "engine_fixture.hpp"
#include "support/files.hpp"
#include "support/manual_clock.hpp"

namespace vx::bi {
namespace {

namespace fs = std::filesystem;
using test::EngineTest;
using test::open_session;

// The thread count follows the processors up to a ceiling of four, so 16 gives 4 and 2 gives 2. A
// count of zero falls back to two threads, not to none. The memory limit is the one default
// checked here that is not tied to the thread count.
TEST(EngineLimitsTest, ThreadsFollowTheProcessorCount) {
  EXPECT_EQ(bi_engine_defaults(16).threads, 4u);
  EXPECT_EQ(bi_engine_defaults(4).threads, 4u);
  EXPECT_EQ(bi_engine_defaults(2).threads, 2u);
  EXPECT_EQ(bi_engine_defaults(1).threads, 1u);
  EXPECT_EQ(bi_engine_defaults(0).threads, 2u);
  EXPECT_EQ(bi_engine_defaults(8).memory_limit, "2GB");
}

// The delay is written in seconds, with decimals only when they are needed: 30 s stays "30", while
// 1500 ms becomes "1.5". Other tests compare the whole message, so a change of wording breaks them
// too.
TEST(EngineLimitsTest, TimeoutTexts) {
  EXPECT_EQ(timeout_message(bi_engine_defaults().query_timeout),
            "la requête a dépassé le délai maximal de 30 s et a été interrompue");
  EXPECT_EQ(timeout_message(std::chrono::milliseconds(1500)),
            "la requête a dépassé le délai maximal de 1.5 s et a été interrompue");
}

// Comparing vectors of pairs checks the order as well as the values, so moving a setting fails
// this test. The 16 processors passed in appear as "4" threads, after the ceiling.
TEST(EngineLimitsTest, SettingsInOrder) {
  auto s = engine_settings(bi_engine_defaults(16));
  const std::vector<std::pair<std::string, std::string>> expected = {{"autoinstall_known_extensions", "0"},
                                                                     {"autoload_known_extensions", "0"},
                                                                     {"allow_community_extensions", "false"},
                                                                     {"max_memory", "2GB"},
                                                                     {"threads", "4"},
                                                                     {"temp_directory", ""},
                                                                     {"allow_persistent_secrets", "false"}};
  EXPECT_EQ(s, expected);
}

// Reads the settings back from a live engine, which shows they were applied and not merely listed.
// The session is left unlocked, so what is read comes from opening alone.
TEST_F(EngineTest, SessionRunsWithItsSettings) {
  auto s = open_session(std::chrono::seconds(30), {}, false);
  auto r = run_prepared(s.session, s.watchdog,
                        "SELECT current_setting('threads')::BIGINT, current_setting('autoload_known_extensions'),"
                        " current_setting('allow_persistent_secrets')",
                        1);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->rows[0][0], Json(std::uint64_t{bi_engine_defaults().threads}));
  // The setting was given as the text "0" and comes back as a boolean, so the comparison is with
  // false and not with a string.
  EXPECT_EQ(r->rows[0][1], Json(false));
  EXPECT_EQ(r->rows[0][2], Json(false));
}

// A setting the engine refuses makes opening fail with an error value that names the setting,
// whether its value is bad or its name is unknown. No session exists afterwards, so there is
// nothing to close.
TEST_F(EngineTest, RefusedSettingsAreQueryErrors) {
  auto bad_value = AnalyticsSession::open_with_settings({{"threads", "abc"}});
  ASSERT_FALSE(bad_value.has_value());
  EXPECT_EQ(bad_value.error(),
            (BiError{BiError::Kind::Query, "le moteur d'analyse a refusé le réglage threads = \"abc\""}));
  auto unknown = AnalyticsSession::open_with_settings({{"no_such_setting", "1"}});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind, BiError::Kind::Query);
  EXPECT_NE(unknown.error().message.find("no_such_setting"), std::string::npos) << unknown.error().message;
}

TEST_F(EngineTest, LockDownRefusesFilesNetworkAndSettings) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // directory. Whatever an earlier run left under the same name is removed first, because the
  // listing at the end must be exact.
  const fs::path dir = fs::temp_directory_path() / fmt::format("bi-lock-{}", ::getpid());
  fs::remove_all(dir);
  fs::create_directories(dir);
  // A real, readable file: a refusal to read it cannot be put down to the file being absent.
  vx::test::write_file(dir / "seen.csv", "a,b\n1,2\n");
  const std::string d = dir.string();
  auto s = open_session();
  const std::vector<std::string> refused = {
      "SELECT * FROM read_csv_auto('/etc/passwd')",
      "SELECT * FROM read_csv_auto('" + d + "/seen.csv')",
      "SELECT * FROM read_text('/etc/passwd')",
      "SELECT * FROM read_parquet('" + d + "/x.parquet')",
      "SELECT * FROM glob('/etc/*')",
      "SELECT * FROM '/etc/passwd'",
      "SELECT * FROM '" + d + "/seen.csv'",
      "COPY (SELECT 1) TO '" + d + "/out.csv'",
      "EXPORT DATABASE '" + d + "/export'",
  };
  // Statements that are not queries and that the engine prepares: refused before they run, and
  // refused by the locked engine when sent to it all the same.
  const std::vector<std::string> changes = {
      "ATTACH '" + d + "/other.db'",
      "INSTALL httpfs",
      "LOAD httpfs",
      "SET threads = 1",
      "SET enable_external_access = true",
      "SET lock_configuration = false",
      "RESET threads",
      "RESET enable_external_access",
  };
  for (const auto& sql : refused) {
    auto r = run_statement(s.session, s.watchdog, sql, 100);
    ASSERT_FALSE(r.has_value()) << sql;
    EXPECT_EQ(r.error().kind, BiError::Kind::Query) << sql << " -> " << r.error().message;
    // The read-only refusal is a French sentence without the word "Error", so finding that word,
    // along with the Query kind, shows that the engine itself refused the statement.
    EXPECT_NE(r.error().message.find("Error"), std::string::npos) << sql << " -> " << r.error().message;
  }
  for (const auto& sql : changes) {
    auto r = run_statement(s.session, s.watchdog, sql, 100);
    ASSERT_FALSE(r.has_value()) << sql;
    EXPECT_EQ(r.error().message, "seules les requêtes de lecture (SELECT ou WITH) sont acceptées") << sql;
    // run_batch sends the same text without the read-only check, so this second refusal has to
    // come from the locked engine. Without this step the loop would only prove that the first
    // barrier works.
    auto engine = run_batch(s.session, s.watchdog, sql);
    ASSERT_FALSE(engine.has_value()) << sql;
    EXPECT_EQ(engine.error().kind, BiError::Kind::Query) << sql << " -> " << engine.error().message;
    EXPECT_NE(engine.error().message.find("Error"), std::string::npos) << sql << " -> " << engine.error().message;
  }
  // The name scan of the read-only gate cannot see a name built at run time; the lock-down still
  // keeps the log from reaching the disk.
  auto hidden = run_statement(
      s.session, s.watchdog,
      "SELECT * FROM query('SELECT * FROM enable_' || 'logging(storage=''file'', storage_path=''" + d + "/logs'')')",
      100);
  (void)hidden;
  (void)run_statement(s.session, s.watchdog, "SELECT 42", 1);
  // The listing covers all the attempts above at once: an exported file, an exported or attached
  // database, or a log directory would each show up as an extra name beside seen.csv.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"seen.csv"});
  EXPECT_EQ(vx::test::read_file(dir / "seen.csv"), "a,b\n1,2\n");
  fs::remove_all(dir);
}

// These texts are stopped by the checks made on the SQL before it reaches an engine, so no session
// is opened.
TEST_F(EngineTest, GatesRefuseWhatTheLockDownLeavesOpen) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CALL enable_logging()", "seules les requêtes de lecture (SELECT ou WITH) sont acceptées"},
      {"SELECT * FROM enable_logging()",
       "la fonction « enable_logging » n'est pas autorisée dans une requête d'analyse"},
      {"SELECT * FROM duckdb_secrets()",
       "la fonction « duckdb_secrets » n'est pas autorisée dans une requête d'analyse"},
      {"SELECT 1; SELECT 2", "une seule instruction SQL est acceptée par requête"},
  };
  for (const auto& [sql, refusal] : cases) {
    auto stmt = validate_single_statement(sql);
    // The two checks run in order and the first refusal wins: the text with two statements already
    // fails in validate_single_statement, and ensure_read_only is then never called on it, as
    // there is no statement to give it.
    std::expected<void, BiError> r = stmt ? ensure_read_only(*stmt) : std::unexpected(stmt.error());
    ASSERT_FALSE(r.has_value()) << sql;
    EXPECT_EQ(r.error(), BiError::invalid_input(refusal)) << sql;
  }
}

// verify_lock_down judges only the two booleans its check statement returns, and they must be
// false, then true. The sessions here are deliberately left unlocked and the answers are made up,
// so each wrong pair can be tried, including the right values in the wrong order.
TEST_F(EngineTest, LockDownCheckMustReadFalseThenTrue) {
  for (const char* check : {"SELECT true, false", "SELECT true, true", "SELECT false, false"}) {
    auto s = open_session(std::chrono::seconds(30), {}, false);
    auto r = detail::verify_lock_down(s.session, s.watchdog, check);
    ASSERT_FALSE(r.has_value()) << check;
    EXPECT_EQ(r.error(), BiError::internal("le verrouillage du moteur d'analyse n'a pas pu être établi")) << check;
  }
  auto s = open_session(std::chrono::seconds(30), {}, false);
  auto not_bool = detail::verify_lock_down(s.session, s.watchdog, "SELECT 1, 'x'");
  ASSERT_FALSE(not_bool.has_value());
  // An answer that is not boolean is a Query error, unlike a boolean answer with the wrong values,
  // which is an internal one.
  EXPECT_EQ(not_bool.error().kind, BiError::Kind::Query);
  EXPECT_TRUE(detail::verify_lock_down(s.session, s.watchdog, "SELECT false, true").has_value());
}

TEST_F(EngineTest, SessionsShareNothing) {
  {
    // The table is created as setup, before the lock-down, because run_statement accepts only
    // reading queries. Reading it back first makes sure that its absence from the second session
    // means something.
    auto a = open_session(std::chrono::seconds(30), "CREATE TABLE t AS SELECT 1 AS x");
    ASSERT_TRUE(run_statement(a.session, a.watchdog, "SELECT * FROM t", 10).has_value());
  }
  // The first session is already closed here, so this checks that nothing of it outlives it, in
  // memory or on disk.
  auto b = open_session();
  auto r = run_statement(b.session, b.watchdog, "SELECT * FROM t", 10);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, BiError::Kind::Query);
}

// The engine itself takes a text from outside as one statement or refuses it, and runs nothing of
// a refused text: preparing "A; B" would run A. A parse failure is the engine's own message.
TEST_F(EngineTest, AStatementFromOutsideIsOneOrNothingRuns) {
  struct Case {
    const char* sql;
    BiError::Kind kind;
    const char* message_part;
  };
  const std::vector<Case> cases = {
      {"CREATE TABLE planted AS SELECT 1 AS a; SELECT 2", BiError::Kind::InvalidInput,
       "une seule instruction SQL est acceptée par requête"},
      {"SELECT 2; CREATE TABLE planted AS SELECT 1 AS a", BiError::Kind::InvalidInput,
       "une seule instruction SQL est acceptée par requête"},
      {"SELECT (1", BiError::Kind::Query, "Parser Error"},
      {"SELECT * FROM no_such_table", BiError::Kind::Query, "no_such_table"},
  };
  for (const auto& c : cases) {
    // A new session for each case, so that a table planted by one text could not be blamed on
    // another.
    auto s = open_session();
    auto as_rows = run_statement(s.session, s.watchdog, c.sql, 10);
    auto as_text = run_statement_text(s.session, s.watchdog, c.sql, 10);
    // Both forms of the call must refuse alike. A null pointer stands for a form that succeeded,
    // and the assertion stops the test before that pointer is read.
    for (const BiError* e : {as_rows ? nullptr : &as_rows.error(), as_text ? nullptr : &as_text.error()}) {
      ASSERT_NE(e, nullptr) << c.sql;
      EXPECT_EQ(e->kind, c.kind) << c.sql << " -> " << e->message;
      EXPECT_NE(e->message.find(c.message_part), std::string::npos) << c.sql << " -> " << e->message;
    }
    // Looks in the engine's catalogue after both calls: a count of 0 proves that neither half of a
    // refused text was run, whichever side of the semicolon the CREATE was on.
    auto planted =
        run_prepared(s.session, s.watchdog, "SELECT count(*) FROM duckdb_tables() WHERE table_name = 'planted'", 1);
    ASSERT_TRUE(planted.has_value()) << planted.error().message;
    EXPECT_EQ(planted->rows[0][0], Json(std::int64_t{0})) << c.sql;
  }
  auto s = open_session();
  // A closing semicolon does not make a second statement. In this form the rows come back as JSON
  // text already written, hence the comparison with a string.
  auto one = run_statement_text(s.session, s.watchdog, "SELECT 42 AS n;", 10);
  ASSERT_TRUE(one.has_value()) << one.error().message;
  EXPECT_EQ(one->rows, "[[42]]");
}

TEST_F(EngineTest, RunawayStatementTimesOut) {
  // The watchdog starts before the lock-down, so opening the session uses up part of this second
  // as well.
  auto s = open_session(std::chrono::seconds(1));
  const auto start = std::chrono::steady_clock::now();
  auto r =
      run_statement(s.session, s.watchdog, "SELECT count(*) FROM range(1000000000000) t(i) WHERE hash(i) % 7 = 3", 10);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            (BiError{BiError::Kind::Timeout, "la requête a dépassé le délai maximal de 1 s et a été interrompue"}));
  // A trillion rows cannot be counted in ten seconds here, so a short elapsed time shows the
  // statement was cut off. The bound is loose on purpose, to allow for a slow machine.
  EXPECT_LT(elapsed, std::chrono::seconds(10));
  // Every later step of the call answers Timeout too.
  EXPECT_EQ(check_not_timed_out(s.watchdog).error().kind, BiError::Kind::Timeout);
  // Even a trivial statement is refused: the time-out belongs to the watchdog and stays until
  // rearm clears it.
  EXPECT_EQ(run_statement(s.session, s.watchdog, "SELECT 1", 1).error().kind, BiError::Kind::Timeout);
}

TEST_F(EngineTest, WatchdogStopsOnEveryPath) {
  {
    // Leaving this scope must be enough to end the thread. The fixture's Session declares the
    // watchdog after the session, so the watchdog is destroyed first, while the session it may
    // interrupt still exists.
    auto s = open_session(std::chrono::seconds(30));
    EXPECT_EQ(test::watchdog_threads(), 1);
  }
  EXPECT_EQ(test::watchdog_threads_after_stop(), 0);
  {
    // Fired and still re-interrupting when stopped. The deadline passes on a clock the test
    // moves, so nothing of the setup can be cut off by it and no real time is waited for.
    vx::test::ManualClock clock;
    auto s = open_session(std::chrono::seconds(30), {}, false, clock);
    // The clock moves in steps of 10 s, so the 30 s deadline is reached after about three steps,
    // without real waiting.
    EXPECT_TRUE(clock.advance_until([&] { return s.watchdog.timed_out(); }, std::chrono::seconds(10)));
    ASSERT_TRUE(s.watchdog.timed_out());
    EXPECT_EQ(test::watchdog_threads(), 1);
    s.watchdog.stop();
    EXPECT_EQ(test::watchdog_threads_after_stop(), 0);
  }
}

// One watchdog for a session's statements one after another: paused, it never fires, even past
// its deadline; armed again, it clears what fired before and times out the statement it watches,
// all on the one thread it started with.
TEST_F(EngineTest, AWatchdogArmedAgainWatchesOnlyTheNextStatement) {
  // Declared before the session, so it is destroyed after the watchdog that waits on it. Swapping
  // the two lines would leave the watchdog with a dead clock.
  vx::test::ManualClock clock;
  auto s = open_session(std::chrono::milliseconds(10), {}, false, clock);
  EXPECT_TRUE(clock.advance_until([&] { return s.watchdog.timed_out(); }, std::chrono::milliseconds(10)));
  ASSERT_TRUE(s.watchdog.timed_out());
  s.watchdog.pause();
  // The order is pause, then rearm, then the statement. Arming again is what clears the earlier
  // time-out; without it the next statement would answer Timeout at once.
  ASSERT_TRUE(s.watchdog.rearm(std::chrono::seconds(30)));
  EXPECT_FALSE(s.watchdog.timed_out());
  auto r = run_statement(s.session, s.watchdog, "SELECT 42 AS n", 1);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->rows, (std::vector<std::vector<Json>>{{Json(42)}}));

  s.watchdog.pause();
  ASSERT_TRUE(s.watchdog.rearm(std::chrono::milliseconds(20)));
  s.watchdog.pause();
  // Well past the paused deadline, once the thread has woken to it and left it.
  clock.advance(std::chrono::milliseconds(200));
  // A step of zero leaves the time alone and only gives the thread the chance to leave its wait.
  // Checking timed_out before that could pass merely because the thread had not woken yet.
  EXPECT_TRUE(clock.advance_until([&] { return clock.waits() == 0; }, {}));
  EXPECT_FALSE(s.watchdog.timed_out());

  // Armed again for 1 s of the manual clock, which the mover thread below crosses in steps of 100
  // ms, about ten of them. The elapsed time is still measured on the real clock, to catch a
  // statement that was not interrupted.
  ASSERT_TRUE(s.watchdog.rearm(std::chrono::seconds(1)));
  const auto start = std::chrono::steady_clock::now();
  // The clock moves on its own meanwhile, as the real one would while the statement runs.
  std::thread mover(
      [&] { clock.advance_until([&] { return s.watchdog.timed_out(); }, std::chrono::milliseconds(100)); });
  r = run_statement(s.session, s.watchdog, "SELECT count(*) FROM range(1000000000000) t(i) WHERE hash(i) % 7 = 3", 10);
  // Joined before any assertion: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the whole process.
  mover.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, BiError::Kind::Timeout);
  EXPECT_EQ(r.error().message, "la requête a dépassé le délai maximal de 1 s et a été interrompue");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(test::watchdog_threads(), 1);

  s.watchdog.stop();
  // Stopping is final: unlike a paused watchdog, a stopped one refuses to be armed again.
  EXPECT_FALSE(s.watchdog.rearm(std::chrono::seconds(30)));
}

// A chunk that fails in the middle of a streamed result is an error, never a short success.
TEST_F(EngineTest, FailedChunkIsAnError) {
  // The first 40,000 rows are good and the limit of 50,000 lies beyond them, so the reader must
  // reach the failure. With chunks of 2,048 rows, row 40,000 is in the twentieth, long after the
  // first rows were read.
  auto s = open_session();
  auto r = run_statement(
      s.session, s.watchdog,
      "SELECT CASE WHEN i < 40000 THEN i ELSE error('late failure') END AS v FROM range(100000) t(i)", 50000);
  // The row count is evaluated only if the assertion fails, which is when the result does hold
  // rows.
  ASSERT_FALSE(r.has_value()) << r->rows.size();
  EXPECT_EQ(r.error().kind, BiError::Kind::Query);
  EXPECT_NE(r.error().message.find("late failure"), std::string::npos) << r.error().message;
}

// No values can be given with a statement, so a placeholder in either style is an error rather
// than a silent null.
TEST_F(EngineTest, ParametersAreRefused) {
  auto s = open_session();
  for (const char* sql : {"SELECT ?", "SELECT $1"}) {
    auto r = run_statement(s.session, s.watchdog, sql, 10);
    ASSERT_FALSE(r.has_value()) << sql;
    EXPECT_EQ(r.error().kind, BiError::Kind::Query) << sql;
    EXPECT_NE(r.error().message.find("parameters"), std::string::npos) << r.error().message;
  }
}

TEST_F(EngineTest, RowLimitsAndTruncation) {
  auto s = open_session();
  auto one = run_statement(s.session, s.watchdog, "SELECT 1 AS n", 50000);
  ASSERT_TRUE(one.has_value()) << one.error().message;
  EXPECT_EQ(one->columns, (std::vector<BiColumn>{{"n", "INTEGER"}}));
  EXPECT_EQ(write_json(Json(one->rows)), "[[1]]");
  EXPECT_FALSE(one->truncated);

  struct Case {
    std::string sql;
    std::size_t limit;
    std::size_t rows;
    // Set only when rows were left out: ten rows under a limit of 10 are complete, under a limit
    // of 9 they are not. When the limit falls on a chunk's end, the reader has to look further to
    // tell the two apart.
    bool truncated;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM range(10)", 10, 10, false},
      {"SELECT * FROM range(10)", 9, 9, true},
      {"SELECT * FROM range(10)", 1, 1, true},
      {"SELECT * FROM range(2048)", 2048, 2048, false},   // exactly one full chunk
      {"SELECT * FROM range(4096)", 2048, 2048, true},    // the limit falls on a chunk's end
      {"SELECT * FROM range(100000)", 50000, 50000, true},
      {"SELECT * FROM range(0)", 10, 0, false},
  };
  for (const auto& c : cases) {
    auto r = run_statement(s.session, s.watchdog, c.sql, c.limit);
    ASSERT_TRUE(r.has_value()) << c.sql;
    EXPECT_EQ(r->rows.size(), c.rows) << c.sql << " limit " << c.limit;
    EXPECT_EQ(r->truncated, c.truncated) << c.sql << " limit " << c.limit;
    // Guards the empty case, where back() has no row to return and c.rows - 1 would wrap round.
    // Since range counts from 0, the last value proves that the rows kept are the first ones, in
    // order.
    if (c.rows > 0) {
      EXPECT_EQ(r->rows.back()[0], Json(std::uint64_t{c.rows - 1}));
    }
  }
  // A result without rows still carries its column names and types.
  auto empty = run_statement(s.session, s.watchdog, "SELECT 1 AS a, 'x' AS b WHERE false", 10);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->columns, (std::vector<BiColumn>{{"a", "INTEGER"}, {"b", "VARCHAR"}}));
  EXPECT_TRUE(empty->rows.empty());
}

TEST_F(EngineTest, TextCutAndResultBudget) {
  auto s = open_session();
  auto long_text = run_statement(s.session, s.watchdog, "SELECT repeat('a', 70000), repeat('b', 65536)", 10);
  ASSERT_TRUE(long_text.has_value());
  // The cut is at 65,536 bytes with an ellipsis added after them, so a cut text is longer than the
  // limit. A text of exactly 65,536 bytes is left whole.
  EXPECT_EQ(long_text->rows[0][0], Json(std::string(65536, 'a') + "…"));
  EXPECT_EQ(long_text->rows[0][1], Json(std::string(65536, 'b')));

  std::string cols;
  // Each row holds 100 texts of 10,000 bytes, or 1,000,000 bytes, against a budget of 33,554,432.
  for (int k = 0; k < 100; ++k) cols += fmt::format("{}repeat('x', 10000) AS c{}", k ? ", " : "", k);
  auto fifty = run_statement(s.session, s.watchdog, "SELECT " + cols + " FROM range(50)", 50000);
  ASSERT_TRUE(fifty.has_value());
  // 33 rows take 33,000,000 bytes. In the next row, 55 cells bring the total to 33,550,000, still
  // within the budget, and the 56th brings it to 33,560,000. That row is kept, its remaining cells
  // null, and reading stops.
  EXPECT_EQ(fifty->rows.size(), 34u);
  EXPECT_TRUE(fifty->truncated);
  // The crossing row stops filling at the cell that crossed: 33 rows and 56 cells pass 32 MiB.
  EXPECT_TRUE(fifty->rows[33][55].is_string());
  EXPECT_TRUE(fifty->rows[33][56].is_null());
  EXPECT_TRUE(fifty->rows[33][99].is_null());
  // The row that crosses the budget is the last one: truncated all the same.
  auto last = run_statement(s.session, s.watchdog, "SELECT " + cols + " FROM range(34)", 50000);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->rows.size(), 34u);
  EXPECT_TRUE(last->truncated);
  auto under = run_statement(s.session, s.watchdog, "SELECT " + cols + " FROM range(33)", 50000);
  ASSERT_TRUE(under.has_value());
  EXPECT_EQ(under->rows.size(), 33u);
  EXPECT_FALSE(under->truncated);
  // Exactly the budget is not past it: 512 texts of 65,536 bytes come back whole, in both forms.
  const std::string exact = "SELECT repeat('x', 65536) AS s FROM range(512)";
  auto at_budget = run_statement(s.session, s.watchdog, exact, 50000);
  ASSERT_TRUE(at_budget.has_value());
  // 512 times 65,536 is 33,554,432, the budget to the byte. It fits only because the text alone is
  // counted, without quotes or commas.
  EXPECT_EQ(at_budget->rows.size(), 512u);
  EXPECT_FALSE(at_budget->truncated);
  auto at_budget_text = run_statement_text(s.session, s.watchdog, exact, 50000);
  ASSERT_TRUE(at_budget_text.has_value());
  EXPECT_EQ(at_budget_text->row_count, 512u);
  EXPECT_FALSE(at_budget_text->truncated);
  // A control character is written as six bytes (\u0001) and counts six: 94 rows of 360,000.
  const std::string control = "SELECT repeat(chr(1), 60000) AS c FROM range(100)";
  auto escaped = run_statement(s.session, s.watchdog, control, 50000);
  ASSERT_TRUE(escaped.has_value());
  // 93 rows count 33,480,000 bytes and the 94th brings them to 33,840,000, past the budget.
  // Counted as stored, all 100 rows would be 6,000,000 bytes and nothing would be cut.
  EXPECT_EQ(escaped->rows.size(), 94u);
  EXPECT_TRUE(escaped->truncated);
  auto escaped_text = run_statement_text(s.session, s.watchdog, control, 50000);
  ASSERT_TRUE(escaped_text.has_value());
  EXPECT_EQ(escaped_text->row_count, 94u);
  EXPECT_LT(escaped_text->rows.size(), kResultBudgetBytes + kMaxCellTextBytes);
}

TEST_F(EngineTest, ColumnTypeNames) {
  auto s = open_session();
  struct Case {
    const char* expr;
    const char* type;
  };
  // Nested types and enums are reported by their bare family name, without element types or
  // values, while DECIMAL keeps its width and scale.
  const std::vector<Case> cases = {
      {"true", "BOOLEAN"},
      {"1::TINYINT", "TINYINT"},
      {"1::SMALLINT", "SMALLINT"},
      {"1", "INTEGER"},
      {"1::BIGINT", "BIGINT"},
      {"1::UTINYINT", "UTINYINT"},
      {"1::USMALLINT", "USMALLINT"},
      {"1::UINTEGER", "UINTEGER"},
      {"1::UBIGINT", "UBIGINT"},
      {"1::FLOAT", "FLOAT"},
      {"1::DOUBLE", "DOUBLE"},
      {"TIMESTAMP '2024-01-01'", "TIMESTAMP"},
      {"DATE '2024-01-01'", "DATE"},
      {"TIME '12:00:00'", "TIME"},
      {"INTERVAL 1 DAY", "INTERVAL"},
      {"1::HUGEINT", "HUGEINT"},
      {"'x'", "VARCHAR"},
      {"'x'::BLOB", "BLOB"},
      {"CAST(1.5 AS DECIMAL(10,2))", "DECIMAL(10,2)"},
      {"TIMESTAMP_S '2024-01-01'", "TIMESTAMP_S"},
      {"TIMESTAMP_MS '2024-01-01'", "TIMESTAMP_MS"},
      {"TIMESTAMP_NS '2024-01-01'", "TIMESTAMP_NS"},
      {"'a'::ENUM('a', 'b')", "ENUM"},
      {"[1, 2]", "LIST"},
      {"{'a': 1}", "STRUCT"},
      {"MAP {'k': 1}", "MAP"},
      {"uuid()", "UUID"},
      {"union_value(k := 1)", "UNION"},
      {"'101'::BIT", "BIT"},
      {"TIMETZ '12:00:00+01'", "TIME WITH TIME ZONE"},
      {"to_timestamp(0)", "TIMESTAMP WITH TIME ZONE"},
      {"1::UHUGEINT", "UHUGEINT"},
      {"[1, 2]::INTEGER[2]", "ARRAY"},
      {"1::BIGNUM", "BIGNUM"},
      // This engine types a bare NULL as INTEGER.
      {"NULL", "INTEGER"},
  };
  for (const auto& c : cases) {
    auto r = run_statement(s.session, s.watchdog, fmt::format("SELECT {} AS v", c.expr), 1);
    ASSERT_TRUE(r.has_value()) << c.expr << " -> " << r.error().message;
    EXPECT_EQ(r->columns[0].data_type, c.type) << c.expr;
  }
}

TEST_F(EngineTest, ValuesThroughTheEngine) {
  auto s = open_session();
  struct Case {
    const char* expr;
    const char* json;  // the compact JSON of the cell
  };
  // Integers stay JSON numbers up to 9007199254740991, which is 2^53 - 1, and become text beyond
  // it, since a reader that holds numbers as doubles would lose digits. NaN and the infinities
  // have no JSON number and are text too. Fractions of a second follow the type: none for
  // TIMESTAMP_S, nine digits for TIMESTAMP_NS, six for the others. Inside lists and structs,
  // strings lose their quotes.
  const std::vector<Case> cases = {
      {"9007199254740991::BIGINT", "9007199254740991"},
      {"9007199254740992::BIGINT", "\"9007199254740992\""},
      {"-9007199254740992::BIGINT", "\"-9007199254740992\""},
      {"-5::BIGINT", "-5"},
      {"18446744073709551615::UBIGINT", "\"18446744073709551615\""},
      {"-7::TINYINT", "-7"},
      {"65535::USMALLINT", "65535"},
      {"'NaN'::DOUBLE", "\"NaN\""},
      {"'inf'::DOUBLE", "\"inf\""},
      {"'-inf'::DOUBLE", "\"-inf\""},
      {"2.5::DOUBLE", "2.5"},
      {"0.1::FLOAT", "0.1"},
      {"'NaN'::FLOAT", "\"NaN\""},
      {"CAST(123.45 AS DECIMAL(10,2))", "123.45"},
      {"CAST(-0.005 AS DECIMAL(10,3))", "-0.005"},
      {"CAST(0 AS DECIMAL(10,2))", "0.0"},  // the number 0, written as a float
      {"CAST('1000000000000000000.00' AS DECIMAL(38,2))", "\"1000000000000000000.00\""},
      {"CAST(12 AS DECIMAL(4,0))", "12"},
      {"5::HUGEINT", "5"},
      {"170141183460469231731687303715884105727::HUGEINT", "\"170141183460469231731687303715884105727\""},
      {"-170141183460469231731687303715884105727::HUGEINT", "\"-170141183460469231731687303715884105727\""},
      {"340282366920938463463374607431768211455::UHUGEINT", "\"340282366920938463463374607431768211455\""},
      {"170141183460469231731687303715884105728::UHUGEINT", "\"170141183460469231731687303715884105728\""},
      {"7::UHUGEINT", "7"},
      {"TIMESTAMP '1970-01-01 00:00:01.5'", "\"1970-01-01T00:00:01.500000\""},
      {"to_timestamp(1.5)", "\"1970-01-01T00:00:01.500000Z\""},
      {"TIMESTAMP_S '1969-12-31 23:59:59'", "\"1969-12-31T23:59:59\""},
      {"epoch_ms(-1)", "\"1969-12-31T23:59:59.999000\""},
      {"TIMESTAMP_NS '1970-01-01 00:00:00.000000001'", "\"1970-01-01T00:00:00.000000001\""},
      {"TIMESTAMP_MS '1970-01-01 00:00:01.5'", "\"1970-01-01T00:00:01.500000\""},
      {"DATE '2024-02-29'", "\"2024-02-29\""},
      {"DATE '1969-12-31'", "\"1969-12-31\""},
      {"'infinity'::DATE", "\"2147483647\""},
      {"'it''s'", "\"it's\""},
      {"true", "true"},
      {"[1, 2, 3]", "\"[1, 2, 3]\""},
      {"[[1], NULL, []]", "\"[[1], null, []]\""},
      {"{'a': 1, 'b': 'x'}", "\"{a: 1, b: x}\""},
      {"MAP {'k': 1.5}", "\"{k: 1.5}\""},
      {"'b'::ENUM('a', 'b')", "\"b\""},
      {"'\\xAB\\x01'::BLOB", "\"ab01\""},
      {"TIME '12:34:56.5'", "\"12:34:56.500000\""},
      {"INTERVAL '14 months 3 days 04:05:06.5'", "\"1 years 2 mons 3 days 4 hours 5 mins 6.5 secs\""},
      {"INTERVAL 0 DAY", "\"0 secs\""},
      {"'12345678-1234-1234-1234-123456789abc'::UUID", "\"12345678-1234-1234-1234-123456789abc\""},
      {"[1, 2]::INTEGER[2]", "\"[1, 2]\""},
  };
  std::string exprs;
  // All the cases travel as columns of one row, so column k answers case k, and converters for
  // different types work side by side on the same chunk.
  for (std::size_t k = 0; k < cases.size(); ++k) exprs += fmt::format("{}{} AS c{}", k ? ", " : "", cases[k].expr, k);
  auto r = run_statement(s.session, s.watchdog, "SELECT " + exprs, 1);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  ASSERT_EQ(r->rows.size(), 1u);
  for (std::size_t k = 0; k < cases.size(); ++k) {
    EXPECT_EQ(write_json(r->rows[0][k]), cases[k].json) << cases[k].expr << " (" << r->columns[k].data_type << ")";
  }
  // A null of any type is JSON null.
  std::string nulls;
  // A CASE without ELSE that never matches gives null but keeps the type of its THEN branch, so
  // each type's conversion has to check for null before it reads the value.
  for (std::size_t k = 0; k < cases.size(); ++k) {
    nulls += fmt::format("{}CASE WHEN false THEN {} END AS c{}", k ? ", " : "", cases[k].expr, k);
  }
  auto n = run_statement(s.session, s.watchdog, "SELECT " + nulls, 1);
  ASSERT_TRUE(n.has_value()) << n.error().message;
  for (std::size_t k = 0; k < cases.size(); ++k) EXPECT_TRUE(n->rows[0][k].is_null()) << r->columns[k].data_type;
  // Covers a column with no value at all, over several rows.
  auto null_col = run_statement(s.session, s.watchdog, "SELECT NULL AS x FROM range(3)", 10);
  ASSERT_TRUE(null_col.has_value());
  EXPECT_EQ(write_json(Json(null_col->rows)), "[[null],[null],[null]]");
}

}  // namespace
}  // namespace vx::bi
