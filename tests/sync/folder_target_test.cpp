// The folder target: whole files by relative name under one folder, names that would reach out of
// it refused, links planted in the tree never followed, a full disk leaving what was there.

#include "sync/folder_target.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/headless_client.hpp"
#include "support/private_mounts.hpp"

namespace vx::sync {
namespace {

namespace fs = std::filesystem;

// Reads straight from the file system, so a check on content does not lean on the target's own
// `get`. A file that cannot be opened reads as an empty text.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Folders are listed as well as files, and sorted because directory iteration has no set order.
// `fs::relative` resolves links, so a link would appear under the path it leads to; the trees
// compared here hold none.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// The target is opened on a subfolder of the temporary folder, which leaves room beside it where a
// write that got out would show. `target` is declared after `tmp`, so it is destroyed first, while
// the folder's owner is still alive.
class FolderTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root());
    auto t = FolderTarget::open(root());
    // A fatal failure here keeps gtest from running the test body, so the tests may dereference
    // `target` unchecked.
    ASSERT_TRUE(t) << t.error().detail;
    target = std::move(*t);
  }
  fs::path root() const { return fs::path(tmp.path()) / "cible"; }
  test::TempDir tmp;
  std::unique_ptr<FolderTarget> target;
};

TEST_F(FolderTargetTest, NamesThatWouldReachOutAreRefused) {
  // `a` really exists, so names such as `a/../../x` or `a/.` cannot fail merely because their
  // first part is missing.
  fs::create_directories(root() / "a");
  // Some of these stay inside the folder but are still no valid names: a space, an accent, a
  // backslash, a line break, a colon. The explicit length 3 keeps the NUL byte in the name;
  // without it the string would stop at `a`, an ordinary name.
  const std::string names[] = {"",
                               "..",
                               "../x",
                               "a/../../x",
                               "/etc/passwd",
                               "a//b",
                               "a/",
                               "./a",
                               ".",
                               "a/.",
                               "a b",
                               "é",
                               "a\\b",
                               "a\nb",
                               "a:b",
                               std::string("a\0b", 3),
                               std::string(1100, 'x')};
  for (const auto& n : names) {
    for (auto r : {target->put_new(n, "x"), target->replace(n, "x"), target->remove(n)}) {
      ASSERT_FALSE(r) << n;
      EXPECT_EQ(r.error().kind, TargetErrorKind::refused) << n;
    }
    auto g = target->get(n, 10);
    ASSERT_FALSE(g) << n;
    EXPECT_EQ(g.error().kind, TargetErrorKind::refused) << n;
  }
  for (const std::string d : {"..", "a/..", "/tmp"}) {
    auto l = target->list(d, 10);
    ASSERT_FALSE(l) << d;
    EXPECT_EQ(l.error().kind, TargetErrorKind::refused) << d;
  }
  // Taken from the parent of the target's folder: only what the test made is there, so no refused
  // call left a file or a folder inside or beside it.
  EXPECT_EQ(tree(tmp.path()), (std::vector<std::string>{"cible", "cible/a"}));
}

TEST_F(FolderTargetTest, LinksPlantedInTheTreeAreNotFollowed) {
  const fs::path outside = fs::path(tmp.path()) / "ailleurs";
  fs::create_directories(outside);
  std::ofstream(outside / "secret") << "dehors";
  // Two positions are covered: a link as a folder in the middle of a name, and a link as the last
  // part of one.
  fs::create_directory_symlink(outside, root() / "segments");
  fs::create_symlink(outside / "secret", root() / "head");

  for (auto r : {target->put_new("segments/x", "x"), target->replace("segments/x", "x")}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, TargetErrorKind::refused);
  }
  for (const std::string n : {"segments/secret", "head"}) {
    auto g = target->get(n, 100);
    ASSERT_FALSE(g) << n;
    EXPECT_EQ(g.error().kind, TargetErrorKind::refused) << n;
  }
  auto l = target->list("segments", 10);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().kind, TargetErrorKind::refused);
  EXPECT_TRUE(target->list("", 10)->empty());  // a link is no file of the target
  auto r = target->remove("head");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, TargetErrorKind::refused);
  EXPECT_TRUE(fs::is_symlink(root() / "head"));
  ASSERT_FALSE(target->remove("segments/secret"));

  // A replace puts a file in the link's place; it never writes through it.
  ASSERT_TRUE(target->replace("head", "nouveau"));
  EXPECT_FALSE(fs::is_symlink(root() / "head"));
  EXPECT_EQ(slurp(outside / "secret"), "dehors");
  EXPECT_EQ(tree(outside), (std::vector<std::string>{"secret"}));

  // A link under a part name is swept neither itself nor through, however old what it reaches.
  const fs::path planted = root() / "heads" / ".vx-part-aaaa-0123456789abcdef";
  fs::create_directories(planted.parent_path());
  fs::create_symlink(outside / "secret", planted);
  // `last_write_time` follows the link and ages the file behind it. With the limit passed to the
  // sweep set an hour ahead, both the link and its file are earlier than it, so age cannot be what
  // spares them.
  fs::last_write_time(outside / "secret", fs::file_time_type::clock::now() - std::chrono::hours(3));
  auto swept = target->sweep_parts("heads", "", std::chrono::system_clock::now() + std::chrono::hours(1));
  ASSERT_TRUE(swept) << swept.error().detail;
  EXPECT_EQ(*swept, 0u);
  EXPECT_TRUE(fs::is_symlink(planted));
  EXPECT_EQ(slurp(outside / "secret"), "dehors");
}

TEST_F(FolderTargetTest, AFolderGoneIsUnreachable) {
  auto none = FolderTarget::open(fs::path(tmp.path()) / "absent");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, TargetErrorKind::unreachable);
  std::ofstream(fs::path(tmp.path()) / "fichier") << "x";
  auto file = FolderTarget::open(fs::path(tmp.path()) / "fichier");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind, TargetErrorKind::refused);

  // A folder moved away is not written to under its old name.
  fs::rename(root(), fs::path(tmp.path()) / "ailleurs");
  // The same target object is used throughout: it fails while its path is missing, and works again
  // without being reopened once the folder is back.
  auto moved = target->put_new("a", "x");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().kind, TargetErrorKind::unreachable);
  EXPECT_TRUE(fs::is_empty(fs::path(tmp.path()) / "ailleurs"));
  fs::rename(fs::path(tmp.path()) / "ailleurs", root());
  ASSERT_TRUE(target->put_new("a", "x"));

  fs::remove_all(root());
  // Neither write may create the missing root again, which would pass off an absent folder as an
  // empty one.
  for (auto r : {target->put_new("a", "x"), target->replace("a", "x")}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, TargetErrorKind::unreachable);
  }
  auto l = target->list("", 10);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().kind, TargetErrorKind::unreachable);
}

TEST(FolderTargetFull, AFullDiskLeavesWhatWasThere) {
  test::TempDir tmp;
  test::PrivateMounts mounts;
  const fs::path at = fs::path(tmp.path()) / "petit";
  if (!mounts.tmpfs(at, "256k")) GTEST_SKIP() << "a small tmpfs cannot be mounted here: " << mounts.why();
  auto target = FolderTarget::open(at);
  ASSERT_TRUE(target) << target.error().detail;
  ASSERT_TRUE((*target)->put_new("head", "ancien"));
  // 1 MiB against a 256 KiB file system: neither write can fit, whatever else is stored.
  const std::string big(1024 * 1024, 'x');

  auto fresh = (*target)->put_new("segments/gros", big);
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error().kind, TargetErrorKind::full);
  auto over = (*target)->replace("head", big);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, TargetErrorKind::full);

  EXPECT_EQ(*(*target)->get("head", 100), "ancien");
  // The folder made for the failed `segments/gros` stays, but no partial file does, neither there
  // nor beside `head`.
  EXPECT_EQ(tree(at), (std::vector<std::string>{"head", "segments"}));
}

}  // namespace
}  // namespace vx::sync
