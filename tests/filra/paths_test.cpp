// The path rules of the index and the file categories, on values.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "filra/flat_view.hpp"
#include "filra/paths.hpp"

namespace vx::filra {
namespace {

// Called with the path alone, disk_root_of decides from the text. A drive letter comes back in
// upper case with a backslash even when the path uses "/", and a network path keeps server and
// share with a closing backslash. Where no full root can be read, as in "\\nas" or a relative
// path, the input comes back unchanged, so an empty path gives an empty root.
TEST(FilraPaths, DiskRootByText) {
  struct Case {
    std::string path, root;
  };
  for (const auto& c : std::vector<Case>{{"d:\\Photos", "D:\\"},
                                         {"c:/x", "C:\\"},
                                         {"\\\\nas\\share\\a\\b", "\\\\nas\\share\\"},
                                         {"\\\\nas", "\\\\nas"},
                                         {"/mnt/x", "/"},
                                         {"Photos\\2024", "Photos\\2024"},
                                         {"", ""}}) {
    EXPECT_EQ(disk_root_of(c.path), c.root) << c.path;
  }
}

// Given mount points, the longest one that is the path itself or ends at a separator in it wins:
// "/media/ana/KEY/inner/x" lies below "/", KEY and inner, and inner is taken. A drive-letter path
// still gets its root from its text.
TEST(FilraPaths, DiskRootTakesTheLongestWholeComponentMount) {
  const std::vector<std::string> mounts = {"/", "/media/ana/KEY", "/media/ana/KEY/inner", "/home"};
  struct Case {
    std::string path, root;
  };
  for (const auto& c : std::vector<Case>{{"/media/ana/KEY/photos/a.jpg", "/media/ana/KEY"},
                                         {"/media/ana/KEY", "/media/ana/KEY"},
                                         {"/media/ana/KEY/inner/x", "/media/ana/KEY/inner"},
                                         {"/media/ana/KEY2/x", "/"},  // a longer name is not below the mount
                                         {"/home/ana/Docs", "/home"},
                                         {"/homework", "/"},
                                         {"/etc", "/"},
                                         {"C:\\Users", "C:\\"}}) {
    EXPECT_EQ(disk_root_of(c.path, mounts), c.root) << c.path;
  }
  // An empty mount list must still give a root, so POSIX paths fall back to "/".
  EXPECT_EQ(disk_root_of("/x", std::vector<std::string>{}), "/");
}

TEST(FilraPaths, DiskLabels) {
  EXPECT_EQ(disk_label("D:\\"), "Disque (D:)");
  EXPECT_EQ(disk_label("/"), "Racine (/)");
  EXPECT_EQ(disk_label("\\\\nas\\share\\"), "share");
  EXPECT_EQ(disk_label("/media/ana/KEY"), "KEY");
  EXPECT_EQ(disk_label("nas"), "nas");
}

// The three functions must agree on one reading of a path: a trailing separator is dropped first,
// and the style decides what else separates. Windows-style keys are lower-cased, accented letters
// included, so two spellings of one folder share a key.
TEST(FilraPaths, PartsKeysAndNames) {
  struct Case {
    std::string path, parent, key, name;
  };
  // The parent of "C:\a.txt" is "C:" without its backslash, which has the same form as the key
  // "c:" of the drive itself. The POSIX root likewise shrinks to an empty key.
  for (const auto& c :
       std::vector<Case>{{"C:\\Users\\a.txt", "C:\\Users", "c:\\users\\a.txt", "a.txt"},
                         {"C:\\a.txt", "C:", "c:\\a.txt", "a.txt"},
                         {"C:\\", "", "c:", "C:"},
                         {"C:\\Users\\ana\\Docs\\", "C:\\Users\\ana", "c:\\users\\ana\\docs", "Docs"},
                         {"\\\\srv\\share", "\\\\srv", "\\\\srv\\share", "share"},
                         {"/home/Ana/Docs/", "/home/Ana", "/home/Ana/Docs", "Docs"},  // POSIX: case kept
                         {"/a.txt", "", "/a.txt", "a.txt"},
                         {"/", "", "", ""},
                         {"/d/a\\b.txt", "/d", "/d/a\\b.txt", "a\\b.txt"},  // "\" is a plain character on POSIX
                         {"notes", "", "notes", "notes"},
                         {"ÉCOLE\\Été", "ÉCOLE", "école\\été", "Été"}}) {
    EXPECT_EQ(parent_part(c.path), c.parent) << c.path;
    EXPECT_EQ(folder_key(c.path), c.key) << c.path;
    EXPECT_EQ(file_name_of_path(c.path), c.name) << c.path;
  }
}

// Unlike parent_part, which gives "C:" and "", this returns a path that still names the root:
// "C:\" and "/". nullopt marks the top, and a network share counts as one, so going up never
// yields the bare server.
TEST(FilraPaths, ListingParentKeepsTheRootSeparator) {
  EXPECT_EQ(listing_parent("/a/b"), "/a");
  EXPECT_EQ(listing_parent("/a"), "/");
  EXPECT_EQ(listing_parent("/"), std::nullopt);
  EXPECT_EQ(listing_parent("C:\\Users\\Docs"), "C:\\Users");
  EXPECT_EQ(listing_parent("C:\\Users"), "C:\\");
  EXPECT_EQ(listing_parent("C:\\"), std::nullopt);
  EXPECT_EQ(listing_parent("\\\\srv\\share\\"), std::nullopt);
}

TEST(FilraPaths, JoinNeverDoublesTheSeparator) {
  EXPECT_EQ(join_child("/", "etc"), "/etc");
  EXPECT_EQ(join_child("/d", "a.txt"), "/d/a.txt");
  EXPECT_EQ(join_child("C:\\", "x"), "C:\\x");
  EXPECT_EQ(join_child("C:\\Users", "x"), "C:\\Users\\x");
}

// nullopt means no extension, while an empty string means the name ends in a dot. A leading dot
// does not start an extension, but a later one does: ".bashrc.BAK" gives "bak".
TEST(FilraPaths, Extensions) {
  EXPECT_EQ(extension_of("app.LOG"), "log");
  EXPECT_EQ(extension_of("archive.tar.gz"), "gz");
  EXPECT_EQ(extension_of(".env"), std::nullopt);
  EXPECT_EQ(extension_of("dist"), std::nullopt);
  EXPECT_EQ(extension_of("name."), "");
  EXPECT_EQ(extension_of(".bashrc.BAK"), "bak");
  EXPECT_EQ(extension_of("PHOTO.ÉTÉ"), "été");
}

TEST(FilraPaths, LikeEscapeAndDescendants) {
  EXPECT_EQ(like_escape(""), "");
  // "@" is the escape character, so it has to be doubled itself; otherwise a literal "@" in a name
  // would escape whatever follows it.
  EXPECT_EQ(like_escape("a%b_c@d"), "a@%b@_c@@d");
  auto posix = descendant_pattern("/d/Docs/");
  EXPECT_TRUE(posix.posix);
  EXPECT_EQ(posix.base, "/d/Docs");
  EXPECT_EQ(posix.prefix, "/d/Docs/");
  // The upper bound is the prefix with its last byte raised by one: "/" is 0x2F and "0" is 0x30.
  // Each string that starts with the prefix therefore sorts below it.
  EXPECT_EQ(posix.upper, "/d/Docs0");
  // The byte range holds the subtree only: neither the folder, nor a longer name, nor another case.
  for (std::string p : {"/d/Docs/a", "/d/Docs/a/b", "/d/Docs/~"})
    EXPECT_TRUE(p >= posix.prefix && p < posix.upper) << p;
  // "/d/Docs" is shorter than the prefix and sorts before it; "/d/Docs2" and "/d/docs/a" sort
  // after the bound; "/d/Docs0" equals the bound, which is excluded.
  for (std::string p : {"/d/Docs", "/d/Docs2", "/d/docs/a", "/d/Docs0"})
    EXPECT_FALSE(p >= posix.prefix && p < posix.upper) << p;
  auto win = descendant_pattern("C:\\Da_ta%\\");
  EXPECT_FALSE(win.posix);
  EXPECT_EQ(win.prefix, "C:\\Da_ta%\\");
  // Only the folder's own "_" and "%" are escaped. The last "%" stays bare because it is the
  // wildcard for what lies below.
  EXPECT_EQ(win.pattern, "C:\\Da@_ta@%\\%");
  auto root = descendant_pattern("/");
  EXPECT_EQ(root.prefix, "/");
  EXPECT_EQ(root.upper, "0");
}

TEST(FilraPaths, VerbatimPrefixAndFileTimes) {
  // The UNC form needs its own case: cutting only the first four characters would leave
  // "UNC\server\share\x", a relative path.
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\UNC\\server\\share\\x"), "\\\\server\\share\\x");
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\C:\\x"), "C:\\x");
  EXPECT_EQ(strip_verbatim_prefix("/x"), "/x");
  EXPECT_EQ(filetime_to_epoch_ms(0), 0);
  // The constant is 1970-01-01 counted in 100 ns steps from 1601. Earlier times clamp to 0, where
  // an unsigned subtraction would wrap to a huge value.
  EXPECT_EQ(filetime_to_epoch_ms(116444736000000000ULL - 1), 0);
  EXPECT_EQ(filetime_to_epoch_ms(116444736000000000ULL + 10000), 1);
  // 10,000 steps make one millisecond and the remainder is dropped, so 19,999 still gives 1.
  EXPECT_EQ(filetime_to_epoch_ms(116444736000000000ULL + 19999), 1);
}

// The extension is compared without regard to case and must come without its dot, so ".pdf"
// matches nothing. Names such as LICENSE count when there is no extension; a file merely named
// "pdf" does not become a document.
TEST(FilraCategories, ByExtensionThenName) {
  struct Case {
    std::string name;
    std::optional<std::string> ext;
    FileCategory want;
  };
  for (const auto& c : std::vector<Case>{{"photo.JPG", "jpg", FileCategory::Images},
                                         {"photo.JPG", "JPG", FileCategory::Images},
                                         {"archive.tar.gz", "gz", FileCategory::Archives},
                                         {"LICENSE", std::nullopt, FileCategory::Documents},
                                         {"Dockerfile", std::nullopt, FileCategory::Documents},
                                         {"Makefile.am", "am", FileCategory::Others},
                                         {"data", std::nullopt, FileCategory::Others},
                                         {"README.xyz", "xyz", FileCategory::Others},
                                         {"pdf", std::nullopt, FileCategory::Others},
                                         {"name.", "", FileCategory::Others},
                                         {"x.pdf", ".pdf", FileCategory::Others},
                                         {"a.rs", "rs", FileCategory::Code},
                                         {"a.flac", "flac", FileCategory::Audio},
                                         {"a.webm", "webm", FileCategory::Videos},
                                         {"a.toml", "toml", FileCategory::Documents}}) {
    EXPECT_EQ(classify_file(c.name, c.ext), c.want) << c.name << " " << c.ext.value_or("<none>");
  }
}

// mtime repeats size, so both give the same order, and the category comes from classify_file, so
// sorting by type runs on real classifications.
FlatViewRow row(std::string name, std::int64_t size, std::optional<std::string> ext, std::string id = "") {
  FlatViewRow r;
  r.id = std::move(id);
  r.name = name;
  r.canonical_path = "/d/" + name;
  r.size = size;
  r.mtime = size;
  r.ext = ext;
  r.category = classify_file(name, ext);
  return r;
}

// The id is appended to tell tied rows apart; rows built without one show their name alone.
std::vector<std::string> names(const std::vector<FlatViewRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.name + r.id);
  return out;
}

TEST(FilraFlatSort, NameTypeAndStableTies) {
  std::vector<FlatViewRow> rows = {row("cherry.txt", 1, "txt"), row("Banana.txt", 2, "txt"),
                                   row("apple.txt", 3, "txt")};
  sort_flat_rows(rows, FlatViewSortBy::Name, SortDir::Asc);
  // Case is ignored: in byte order "Banana.txt" would come first, as "B" is 0x42 and "a" is 0x61.
  EXPECT_EQ(names(rows), (std::vector<std::string>{"apple.txt", "Banana.txt", "cherry.txt"}));

  std::vector<FlatViewRow> typed = {row("v.mp4", 1, "mp4"),  row("o.bin", 1, "bin"), row("i.png", 1, "png"),
                                    row("d.txt", 1, "txt"),  row("c.rs", 1, "rs"),   row("au.mp3", 1, "mp3"),
                                    row("ar.zip", 1, "zip"), row("B.zip", 1, "zip")};
  sort_flat_rows(typed, FlatViewSortBy::Type, SortDir::Asc);
  EXPECT_EQ(names(typed),
            (std::vector<std::string>{"ar.zip", "B.zip", "au.mp3", "c.rs", "d.txt", "i.png", "o.bin", "v.mp4"}));
  sort_flat_rows(typed, FlatViewSortBy::Type, SortDir::Desc);
  EXPECT_EQ(names(typed).front(), "v.mp4");
  // Within one category the name decides, and it is reversed too: if equal types were plain ties,
  // "B.zip" would stay behind "ar.zip" and end the list.
  EXPECT_EQ(names(typed).back(), "ar.zip");

  // Equal sizes keep the order they came in, in both directions.
  std::vector<FlatViewRow> ties = {row("a.rs", 5, "rs", "1"), row("b.rs", 9, "rs", "2"), row("c.rs", 5, "rs", "3")};
  // Each direction starts from its own copy of the same input order, since sorting changes the
  // vector in place.
  auto desc = ties;
  sort_flat_rows(desc, FlatViewSortBy::Size, SortDir::Desc);
  // Descending has to reverse the comparison, not the ascending result, which would put "c.rs3"
  // ahead of "a.rs1".
  EXPECT_EQ(names(desc), (std::vector<std::string>{"b.rs2", "a.rs1", "c.rs3"}));
  sort_flat_rows(ties, FlatViewSortBy::Size, SortDir::Asc);
  EXPECT_EQ(names(ties), (std::vector<std::string>{"a.rs1", "c.rs3", "b.rs2"}));
}

}  // namespace
}  // namespace vx::filra
