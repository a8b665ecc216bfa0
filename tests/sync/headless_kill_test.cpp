// kill -9 of a whole application in the middle of a sync, in a bounded loop: two real
// `valtrix --headless` processes (a desk and a laptop that joined the desk's account) keep one
// account in step through a folder. Each round both write notes, edit and delete some of their own,
// every write acknowledged by the command's reply; then one of them starts a sync and is killed at a
// moment drawn at random while its pass pushes or pulls, and is started again and signed in. At the
// end both sync: nothing acknowledged is missing on either side, nothing is there twice, and both
// hold the same notes.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "support/headless_client.hpp"

namespace vx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HeadlessClient;
using test::PrivateHome;

constexpr const char* kEmail = "camille@example.org";
constexpr const char* kPassword = "mot de passe du compte";

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One computer: its own home, the application started (again) in it.
struct Computer {
  const char* name;
  PrivateHome home;
  std::unique_ptr<HeadlessClient> app;

  explicit Computer(const char* n) : name(n) { start(); }
  void start() {
    app = std::make_unique<HeadlessClient>(home.env(), std::vector<std::string>{}, home.tmp / "stderr.log");
  }

  Json ok(const std::string& cmd, const Json& args = Json::object()) {
    auto r = app->call(cmd, args);
    if (!r.ok) throw std::runtime_error(std::string(name) + " " + cmd + ": " + r.raw);
    return r.value;
  }
  void sign_in() { ok("cmd_auth_login", {{"email", kEmail}, {"password", kPassword}}); }

  // kill -9, then the application again, signed in: its sync starts with the session.
  void kill_and_restart() {
    ::kill(app->pid(), SIGKILL);
    app->finish();
    start();
    sign_in();
  }

  // The status once a pass that began at or after `after` has ended (bounded wait).
  Json pass_since(std::int64_t after) {
    for (int i = 0; i < 1200; ++i) {
      Json s = ok("cmd_sync_status");
      const bool ended = s["lastSyncAt"].is_number() && s["lastSyncAt"].get<std::int64_t>() >= after;
      if (!s["running"].get<bool>() && ended) return s;
      std::this_thread::sleep_for(25ms);
    }
    throw std::runtime_error(std::string(name) + ": no pass ended");
  }
  Json sync_now() {
    // A pass under way may have started before the call: the one asked for ends after it.
    std::this_thread::sleep_for(2ms);
    const std::int64_t t = now_ms();
    ok("cmd_sync_now");
    return pass_since(t);
  }

  // Every note as the listing gives it (the trashed ones too), by id: the dump both sides compare.
  std::map<std::string, std::string> dump() {
    std::map<std::string, std::string> out;
    for (const auto& n : ok("cmd_nuvra_list_notes")) out[n["id"].get<std::string>()] = n.dump();
    return out;
  }

  // id → title and text of every note that is not deleted.
  std::map<std::string, std::string> notes() {
    std::map<std::string, std::string> out;
    for (const auto& n : ok("cmd_nuvra_list_notes")) {
      if (n.contains("deleted_at") && !n["deleted_at"].is_null()) continue;
      out[n["id"].get<std::string>()] = n["title"].get<std::string>() + "\n" + n["content_md"].get<std::string>();
    }
    return out;
  }
};

TEST(HeadlessKill, EitherApplicationKilledInItsSyncLosesNothingAcknowledged) {
  unsigned seed = std::random_device{}();
  if (const char* s = std::getenv("VALTRIX_TEST_KILL_SEED")) seed = static_cast<unsigned>(std::stoul(s));
  SCOPED_TRACE("VALTRIX_TEST_KILL_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);

  test::TempDir key;  // the folder both sync through, as a USB key would be
  const Json target = {{"kind", "folder"}, {"folder", key.path()}};
  Computer desk("bureau");
  desk.ok("cmd_auth_create_user", {{"email", kEmail}, {"displayName", "Camille"}, {"password", kPassword}});
  desk.ok("cmd_sync_configure", {{"target", target}});
  desk.sync_now();
  Computer laptop("portable");
  laptop.ok("cmd_sync_join", {{"target", target}, {"secret", kPassword}, {"recoveryPhrase", false}});
  laptop.sign_in();
  laptop.ok("cmd_sync_configure", {{"target", target}});
  laptop.sync_now();

  // What each side was told it wrote: id → title and text, the deleted ones removed.
  std::map<std::string, std::string> expected;
  std::map<const Computer*, std::vector<std::string>> own;
  constexpr int kRounds = 10;
  constexpr int kNotesPerRound = 12;
  int killed_running = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (Computer* c : {&desk, &laptop}) {
      for (int i = 0; i < kNotesPerRound; ++i) {
        const std::string title = fmt::format("{} {}-{}", c->name, round, i);
        const std::string text = fmt::format("Texte écrit sur le {} au tour {}, note {}", c->name, round, i);
        Json made = c->ok("cmd_nuvra_create_note", {{"input", {{"title", title}, {"content_md", text}}}});
        const std::string id = made["id"];
        expected[id] = title + "\n" + text;
        own[c].push_back(id);
      }
      auto& mine = own[c];
      // One of its older notes edited, another deleted.
      std::uniform_int_distribution<std::size_t> pick(0, mine.size() - 1);
      const std::string edited = mine[pick(rng)];
      const std::string text = fmt::format("Revu sur le {} au tour {}", c->name, round);
      Json updated = c->ok("cmd_nuvra_update_note", {{"id", edited}, {"patch", {{"content_md", text}}}});
      expected[edited] = updated["title"].get<std::string>() + "\n" + text;
      const std::size_t gone = pick(rng);
      if (mine[gone] != edited) {
        c->ok("cmd_nuvra_delete_note", {{"id", mine[gone]}});
        expected.erase(mine[gone]);
        mine.erase(mine.begin() + static_cast<std::ptrdiff_t>(gone));
      }
    }
    // One side syncs and dies somewhere in its pass; the other side syncs whole.
    Computer& victim = round % 2 == 0 ? desk : laptop;
    Computer& other = round % 2 == 0 ? laptop : desk;
    victim.ok("cmd_sync_now");
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 60)(rng)));
    if (victim.ok("cmd_sync_status")["running"].get<bool>()) ++killed_running;
    victim.kill_and_restart();
    other.sync_now();
  }

  // Both sync until nothing waits on either side.
  for (int i = 0; i < 4; ++i) {
    const Json d = desk.sync_now();
    const Json l = laptop.sync_now();
    if (d["pendingChanges"] == 0 && l["pendingChanges"] == 0 && desk.dump() == laptop.dump()) break;
  }
  const auto on_desk = desk.notes();
  const auto on_laptop = laptop.notes();
  EXPECT_EQ(on_desk.size(), expected.size());
  EXPECT_TRUE(on_desk == expected) << "the desk lost or doubled a note";
  EXPECT_TRUE(on_laptop == expected) << "the laptop lost or doubled a note";
  // The same notes field by field, the trashed ones included.
  EXPECT_TRUE(desk.dump() == laptop.dump());
  EXPECT_EQ(desk.ok("cmd_sync_status")["pendingChanges"], 0);
  EXPECT_EQ(laptop.ok("cmd_sync_status")["pendingChanges"], 0);
  // Not a figure to meet, only a sign that the kills fell inside passes.
  RecordProperty("killed_while_running", killed_running);
}

}  // namespace
}  // namespace vx
