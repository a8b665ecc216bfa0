// Opening the encrypted database: key, write-ahead log, schema guard, safety copies, migrations,
// installation id, and the pool's own behaviour with shortened settings.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include <sqlite3.h>

#include "base/clock.hpp"
#include "db/installation.hpp"
#include "db/migrations.hpp"
#include "db/page_cache.hpp"
#include "db/pool.hpp"
#include "db/pool_clock.hpp"
#include "db/random.hpp"
#include "db/uuid.hpp"
#include "db_test_util.hpp"
#include "support/files.hpp"
#include "support/manual_clock.hpp"

namespace fs = std::filesystem;

namespace vx {
namespace {

using test::read_file;

// A folder of its own for each test, deleted with all it holds. The tests declare it before any
// pool, so that it is destroyed last, once the connections have closed their files.
class TempFolder {
 public:
  TempFolder() {
    // Eight random bytes give 16 hex digits in the name, which keeps tests running at the same
    // time apart.
    std::array<std::uint8_t, 8> tag{};
    fill_random(tag);
    path_ = fs::temp_directory_path() / ("vx-dbtest-" + hex_lower(tag));
    fs::create_directories(path_);
  }
  ~TempFolder() {
    // With an error code, remove_all reports a failure instead of throwing, and a destructor must
    // not throw.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A new key on each call; the wrong-key tests count on two calls giving different ones.
DbKey random_key() {
  DbKey k{};
  fill_random(k);
  return k;
}

// Only the number of connections and the checkout's time-out are set. Everything else keeps its
// production default, which the idle test further down relies on.
PoolSettings quick(std::size_t connections = 8) {
  PoolSettings s;
  s.connections = connections;
  s.connection_timeout = std::chrono::milliseconds(3000);
  return s;
}

// A keyed connection outside any pool, for preparing fixtures.
db::Connection keyed(const fs::path& path, const DbKey& key) {
  auto c = db::Connection::open(path);
  EXPECT_TRUE(c) << c.error().message;
  // SQLCipher needs the key before the first read of the file, so a connection opened here is of
  // no use until this step has succeeded.
  auto k = init_connection(*c, key);
  EXPECT_TRUE(k) << k.error().message;
  return std::move(*c);
}

unsigned mode_of(const fs::path& p) {
  // Zeroed first, so a path that stat() cannot reach gives mode 0 and fails the comparison instead
  // of giving a random value.
  struct stat st{};
  ::stat(p.c_str(), &st);
  // The mask drops the file type and keeps the nine permission bits.
  return st.st_mode & 0777;
}

// A folder is listed in no fixed order, so the names are sorted before a test compares them with a
// list.
std::vector<std::string> names_in(const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    auto n = e.path().filename().string();
    if (n.starts_with(prefix)) out.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(OpenPool, NewPathGivesAnEncryptedWalDatabaseAtLatestWithAnInstallationId) {
  TempFolder tmp;
  // The folder "data" does not exist yet: the open step has to create it, and its mode is checked
  // below.
  fs::path db = tmp.path() / "data" / "valtrix.db";
  DbKey key = random_key();
  std::string stored_id;
  {
    auto pool = open_pool(db, key, quick());
    ASSERT_TRUE(pool) << pool.error().display();
    EXPECT_EQ(pool->status().connections, 8u);
    EXPECT_EQ(pool->status().idle, 8u);
    auto c = pool->get();
    ASSERT_TRUE(c);
    auto& conn = **c;
    EXPECT_EQ(test::scalar(conn, "SELECT max(version) FROM schema_version"), LATEST_SCHEMA_VERSION);
    // The open step's own index: deleting a mention finds the facts citing it without a scan.
    EXPECT_EQ(test::scalar(conn,
                           "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND "
                           "name = 'vx_idx_scribo_entity_facts_source_mention'"),
              1);
    // Column 3 of EXPLAIN QUERY PLAN is the description of the step, where SQLite names the index
    // it uses.
    auto plan = conn.query_one("EXPLAIN QUERY PLAN SELECT id FROM scribo_entity_facts WHERE source_mention_id = 'm'",
                               {}, [](const db::Row& r) { return r.text(3); });
    ASSERT_TRUE(plan && *plan);
    EXPECT_NE((*plan)->find("vx_idx_scribo_entity_facts_source_mention"), std::string::npos) << **plan;
    auto mode = conn.query_one("PRAGMA journal_mode", {}, [](const db::Row& r) { return r.text(0); });
    ASSERT_TRUE(mode && *mode);
    EXPECT_EQ(**mode, "wal");
    EXPECT_EQ(test::scalar(conn, "PRAGMA synchronous"), 1);
    EXPECT_EQ(test::scalar(conn, "PRAGMA foreign_keys"), 1);
    // A negative cache_size counts KiB, a positive one pages, hence the sign.
    EXPECT_EQ(test::scalar(conn, "PRAGMA cache_size"), -db::connection_cache_kib());
    EXPECT_EQ(test::scalar(conn, "PRAGMA temp_store"), 2);
    auto id = conn.query_one("SELECT value_json FROM app_settings WHERE key = 'installation_id'", {},
                             [](const db::Row& r) { return r.text(0); });
    ASSERT_TRUE(id && *id);
    stored_id = **id;
    ASSERT_EQ(stored_id.size(), 34u);
    // A version 7 UUID without its dashes: 12 digits, the version digit 7, 3 digits, a variant
    // digit from 8 to b, then 15 more. That makes 32, or 34 with the JSON quotes.
    EXPECT_TRUE(std::regex_match(stored_id, std::regex("\"[0-9a-f]{12}7[0-9a-f]{3}[89ab][0-9a-f]{15}\"")));
  }
  // The folder and the database file are open to their owner alone.
  EXPECT_EQ(mode_of(db.parent_path()), 0700u);
  EXPECT_EQ(mode_of(db), 0600u);
  // A new database has nothing to save, so no safety copy is made for it.
  EXPECT_TRUE(names_in(db.parent_path(), "valtrix.db.avant-maj-").empty());
  std::string head = read_file(db).substr(0, 16);
  ASSERT_EQ(head.size(), 16u);
  // A plain SQLite file starts with these 16 bytes, the last one a NUL, which is why the length is
  // given. An encrypted file must not show them.
  EXPECT_NE(head, std::string("SQLite format 3\0", 16));

  // Opening again keeps the installation id and applies nothing.
  test::LogCapture log;
  // The first pool went out of scope with the block above, so this is a true second opening of a
  // closed file.
  auto again = open_pool(db, key, quick());
  ASSERT_TRUE(again) << again.error().display();
  auto c = again->get();
  ASSERT_TRUE(c);
  auto id = (*c)->query_one("SELECT value_json FROM app_settings WHERE key = 'installation_id'", {},
                            [](const db::Row& r) { return r.text(0); });
  ASSERT_TRUE(id && *id);
  EXPECT_EQ(**id, stored_id);
  EXPECT_TRUE(log.lines_with("Applying migration").empty());
  EXPECT_TRUE(names_in(db.parent_path(), "valtrix.db.avant-maj-").empty());
}

TEST(OpenPool, WrongKeyIsACryptoErrorAndBuildsNoPool) {
  TempFolder tmp;
  fs::path db = tmp.path() / "valtrix.db";
  // Creates the file under one key. The pool is dropped at the end of this statement, and the next
  // line tries a different key on the same file.
  ASSERT_TRUE(open_pool(db, random_key(), quick()));
  auto r = open_pool(db, random_key(), quick());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AppError::Kind::Crypto);
  // The end of the message is SQLite's own: pages read with the wrong key do not make up a
  // database, so a wrong key and a damaged file look the same.
  EXPECT_EQ(r.error().message, "Clé SQLCipher invalide ou DB corrompue : file is not a database");
}

TEST(OpenPool, NewerSchemaIsRefusedAndTheFileLeftAsItWas) {
  TempFolder tmp;
  fs::path db = tmp.path() / "valtrix.db";
  DbKey key = random_key();
  ASSERT_TRUE(open_pool(db, key, quick()));
  {
    auto c = keyed(db, key);
    // One version beyond what the program knows, as a later release would leave it. The block
    // closes the connection before the file is read for comparison.
    ASSERT_TRUE(c.execute(fmt::format("INSERT INTO schema_version (version, name, applied_at) VALUES ({}, 'future', 1)",
                                      LATEST_SCHEMA_VERSION + 1)));
  }
  std::string before = read_file(db);
  auto r = open_pool(db, key, quick());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AppError::Kind::Db);
  EXPECT_EQ(r.error().message, fmt::format("SCHEMA_NEWER: base en version {}, ce programme connaît {}",
                                           LATEST_SCHEMA_VERSION + 1, LATEST_SCHEMA_VERSION));
  // Compared byte for byte: the version has to be checked before anything is written to the file.
  EXPECT_EQ(read_file(db), before);
  EXPECT_TRUE(names_in(tmp.path(), "valtrix.db.avant-maj-").empty());
}

TEST(OpenPool, OlderSchemaGetsASafetyCopyAndThreeCopiesRemain) {
  TempFolder tmp;
  fs::path db = tmp.path() / "valtrix.db";
  DbKey key = random_key();
  {
    auto c = keyed(db, key);
    ASSERT_TRUE(c.execute_batch("PRAGMA journal_mode = WAL;"));
    // Stopping at version 12 leaves a database that needs an upgrade, which is what calls for a
    // safety copy.
    ASSERT_TRUE(run_migrations(c, migrations(), 12));
  }
  // Five earlier copies, oldest first, with the log files of the two oldest; and files that only
  // look like copies.
  const std::string prefix = "valtrix.db.avant-maj-";
  auto now = fs::file_time_type::clock::now();
  // The copies v1 to v5 are dated 10 to 6 hours back, one hour apart, so v1 is the oldest and v5
  // the newest.
  for (int i = 0; i < 5; ++i) {
    fs::path p = tmp.path() / (prefix + "v" + std::to_string(i + 1) + "-v41-100" + std::to_string(i));
    std::ofstream(p) << "old " << i;
    fs::last_write_time(p, now - std::chrono::hours(10 - i));
    if (i < 2) {
      std::ofstream(p.string() + "-wal") << "w";
      std::ofstream(p.string() + "-shm") << "s";
    }
  }
  // It has the prefix of a copy but the ending of a log file, so it must be neither counted nor
  // deleted. The next file lacks the prefix.
  std::ofstream(tmp.path() / (prefix + "stray-wal")) << "x";
  std::ofstream(tmp.path() / "valtrix.db.autre") << "x";

  test::LogCapture log;
  auto pool = open_pool(db, key, quick());
  ASSERT_TRUE(pool) << pool.error().display();
  auto c = pool->get();
  ASSERT_TRUE(c);
  EXPECT_EQ(test::scalar(**c, "SELECT max(version) FROM schema_version"), LATEST_SCHEMA_VERSION);
  EXPECT_EQ(test::scalar(**c, "SELECT min(version) FROM schema_version"), 1);

  auto left = names_in(tmp.path(), prefix);
  std::vector<std::string> copies, fresh;
  for (const auto& n : left) {
    // Leaves out the log files, so that `copies` holds only the databases themselves.
    if (n.ends_with("-wal") || n.ends_with("-shm")) continue;
    copies.push_back(n);
    const std::string latest = std::to_string(LATEST_SCHEMA_VERSION);
    // The name of a copy gives the version it was taken at and the one it was taken for, here v12
    // and the latest, then a 13-digit number.
    if (std::regex_match(n, std::regex("valtrix\\.db\\.avant-maj-v12-v" + latest + "-[0-9]{13}"))) fresh.push_back(n);
  }
  ASSERT_EQ(fresh.size(), 1u) << ::testing::PrintToString(left);
  // Three copies stay, the new one among them: six were there, so v1, v2 and v3 go. The list is in
  // text order, where "v12" comes before "v4".
  EXPECT_EQ(copies, (std::vector<std::string>{fresh[0], prefix + "v4-v41-1003", prefix + "v5-v41-1004"}));
  // The deleted copies took their log files with them; a stray log-named file is no copy.
  EXPECT_EQ(left,
            (std::vector<std::string>{prefix + "stray-wal", fresh[0], prefix + "v4-v41-1003", prefix + "v5-v41-1004"}));
  EXPECT_TRUE(fs::exists(tmp.path() / "valtrix.db.autre"));
  EXPECT_EQ(mode_of(tmp.path() / fresh[0]), 0600u);
  EXPECT_EQ(log.lines_with("copie de sûreté avant migration : ").size(), 1u);
  // One line for each migration after the twelfth, so none was skipped or run twice.
  EXPECT_EQ(log.lines_with("Applying migration ").size(), static_cast<std::size_t>(LATEST_SCHEMA_VERSION - 12));

  // The copy is the database as it was: keyed with the same key, at version 12.
  auto old = keyed(tmp.path() / fresh[0], key);
  EXPECT_EQ(test::scalar(old, "SELECT max(version) FROM schema_version"), 12);
}

TEST(OpenPool, ACopyThatCannotBeDeletedDoesNotFailTheOpen) {
  TempFolder tmp;
  fs::path db = tmp.path() / "valtrix.db";
  DbKey key = random_key();
  {
    auto c = keyed(db, key);
    // Version 40 is below the latest, so the opening makes a copy and then clears away old ones.
    ASSERT_TRUE(run_migrations(c, migrations(), 40));
  }
  const std::string prefix = "valtrix.db.avant-maj-";
  auto now = fs::file_time_type::clock::now();
  // The oldest "copy" is a folder with something in it: deleting it fails.
  fs::path stuck = tmp.path() / (prefix + "v1-v41-1");
  fs::create_directories(stuck / "inside");
  fs::last_write_time(stuck, now - std::chrono::hours(9));
  // Dated 5, 4 and 3 hours back, all newer than the folder. With the new copy that makes five
  // entries, so the folder and the file ending in 10 are the two to go.
  for (int i = 0; i < 3; ++i) {
    fs::path p = tmp.path() / (prefix + "v2-v41-" + std::to_string(10 + i));
    std::ofstream(p) << i;
    fs::last_write_time(p, now - std::chrono::hours(5 - i));
  }
  auto pool = open_pool(db, key, quick(2));
  ASSERT_TRUE(pool) << pool.error().display();
  EXPECT_TRUE(fs::exists(stuck));
  // The folder that could not be deleted does not keep the other surplus copy from going.
  EXPECT_FALSE(fs::exists(tmp.path() / (prefix + "v2-v41-10")));
  EXPECT_TRUE(fs::exists(tmp.path() / (prefix + "v2-v41-11")));
}

TEST(OpenPool, UnreadableInstallationIdFailsEveryOpening) {
  TempFolder tmp;
  fs::path db = tmp.path() / "valtrix.db";
  DbKey key = random_key();
  ASSERT_TRUE(open_pool(db, key, quick()));
  {
    auto c = keyed(db, key);
    // 31 hex digits in quotes: valid JSON, but one digit short of an id.
    ASSERT_TRUE(c.execute("UPDATE app_settings SET value_json = ?1 WHERE key = 'installation_id'",
                          {{"?1", "\"" + std::string(31, 'a') + "\""}}));
  }
  // Tried twice, because a failed opening must not repair or replace the stored value: the second
  // attempt meets the same error.
  for (int i = 0; i < 2; ++i) {
    auto r = open_pool(db, key, quick());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "app_settings.installation_id : hex de taille 31 (attendu 32 chars)");
  }
  {
    auto c = keyed(db, key);
    ASSERT_TRUE(c.execute("DELETE FROM app_settings WHERE key = 'installation_id'"));
  }
  EXPECT_TRUE(open_pool(db, key, quick()));  // a removed row is made again
}

TEST(OpenPool, UnusablePathsFail) {
  TempFolder tmp;
  std::ofstream(tmp.path() / "plain") << "x";
  // "plain" is a file, so the folder meant to hold the database cannot be made. The error is
  // Internal since the failure comes before SQLite is involved.
  auto under_file = open_pool(tmp.path() / "plain" / "valtrix.db", random_key(), quick());
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().kind, AppError::Kind::Internal);

  // The length 3 keeps the NUL inside the name. Handed on as a C string the path would end there,
  // and a file named "a" would be opened instead.
  auto with_nul = open_pool(tmp.path() / std::string("a\0b", 3), random_key(), quick());
  ASSERT_FALSE(with_nul);
  EXPECT_EQ(with_nul.error().kind, AppError::Kind::Db);
}

// ---- pool behaviour -----------------------------------------------------------------------

TEST(Pool, CheckoutWaitsAtMostTheTimeOut) {
  TempFolder tmp;
  auto s = quick(2);
  // Short, since the third checkout below has to wait all of it out.
  s.connection_timeout = std::chrono::milliseconds(200);
  auto pool = open_pool(tmp.path() / "valtrix.db", random_key(), s);
  ASSERT_TRUE(pool) << pool.error().display();
  auto a = pool->get();
  auto b = pool->get();
  ASSERT_TRUE(a && b);
  auto c = pool->get();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, AppError::Kind::Db);
  EXPECT_EQ(c.error().message, "timed out waiting for connection");

  // A waiting checkout gets the connection handed back meanwhile.
  std::thread giver([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    *a = PooledConnection();
  });
  // This checkout brings its own limit of 2 seconds in place of the pool's 200 ms, which leaves
  // plenty of time for the hand-over after about 50 ms.
  auto d = pool->get(std::chrono::milliseconds(2000));
  giver.join();
  EXPECT_TRUE(d);
}

TEST(Pool, FailingOpensAreRetriedAndTheLastErrorReported) {
  TempFolder tmp;
  fs::path db = tmp.path() / "valtrix.db";
  // Makes a file under a key that the pool below does not have, so that each of its connections
  // fails to open.
  ASSERT_TRUE(open_pool(db, random_key(), quick()));
  auto s = quick(2);
  s.connection_timeout = std::chrono::milliseconds(300);
  s.retry_initial = std::chrono::milliseconds(20);
  test::LogCapture log(spdlog::level::err);
  // Calls build_pool() directly: open_pool() reports a wrong key by itself and would never get as
  // far as the pool's retries.
  auto r = build_pool(db, random_key(), s);
  ASSERT_FALSE(r);
  // The time-out comes first, then the last error met while opening; without it, a wrong key would
  // look like a busy pool.
  EXPECT_EQ(
      r.error().message,
      "timed out waiting for connection: Crypto error: Clé SQLCipher invalide ou DB corrompue : file is not a database");
  // With a first retry after 20 ms and 300 ms in all, at least one retry must add its line to
  // those of the two first attempts.
  EXPECT_GE(log.lines_with("Clé SQLCipher invalide").size(), 3u);  // two first attempts and retries
}

// With the production idle time-out and maintenance interval, on a clock the test moves: only a
// pool that reads the clock it is given gets there within the test's time.
TEST(Pool, IdleConnectionsAreReplaced) {
  TempFolder tmp;
  test::ManualClock clock;
  auto s = quick(2);
  // Makes sure that quick() left the production value alone; a shortened one would prove nothing
  // about the clock.
  ASSERT_EQ(s.idle_timeout, std::chrono::minutes(10));
  // The clock is declared before the pool and so outlives it, as the pool goes on reading it.
  auto pool = open_pool(tmp.path() / "valtrix.db", random_key(), s, clock);
  ASSERT_TRUE(pool);
  // A connection kept busy is not idle; it is not replaced while out.
  auto held = pool->get();
  ASSERT_TRUE(held);
  // Two connections were opened at the start and one of them is held, so a total of 4 means that
  // the idle one was replaced at least twice.
  EXPECT_TRUE(clock.advance_until([&] { return pool->status().opened_total >= 4; }, s.maintenance_interval));
  EXPECT_GE(pool->status().opened_total, 4u);
  EXPECT_EQ(test::scalar(**held, "SELECT 1"), 1);
  // Assigning an error destroys the PooledConnection inside, which hands the connection back.
  held = std::unexpected(AppError::db("released"));
  // Handing back and replacing go on beside the test, so the count is waited for before it is
  // compared.
  EXPECT_TRUE(clock.advance_until([&] { return pool->status().connections == 2; }, {}));
  EXPECT_EQ(pool->status().connections, 2u);
  auto fresh = pool->get();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(test::scalar(**fresh, "PRAGMA foreign_keys"), 1);  // set up like the first ones
}

TEST(Pool, AgedConnectionsAreReplaced) {
  TempFolder tmp;
  auto s = quick(3);
  // A life of 150 ms, looked at every 30 ms. This test runs on real time, hence the deadline of 10
  // seconds, which ends the loop if nothing is ever replaced.
  s.max_lifetime = std::chrono::milliseconds(150);
  s.maintenance_interval = std::chrono::milliseconds(30);
  auto pool = open_pool(tmp.path() / "valtrix.db", random_key(), s);
  ASSERT_TRUE(pool);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Keep the connections in use so that only their age can retire them.
  while (pool->status().opened_total < 6 && std::chrono::steady_clock::now() < deadline) {
    auto c = pool->get();
    ASSERT_TRUE(c);
    EXPECT_EQ(test::scalar(**c, "SELECT count(*) FROM schema_version"), LATEST_SCHEMA_VERSION);
  }
  // Three opened at the start and at least three replacements.
  EXPECT_GE(pool->status().opened_total, 6u);
}

TEST(Pool, ReleasingTheLastHandleClosesTheConnections) {
  TempFolder tmp;
  fs::path db = tmp.path() / "valtrix.db";
  DbKey key = random_key();
  {
    auto pool = open_pool(db, key, quick());
    ASSERT_TRUE(pool);
    // The two handles share one pool. Leaving the block destroys the checkout first, then the
    // copy, then the original, and only the last of them closes the connections.
    DbPool copy = *pool;  // NOLINT(performance-unnecessary-copy-initialization): a second handle, on purpose
    auto c = copy.get();
    ASSERT_TRUE(c);
  }
  // With every connection closed, SQLite checkpointed and removed the log.
  EXPECT_FALSE(fs::exists(fs::path(db.string() + "-wal")));
}

// ---- the SQL function tenant_id_hex -------------------------------------------------------

TEST(TenantIdHexFunction, Cases) {
  TempFolder tmp;
  auto pool = open_pool(tmp.path() / "valtrix.db", random_key(), quick(1));
  ASSERT_TRUE(pool);
  auto c = pool->get();
  ASSERT_TRUE(c);
  struct Case {
    db::Value arg;
    std::optional<std::string> want;  // nullopt: NULL
    const char* error = nullptr;
  };
  // The bytes 0 to 15 make every position in the expected text different, so a swapped byte or a
  // misplaced dash would show.
  db::Blob b16(16), b15(15);
  for (std::size_t i = 0; i < 16; ++i) b16[i] = static_cast<std::uint8_t>(i);
  // NULL gives NULL without an error. Any other argument must be a blob, and of exactly 16 bytes:
  // the text "0011" is refused for its type although it is made of hex digits.
  const Case cases[] = {
      {db::Value(), std::nullopt},
      {db::Value(b16), "00010203-0405-0607-0809-0a0b0c0d0e0f"},
      {db::Value(b15), std::nullopt, "tenant_id_hex attend un BLOB de 16 bytes, reçu 15 bytes"},
      {db::Value(db::Blob{}), std::nullopt, "tenant_id_hex attend un BLOB de 16 bytes, reçu 0 bytes"},
      {db::Value("0011"), std::nullopt, "tenant_id_hex attend un argument BLOB"},
      {db::Value(7), std::nullopt, "tenant_id_hex attend un argument BLOB"},
      {db::Value(1.5), std::nullopt, "tenant_id_hex attend un argument BLOB"},
  };
  for (const auto& k : cases) {
    auto r =
        (*c)->query_one("SELECT tenant_id_hex(?1)", {{"?1", k.arg}}, [](const db::Row& r) { return r.opt_text(0); });
    if (k.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, k.error);
      // SQLite keeps the code of the latest call only, so it is read before anything else runs on
      // this connection.
      EXPECT_EQ(sqlite3_extended_errcode((*c)->handle()), 1043);
    } else {
      ASSERT_TRUE(r) << r.error().message;
      // There are three layers: `r` is the query's success, `*r` says whether there was a row, and
      // `**r` is the column, itself empty when it is NULL.
      ASSERT_TRUE(*r);
      EXPECT_EQ(**r, k.want);
    }
  }
}

// ---- installation id ----------------------------------------------------------------------

TEST(InstallationId, ReadCreateAndRegenerate) {
  auto c = test::memory_db();
  ASSERT_TRUE(run_migrations_up_to(c));
  // An absent id is a successful read of nothing, which lets the caller tell a new installation
  // from an unreadable value.
  auto none = read_installation_id(c);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto made = get_or_create_installation_id(c);
  ASSERT_TRUE(made);
  // The upper half of byte 6 is the UUID's version, the 13th hex digit of the stored text.
  EXPECT_EQ((*made)[6] >> 4, 7);
  auto same = get_or_create_installation_id(c);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, *made);

  // Upper-case digits read as the same bytes.
  std::string upper = hex_lower(*made);
  // toupper changes the letters a to f and leaves the digits alone, so the value is the same and
  // only its spelling differs.
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  ASSERT_TRUE(c.execute("UPDATE app_settings SET value_json = ?1 WHERE key = 'installation_id'",
                        {{"?1", "\"" + upper + "\""}}));
  auto read = read_installation_id(c);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, *made);

  // Taken before the new id is made, so that updated_at can be shown to have been rewritten by
  // this call.
  auto t0 = now_epoch_ms();
  auto fresh = regenerate_installation_id(c);
  ASSERT_TRUE(fresh);
  EXPECT_NE(*fresh, *made);
  auto stored = c.query_one("SELECT value_json, updated_at FROM app_settings WHERE key = 'installation_id'", {},
                            [](const db::Row& r) { return std::pair{r.text(0), r.int64(1)}; });
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->first, "\"" + hex_lower(*fresh) + "\"");
  EXPECT_GE((*stored)->second, t0);
}

TEST(InstallationId, UnreadableValues) {
  auto c = test::memory_db();
  ASSERT_TRUE(run_migrations_up_to(c));
  struct Case {
    std::string stored;
    std::string error;
  };
  // One value for each stage of reading: the JSON, then the length, then the digits. The last has
  // 32 characters and so passes the length check; its "g" is reported at position 31, counted from
  // 0.
  const Case cases[] = {
      {"\"" + std::string(31, 'a') + "\"", "app_settings.installation_id : hex de taille 31 (attendu 32 chars)"},
      {"abc", "app_settings.installation_id : JSON invalide (expected value at line 1 column 1) — valeur reçue : abc"},
      {"\"" + std::string(31, 'a') + "g\"",
       "app_settings.installation_id : hex invalide (Invalid character 'g' at position 31) — valeur reçue : " +
           std::string(31, 'a') + "g"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.stored);
    ASSERT_TRUE(
        c.execute("INSERT OR REPLACE INTO app_settings (key, value_json, updated_at) VALUES ('installation_id', ?1, 1)",
                  {{"?1", k.stored}}));
    // The creating function is used on purpose: it makes an id only when there is none, and must
    // not overwrite one that it cannot read.
    auto r = get_or_create_installation_id(c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, AppError::Kind::Db);
    EXPECT_EQ(r.error().message, k.error);
  }
}

}  // namespace
}  // namespace vx
