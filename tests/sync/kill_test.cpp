// kill -9 of a device in the middle of a round, in a bounded loop: the round runs in a child
// process (this test executable again, its child test below) that the parent kills at a varying
// moment of its push or its pull. The database keeps what it committed, the folder what was
// written whole; afterwards both sides sync to the same data with nothing lost or applied twice.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "auth/auth.hpp"
#include "db/uuid.hpp"
#include "support/db_fixture.hpp"
#include "sync/folder_target.hpp"
#include "sync/store/schema.hpp"
#include "sync/store/state.hpp"
#include "sync/sync.hpp"

namespace vx::sync {
namespace {

namespace fs = std::filesystem;

Key32 key_from_hex(std::string_view hex) {
  Key32 k;
  auto bytes = decode_hex(hex);
  for (std::size_t i = 0; bytes && i < k.size() && i < bytes->size(); ++i) k[i] = (*bytes)[i];
  return k;
}

// The child: one round on the database and folder named by VX_SYNC_CHILD, until it is killed.
TEST(SyncChild, OneRound) {
  const char* spec = std::getenv("VX_SYNC_CHILD");
  if (!spec) GTEST_SKIP() << "run by KillDuringRound";
  std::vector<std::string> parts;
  std::string s = spec;
  for (std::size_t at = 0; at <= s.size();) {
    auto bar = s.find('|', at);
    if (bar == std::string::npos) bar = s.size();
    parts.push_back(s.substr(at, bar - at));
    at = bar + 1;
  }
  ASSERT_EQ(parts.size(), 6u);
  const int report = std::stoi(parts[5]);
  DbKey db_key{};
  auto raw = decode_hex(parts[1]);
  ASSERT_TRUE(raw && raw->size() == db_key.size());
  std::copy(raw->begin(), raw->end(), db_key.begin());
  auto pool = open_pool(parts[0], db_key);
  ASSERT_TRUE(pool.has_value());
  TenantContext ctx{*pool, *uuid_from_hex(parts[2])};
  auto folder = FolderTarget::open(parts[3]);
  ASSERT_TRUE(folder.has_value());
  auto r = run_once(ctx, key_from_hex(parts[4]), **folder, [&](const Progress& p) {
    const std::string line = std::string(p.phase) + "\n";
    if (::write(report, line.data(), line.size()) < 0) return;
    // Give the parent time to act on the line while this phase is under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  ASSERT_TRUE(r.has_value()) << r.error().message;
}

struct Side {
  vx::test::DbFixture db;
  TenantContext ctx;
  Side(const TenantId& account) : ctx{db.pool(), account} {
    auto c = db.pool().get();
    if (!c || !adopt_account_id(**c, tenant_hex(account))) throw std::runtime_error("adopt");
  }
  void sql(std::string_view statement, const db::Params& params = {}) const {
    auto c = ctx.conn();
    if (!c || !c->execute(statement, params)) throw std::runtime_error(std::string(statement));
  }
  std::int64_t count(std::string_view statement) const {
    auto c = ctx.conn();
    auto r = c->query_one(statement, db::Params{}, [](const db::Row& row) { return row.int64(0); });
    if (!r || !*r) throw std::runtime_error(std::string(statement));
    return **r;
  }
};

std::string dump(const Side& d) {
  auto conn = d.ctx.conn();
  auto shapes = load_shapes(conn->connection());
  std::string out;
  for (const auto& s : *shapes) {
    std::string cols;
    for (const auto& c : s.columns) cols += (cols.empty() ? "quote(\"" : " || '|' || quote(\"") + c + "\")";
    std::vector<std::string> rows;
    auto r = conn->query("SELECT " + cols + " FROM \"" + s.name + "\"", db::Params{},
                         [&](const db::Row& row) { rows.push_back(row.text(0)); });
    if (!r) throw std::runtime_error("dump");
    std::sort(rows.begin(), rows.end());
    for (const auto& row : rows) out += s.name + ": " + row + "\n";
  }
  return out;
}

TEST(KillDuringRound, EitherSideKilledInPushOrPullLosesNothing) {
  const TenantId account = new_uuid_v7();
  Side a(account), b(account);
  Key32 key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 3 + 1);
  const fs::path folder = a.db.folder() / "target";
  fs::create_directories(folder);
  auto opened = FolderTarget::open(folder);
  ASSERT_TRUE(opened.has_value());
  Target& target = **opened;
  std::string pw = "un mot de passe pour le dossier";
  auto keys =
      make_new_account_keys(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(pw.data()), pw.size()));
  ASSERT_TRUE(keys.has_value());
  for (Side* s : {&a, &b}) {
    const fs::path auth = s->db.folder() / "auth";
    fs::create_directories(auth);
    ASSERT_TRUE(write_argon2_params(auth / kArgon2ParamsFile, keys->params).has_value());
    ASSERT_TRUE(write_key_envelopes(auth / kKeyEnvelopesFile, keys->envelopes).has_value());
    auto r = set_up(s->ctx, key, target, auth);
    ASSERT_TRUE(r.has_value()) << r.error().message;
  }
  // Writes of both sides waiting, so each round both pulls and pushes.
  auto write = [](Side& s, int i, const char* who) {
    s.sql(
        "INSERT INTO nuvra_notes (id, tenant_id, title, content_md, created_at, updated_at) VALUES (:id, :thex, "
        ":t, 'x', 1, 1)",
        {{":id", fmt::format("{}-{}", who, i)}, {":t", fmt::format("Note {} {}", who, i)}});
  };
  int notes = 0;
  int killed_in_round = 0;
  std::map<std::string, int> killed_in;
  for (int i = 0; i < 16; ++i) {
    for (int k = 0; k < 30; ++k) {
      write(a, i * 100 + k, "a");
      write(b, i * 100 + k, "b");
      notes += 2;
    }
    Side& killed = i % 2 ? a : b;
    // The other side's writes go first, so the killed side has a pull to be killed in.
    ASSERT_TRUE(run_once((i % 2 ? b : a).ctx, key, target).has_value());
    const std::string spec = fmt::format("{}|{}|{}|{}|{}", killed.db.db_path().string(), hex_lower(killed.db.key()),
                                         tenant_hex(account), folder.string(), hex_lower(key.span()));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      ::setenv("VX_SYNC_CHILD", (spec + "|" + std::to_string(fds[1])).c_str(), 1);
      ::execl("/proc/self/exe", "test_sync", "--gtest_filter=SyncChild.OneRound", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // A varying moment: at start-up, in the pull, in the push (the child's round takes tens of ms).
    ::close(fds[1]);
    // Killed as soon as the round reports the phase chosen for this turn: its pull (a segment
    // being read and applied) or its push (a segment sealed, being sent with its head).
    const std::string wanted = (i / 2) % 2 ? "push" : "pull";
    std::string line;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1) {
      if (c != '\n') {
        line.push_back(c);
        continue;
      }
      if (line == "snapshot") line = "pull";  // a first pull takes the snapshot
      if (line == wanted) break;
      line.clear();
    }
    if (line == wanted) ++killed_in[wanted];
    ::kill(pid, SIGKILL);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) ++killed_in_round;
  }
  EXPECT_GE(killed_in_round, 12);  // a loaded machine may let a round end before the signal lands
  EXPECT_EQ(killed_in["pull"], 8);
  EXPECT_EQ(killed_in["push"], 8);
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(run_once(a.ctx, key, target).has_value());
    ASSERT_TRUE(run_once(b.ctx, key, target).has_value());
  }
  EXPECT_EQ(a.count("SELECT count(*) FROM nuvra_notes"), notes);
  EXPECT_EQ(b.count("SELECT count(*) FROM nuvra_notes"), notes);
  EXPECT_TRUE(dump(a) == dump(b));
  EXPECT_EQ(a.count("SELECT count(*) FROM sync_outbox") + b.count("SELECT count(*) FROM sync_outbox"), 0);

  // The folder holds no title and no password, in any file's bytes or name.
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    ++files;
    std::ifstream in(e.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    for (std::string_view word : {std::string_view("Note a"), std::string_view("Note b"), std::string_view(pw)}) {
      EXPECT_EQ(bytes.find(word), std::string::npos) << e.path() << " holds " << word;
      EXPECT_EQ(e.path().string().find(word), std::string::npos);
    }
  }
  EXPECT_GT(files, 16u);
}

}  // namespace
}  // namespace vx::sync
