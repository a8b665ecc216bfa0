// The file system aimed at the user's files and the application's own through the real
// executable: second names (hard links) of the key file and the database in a user's folder,
// indexed, searched, copied and moved; a copy into a bind mount of one of the source's folders;
// a notes import over a folder holding a bind mount of the same file system (a canary tree); a
// save target and a write whose path holds a NUL; a move of the data folder into a folder that
// holds the user's own "auth" folder. Every such command is refused or passes over what it must
// not touch; afterwards the process answers, its database is whole, the canary tree and the
// target folder are byte for byte what they were, and no reply carries a byte of the canary or
// of a key file.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/files.hpp"
#include "support/headless_client.hpp"
#include "support/tree_snapshot.hpp"

namespace vx::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The long string values of a JSON text (salts, nonces, wrapped keys), and its member names.
void secrets_of(const Json& j, std::vector<std::string>& values, std::set<std::string>& names) {
  if (j.is_string() && j.get<std::string>().size() >= 16) values.push_back(j.get<std::string>());
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      names.insert(it.key());
      secrets_of(it.value(), values, names);
    }
  } else if (j.is_array()) {
    for (const auto& v : j) secrets_of(v, values, names);
  }
}

class Mounts {
 public:
  ~Mounts() {
    for (auto it = done_.rbegin(); it != done_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }
  bool bind(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      why_ = std::strerror(errno);
      return false;
    }
    done_.push_back(to);
    return true;
  }
  const std::string& why() const { return why_; }

 private:
  std::vector<fs::path> done_;
  std::string why_;
};

TEST(HostileFiles, NoCommandReadsRemovesOrReplacesWhatItMustNot) {
  PrivateHome home;
  HeadlessClient app(home.env({"VALTRIX_TEST_COMMANDS=1"}));
  std::vector<Reply> replies;
  auto call = [&](const std::string& cmd, const Json& args = Json::object()) {
    replies.push_back(app.call(cmd, args));
    return replies.back();
  };
  const Json account = {{"email", "fichiers@example.org"}, {"password", "un mot de passe assez long"}};
  ASSERT_TRUE(call("cmd_auth_create_user",
                   {{"email", account["email"]}, {"displayName", "Fichiers"}, {"password", account["password"]}})
                  .ok);
  const fs::path data = call("cmd_storage_get_info").value["currentDataDir"].get<std::string>();
  std::vector<std::string> secrets;
  std::set<std::string> words;
  for (const char* f : {"auth/key_envelopes.json", "auth/argon2_params.json"}) {
    auto parsed = parse_json(read_file(data / f));
    ASSERT_TRUE(parsed) << f;
    secrets_of(*parsed, secrets, words);
  }
  ASSERT_FALSE(secrets.empty());

  const fs::path w = fs::canonical(home.home) / "travail";
  const fs::path canary = w / "temoin";
  const std::string marker = "CANARI-51c0-ne-doit-jamais-sortir";
  fs::create_directories(canary / "sous");
  write_file(canary / "lettre.md", "# Lettre\n\n" + marker + "\n");
  write_file(canary / "sous/notes.md", "# Notes\n\n" + marker + " encore\n");
  const auto canary_before = tree_snapshot(canary);
  const auto keys_before = tree_snapshot(data / "auth");

  // Second names of the key file and of the database in a user's folder: never read into the
  // index, never copied or moved out.
  const fs::path docs = w / "Docs";
  fs::create_directories(docs);
  write_file(docs / "à-moi.txt", "une note de l'utilisateur");
  fs::create_hard_link(data / "auth/key_envelopes.json", docs / "keys.txt");
  fs::create_hard_link(data / "valtrix.db", docs / "base.txt");
  ASSERT_TRUE(call("cmd_filra_scan_folder", {{"path", docs.string()}}).ok);
  for (int quiet = 0, i = 0; quiet < 3 && i < 600; ++i) {
    auto st = call("cmd_filra_index_status");
    quiet = st.ok && st.value["busy"] == false ? quiet + 1 : 0;
    std::this_thread::sleep_for(100ms);
  }
  for (const auto& word : words) {
    const Reply hits = call("cmd_filra_search", {{"query", word}, {"scope", {{"kind", "all_disks"}}}});
    ASSERT_TRUE(hits.ok) << hits.raw;
    for (const auto& h : hits.value) EXPECT_NE(h.value("matched", ""), "content") << word << ": " << h.dump();
  }
  fs::create_directories(w / "Sortie");
  for (const char* cmd : {"cmd_filra_copy", "cmd_filra_move"}) {
    for (const fs::path& from : {docs, docs / "keys.txt", docs / "base.txt"}) {
      if (from == docs && std::string(cmd) == "cmd_filra_move") continue;  // a rename, that reads nothing
      const Reply r = call(cmd, {{"sources", Json::array({from.string()})}, {"destination", (w / "Sortie").string()}});
      EXPECT_EQ(r.value.value("kind", ""), "PathNotAllowed") << cmd << " " << from << " " << r.raw;
    }
  }
  EXPECT_TRUE(fs::is_empty(w / "Sortie"));

  Mounts mounts;
  const fs::path tree = w / "arbre";
  fs::create_directories(tree / "sous");
  write_file(tree / "sous/x.txt", "x");
  const fs::path notes = w / "Carnet";
  fs::create_directories(notes);
  write_file(notes / "Accueil.md", "# Accueil\n");
  if (mounts.bind(tree / "sous", w / "vue") && mounts.bind(canary, notes / "lié")) {
    // Into itself through a bind of its own subfolder.
    for (const char* cmd : {"cmd_filra_copy", "cmd_filra_move"}) {
      const Reply r = call(cmd, {{"sources", Json::array({tree.string()})}, {"destination", (w / "vue").string()}});
      EXPECT_EQ(r.value,
                Json({{"kind", "InvalidInput"}, {"message", "cannot put a folder inside itself: " + tree.string()}}))
          << cmd;
    }
    EXPECT_EQ(tree_snapshot(tree), (std::map<std::string, std::string>{{"sous", "dir"}, {"sous/x.txt", "file:x"}}));
    // The canary bound inside a folder of notes on the same file system: passed over.
    const Reply imported = call("cmd_nuvra_import_folder", {{"path", notes.string()}});
    ASSERT_TRUE(imported.ok) << imported.raw;
    EXPECT_EQ(imported.value["created"], 1);
    bool passed_over = false;
    for (const auto& i : imported.value["issues"]) passed_over |= i["path"] == "lié" && i["reason"] == "other_mount";
    EXPECT_TRUE(passed_over) << imported.raw;
    EXPECT_TRUE(call("cmd_nuvra_list_notes").ok);
  } else {
    std::fprintf(stderr, "bind mounts are not allowed here (%s): those attacks are left out\n", mounts.why().c_str());
  }

  // A NUL in a save target and in the write: the folder would be opened up to the NUL.
  fs::create_directories(w / "N/sub");
  const std::string nul_path = (w / "N/sub").string() + std::string(1, '\0') + "/../../victime.txt";
  EXPECT_FALSE(call("cmd_test_choose_save_target", {{"path", nul_path}}).ok);
  EXPECT_FALSE(call("cmd_filra_write_chosen_file", {{"path", nul_path}, {"data", "w6ljcmFzw6k="}}).ok);
  EXPECT_FALSE(fs::exists(w / "N/sub/victime.txt"));
  EXPECT_FALSE(call("cmd_fs_grant", {{"path", (docs / "à-moi.txt").string() + std::string(1, '\0')}}).ok);

  // The data folder moved into a folder that holds the user's own "auth" folder: refused, the
  // target as it was.
  const fs::path target = w / "Nouveau";
  fs::create_directories(target / "auth/photos");
  write_file(target / "auth/mes-identifiants.txt", "moi : secret");
  write_file(target / "auth/photos/p1.jpg", "\xff\xd8 photo");
  const auto target_before = tree_snapshot(target);
  EXPECT_EQ(call("cmd_storage_relocate", {{"newPath", target.string()}}).value,
            Json({{"kind", "InvalidInput"},
                  {"message",
                   "Le dossier cible contient déjà « auth », que le déplacement remplacerait. Choisissez un dossier "
                   "vide."}}));
  EXPECT_EQ(tree_snapshot(target), target_before);
  ASSERT_TRUE(call("cmd_auth_login", account).ok);

  // Afterwards: the same process answers, its database is whole, nothing else moved, no secret left.
  EXPECT_EQ(::kill(app.pid(), 0), 0);
  const Reply health = call("cmd_db_health_check");
  EXPECT_EQ(health.value["ok"], true) << health.raw;
  EXPECT_EQ(tree_snapshot(canary), canary_before);
  EXPECT_EQ(tree_snapshot(data / "auth"), keys_before);
  for (const auto& r : replies) {
    EXPECT_EQ(r.raw.find(marker), std::string::npos) << r.raw.substr(0, 300);
    for (const auto& s : secrets) EXPECT_EQ(r.raw.find(s), std::string::npos) << r.raw.substr(0, 300);
  }
}

}  // namespace
}  // namespace vx::test
