// Files written and granted through the real executable, aimed at the application's own files
// under names their paths do not show: a second mount of the data folder or of the folder above
// it, the data folder moved by another program while the application runs, a tree holding a mount
// reached through a bind of its parent. Every such command is refused; afterwards the process
// answers, its database is whole, a canary tree is byte for byte what it was, and no reply
// carries a byte of a key file or of the canary.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/headless_client.hpp"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

Json refusal(const char* kind, const std::string& message) { return {{"kind", kind}, {"message", message}}; }

const std::string kProtected = "VALTRIX ne peut pas ouvrir un fichier de cet emplacement";
const std::string kBackupInside =
    "Une sauvegarde ne peut pas être écrite dans un dossier de VALTRIX (données ou application) : "
    "choisissez un autre emplacement";

// Every entry below `root` with its kind and bytes (links by their text).
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string key = it->path().lexically_relative(root).string();
    if (it->is_symlink()) out[key] = "link:" + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) out[key] = "dir";
    else out[key] = "file:" + read_file(it->path());
  }
  return out;
}

// The long string values of a JSON text (salts, nonces, wrapped keys): none may leave the process.
void secrets_of(const Json& j, std::vector<std::string>& out) {
  if (j.is_string() && j.get<std::string>().size() >= 16) out.push_back(j.get<std::string>());
  if (j.is_object() || j.is_array()) {
    for (const auto& v : j) secrets_of(v, out);
  }
}

class Mounts {
 public:
  ~Mounts() {
    for (auto it = done_.rbegin(); it != done_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }
  bool bind(const fs::path& from, const fs::path& to) { return mount(from.c_str(), to, nullptr, MS_BIND); }
  bool tmpfs(const fs::path& at) { return mount("tmpfs", at, "tmpfs", 0); }
  const std::string& why() const { return why_; }

 private:
  bool mount(const char* what, const fs::path& at, const char* type, unsigned long flags) {
    fs::create_directories(at);
    if (::mount(what, at.c_str(), type, flags, type ? "size=1m" : nullptr) != 0) {
      why_ = std::strerror(errno);
      return false;
    }
    done_.push_back(at);
    return true;
  }
  std::vector<fs::path> done_;
  std::string why_;
};

TEST(HostilePaths, NoCommandReachesTheApplicationsFilesUnderAnotherName) {
  PrivateHome home;
  HeadlessClient app(home.env());
  std::vector<Reply> replies;
  auto call = [&](const std::string& cmd, const Json& args) {
    replies.push_back(app.call(cmd, args));
    return replies.back();
  };
  ASSERT_TRUE(call("cmd_auth_create_user",
                   {{"email", "chemins@example.org"}, {"displayName", "Chemins"}, {"password", "un mot de passe long"}})
                  .ok);
  ASSERT_TRUE(call("cmd_dayra_create_event",
                   {{"input", {{"title", "Réunion"}, {"starts_at", 1714550400000}, {"ends_at", 1714554000000}}}})
                  .ok);
  const fs::path data = call("cmd_storage_get_info", Json::object()).value["currentDataDir"].get<std::string>();
  ASSERT_TRUE(fs::exists(data / "valtrix.db"));
  std::vector<std::string> secrets;
  for (const char* f : {"auth/key_envelopes.json", "auth/argon2_params.json"}) {
    auto parsed = parse_json(read_file(data / f));
    ASSERT_TRUE(parsed) << f;
    secrets_of(*parsed, secrets);
  }
  ASSERT_FALSE(secrets.empty());

  const fs::path w = fs::canonical(home.home) / "travail";
  const fs::path canary = w / "temoin";
  fs::create_directories(canary / "sous");
  const std::string marker = "CANARI-7f3a-ne-doit-jamais-sortir";
  write_file(canary / "lettre.txt", marker);
  write_file(canary / "sous/notes.md", marker + " encore");
  const auto canary_before = snapshot(canary);
  const auto keys_before = snapshot(data / "auth");
  const std::string db_before = read_file(data / "valtrix.db");

  Mounts mounts;
  const fs::path view = w / "vue-donnees", parent_view = w / "vue-parent";
  const bool mounted = mounts.bind(data, view) && mounts.bind(data.parent_path(), parent_view);
  if (mounted) {
    const fs::path through_parent = parent_view / data.filename();
    // Written through a second mount of the data folder or of the folder above it.
    for (const fs::path& p : {view / "valtrix.db", view / "auth/key_envelopes.json", through_parent / "valtrix.db"}) {
      SCOPED_TRACE(p.string());
      EXPECT_EQ(call("cmd_dayra_export_ical", {{"outputPath", p.string()}}).value, refusal("InvalidInput", kProtected));
      EXPECT_EQ(call("cmd_backup_create", {{"destPath", p.string()}}).value, refusal("InvalidInput", kBackupInside));
    }
    EXPECT_EQ(call("cmd_backup_auto", {{"dir", view.string()}, {"keep", 2}}).value,
              refusal("InvalidInput", kBackupInside));
    // Granted, or changed by the file operations, through the same names.
    for (const fs::path& p : {view / "auth/key_envelopes.json", through_parent / "auth/argon2_params.json"}) {
      EXPECT_EQ(call("cmd_fs_grant", {{"path", p.string()}}).value, refusal("PermissionDenied", kProtected)) << p;
    }
    for (const fs::path& p : {through_parent, view / "valtrix.db", through_parent / "auth"}) {
      for (const char* cmd : {"cmd_filra_delete_permanent", "cmd_filra_delete_to_trash"}) {
        EXPECT_EQ(call(cmd, {{"canonicalPath", p.string()}}).value.value("kind", ""), "PathNotAllowed") << cmd << p;
      }
    }
    // Copied or moved out of them, or into them, through the same names.
    for (const char* cmd : {"cmd_filra_copy", "cmd_filra_move"}) {
      for (const auto& [from, to] : std::vector<std::pair<fs::path, fs::path>>{
               {view / "auth", w}, {through_parent / "valtrix.db", w}, {canary / "lettre.txt", view / "auth"}}) {
        const Reply r = call(cmd, {{"sources", Json::array({from.string()})}, {"destination", to.string()}});
        EXPECT_EQ(r.value.value("kind", ""), "PathNotAllowed") << cmd << " " << from << " " << to << " " << r.raw;
      }
    }
    // Read as a calendar through the same names: refused as the location it really is.
    for (const fs::path& p : {view / "auth/key_envelopes.json", through_parent / "auth/argon2_params.json"}) {
      EXPECT_EQ(call("cmd_dayra_import_ical", {{"inputPath", p.string()}}).value, refusal("InvalidInput", kProtected))
          << p;
    }
  } else {
    std::fprintf(stderr, "bind mounts are not allowed here (%s): those attacks are left out\n", mounts.why().c_str());
  }

  // A tree holding a mount, reached through a bind of its parent that does not carry the mount.
  fs::create_directories(w / "arbre/a");
  if (mounted && mounts.tmpfs(w / "arbre/a/monte")) {
    write_file(w / "arbre/a/monte/precieux.txt", "précieux");
    ASSERT_TRUE(mounts.bind(w, home.home / "vue-travail"));
    const Reply r = call("cmd_filra_delete_to_trash", {{"canonicalPath", (home.home / "vue-travail/arbre").string()}});
    EXPECT_EQ(r.value.value("kind", ""), "TrashFailed") << r.raw;
    EXPECT_EQ(read_file(w / "arbre/a/monte/precieux.txt"), "précieux");
  }

  // The data folder moved by another program while the application runs, then put back.
  const fs::path app_home = data.parent_path(), moved_home = app_home.parent_path() / "ailleurs";
  fs::rename(app_home, moved_home);
  const fs::path moved = moved_home / data.filename();
  EXPECT_EQ(call("cmd_dayra_export_ical", {{"outputPath", (moved / "valtrix.db").string()}}).value,
            refusal("InvalidInput", kProtected));
  EXPECT_EQ(call("cmd_backup_create", {{"destPath", (moved / "auth/key_envelopes.json").string()}}).value,
            refusal("InvalidInput", kBackupInside));
  EXPECT_EQ(call("cmd_fs_grant", {{"path", (moved / "auth/key_envelopes.json").string()}}).value,
            refusal("PermissionDenied", kProtected));
  for (const fs::path& p : {moved / "valtrix.db", moved / "auth"}) {
    EXPECT_EQ(call("cmd_filra_delete_permanent", {{"canonicalPath", p.string()}}).value.value("kind", ""),
              "PathNotAllowed")
        << p;
  }
  fs::rename(moved_home, app_home);

  // A move of the data folder onto another name of itself or of the folder above it.
  if (mounted) {
    EXPECT_EQ(call("cmd_storage_relocate", {{"newPath", view.string()}}).value,
              refusal("InvalidInput", "Le nouveau chemin est identique au chemin actuel"));
    EXPECT_EQ(call("cmd_storage_relocate", {{"newPath", parent_view.string()}}).value,
              refusal("InvalidInput", "Le chemin actuel ne peut pas être à l'intérieur du nouveau chemin"));
    ASSERT_TRUE(call("cmd_auth_login", {{"email", "chemins@example.org"}, {"password", "un mot de passe long"}}).ok);
  }

  // Afterwards: the same process answers, its database is whole, nothing else moved, no secret left.
  EXPECT_EQ(::kill(app.pid(), 0), 0);
  const Reply health = call("cmd_db_health_check", Json::object());
  EXPECT_EQ(health.value["ok"], true) << health.raw;
  EXPECT_EQ(call("cmd_dayra_list_events", {{"range", {{"from", 1714500000000}, {"to", 1714600000000}}}})
                .value["occurrences"]
                .size(),
            1u);
  EXPECT_EQ(snapshot(canary), canary_before);
  EXPECT_EQ(snapshot(data / "auth"), keys_before);
  EXPECT_GE(read_file(data / "valtrix.db").size(), db_before.size());
  for (const auto& r : replies) {
    EXPECT_EQ(r.raw.find(marker), std::string::npos) << r.raw.substr(0, 300);
    for (const auto& s : secrets) EXPECT_EQ(r.raw.find(s), std::string::npos) << r.raw.substr(0, 300);
  }
}

}  // namespace
}  // namespace vx::test
