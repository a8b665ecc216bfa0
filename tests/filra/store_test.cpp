// The index store, the settings and the recording of a folder listing, on a migrated database.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "filra/errors.hpp"
#include "filra/flat_view.hpp"
#include "filra/paths.hpp"
#include "filra/scan.hpp"
#include "filra/store/index.hpp"
#include "filra/store/settings.hpp"
#include "filra_fixture.hpp"
#include "support/files.hpp"
#include "support/headless_client.hpp"

namespace vx::filra::test {
namespace {

namespace fs = std::filesystem;
using vx::test::write_file;

// Calls the store functions and the cmd_filra commands, then reads the resulting rows back in SQL.
// The scan tests list a real temporary folder, record the listing, and compare rows after files
// are moved, rewritten or added. The flat view tests touch no real file: they insert rows with
// chosen times and sizes, then query them through the command. A disk row comes first in both,
// since folder and file rows carry its id. kRootOnly gives "/" as the sole known root, so the
// temporary folders are filed under that disk.
const std::vector<std::string> kRootOnly = {"/"};

// ---- disks and folders ----

TEST_F(FilraTest, RecordingARootTwiceKeepsItsFirstValues) {
  auto first = upsert_disk(conn(), "D:\\");
  ASSERT_TRUE(first);
  auto created = count("SELECT created_at FROM filra_disks WHERE tenant_id = ?1");
  // Without this step both calls could fall at the same instant, and last_seen would not exceed
  // created_at below.
  advance_clock_for_tests(5);
  auto second = upsert_disk(conn(), "D:\\");
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(text("SELECT label FROM filra_disks WHERE tenant_id = ?1"), "Disque (D:)");
  EXPECT_EQ(text("SELECT kind FROM filra_disks WHERE tenant_id = ?1"), "internal");
  // The second call refreshes last_seen alone; the creation time and the id stay those of the
  // first.
  EXPECT_EQ(count("SELECT created_at FROM filra_disks WHERE tenant_id = ?1"), created);
  EXPECT_GT(count("SELECT last_seen FROM filra_disks WHERE tenant_id = ?1"), created);
  EXPECT_EQ(count("SELECT count(*) FROM filra_disks WHERE tenant_id = ?1"), 1);
}

TEST_F(FilraTest, AFolderKeepsItsParentUnlessAnotherIsGiven) {
  auto disk = *upsert_disk(conn(), "/");
  auto a = *upsert_folder(conn(), disk, "/a", std::nullopt);
  auto b = *upsert_folder(conn(), disk, "/b", std::nullopt);
  auto child = *upsert_folder(conn(), disk, "/a/c", a);
  // A missing parent means "not known here", not "none": the call must return the same id and
  // leave the stored link to a in place.
  EXPECT_EQ(*upsert_folder(conn(), disk, "/a/c", std::nullopt), child);
  EXPECT_EQ(hex("SELECT parent_id FROM filra_folders WHERE tenant_id = ?1 AND canonical_path = '/a/c'"), hex_lower(a));
  // A parent that is given replaces the stored one, on the same row.
  EXPECT_EQ(*upsert_folder(conn(), disk, "/a/c", b), child);
  EXPECT_EQ(hex("SELECT parent_id FROM filra_folders WHERE tenant_id = ?1 AND canonical_path = '/a/c'"), hex_lower(b));
}

// ---- settings ----

TEST_F(FilraTest, FirstLaunchAndItsStoredForms) {
  // Nothing has been completed yet for this tenant, which counts as a first launch.
  EXPECT_EQ(ok("cmd_filra_is_first_launch"), true);
  EXPECT_EQ(ok("cmd_filra_complete_first_launch", {{"lruAutoIndexing", false}}), nullptr);
  EXPECT_EQ(ok("cmd_filra_is_first_launch"), false);
  EXPECT_EQ(text("SELECT value_json FROM filra_settings WHERE tenant_id = ?1 AND key = 'lru_auto_indexing'"), "false");
  // Blanks around the JSON value are accepted, and a stored false reads like a launch not yet
  // completed.
  ASSERT_TRUE(write_setting(conn(), kFirstLaunchCompleted, " false "));
  EXPECT_EQ(ok("cmd_filra_is_first_launch"), true);
  // Valid JSON of another type and text after the value are errors; none of them is quietly read
  // as true or false.
  for (const char* bad : {"null", "\"true\"", "true x", "1"}) {
    ASSERT_TRUE(write_setting(conn(), kFirstLaunchCompleted, bad));
    auto e = err("cmd_filra_is_first_launch");
    EXPECT_EQ(e["kind"], "DatabaseError") << bad;
    EXPECT_TRUE(e["message"].get<std::string>().starts_with("settings json: ")) << e;
  }
}

TEST_F(FilraTest, FlatViewColumnsAreCheckedInOrder) {
  EXPECT_EQ(ok("cmd_filra_get_flat_view_columns"), Json({"name", "path", "modified", "size", "type"}));
  struct Case {
    Json columns;
    std::string message;
  };
  // Names are compared exactly, so "Path" and " path" are unknown. The first rule broken gives the
  // message: the list with "Path" also lacks the required path, yet it is reported as an unknown
  // column.
  const std::vector<Case> refused = {
      {Json::array(), "columns list cannot be empty"},
      {{"name", "Path"}, "unknown column: Path"},
      {{"name", "path", "size", "size"}, "duplicate column: size"},
      {{"name", "modified"}, "name and path are required columns"},
      {{"name", "bogus", "name"}, "unknown column: bogus"},
      {{"name", " path"}, "unknown column:  path"},
  };
  // Read before the refused calls, to show afterwards that none of them wrote anything.
  const auto before = text("SELECT value_json FROM filra_settings WHERE tenant_id = ?1 AND key = 'flat_view_columns'");
  for (const auto& c : refused) {
    EXPECT_EQ(err("cmd_filra_set_flat_view_columns", {{"columns", c.columns}}), filra_error("InvalidInput", c.message))
        << c.columns;
  }
  EXPECT_EQ(text("SELECT value_json FROM filra_settings WHERE tenant_id = ?1 AND key = 'flat_view_columns'"), before);
  EXPECT_EQ(ok("cmd_filra_set_flat_view_columns", {{"columns", {"path", "name", "size"}}}), nullptr);
  EXPECT_EQ(ok("cmd_filra_get_flat_view_columns"), Json({"path", "name", "size"}));
  // A second accepted list replaces the first in the same row, and the order given is the order
  // stored.
  EXPECT_EQ(ok("cmd_filra_set_flat_view_columns", {{"columns", {"name", "path"}}}), nullptr);
  EXPECT_EQ(text("SELECT value_json FROM filra_settings WHERE tenant_id = ?1 AND key = 'flat_view_columns'"),
            R"(["name","path"])");
  EXPECT_EQ(count("SELECT count(*) FROM filra_settings WHERE tenant_id = ?1 AND key = 'flat_view_columns'"), 1);
  // A number inside the list is refused by the argument decoding.
  EXPECT_TRUE(err("cmd_filra_set_flat_view_columns", {{"columns", {"name", 3}}}).is_string());
}

TEST_F(FilraTest, SettingsOfAnotherTenantAreInvisible) {
  // A tenant id is 16 bytes. The row below says true, so a read that forgot to filter by tenant
  // would answer that the first launch is done.
  const std::vector<std::uint8_t> other(16, 0xAB);
  ASSERT_TRUE(
      conn().execute("INSERT INTO filra_settings (tenant_id, key, value_json, updated_at) "
                     "VALUES (?1, 'first_launch_completed', 'true', 0)",
                     {{"?1", db::Value(other)}}));
  EXPECT_EQ(ok("cmd_filra_is_first_launch"), true);
}

// ---- recording a listing ----

// A fixture folder: a file, .env, app.LOG, dist (a file), a folder and a symbolic link.
class ScanTest : public FilraTest {
 protected:
  // Only rapport.pdf is meant to reach the index. Its five bytes are checked later, and the
  // capitals of app.LOG show that extensions are excluded whatever their case.
  void SetUp() override {
    dir_ = fs::path(tmp_.path()) / "Projet";
    fs::create_directories(dir_ / "sous-dossier");
    write_file(dir_ / "rapport.pdf", "12345");
    write_file(dir_ / ".env", "x");
    write_file(dir_ / "app.LOG", "x");
    write_file(dir_ / "dist", "x");
    fs::create_symlink(dir_ / "rapport.pdf", dir_ / "lien.pdf");
  }
  // Lists the folder, then records the listing, and stops at the first error. The patterns are
  // read from the settings at each call, so a test can change them between scans. The listing is
  // returned whole, with the items that recording leaves out.
  Result<ScanResult> scan(const fs::path& p) {
    auto listing = list_folder(p.string());
    if (!listing) return listing;
    auto patterns = read_excluded_patterns(conn());
    if (!patterns) return std::unexpected(patterns.error());
    auto rec = record_listing(conn(), *listing, Exclusions(*patterns), kRootOnly);
    if (!rec) return std::unexpected(rec.error());
    return listing;
  }
  // Recorded paths are canonical, and the temporary folder may itself be reached through a link,
  // so expected paths are resolved the same way.
  std::string real(const fs::path& p) { return fs::canonical(p).string(); }

  vx::test::TempDir tmp_;
  fs::path dir_;
};

// The names the system lists, in its order, links left out.
std::vector<std::string> readdir_names(const fs::path& dir) {
  // lstat describes a link itself instead of its target, which is what lets links be recognised
  // and dropped. An entry that cannot be examined is left out too.
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  while (auto* e = ::readdir(d)) {
    std::string n = e->d_name;
    struct stat st{};
    if (n == "." || n == ".." || ::lstat((dir / n).c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    out.push_back(n);
  }
  ::closedir(d);
  return out;
}

TEST_F(ScanTest, ListsInSystemOrderAndRecordsOnlyWhatIsKept) {
  auto listing = scan(dir_);
  ASSERT_TRUE(listing) << listing.error().message;
  const std::string folder = real(dir_);
  EXPECT_EQ(listing->canonical_path, folder);
  EXPECT_EQ(listing->parent, real(dir_.parent_path()));
  std::vector<std::string> names;
  for (const auto& item : listing->items) names.push_back(item.name);
  // The listing is not sorted, and the order varies between file systems, so the expected names
  // come from the system too. Hidden and excluded entries are among them: exclusion affects the
  // rows, not the listing.
  EXPECT_EQ(names, readdir_names(dir_));
  for (const auto& item : listing->items) {
    EXPECT_EQ(item.canonical_path, folder + "/" + item.name);
    if (item.name == "sous-dossier") {
      EXPECT_EQ(item.kind, EntryKind::Folder);
      // A folder has neither size nor extension, which is told apart from a size of zero.
      EXPECT_EQ(item.size, std::nullopt);
      EXPECT_EQ(item.ext, std::nullopt);
    }
    if (item.name == "rapport.pdf") {
      EXPECT_EQ(item.size, 5u);
      EXPECT_EQ(item.ext, "pdf");
      // SetUp has just written the file, so its time must lie within a minute of now; both values
      // are in milliseconds.
      EXPECT_NEAR(static_cast<double>(item.mtime), static_cast<double>(now_epoch_ms()), 60'000.0);
    }
  }
  // The seeded patterns exclude the .log extension and "dist"; names beginning with "." are hidden.
  EXPECT_EQ(count("SELECT count(*) FROM filra_files WHERE tenant_id = ?1"), 1);
  EXPECT_EQ(text("SELECT name FROM filra_files WHERE tenant_id = ?1"), "rapport.pdf");
  // The folder and its parent are recorded, the subfolder is not.
  EXPECT_EQ(count("SELECT count(*) FROM filra_folders WHERE tenant_id = ?1"), 2);
  EXPECT_EQ(hex("SELECT parent_id FROM filra_folders WHERE tenant_id = ?1 AND canonical_path = ?2", {{"?2", folder}}),
            hex("SELECT id FROM filra_folders WHERE tenant_id = ?1 AND canonical_path = ?2",
                {{"?2", real(dir_.parent_path())}}));
  EXPECT_EQ(text("SELECT root_path FROM filra_disks WHERE tenant_id = ?1"), "/");
}

TEST_F(ScanTest, AVanishedFileTurnsOrphanAndComesBackWithItsId) {
  ASSERT_TRUE(scan(dir_));
  const std::string path = real(dir_) + "/rapport.pdf";
  const auto id = hex("SELECT id FROM filra_files WHERE tenant_id = ?1 AND canonical_path = ?2", {{"?2", path}});
  // Moved to the parent folder, which this test does not scan, so the file is missing from the
  // next listing and gets no row under its new name.
  fs::rename(dir_ / "rapport.pdf", fs::path(tmp_.path()) / "away.pdf");
  ASSERT_TRUE(scan(dir_));
  EXPECT_EQ(text("SELECT state FROM filra_files WHERE tenant_id = ?1 AND canonical_path = ?2", {{"?2", path}}),
            "orphan");
  EXPECT_GT(count("SELECT orphan_since FROM filra_files WHERE tenant_id = ?1 AND canonical_path = ?2", {{"?2", path}}),
            0);
  // The lookup succeeds but finds nothing: an orphan keeps its row without being resolvable by
  // path.
  EXPECT_EQ(*resolve_file_id(conn(), path), std::nullopt);
  fs::rename(fs::path(tmp_.path()) / "away.pdf", dir_ / "rapport.pdf");
  // Seven bytes instead of five, so the return must also refresh the size and not only the state.
  write_file(dir_ / "rapport.pdf", "1234567");
  ASSERT_TRUE(scan(dir_));
  EXPECT_EQ(text("SELECT state FROM filra_files WHERE tenant_id = ?1 AND canonical_path = ?2", {{"?2", path}}),
            "active");
  EXPECT_EQ(count("SELECT size FROM filra_files WHERE tenant_id = ?1 AND canonical_path = ?2", {{"?2", path}}), 7);
  EXPECT_EQ(count("SELECT count(*) FROM filra_files WHERE tenant_id = ?1 AND orphan_since IS NOT NULL"), 0);
  // The id is the one read before the file vanished, so whatever refers to it still holds.
  EXPECT_EQ(*resolve_file_id(conn(), path), id);
  // Every update re-indexed the row once: the full-text table matches its content.
  EXPECT_TRUE(conn().execute("INSERT INTO filra_files_fts (filra_files_fts) VALUES ('integrity-check')"));
  // A single hit shows that the successive updates left no extra entry for the same row.
  EXPECT_EQ(count("SELECT count(*) FROM filra_files_fts WHERE filra_files_fts MATCH 'rapport'"), 1);
}

TEST_F(ScanTest, AChangedFileIsRewrittenAndAnUnchangedOneLeftAlone) {
  ASSERT_TRUE(scan(dir_));
  const std::string path = real(dir_) + "/rapport.pdf";
  const auto rowid =
      count("SELECT rowid FROM filra_files WHERE tenant_id = ?1 AND canonical_path = ?2", {{"?2", path}});
  // Three bytes instead of five: the change shows in the size even if the modification time were
  // too coarse to differ.
  write_file(dir_ / "rapport.pdf", "123");
  ASSERT_TRUE(scan(dir_));
  EXPECT_EQ(count("SELECT size FROM filra_files WHERE tenant_id = ?1 AND canonical_path = ?2", {{"?2", path}}), 3);
  // A scan of an unchanged folder writes the disk and folder rows only: its cost in changes does
  // not grow with the number of files.
  auto changes_of_rescan = [&] {
    // SQLite's total_changes() counts the rows changed since the connection was opened, so the
    // difference is the cost of this one scan.
    const auto before = count("SELECT total_changes()");
    EXPECT_TRUE(scan(dir_));
    return count("SELECT total_changes()") - before;
  };
  const auto one_file = changes_of_rescan();
  for (int i = 0; i < 5; ++i) write_file(dir_ / fmt::format("autre{}.txt", i), "x");
  // This scan inserts the five new files and is not measured; the next one finds six unchanged
  // files and must cost as much as with one.
  ASSERT_TRUE(scan(dir_));
  EXPECT_EQ(changes_of_rescan(), one_file);
  // The same rowid shows that the row was updated in place, not deleted and inserted again.
  EXPECT_EQ(count("SELECT rowid FROM filra_files WHERE tenant_id = ?1 AND canonical_path = ?2", {{"?2", path}}), rowid);
}

TEST_F(ScanTest, AFolderOfMoreFilesThanOneStatementWritesIsRecordedWhole) {
  // Names the rows carry through their text form, and two that are one name once made readable.
  struct Case {
    // The bytes written on disk; name is the text expected in the row.
    std::string raw;
    std::string name;
    std::optional<std::string> ext;
  };
  // The last two names are not valid UTF-8: each bad byte becomes U+FFFD, so both files end at the
  // same canonical path. Extensions are stored in lower case, and a name without a dot has none.
  const std::vector<Case> cases = {
      {"guillemets \"cités\".txt", "guillemets \"cités\".txt", "txt"},
      {"contre\\oblique.md", "contre\\oblique.md", "md"},
      {"sans-extension", "sans-extension", std::nullopt},
      {"Été 2024 🌞.JPG", "Été 2024 🌞.JPG", "jpg"},
      {"tab\there.csv", "tab\there.csv", "csv"},
      {"\xff.txt", "\xef\xbf\xbd.txt", "txt"},
      {"\xfe.txt", "\xef\xbf\xbd.txt", "txt"},
  };
  // Every named file holds two bytes, so the size check below holds whichever of the two merged
  // files supplied the row.
  for (const auto& c : cases) write_file(dir_ / c.raw, "12");
  // Three statements' worth of numbered files around them.
  constexpr int kNumbered = 1100;
  // Sizes cycle from 0 to 6 bytes, so a row given a neighbour's size would show.
  for (int i = 0; i < kNumbered; ++i) write_file(dir_ / fmt::format("note-{:04}.txt", i), std::string(i % 7, 'x'));
  ASSERT_TRUE(scan(dir_));
  const std::string folder = real(dir_);
  // rapport.pdf, the numbered files and the named ones (the last two as one row).
  EXPECT_EQ(count("SELECT count(*) FROM filra_files WHERE tenant_id = ?1"), 1 + kNumbered + 6);
  // 1 + 1100 + 6 = 1107 ids, each 16 bytes long and all different, although many rows are written
  // by one statement.
  EXPECT_EQ(count("SELECT count(DISTINCT id) FROM filra_files WHERE tenant_id = ?1 AND length(id) = 16"),
            1 + kNumbered + 6);
  for (const auto& c : cases) {
    const std::string path = folder + "/" + c.name;
    EXPECT_EQ(text("SELECT name FROM filra_files WHERE tenant_id = ?1 AND canonical_path = ?2", {{"?2", path}}), c.name)
        << c.raw;
    // IS treats two NULLs as equal, where = would yield NULL for the file without an extension.
    EXPECT_EQ(count("SELECT ext IS ?3 FROM filra_files WHERE tenant_id = ?1 AND canonical_path = ?2",
                    {{"?2", path}, {"?3", c.ext ? db::Value(*c.ext) : db::Value(nullptr)}}),
              1)
        << c.raw;
    EXPECT_EQ(count("SELECT size FROM filra_files WHERE tenant_id = ?1 AND canonical_path = ?2", {{"?2", path}}), 2)
        << c.raw;
  }
  // The first, the last and two neighbours in the middle; the sizes expected are 0, 0, 1 and 0.
  for (int i : {0, 511, 512, 1099}) {
    const std::string path = folder + fmt::format("/note-{:04}.txt", i);
    EXPECT_EQ(count("SELECT size FROM filra_files WHERE tenant_id = ?1 AND canonical_path = ?2", {{"?2", path}}), i % 7)
        << path;
  }
  EXPECT_TRUE(conn().execute("INSERT INTO filra_files_fts (filra_files_fts) VALUES ('integrity-check')"));
  // The hyphen ends the word, so each numbered file answers to "note" alone and rapport.pdf does
  // not.
  EXPECT_EQ(count("SELECT count(*) FROM filra_files_fts WHERE filra_files_fts MATCH 'note'"), kNumbered);
  EXPECT_EQ(count("SELECT count(*) FROM filra_files_fts WHERE filra_files_fts MATCH 'cités'"), 1);

  // A second scan rewrites the one file that changed, in the last statement's part, and keeps the
  // others' rows.
  const std::string changed = folder + "/note-1099.txt";
  // No row is added or removed from here on, so an unchanged sum means that no row was replaced
  // under a new rowid.
  const auto rowids = count("SELECT sum(rowid) FROM filra_files WHERE tenant_id = ?1");
  auto changes_of_rescan = [&] {
    const auto before = count("SELECT total_changes()");
    EXPECT_TRUE(scan(dir_));
    return count("SELECT total_changes()") - before;
  };
  // The file was empty (1099 is a multiple of 7) and now holds 7 bytes, since "é" takes two in
  // UTF-8.
  write_file(changed, "changé");
  const auto one_changed = changes_of_rescan();
  EXPECT_EQ(count("SELECT size FROM filra_files WHERE tenant_id = ?1 AND canonical_path = ?2", {{"?2", changed}}),
            static_cast<std::int64_t>(std::string("changé").size()));
  EXPECT_EQ(count("SELECT sum(rowid) FROM filra_files WHERE tenant_id = ?1"), rowids);
  // The call here scans again with nothing changed, so it must cost less than the scan measured
  // above. That first measure has to be taken before this one.
  EXPECT_GT(one_changed, changes_of_rescan());
}

TEST_F(ScanTest, ACaseSiblingAndSubfoldersKeepTheirRows) {
  // Differs from "Projet" only by case, so a comparison of paths that ignores case would mix the
  // two folders.
  fs::create_directories(fs::path(tmp_.path()) / "projet");
  write_file(fs::path(tmp_.path()) / "projet/autre.txt", "x");
  write_file(dir_ / "sous-dossier/profond.txt", "x");
  ASSERT_TRUE(scan(fs::path(tmp_.path()) / "projet"));
  ASSERT_TRUE(scan(dir_ / "sous-dossier"));
  // Scanned last on purpose: neither the sibling's file nor the deeper one is in this listing, yet
  // they must not turn orphan. The three active rows are autre.txt, profond.txt and rapport.pdf.
  ASSERT_TRUE(scan(dir_));
  EXPECT_EQ(count("SELECT count(*) FROM filra_files WHERE tenant_id = ?1 AND state = 'active'"), 3);
}

TEST_F(ScanTest, ABackslashNameBelongsToItsOwnFolder) {
  // A backslash is an ordinary character in a Unix file name. If it were taken for a separator,
  // the file would seem to belong to a folder "a", and the next scan of this folder would not mark
  // it orphan.
  write_file(dir_ / "a\\b.txt", "x");
  ASSERT_TRUE(scan(dir_));
  fs::remove(dir_ / "a\\b.txt");
  ASSERT_TRUE(scan(dir_));
  EXPECT_EQ(text("SELECT state FROM filra_files WHERE tenant_id = ?1 AND name = 'a\\b.txt'"), "orphan");
}

TEST_F(ScanTest, AnExcludedFolderRecordsNothing) {
  fs::create_directories(dir_ / "node_modules/pkg");
  write_file(dir_ / "node_modules/pkg/index.js", "x");
  // pkg matches no pattern itself; it is excluded through node_modules above it. The caller still
  // gets the listing, and only the recording is skipped, down to the disk row.
  auto listing = scan(dir_ / "node_modules/pkg");
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->items.size(), 1u);
  EXPECT_EQ(count("SELECT count(*) FROM filra_files WHERE tenant_id = ?1"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM filra_folders WHERE tenant_id = ?1"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM filra_disks WHERE tenant_id = ?1"), 0);
  // Its parent inside the excluded part is not recorded either when a child folder is scanned.
  ASSERT_TRUE(scan(dir_ / "sous-dossier"));
  // The two rows are sous-dossier and its parent, Projet.
  EXPECT_EQ(count("SELECT count(*) FROM filra_folders WHERE tenant_id = ?1"), 2);
}

TEST_F(ScanTest, UnreadablePatternsFailTheScanAndRecordNothing) {
  struct Case {
    std::string stored;
    bool readable;
  };
  // Two shapes are readable: an object with both keys, where unknown keys are ignored, or an array
  // of the two lists, folders first. A missing key, a repeated key or an element that is not text
  // is refused. The refused cases must come first, because the readable ones record folders and
  // the check for zero folders would then fail.
  for (const auto& c : std::vector<Case>{{R"({"dir_segments":[]})", false},
                                         {R"({"dir_segments":[],"file_extensions":[],"dir_segments":[]})", false},
                                         {R"({"dir_segments":[1],"file_extensions":[]})", false},
                                         {"[[\"x\"],[\"log\"]]", true},
                                         {R"({"file_extensions":["LOG"],"dir_segments":[],"other":1})", true}}) {
    ASSERT_TRUE(write_setting(conn(), kExcludedPatterns, c.stored));
    auto r = scan(dir_);
    if (c.readable) {
      ASSERT_TRUE(r) << c.stored << ": " << r.error().message;
      // Both readable forms exclude the log extension, one written "log" and the other "LOG", so
      // neither case matters.
      EXPECT_EQ(count("SELECT count(*) FROM filra_files WHERE tenant_id = ?1 AND name = 'app.LOG'"), 0) << c.stored;
    } else {
      ASSERT_FALSE(r) << c.stored;
      EXPECT_EQ(r.error().kind, Kind::DatabaseError);
      EXPECT_TRUE(r.error().message.starts_with("settings json: ")) << r.error().message;
      EXPECT_EQ(count("SELECT count(*) FROM filra_folders WHERE tenant_id = ?1"), 0);
    }
  }
}

TEST_F(FilraTest, ResolvesTakeThePathAsGiven) {
  // The folder does not exist on the machine: the path is indexed as text, without being looked up
  // on disk. The id comes back as 32 hexadecimal digits for 16 bytes.
  auto id = resolve_or_index_folder(conn(), "/nulle/part", kRootOnly);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 32u);
  EXPECT_EQ(*resolve_or_index_folder(conn(), "/nulle/part", kRootOnly), *id);
  EXPECT_EQ(*resolve_folder_id(conn(), "/nulle/part"), *id);
  // Paths are compared exactly, so a trailing slash or another case finds nothing; that is an
  // empty answer, not an error.
  EXPECT_EQ(*resolve_folder_id(conn(), "/nulle/part/"), std::nullopt);
  EXPECT_EQ(*resolve_folder_id(conn(), "/Nulle/part"), std::nullopt);
  // A drive path lies under none of the roots given, so its disk is taken from the path itself and
  // recorded as "D:\".
  auto drive = resolve_or_index_folder(conn(), "D:\\x", kRootOnly);
  ASSERT_TRUE(drive);
  EXPECT_EQ(*resolve_folder_id(conn(), "D:\\x"), *drive);
  EXPECT_EQ(text("SELECT label FROM filra_disks WHERE tenant_id = ?1 AND root_path = 'D:\\'"), "Disque (D:)");
  // An empty path is refused as bad input, unlike an unknown one, which is merely not found.
  for (auto r : {resolve_folder_id(conn(), ""), resolve_file_id(conn(), "")}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (FilraError{Kind::InvalidInput, "empty canonical_path", 0}));
  }
}

// ---- flat view ----

class FlatViewTest : public FilraTest {
 protected:
  void SetUp() override { disk_ = *upsert_disk(conn(), "/"); }
  // Inserts the row directly, without a file or a scan, so that each test can choose time, size
  // and state. Names must differ within a test, as the path is "/d/" plus the name.
  void file(const std::string& name, std::int64_t mtime, std::int64_t size = 1, const std::string& state = "active") {
    auto ext = extension_of(name);
    exec(
        "INSERT INTO filra_files (id, tenant_id, disk_id, canonical_path, name, ext, size, mtime, state, created_at) "
        "VALUES (?2, ?1, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 0)",
        {{"?2", db::Value(new_uuid_v7())},
         {"?3", db::Value(disk_)},
         {"?4", "/d/" + name},
         {"?5", name},
         {"?6", ext},
         {"?7", size},
         {"?8", mtime},
         {"?9", state}});
  }
  // Goes through the command and expects success; tests of refusals call err with their own
  // arguments.
  Json view(const std::string& category = "all", const std::string& by = "name", const std::string& dir = "asc") {
    return ok("cmd_filra_flat_view", {{"rootPath", "/"}, {"category", category}, {"sortBy", by}, {"sortDir", dir}});
  }
  static std::vector<std::string> names(const Json& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r["name"]);
    return out;
  }
  Id disk_;
};

TEST_F(FlatViewTest, RecentListCutsAtThirtyDaysAndTwentyRows) {
  const auto now = now_epoch_ms();
  // mtime equal to the cutoff is out; a minute later is in (the test runs well within a minute).
  file("at-cutoff.txt", now - kRecentWindowMs);
  file("just-in.txt", now - kRecentWindowMs + 60'000);
  file("gone.txt", now, 1, "orphan");
  auto v = view();
  EXPECT_EQ(names(v["recently_modified"]), (std::vector<std::string>{"just-in.txt"}));
  // The full list has no time limit, so the file at the cutoff appears here. The orphan is in
  // neither list.
  EXPECT_EQ(names(v["filtered_files"]), (std::vector<std::string>{"at-cutoff.txt", "just-in.txt"}));
  // One second apart, img00 being the newest: of the 25, img00 to img19 fill the twenty places,
  // and just-in.txt, nearly thirty days old, is pushed out.
  for (int i = 0; i < 25; ++i) file(fmt::format("img{:02}.png", i), now - i * 1000);
  // The category narrows the full list only; the recent one still shows the images.
  v = view("documents");
  ASSERT_EQ(v["recently_modified"].size(), 20u);
  EXPECT_EQ(v["recently_modified"][0]["name"], "img00.png");
  EXPECT_EQ(v["recently_modified"][19]["name"], "img19.png");
  EXPECT_EQ(names(v["filtered_files"]), (std::vector<std::string>{"at-cutoff.txt", "just-in.txt"}));
  const auto& row = v["filtered_files"][0];
  EXPECT_EQ(row["parent_path"], "/d");
  EXPECT_EQ(row["category"], "documents");
  EXPECT_EQ(row["state"], "active");
  EXPECT_EQ(row["id"].get<std::string>().size(), 32u);
}

TEST_F(FlatViewTest, CategorySortAndDirection) {
  file("b.rs", 1, 10);
  file("a.py", 1, 30);
  file("c.go", 1, 20);
  file("photo.jpg", 1, 99);
  EXPECT_EQ(names(view("code", "size", "desc")["filtered_files"]), (std::vector<std::string>{"a.py", "c.go", "b.rs"}));
  // Sorting by type keeps the three code files together in name order. Sorting by extension would
  // have put c.go first and photo.jpg second.
  EXPECT_EQ(names(view("all", "type", "asc")["filtered_files"]),
            (std::vector<std::string>{"a.py", "b.rs", "c.go", "photo.jpg"}));
}

TEST_F(FlatViewTest, UnknownRootsAndEnumerationTexts) {
  EXPECT_EQ(
      err("cmd_filra_flat_view", {{"rootPath", "/x"}, {"category", "all"}, {"sortBy", "name"}, {"sortDir", "asc"}}),
      filra_error("PathNotAllowed", "disk not indexed: /x"));
  // An empty root is treated like any unindexed one, and the message simply ends after the colon.
  EXPECT_EQ(err("cmd_filra_flat_view", {{"rootPath", ""}, {"category", "all"}, {"sortBy", "name"}, {"sortDir", "asc"}}),
            filra_error("PathNotAllowed", "disk not indexed: "));
  // An indexed disk without files gives two empty lists, not an error.
  EXPECT_EQ(view(), (Json{{"recently_modified", Json::array()}, {"filtered_files", Json::array()}}));
  for (auto args : {Json{{"category", "All"}, {"sortBy", "name"}, {"sortDir", "asc"}},
                    Json{{"category", "all"}, {"sortBy", "date"}, {"sortDir", "asc"}},
                    Json{{"category", "all"}, {"sortBy", "name"}, {"sortDir", "up"}}}) {
    // The root is a valid one, so the value outside its enumeration is the sole reason for refusal
    // in each case.
    args["rootPath"] = "/";
    // Arguments that cannot be decoded give a plain string, whereas errors from the command itself
    // are objects with a kind and a message.
    EXPECT_TRUE(err("cmd_filra_flat_view", args).is_string()) << args;
  }
}

TEST_F(FlatViewTest, AnUnreadableRowIsSkippedInTheFullListAndFailsTheRecentOne) {
  file("ok.txt", 1);
  // The size is text where a number is expected. With a time of 1 the row falls far outside the
  // recent window, so at first only the full list meets it.
  exec(
      "INSERT INTO filra_files (id, tenant_id, disk_id, canonical_path, name, ext, size, mtime, state, created_at) "
      "VALUES (?2, ?1, ?3, '/d/bad', 'bad', NULL, 'big', 1, 'active', 0)",
      {{"?2", db::Value(new_uuid_v7())}, {"?3", db::Value(disk_)}});
  EXPECT_EQ(names(view()["filtered_files"]), (std::vector<std::string>{"ok.txt"}));
  // Moves the same row into the recent window. There an unreadable row is not skipped, and the
  // whole command fails with it.
  exec("UPDATE filra_files SET mtime = ?2 WHERE tenant_id = ?1 AND name = 'bad'", {{"?2", now_epoch_ms()}});
  EXPECT_EQ(err("cmd_filra_flat_view",
                {{"rootPath", "/"}, {"category", "all"}, {"sortBy", "name"}, {"sortDir", "asc"}})["kind"],
            "DatabaseError");
}

}  // namespace
}  // namespace vx::filra::test
