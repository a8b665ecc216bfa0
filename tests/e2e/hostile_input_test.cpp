// Hostile input through the real executable: backups aimed at the live files, relocation into a
// folder with planted links, NUL inside paths, a huge request line, a burst of identical profile
// changes, request ids beyond 64 bits. Each refusal leaves the files around it as they were.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/headless_client.hpp"

namespace vx::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Compared whole against the error message, so this wording and the application's have to change
// together. The tests expect the same text for the data folder and for the configuration file.
const std::string kInsideApp =
    "Une sauvegarde ne peut pas être écrite dans un dossier de VALTRIX (données ou application) : "
    "choisissez un autre emplacement";

// A file that cannot be opened reads as an empty string, so a before/after comparison cannot tell
// a missing file from an empty one.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of the statement, so the bytes are written out before
  // the caller goes on.
  std::ofstream(p, std::ios::binary) << s;
}

// Every entry under `root` (links as links) with the bytes of each regular file.
std::map<std::string, std::string> listing(const fs::path& root) {
  std::map<std::string, std::string> out;
  // By default this iterator does not descend into linked folders, so a link to a folder stays one
  // entry and its target's contents are left out.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = it->path().lexically_relative(root).string();
    // Has to come first: is_regular_file() follows links, and a link to a file would otherwise be
    // recorded as that file's bytes.
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      out[rel] = read_all(it->path());
    } else {
      out[rel] = "<dir>";
    }
  }
  return out;
}

// Callers compare the whole value, so an additional member in the error fails the test as well.
Json invalid(const std::string& m) { return {{"kind", "InvalidInput"}, {"message", m}}; }

// Member order matters: `app` is started with the environment of `home`, so `home` is declared
// first, and it is destroyed last, after the client using it.
struct Session {
  PrivateHome home;
  HeadlessClient app{home.env()};
  fs::path data_dir, config_file;

  Session() {
    // EXPECT, not ASSERT: the fatal form returns from the function, which a constructor does not
    // allow. A failure here is reported but the test body still runs.
    auto created = app.call("cmd_auth_create_user", {{"email", "a@b.fr"}, {"displayName", "A"}, {"password", "pw"}});
    EXPECT_TRUE(created.ok) << created.raw;
    auto info = app.call("cmd_storage_get_info");
    data_dir = info.value["currentDataDir"].get<std::string>();
    config_file = info.value["configFilePath"].get<std::string>();
  }
};

TEST(HostileInput, NoBackupIsWrittenOverTheLiveFiles) {
  Session s;
  const fs::path data = s.data_dir;
  struct stat st{};
  ASSERT_EQ(::stat((data / "auth").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the key folder is the user's alone";

  TempDir elsewhere;
  // Neither link's own path lies under the data folder; only resolving it shows where a write
  // would land.
  fs::path link = fs::path(elsewhere.path()) / "looks-harmless.valtrix-backup";
  fs::create_symlink(data / "valtrix.db", link);
  fs::path folder_link = fs::path(elsewhere.path()) / "data-link";
  fs::create_symlink(data, folder_link);

  const auto keys_before = listing(data / "auth");
  const std::string db_before = read_all(data / "valtrix.db");
  for (const fs::path& dest : {data / "valtrix.db", data / "auth/key_envelopes.json", data / "auth/argon2_params.json",
                               data / "nouveau/../valtrix.db", data / "sauvegarde.valtrix-backup", link,
                               folder_link / "valtrix.db", s.config_file}) {
    auto r = s.app.call("cmd_backup_create", {{"destPath", dest.string()}});
    EXPECT_EQ(r.value, invalid(kInsideApp)) << dest;
  }
  auto automatic = s.app.call("cmd_backup_auto", {{"dir", data.string()}, {"keep", 3}});
  EXPECT_EQ(automatic.value, invalid(kInsideApp));
  automatic = s.app.call("cmd_backup_auto", {{"dir", (folder_link / "auth").string()}, {"keep", 3}});
  EXPECT_EQ(automatic.value, invalid(kInsideApp));

  EXPECT_EQ(listing(data / "auth"), keys_before);
  EXPECT_EQ(read_all(data / "valtrix.db"), db_before);
  for (const auto& entry : fs::directory_iterator(data)) {
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.starts_with("valtrix.db") || name == "auth" || name == "journaux") << "left behind: " << name;
    // Still needed after the prefix check, which a name such as "valtrix.db.tmp" would pass.
    EXPECT_FALSE(name.ends_with(".tmp") || name.ends_with(".new")) << name;
  }
  // A backup renamed into place would replace the link with a regular file and leave the
  // database's bytes unchanged, which the comparisons above would not notice.
  EXPECT_TRUE(fs::is_symlink(link));

  // A backup elsewhere still works, and the account still opens after a restart.
  auto ok = s.app.call("cmd_backup_create", {{"destPath", elsewhere / "b.valtrix-backup"}});
  EXPECT_TRUE(ok.ok) << ok.raw;
  // The first process ends before another opens the same home, so the login depends on what is on
  // disk.
  s.app.finish();
  HeadlessClient again(s.home.env());
  auto login = again.call("cmd_auth_login", {{"email", "a@b.fr"}, {"password", "pw"}});
  EXPECT_TRUE(login.ok) << login.raw;
}

TEST(HostileInput, PathsHoldingNulAreRefusedBeforeAnyFileIsTouched) {
  Session s;
  TempDir dir;
  write_text(fs::path(dir.path()) / "safe.txt", "x");
  // Built by count because a "\0" literal converted to a string stops at its first NUL and gives
  // an empty one.
  const std::string nul = std::string(1, '\0');

  // Cut at the NUL, this path would name safe.txt, a file that exists.
  auto grant = s.app.call("cmd_fs_grant", {{"path", dir / "safe.txt" + nul + "/../../../etc/shadow"}});
  EXPECT_EQ(grant.value, invalid("empty path"));

  auto pointer = s.app.call("cmd_storage_set_pointer", {{"newPath", dir / "autre" + nul + "x"}});
  EXPECT_EQ(pointer.value, invalid("Le chemin doit être absolu"));
  EXPECT_FALSE(fs::exists(s.config_file));

  auto backup = s.app.call("cmd_backup_create", {{"destPath", dir / "b" + nul + ".valtrix-backup"}});
  EXPECT_EQ(backup.value, invalid("Chemin de destination invalide (absolu requis)"));
  auto inspect = s.app.call("cmd_backup_inspect", {{"path", dir / "safe.txt" + nul + "x"}});
  EXPECT_FALSE(inspect.ok);

  const auto seen = listing(dir.path());
  // Also rules out "autre" and "b", the names that the pointer and backup paths shorten to at
  // their NUL.
  EXPECT_EQ(seen.size(), 1u) << "nothing but safe.txt";
}

TEST(HostileInput, RelocationRefusesATargetWithPlantedLinks) {
  Session s;
  TempDir root;
  const fs::path sentinel = fs::path(root.path()) / "sentinelle";
  write_text(sentinel / "precieux.txt", "ne pas toucher");
  fs::create_directories(sentinel / "dossier");
  const auto sentinel_before = listing(sentinel);

  struct Case {
    std::string name;
    std::function<void(const fs::path&)> plant;
    // The planted link's path relative to the target, as the refusal must name it.
    std::string link;
  };
  // The "shm" link dangles, so a check with exists(), which follows links, would report nothing
  // there. "inside-auth" puts its link one level down, in a real folder.
  const Case cases[] = {
      {"wal", [&](const fs::path& t) { fs::create_symlink(sentinel / "precieux.txt", t / "valtrix.db-wal"); },
       "valtrix.db-wal"},
      {"auth", [&](const fs::path& t) { fs::create_symlink(sentinel / "dossier", t / "auth"); }, "auth"},
      {"shm", [&](const fs::path& t) { fs::create_symlink(sentinel / "absent", t / "valtrix.db-shm"); },
       "valtrix.db-shm"},
      {"inside-auth",
       [&](const fs::path& t) {
         fs::create_directories(t / "auth");
         fs::create_symlink(sentinel / "precieux.txt", t / "auth/key_envelopes.json");
       },
       "auth/key_envelopes.json"},
  };
  for (const auto& c : cases) {
    fs::path target = fs::path(root.path()) / ("cible-" + c.name);
    fs::create_directories(target);
    c.plant(target);
    auto r = s.app.call("cmd_storage_relocate", {{"newPath", target.string()}});
    EXPECT_EQ(r.value, invalid("Le dossier cible contient un lien symbolique (" + c.link +
                               ") : choisissez un dossier sans liens"))
        << c.name;
    EXPECT_FALSE(fs::exists(target / "valtrix.db")) << c.name;
  }
  EXPECT_EQ(listing(sentinel), sentinel_before);
  // Writing through the dangling "shm" link would have created this file.
  EXPECT_FALSE(fs::exists(sentinel / "absent"));
  EXPECT_TRUE(fs::exists(s.data_dir / "valtrix.db"));
}

TEST(HostileInput, AHugeRequestLineIsReadInLinearTime) {
  PrivateHome home;
  HeadlessClient app(home.env());
  std::string line = R"({"id":900001,"cmd":"cmd_auth_is_first_launch","args":{)";
  // The keys are all different because a repeated member makes a request unreadable. They add up
  // to roughly 1.7 million characters; comparing each key with all earlier ones would take about 5
  // billion comparisons.
  for (int i = 0; i < 100000; ++i) {
    if (i) line += ',';
    line += "\"cle" + std::to_string(i) + "\":" + std::to_string(i);
  }
  line += "}}";
  app.send_raw(line);
  // Sent while the huge line may still be in progress, so its ten seconds also cover any delay
  // that line causes.
  auto other = app.call("cmd_auth_is_first_launch", Json::object(), "", 10s);
  EXPECT_TRUE(other.ok) << other.raw;
  auto huge = app.wait(900001, 10s);
  EXPECT_TRUE(huge.ok) << huge.raw;
}

TEST(HostileInput, RequestIdsBeyondSixtyFourBitsComeBackAsSent) {
  PrivateHome home;
  HeadlessClient app(home.env());
  // The first is 2^64 + 1. The last two fit a double but would lose their spelling if parsed and
  // printed again: 12.50 as 12.5, for instance.
  for (const std::string id : {"18446744073709551617", "-99999999999999999999", "12.50", "1E5"}) {
    app.send_raw(R"({"cmd":"cmd_auth_is_first_launch", "id": )" + id + R"( ,"args":{}})");
    auto line = app.read_line(10s);
    ASSERT_TRUE(line.has_value()) << id;
    // The comma closes the id, so one with extra digits does not match.
    EXPECT_TRUE(line->starts_with("{\"id\":" + id + ",")) << *line;
  }
}

TEST(HostileInput, IdenticalProfileChangesAtOnceAllAnswerTheList) {
  Session s;
  auto doc = s.app.call("cmd_scribo_create_document", {{"input", {{"title", "T"}, {"content_json", "{}"}}}});
  ASSERT_TRUE(doc.ok) << doc.raw;
  const std::string id = doc.value["id"];
  std::vector<long> sent;
  for (int i = 0; i < 150; ++i) {
    // All 150 requests go out before any reply is awaited, so they can overlap in the application.
    sent.push_back(
        s.app.send("cmd_scribo_set_active_profiles", {{"documentId", id}, {"profiles", {"romancier", "academique"}}}));
  }
  int failures = 0;
  for (long n : sent) {
    auto r = s.app.wait(n);
    // Both conditions count: an error made of "kind" and "message" has size 2 too, while a list
    // with a profile repeated would be longer.
    if (!r.ok || r.value.size() != 2) {
      ++failures;
      ADD_FAILURE() << r.raw;
    }
    // Stops at the fourth failure rather than printing up to 150 replies.
    if (failures > 3) break;
  }
}

}  // namespace
}  // namespace vx::test
