// Through the real executable: a second start handing its files to the first, the data-folder move
// with and without a session, an interrupted move, the grant commands before login, external links.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <thread>

#include "app_test_support.hpp"

namespace vx::test {
namespace {

using namespace std::chrono_literals;

// Starts the built program through HeadlessClient, sends it commands, and checks the replies, the
// events and the files left on disk. Each test has its own Home, and processes given the same Home
// share its data: that is how a second start finds the first, and how a restart shows where a move
// left things. A test that wants a fresh instance must therefore let the earlier client end first.
// Tests that need accounts or documents skip themselves when those commands are unavailable.
bool is_not_implemented(const Reply& r) {
  // The object check comes first because some errors arrive as plain strings, on which value()
  // would throw.
  return !r.ok && r.value.is_object() && r.value.value("message", "") == "not implemented";
}

// Runs `fn` with the process's current folder set to `dir` (a spawned child inherits it).
template <class F>
auto in_folder(const fs::path& dir, F&& fn) {
  auto old = fs::current_path();
  fs::current_path(dir);
  // Held until the old folder is restored, so fn has to return something.
  auto r = fn();
  fs::current_path(old);
  return r;
}

TEST(SecondStart, HandsItsFilesToTheRunningInstanceAndEnds) {
  Home h;
  TempDir work;
  fs::path dir = fs::canonical(work.path());
  write_text(dir / "rapport.txt", "x");
  HeadlessClient first(h.env(), {}, h.stderr_file.string());
  // A completed call proves the first instance is up before the second starts; otherwise the two
  // could race for the role.
  ASSERT_TRUE(first.call("cmd_storage_get_info").ok);
  EXPECT_TRUE(first.events().empty());

  int code = in_folder(dir, [&] {
    // Only rapport.txt should get through. Its name is relative to this process's folder, not the
    // first instance's, so it must be resolved against the sender's folder.
    HeadlessClient second(h.env(), {"--flag", "rapport.txt", (dir / "absent.txt").string()}, h.stderr_file.string());
    return second.finish(10s);
  });
  EXPECT_EQ(code, 0);

  // The first instance announces the queued files.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (first.events().empty() && std::chrono::steady_clock::now() < deadline) first.read_line(100ms);
  ASSERT_EQ(first.events().size(), 1u);
  EXPECT_EQ(first.events()[0]["event"], "app://open-files");
  EXPECT_TRUE(first.events()[0]["payload"].is_null());

  // Before login the queue is kept and the take is refused.
  auto take = first.call("cmd_app_take_opened_files");
  EXPECT_FALSE(take.ok);
  EXPECT_EQ(take.value,
            Json::parse(R"j({"kind":"PermissionDenied","message":"no active tenant context (login required)"})j"));

  auto created =
      first.call("cmd_auth_create_user",
                 {{"email", "a@example.org"}, {"displayName", "A"}, {"password", "Correct-Horse-Battery-9"}});
  if (!created.ok) GTEST_SKIP() << "account creation not available yet: " << created.raw;
  take = first.call("cmd_app_take_opened_files");
  ASSERT_TRUE(take.ok) << take.raw;
  // The refused take left the queue untouched, so the path is still there after login; the take
  // that succeeds empties it, as the next one shows.
  EXPECT_EQ(take.value, (Json{{"paths", {(dir / "rapport.txt").string()}}, {"refused", Json::array()}}));
  take = first.call("cmd_app_take_opened_files");
  EXPECT_EQ(take.value, (Json{{"paths", Json::array()}, {"refused", Json::array()}}));
}

TEST(SecondStart, StartupArgumentsAreQueuedOnce) {
  Home h;
  TempDir work;
  fs::path dir = fs::canonical(work.path());
  write_text(dir / "a.txt", "x");
  auto events = in_folder(dir, [&] {
    HeadlessClient c(h.env(), {"-v", "a.txt", "/no/such/file"}, h.stderr_file.string());
    // Waiting for the reply lets the client read the event sent at startup before the list is
    // returned.
    c.call("cmd_storage_get_info");
    return c.events();
  });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"], "app://open-files");
  // Started only after the previous client has gone out of scope. Switches alone queue no file, so
  // no event is due.
  HeadlessClient none(h.env(), {"--only-switches"}, h.stderr_file.string());
  none.call("cmd_storage_get_info");
  EXPECT_TRUE(none.events().empty());
}

TEST(SecondStart, PortableCopiesRunSideBySide) {
  TempDir tmp;
  fs::path dir = fs::canonical(tmp.path());
  fs::copy_file(VALTRIX_EXE, dir / "valtrix");
  // This folder beside the executable is what makes the copy portable, so it must exist before the
  // first start.
  fs::create_directories(dir / "VALTRIX-donnees");
  Home h;
  HeadlessClient a(h.env(), {}, h.stderr_file.string(), (dir / "valtrix").string());
  ASSERT_TRUE(a.call("cmd_app_portable_dir").ok);
  // The first copy is still running with the same Home, yet this one must answer commands itself
  // instead of handing over and ending.
  HeadlessClient b(h.env(), {}, h.stderr_file.string(), (dir / "valtrix").string());
  auto r = b.call("cmd_app_portable_dir", Json::object(), "", 10s);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, (dir / "VALTRIX-donnees").string());
}

TEST(GrantCommands, NeedASession) {
  Home h;
  write_text(h.home / "lettre.txt", "x");
  HeadlessClient c(h.env(), {}, h.stderr_file.string());
  // The file exists and is ordinary, so the refusal comes from the missing session and not from
  // the path.
  auto r = c.call("cmd_fs_grant", {{"path", (h.home / "lettre.txt").string()}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value["kind"], "PermissionDenied");
  // A missing argument is reported as a plain string even without a session, so arguments are
  // decoded before the login check.
  auto missing = c.call("cmd_fs_grant", Json::object());
  EXPECT_TRUE(missing.value.is_string());
  auto print = c.call("cmd_app_print");
  EXPECT_FALSE(print.ok);
  EXPECT_TRUE(print.value.is_string());
}

TEST(ExternalLinkCommand, HandsTheBuiltAddressToTheOpener) {
  Home h;
  fs::path bin = h.home / "bin";
  fs::path record = h.home / "opened.txt";
  // Records the argument count and then the first argument, one per line. A count of 1 shows the
  // address arrived as a single argument; appending keeps both calls.
  write_text(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" >> " + record.string() + "\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // The script's folder goes first so that it is found before any installed opener.
  std::string path = std::string("PATH=") + bin.string() + ":" + std::getenv("PATH");
  HeadlessClient c(h.env({path}), {}, h.stderr_file.string());
  auto r = c.call("cmd_app_open_external", {{"link", {{"kind", "mail"}, {"subject", "Bug & co"}, {"body", "é"}}}});
  EXPECT_TRUE(r.ok) << r.raw;
  EXPECT_EQ(r.value, nullptr);
  auto site = c.call("cmd_app_open_external", {{"link", Json::array({"site", "/aide/"})}});
  EXPECT_TRUE(site.ok) << site.raw;
  auto refused = c.call("cmd_app_open_external", {{"link", {{"kind", "site"}, {"path", "/a?b"}}}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "chemin de site refusé : /a?b");
  // The capital letter fails while the argument is decoded, hence the different message from the
  // path refused above.
  auto bad = c.call("cmd_app_open_external", {{"link", {{"kind", "Site"}, {"path", "/"}}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.value.get<std::string>().starts_with("invalid args `link` for command `cmd_app_open_external`: "));

  auto deadline = std::chrono::steady_clock::now() + 5s;
  // The opener may still be running after the reply. Two accepted links write two lines each, so
  // four line ends mean both are recorded.
  while (count_of(read_file(record), "\n") < 4 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  auto text = read_file(record);
  EXPECT_NE(text.find("1\nmailto:support@valtrix.tech?subject=Bug%20%26%20co&body=%C3%A9\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("1\nhttps://valtrix.tech/aide/\n"), std::string::npos) << text;

  c.finish();
  // Needs the previous client finished, or this would be a second start in the same Home.
  HeadlessClient no_opener(h.env({"PATH=/nonexistent"}), {}, h.stderr_file.string());
  auto failed = no_opener.call("cmd_app_open_external", {{"link", {{"kind", "site"}, {"path", "/"}}}});
  EXPECT_FALSE(failed.ok);
  EXPECT_TRUE(failed.value.get<std::string>().starts_with("ouverture impossible : ")) << failed.raw;
}

// One file at the top and one in a subfolder, so a move has to handle both.
void fill_data_folder(const fs::path& dir) {
  write_text(dir / "valtrix.db", "database");
  write_text(dir / "auth" / "key_envelopes.json", "keys");
}

TEST(Relocate, WithoutSessionMovesAndEndsTheProcess) {
  Home h;
  fill_data_folder(h.app_data);
  fs::path target = h.home / "Ailleurs" / "Valtrix";
  {
    HeadlessClient c(h.env(), {}, h.stderr_file.string());
    auto refused = c.call("cmd_storage_relocate", {{"newPath", ""}});
    EXPECT_EQ(refused.value, Json::parse(R"({"kind":"InvalidInput","message":"Le nouveau chemin est vide"})"));
    // The same process answers again, so the refused empty path did not end it.
    auto r = c.call("cmd_storage_relocate", {{"newPath", target.string()}});
    ASSERT_TRUE(r.ok) << r.raw;
    EXPECT_EQ(r.value, nullptr);
    EXPECT_EQ(c.finish(10s), 0);
  }
  EXPECT_EQ(read_file(target / "valtrix.db"), "database");
  EXPECT_FALSE(fs::exists(h.app_data / "valtrix.db"));
  EXPECT_NE(h.log_file().find("Relocate OK — fermeture de l'application (relance manuelle)"), std::string::npos);
  // Uses the same Home with no hint of the new place, so the answer must come from what the move
  // recorded.
  HeadlessClient next(h.env(), {}, h.stderr_file.string());
  auto info = next.call("cmd_storage_get_info").value;
  EXPECT_EQ(info["currentDataDir"], target.string());
  EXPECT_EQ(info["hasResidualsAtDefault"], false);
}

TEST(Relocate, InterruptedCopyKeepsTheOldFolderInUse) {
  Home h;
  fill_data_folder(h.app_data);
  // A pipe cannot be copied as a file, so the move fails inside auth. The error names that
  // top-level entry, not the pipe.
  ASSERT_EQ(::mkfifo((h.app_data / "auth" / "socket-like").c_str(), 0600), 0);
  fs::path target = h.home / "Cible";
  {
    HeadlessClient c(h.env(), {}, h.stderr_file.string());
    auto r = c.call("cmd_storage_relocate", {{"newPath", target.string()}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value["kind"], "Internal");
    EXPECT_TRUE(r.value["message"].get<std::string>().starts_with("Échec lors de la copie de auth : ")) << r.raw;
    EXPECT_TRUE(c.call("cmd_storage_get_info").ok);  // still running
    EXPECT_EQ(c.finish(), 0);
  }
  // Whatever was copied before the failure must not stay behind as a second database.
  EXPECT_FALSE(fs::exists(target / "valtrix.db"));
  // Without this file no new location is recorded, which is why the next start still uses the old
  // folder.
  EXPECT_FALSE(fs::exists(h.app_data / "storage.json"));
  EXPECT_EQ(read_file(h.app_data / "valtrix.db"), "database");
  HeadlessClient next(h.env(), {}, h.stderr_file.string());
  EXPECT_EQ(next.call("cmd_storage_get_info").value["currentDataDir"], h.app_data.string());
}

TEST(Relocate, WhileLoggedInEveryRowSurvivesTheMove) {
  Home h;
  fs::path target = h.home / "Deplace";
  const Json account = {{"email", "m@example.org"}, {"displayName", "M"}, {"password", "Correct-Horse-Battery-9"}};
  std::vector<std::string> titles;
  {
    HeadlessClient c(h.env(), {}, h.stderr_file.string());
    auto created = c.call("cmd_auth_create_user", account);
    if (!created.ok) GTEST_SKIP() << "account creation not available yet: " << created.raw;
    for (int i = 0; i < 20; ++i) {
      std::string title = "Chapitre " + std::to_string(i);
      auto doc = c.call("cmd_scribo_create_document", {{"input", {{"title", title}, {"content_json", "{}"}}}});
      if (is_not_implemented(doc)) GTEST_SKIP() << "documents not available yet";
      ASSERT_TRUE(doc.ok) << doc.raw;
      titles.push_back(title);
    }
    auto r = c.call("cmd_storage_relocate", {{"newPath", target.string()}});
    ASSERT_TRUE(r.ok) << r.raw;
    // The process has to be gone before the next client starts on the same Home.
    EXPECT_EQ(c.finish(10s), 0);
  }
  EXPECT_TRUE(fs::exists(target / "valtrix.db"));
  EXPECT_FALSE(fs::exists(h.app_data / "valtrix.db"));
  HeadlessClient next(h.env(), {}, h.stderr_file.string());
  EXPECT_EQ(next.call("cmd_storage_get_info").value["currentDataDir"], target.string());
  // Logging in with the old password shows that the account moved along with the documents.
  auto login = next.call("cmd_auth_login", {{"email", account["email"]}, {"password", account["password"]}});
  ASSERT_TRUE(login.ok) << login.raw;
  auto list = next.call("cmd_scribo_list_documents");
  ASSERT_TRUE(list.ok) << list.raw;
  std::set<std::string> found;
  for (const auto& d : list.value) found.insert(d["title"].get<std::string>());
  // Looks for each title by name, so the order of the list and extra documents do not matter.
  for (const auto& t : titles) EXPECT_TRUE(found.contains(t)) << t;
}

TEST(Relocate, SessionIsClosedEvenWhenRefused) {
  Home h;
  HeadlessClient c(h.env(), {}, h.stderr_file.string());
  auto created = c.call("cmd_auth_create_user",
                        {{"email", "r@example.org"}, {"displayName", "R"}, {"password", "Correct-Horse-Battery-9"}});
  if (!created.ok) GTEST_SKIP() << "account creation not available yet: " << created.raw;
  auto r = c.call("cmd_storage_relocate", {{"newPath", "relatif"}});
  EXPECT_EQ(r.value["message"], "Le nouveau chemin doit être absolu");
  // With a session this call succeeds, so the refusal shows that the login ended although nothing
  // was moved. The process itself keeps answering.
  auto take = c.call("cmd_app_take_opened_files");
  EXPECT_EQ(take.value["kind"], "PermissionDenied");
}

}  // namespace
}  // namespace vx::test
