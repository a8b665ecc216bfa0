// What every target promises, held to by the folder target and by the WebDAV target against a
// real server (rclone on 127.0.0.1): whole files by name, a new file never over an old one,
// listings of files only, bounds on what is read, names that would reach out refused, and nothing
// written aside left behind on the disk that holds the files.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "rclone_server.hpp"
#include "support/headless_client.hpp"
#include "sync/folder_target.hpp"
#include "sync/webdav_target.hpp"

namespace vx::sync {
namespace {

namespace fs = std::filesystem;

// A target and the folder on disk where its files end up.
struct Rig {
  virtual ~Rig() = default;
  virtual Target& target() = 0;
  virtual fs::path disk() const = 0;
};

struct FolderRig : Rig {
  FolderRig() {
    fs::create_directories(disk());
    t = std::move(*FolderTarget::open(disk()));
  }
  Target& target() override { return *t; }
  fs::path disk() const override { return fs::path(tmp.path()) / "cible"; }
  test::TempDir tmp;
  std::unique_ptr<FolderTarget> t;
};

struct WebDavRig : Rig {
  WebDavRig() {
    fs::create_directories(server.served() / "sync");
    auto opened = WebDavTarget::open(server.url() + "sync", test::RcloneServer::kUser,
                                     dav::Secret(test::RcloneServer::kPassword));
    t = std::move(*opened);
  }
  Target& target() override { return *t; }
  fs::path disk() const override { return server.served() / "sync"; }
  test::RcloneServer server;
  std::unique_ptr<WebDavTarget> t;
};

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

class TargetContract : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "dossier") rig = std::make_unique<FolderRig>();
    else rig = std::make_unique<WebDavRig>();
  }
  Target& t() { return rig->target(); }
  std::unique_ptr<Rig> rig;
};

TEST_P(TargetContract, WholeFilesByName) {
  auto empty = t().list("segments", 10);
  ASSERT_TRUE(empty) << empty.error().detail;
  EXPECT_TRUE(empty->empty());

  auto first = t().put_new("segments/dev-b/0002.seg", "deux");
  ASSERT_TRUE(first) << first.error().detail;
  ASSERT_TRUE(t().put_new("segments/dev-b/0001.seg", "un"));
  ASSERT_TRUE(t().put_new("head", "h1"));
  auto again = t().put_new("segments/dev-b/0001.seg", "autre");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, TargetErrorKind::exists);
  EXPECT_EQ(slurp(rig->disk() / "segments/dev-b/0001.seg"), "un");

  // Files only, sorted; a sub-folder is not a file of its parent.
  auto listed = t().list("segments/dev-b", 10);
  ASSERT_TRUE(listed) << listed.error().detail;
  EXPECT_EQ(*listed, (std::vector<std::string>{"0001.seg", "0002.seg"}));
  EXPECT_EQ(*t().list("", 10), (std::vector<std::string>{"head"}));
  auto capped = t().list("segments/dev-b", 1);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().kind, TargetErrorKind::too_large);

  ASSERT_TRUE(t().replace("head", "h2"));
  EXPECT_EQ(*t().get("head", 2), "h2");
  auto made = t().replace("heads/dev-a", "neuf");  // replace makes what is missing too
  ASSERT_TRUE(made) << made.error().detail;
  EXPECT_EQ(*t().get("heads/dev-a", 100), "neuf");
  auto big = t().get("segments/dev-b/0002.seg", 3);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, TargetErrorKind::too_large);
  auto missing = t().get("segments/dev-b/0003.seg", 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, TargetErrorKind::not_found);

  ASSERT_TRUE(t().remove("segments/dev-b/0001.seg"));
  ASSERT_TRUE(t().remove("segments/dev-b/0001.seg"));
  ASSERT_TRUE(t().remove("nowhere/x"));
  auto folder = t().remove("segments/dev-b");
  ASSERT_FALSE(folder);  // a folder is never removed as if it were a file
  EXPECT_EQ(folder.error().kind, TargetErrorKind::refused);
  EXPECT_EQ(*t().list("segments/dev-b", 10), (std::vector<std::string>{"0002.seg"}));
  // Nothing written aside is left behind.
  EXPECT_EQ(tree(rig->disk()), (std::vector<std::string>{"head", "heads", "heads/dev-a", "segments", "segments/dev-b",
                                                         "segments/dev-b/0002.seg"}));
}

TEST_P(TargetContract, NamesThatWouldReachOutAreRefused) {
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
                               "a?b",
                               "a#b",
                               "a%2Fb",
                               std::string("a\0b", 3),
                               std::string(1100, 'x')};
  for (const auto& n : names) {
    for (auto r : {t().put_new(n, "x"), t().replace(n, "x"), t().remove(n)}) {
      ASSERT_FALSE(r) << n;
      EXPECT_EQ(r.error().kind, TargetErrorKind::refused) << n;
    }
    auto g = t().get(n, 10);
    ASSERT_FALSE(g) << n;
    EXPECT_EQ(g.error().kind, TargetErrorKind::refused) << n;
  }
  for (const std::string d : {"..", "a/..", "/tmp", "a/"}) {
    auto l = t().list(d, 10);
    ASSERT_FALSE(l) << d;
    EXPECT_EQ(l.error().kind, TargetErrorKind::refused) << d;
  }
  EXPECT_TRUE(tree(rig->disk()).empty());
  EXPECT_EQ(tree(rig->disk().parent_path()).size(), 1u);  // the folder itself, nothing beside it
}

// What a crash mid-write leaves aside is swept by the device that wrote it, once it is old enough:
// never a part of another device's head or folder, never one being written now, never a real file.
TEST_P(TargetContract, PartsLeftBehindAreSweptByTheirOwnerOnceOld) {
  const auto now = fs::file_time_type::clock::now();
  const auto old = now - std::chrono::hours(3);
  struct Planted {
    std::string path;
    bool old;
    bool swept;  // by the sweeps of device "aaaa" below
  };
  const Planted planted[] = {
      {"heads/.vx-part-aaaa-0123456789abcdef", true, true},
      {"heads/.vx-part-aaaa-fedcba9876543210", false, false},  // being written
      {"heads/.vx-part-aaaab-0123456789abcdef", true, false},  // another device's head
      {"heads/.vx-part-bbbb-0123456789abcdef", true, false},
      {"heads/aaaa", true, false},
      {"segments/aaaa/.vx-part-000000000001-ab-0123456789abcdef", true, true},
      {"segments/aaaa/.vx-part-000000000002-cd-0123456789abcdef", false, false},
      {"segments/aaaa/000000000001-ab", true, false},
      {"segments/aaaa/.vx-parted", true, false},  // not a part name
      {"segments/bbbb/.vx-part-000000000001-ef-0123456789abcdef", true, false},
  };
  for (const auto& p : planted) {
    fs::create_directories((rig->disk() / p.path).parent_path());
    std::ofstream(rig->disk() / p.path) << "octets";
    fs::last_write_time(rig->disk() / p.path, p.old ? old : now);
  }
  const auto before = std::chrono::system_clock::now() - std::chrono::hours(1);
  auto heads = t().sweep_parts("heads", "aaaa-", before);
  ASSERT_TRUE(heads) << heads.error().detail;
  EXPECT_EQ(*heads, 1u);
  auto own = t().sweep_parts("segments/aaaa", "", before);
  ASSERT_TRUE(own) << own.error().detail;
  EXPECT_EQ(*own, 1u);
  auto none = t().sweep_parts("snapshots/aaaa", "", before);  // a folder not made yet
  ASSERT_TRUE(none) << none.error().detail;
  EXPECT_EQ(*none, 0u);
  for (const auto& p : planted) EXPECT_EQ(fs::exists(rig->disk() / p.path), !p.swept) << p.path;
  // A part name still never lists.
  EXPECT_EQ(*t().list("heads", 10), (std::vector<std::string>{"aaaa"}));
}

INSTANTIATE_TEST_SUITE_P(Targets, TargetContract, ::testing::Values("dossier", "webdav"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace vx::sync
