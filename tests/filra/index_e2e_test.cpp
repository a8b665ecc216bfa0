// The index commands through the real executable: without a session, then logged in on real
// temporary folders (listing, recording, orphans, resolves, flat view, settings).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "filra_session.hpp"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

// Without a session the scan still checks its path first, and the refusal is the bare kind.
TEST(FilraIndexWithoutSession, TheScansEmptyPathIsCheckedFirst) {
  FilraSession s(false);
  // The exact reply: no "message" member at all.
  EXPECT_EQ(s.call("cmd_filra_list_disks").raw.find("message"), std::string::npos);
  // This reply carries a message while the refusal above has none, so the path is examined before
  // the session is. With the two checks swapped, this call would get the bare refusal and the
  // comparison would fail.
  EXPECT_EQ(s.err("cmd_filra_scan_folder", {{"path", ""}}), filra_error("InvalidInput", "empty path"));
}

// One process and one database serve the whole suite, so recorded rows and settings carry over
// from test to test. Each test therefore works in folders with names of its own, and a new test
// must not finish the first launch or change the flat view columns, because SettingsMessages
// expects both untouched.
class FilraIndex : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { session_ = new FilraSession(); }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }
  FilraSession& s() { return *session_; }
  // A fresh folder for one test.
  fs::path folder(const std::string& name) {
    // An existing folder is accepted without being emptied, so the name must not be used by
    // another test of the suite. The canonical form is returned because the expected replies below
    // are built from it and compared as exact strings.
    auto p = s().work() / name;
    fs::create_directories(p);
    return fs::canonical(p);
  }
  Json scan(const fs::path& p) { return s().ok("cmd_filra_scan_folder", {{"path", p.string()}}); }
  // The reply is an id string for a recorded file and null for one that is not, so a null is an
  // answer here and not a failure.
  Json file_id(const fs::path& p) { return s().ok("cmd_filra_resolve_file_id", {{"canonicalPath", p.string()}}); }
  // The disk root of the test folders: the longest listed mount point above them.
  std::string root_of_work() {
    std::string best = "/";
    const std::string work = fs::canonical(s().work()).string();
    for (const auto& d : s().ok("cmd_filra_list_disks")) {
      const std::string r = d["root_path"];
      // The slash added to the mount point keeps the match on whole path components: "/mnt/a"
      // covers "/mnt/a/x" but not "/mnt/ab". Among nested mount points the longest wins, and "/"
      // remains the answer when nothing closer matches.
      if (r != "/" && (work == r || work.starts_with(r + "/")) && r.size() > best.size()) best = r;
    }
    return best;
  }
  // The view covers a whole disk root, not one folder, so files recorded by other tests of this
  // suite can appear in it. Assertions on it have to hold with those rows present.
  Json flat(const std::string& category = "all", const std::string& by = "name", const std::string& dir = "asc") {
    return s().ok("cmd_filra_flat_view",
                  {{"rootPath", root_of_work()}, {"category", category}, {"sortBy", by}, {"sortDir", dir}});
  }

 private:
  inline static FilraSession* session_ = nullptr;
};

TEST_F(FilraIndex, BadPathsAnswerTheExactTextsAndRecordNothing) {
  auto dir = folder("erreurs");
  write_file(dir / "fichier.txt", "x");
  EXPECT_EQ(s().err("cmd_filra_scan_folder", {{"path", ""}}), filra_error("InvalidInput", "empty path"));
  auto missing = s().err("cmd_filra_scan_folder", {{"path", (dir / "absent").string()}});
  EXPECT_EQ(missing,
            filra_error("PathNotAllowed", "canonicalize " + (dir / "absent").string() + ": No such file or directory"));
  // The request contains "/./" and the expected message does not, so the path is resolved before
  // the directory check reports it.
  EXPECT_EQ(s().err("cmd_filra_scan_folder", {{"path", (dir / "." / "fichier.txt").string()}}),
            filra_error("PathNotAllowed", "not a directory: " + (dir / "fichier.txt").string()));
  for (const char* cmd :
       {"cmd_filra_resolve_or_index_folder", "cmd_filra_resolve_folder_id", "cmd_filra_resolve_file_id"}) {
    EXPECT_EQ(s().err(cmd, {{"canonicalPath", ""}}), filra_error("InvalidInput", "empty canonical_path")) << cmd;
  }
  // The refused scan of a file inside this folder must not leave a row for the folder either.
  EXPECT_EQ(s().ok("cmd_filra_resolve_folder_id", {{"canonicalPath", dir.string()}}), nullptr);
  // A value of the wrong type is answered with a plain string, not with the kind and message
  // object used for the other refusals.
  EXPECT_TRUE(s().err("cmd_filra_scan_folder", {{"path", 12}}).is_string());
}

TEST_F(FilraIndex, AFixtureFolderIsListedInSystemOrderAndOnlyItsKeptFilesRecorded) {
  auto dir = folder("projet");
  fs::create_directories(dir / "dossier");
  write_file(dir / "note.md", "# x");
  write_file(dir / ".env", "SECRET=1");
  // The upper-case extension matters: the file is left out by a pattern for ".log", so matching
  // must ignore case.
  write_file(dir / "app.LOG", "log");
  fs::create_symlink(dir / "note.md", dir / "lien.md");
  auto listing = scan(dir);
  EXPECT_EQ(listing["canonical_path"], dir.string());
  EXPECT_EQ(listing["parent"], dir.parent_path().string());
  std::vector<std::string> got, want;
  for (const auto& item : listing["items"]) got.push_back(item["name"]);
  // The expected order comes from reading the directory a second time, so nothing may be created
  // or removed in it between the scan and this loop. Files that are not recorded, such as ".env",
  // still belong in the listing.
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!e.is_symlink()) want.push_back(e.path().filename().string());
  }
  EXPECT_EQ(got, want);  // the same order as the system's enumeration, the link left out
  for (const auto& item : listing["items"]) {
    const std::string name = item["name"];
    // This order is not alphabetical, so the equality below checks the order of the members as
    // well as their presence.
    const Json expected_keys = Json::array({"name", "canonical_path", "kind", "size", "mtime", "ext"});
    Json keys = Json::array();
    for (auto it = item.begin(); it != item.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, expected_keys);
    if (name == "dossier") {
      EXPECT_EQ(item["kind"], "folder");
      EXPECT_EQ(item["size"], nullptr);
    } else {
      EXPECT_EQ(item["kind"], "file");
    }
  }
  EXPECT_TRUE(file_id(dir / "note.md").is_string());
  EXPECT_EQ(file_id(dir / ".env"), nullptr);
  EXPECT_EQ(file_id(dir / "app.LOG"), nullptr);  // the seeded patterns exclude .log
  EXPECT_EQ(file_id(dir / "lien.md"), nullptr);
  EXPECT_TRUE(s().ok("cmd_filra_resolve_folder_id", {{"canonicalPath", dir.string()}}).is_string());
  // A scan records the folder it was given and not its subfolders: "dossier" was listed above, yet
  // has no id until it is scanned itself.
  EXPECT_EQ(s().ok("cmd_filra_resolve_folder_id", {{"canonicalPath", (dir / "dossier").string()}}), nullptr);
}

TEST_F(FilraIndex, DeleteThenRestoreKeepsTheIdAndACaseSiblingKeepsItsRows) {
  // The two names differ by case alone, so this test needs a file system that tells them apart.
  // Elsewhere both variables would point at one folder.
  auto upper = folder("Photos");
  auto lower = folder("photos");
  write_file(upper / "a.jpg", "x");
  write_file(lower / "b.jpg", "x");
  scan(upper);
  scan(lower);
  auto id = file_id(upper / "a.jpg");
  ASSERT_TRUE(id.is_string());
  // The file is moved out rather than deleted, so that the same file can be put back later. The
  // scan that follows is what makes its id stop resolving.
  fs::rename(upper / "a.jpg", s().work() / "a.jpg");
  scan(upper);
  EXPECT_EQ(file_id(upper / "a.jpg"), nullptr);
  EXPECT_TRUE(file_id(lower / "b.jpg").is_string());
  scan(lower);  // the sibling's scan never touches the other folder's rows, and the reverse
  fs::rename(s().work() / "a.jpg", upper / "a.jpg");
  scan(upper);
  // Comparing with the first id, not merely checking for a string, is what shows that the file got
  // its former identity back instead of a new one.
  EXPECT_EQ(file_id(upper / "a.jpg"), id);
  EXPECT_TRUE(file_id(lower / "b.jpg").is_string());
}

TEST_F(FilraIndex, FlatViewSortsCutsAtThirtyDaysAndKeepsTwentyRecent) {
  auto dir = folder("plat");
  // The clock is read once so that the ages below are exact relative to each other.
  const auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < 22; ++i) {
    auto p = dir / ("recent" + std::to_string(100 + i) + ".txt");
    // Age and size grow together: recent100.txt is the newest with 1 byte, and recent121.txt is 21
    // minutes old with 22 bytes. The newest and the largest are thus different files, and the two
    // sorts cannot be confused.
    write_file(p, std::string(static_cast<std::size_t>(i + 1), 'x'));
    fs::last_write_time(p, now - std::chrono::minutes(i));
  }
  write_file(dir / "Vieux.rs", "old");
  // One day past the thirty-day limit.
  fs::last_write_time(dir / "Vieux.rs", now - std::chrono::hours(24 * 31));
  write_file(dir / "archive.zip", "zip");
  fs::last_write_time(dir / "archive.zip", now - std::chrono::hours(24 * 40));
  scan(dir);
  auto v = flat();
  // At least 22 files are young enough, so exactly 20 shows the cap at work.
  ASSERT_EQ(v["recently_modified"].size(), 20u);
  EXPECT_EQ(v["recently_modified"][0]["name"], "recent100.txt");
  std::set<std::string> recent;
  for (const auto& r : v["recently_modified"]) recent.insert(r["name"]);
  EXPECT_FALSE(recent.contains("Vieux.rs"));
  auto code = flat("code", "name", "asc")["filtered_files"];
  ASSERT_EQ(code.size(), 1u);
  EXPECT_EQ(code[0]["name"], "Vieux.rs");
  EXPECT_EQ(code[0]["parent_path"], dir.string());
  auto by_type = flat("all", "type", "asc")["filtered_files"];
  ASSERT_FALSE(by_type.empty());
  // The sort uses the category, not the extension: "archives" comes before "code" and "documents",
  // whereas "zip" would come after "rs" and "txt".
  EXPECT_EQ(by_type[0]["name"], "archive.zip");
  EXPECT_EQ(by_type[0]["category"], "archives");
  auto by_size = flat("documents", "size", "desc")["filtered_files"];
  ASSERT_FALSE(by_size.empty());
  EXPECT_EQ(by_size[0]["name"], "recent121.txt");
  EXPECT_EQ(s().err("cmd_filra_flat_view",
                    {{"rootPath", "/nulle"}, {"category", "all"}, {"sortBy", "name"}, {"sortDir", "asc"}}),
            filra_error("PathNotAllowed", "disk not indexed: /nulle"));
}

TEST_F(FilraIndex, SettingsMessages) {
  EXPECT_EQ(s().ok("cmd_filra_is_first_launch"), true);
  EXPECT_EQ(s().ok("cmd_filra_complete_first_launch", {{"lruAutoIndexing", true}}), nullptr);
  EXPECT_EQ(s().ok("cmd_filra_is_first_launch"), false);
  EXPECT_TRUE(s().err("cmd_filra_complete_first_launch", {{"lruAutoIndexing", "yes"}}).is_string());
  EXPECT_EQ(s().err("cmd_filra_set_flat_view_columns", {{"columns", Json::array()}}),
            filra_error("InvalidInput", "columns list cannot be empty"));
  EXPECT_EQ(s().err("cmd_filra_set_flat_view_columns", {{"columns", {"name", "Path"}}}),
            filra_error("InvalidInput", "unknown column: Path"));
  // The required columns are both in this list, so the repeated "size" is the one rule it breaks.
  EXPECT_EQ(s().err("cmd_filra_set_flat_view_columns", {{"columns", {"name", "path", "size", "size"}}}),
            filra_error("InvalidInput", "duplicate column: size"));
  EXPECT_EQ(s().err("cmd_filra_set_flat_view_columns", {{"columns", {"name", "modified"}}}),
            filra_error("InvalidInput", "name and path are required columns"));
  // The default columns are still in place, so none of the four refused lists was stored, even in
  // part.
  EXPECT_EQ(s().ok("cmd_filra_get_flat_view_columns"), Json({"name", "path", "modified", "size", "type"}));
  // Putting "path" before "name" is allowed: both must be present, in any position, and the order
  // given is the order read back.
  EXPECT_EQ(s().ok("cmd_filra_set_flat_view_columns", {{"columns", {"path", "name", "hash_blake3"}}}), nullptr);
  EXPECT_EQ(s().ok("cmd_filra_get_flat_view_columns"), Json({"path", "name", "hash_blake3"}));
}

TEST_F(FilraIndex, DisksAndCloudFolders) {
  auto disks = s().ok("cmd_filra_list_disks");
  ASSERT_TRUE(disks.is_array());
  ASSERT_FALSE(disks.empty());
  // The kind of the root disk depends on the machine, so it is copied from the reply. The other
  // members, and the absence of further ones, are still checked.
  EXPECT_EQ(disks[0], (Json{{"label", "Racine (/)"}, {"root_path", "/"}, {"kind", disks[0]["kind"]}}));
  // Both folders are created while the process is already running, so the command has to look at
  // the home folder when called.
  fs::create_directories(s().home() / "Nextcloud");
  fs::create_directories(s().home() / "Library/CloudStorage/Box-ana");
  auto clouds = s().ok("cmd_filra_list_cloud_folders");
  EXPECT_EQ(
      clouds,
      (Json::array({Json{{"label", "Nextcloud"}, {"root_path", (s().home() / "Nextcloud").string()}, {"kind", "cloud"}},
                    Json{{"label", "Box-ana"},
                         {"root_path", (s().home() / "Library/CloudStorage/Box-ana").string()},
                         {"kind", "cloud"}}})));
}

}  // namespace
}  // namespace vx::test
