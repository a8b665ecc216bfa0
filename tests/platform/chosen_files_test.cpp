// The shared rule for files the user chose, on real folders: the application's folders and the key
// locations refused under every name that reaches them (a link, a second mount of them or of a
// folder above them, a hard link, the folder moved since it was first seen), the user's own folders
// accepted, and the write that never goes through a name it did not make.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/chosen_files.hpp"
#include "platform/own_folders.hpp"
#include "support/files.hpp"
#include "support/headless_client.hpp"

namespace vx::platform {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

std::string name_of(const std::optional<Refusal>& r) {
  if (!r) return "accepted";
  switch (*r) {
    case Refusal::OwnFolder: return "OwnFolder";
    case Refusal::ProtectedLocation: return "ProtectedLocation";
    case Refusal::NotFound: return "NotFound";
    case Refusal::NotAFile: return "NotAFile";
    case Refusal::InvalidName: return "InvalidName";
    case Refusal::Io: return "Io";
  }
  return "?";
}

template <class T>
std::string outcome(const Expected<T, ChosenPathError>& r) {
  return name_of(r ? std::nullopt : std::optional<Refusal>(r.error().refusal));
}

class ChosenFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(tmp_.path());
    storage_.data_dir = root_ / "local/donnees";
    storage_.app_data_dir = root_ / "local/application";
    storage_.default_data_dir = root_ / "defaut";
    fs::create_directories(storage_.data_dir / "auth");
    fs::create_directories(storage_.app_data_dir);
    fs::create_directories(storage_.default_data_dir);
    write_file(storage_.data_dir / "valtrix.db", "SQLite format 3");
    write_file(storage_.data_dir / "auth/key_envelopes.json", "{\"clés\":1}");
    write_file(storage_.app_data_dir / "storage.json", "{}");
    user_ = root_ / "documents";
    fs::create_directories(user_);
    write_file(user_ / "lettre.txt", "Madame,");
    home_ = root_ / "maison";
    fs::create_directories(home_ / ".ssh");
    old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    ::setenv("HOME", old_home_.c_str(), 1);
  }
  // False where this process may not mount.
  bool bind(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      why_ = std::strerror(errno);
      return false;
    }
    mounted_.push_back(to);
    return true;
  }

  test::TempDir tmp_;
  fs::path root_, user_, home_;
  std::string old_home_, why_;
  StorageState storage_;
  std::vector<fs::path> mounted_;
};

TEST_F(ChosenFiles, AWriteTargetIsJudgedOnTheFolderThatWasOpened) {
  const fs::path data = storage_.data_dir;
  fs::create_directory_symlink(data, user_ / "lien-donnees");
  fs::create_symlink(data / "valtrix.db", user_ / "lien-base.ics");
  fs::create_symlink(data / "nouveau.ics", user_ / "lien-absent.ics");
  struct Row {
    fs::path path;
    const char* expected;
  };
  std::vector<Row> rows = {
      {user_ / "agenda.ics", "accepted"},
      {user_ / "lettre.txt", "accepted"},  // replaced
      {data / "valtrix.db", "OwnFolder"},
      {data / "auth/key_envelopes.json", "OwnFolder"},
      {storage_.app_data_dir / "storage.json", "OwnFolder"},
      {storage_.default_data_dir / "x.ics", "OwnFolder"},
      {root_ / "local/donnees", "OwnFolder"},  // the data folder as the name of the file
      {user_ / "lien-donnees/valtrix.db", "OwnFolder"},
      {user_ / "lien-base.ics", "OwnFolder"},    // a link judged by where it leads
      {user_ / "lien-absent.ics", "OwnFolder"},  // even to a name that does not exist yet
      {data / "absent/x.ics", "OwnFolder"},      // a missing folder judged by the one that exists
      {user_ / "absent/x.ics", "NotFound"},
      {user_, "NotAFile"},
      {user_.string() + "/", "InvalidName"},
      {"/etc/x.ics", "ProtectedLocation"},
      {"/proc/self/x", "ProtectedLocation"},
      {home_ / ".ssh/authorized_keys", "ProtectedLocation"},
      // Read up to its NUL, the path would open "sous" and write there, not where its text leads.
      {user_.string() + "/sous" + std::string(1, '\0') + "/../../victime.txt", "InvalidName"},
  };
  fs::create_directories(user_ / "sous");
  const bool mounts = bind(data, root_ / "vue-donnees") && bind(root_ / "local", root_ / "vue-local") &&
                      bind(home_ / ".ssh", root_ / "vue-ssh");
  if (mounts) {
    rows.insert(rows.end(), {
                                {root_ / "vue-donnees/valtrix.db", "OwnFolder"},
                                {root_ / "vue-donnees/auth/key_envelopes.json", "OwnFolder"},
                                {root_ / "vue-local/donnees/valtrix.db", "OwnFolder"},
                                {root_ / "vue-local/donnees", "OwnFolder"},
                                {root_ / "vue-local/application/storage.json", "OwnFolder"},
                                {root_ / "vue-ssh/authorized_keys", "ProtectedLocation"},
                            });
  } else {
    std::fprintf(stderr, "bind mounts are not allowed here (%s): their rows are left out\n", why_.c_str());
  }
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path.string());
    EXPECT_EQ(outcome(open_write_target(row.path.string(), storage_)), row.expected);
  }
  EXPECT_EQ(read_file(data / "valtrix.db"), "SQLite format 3");
}

TEST_F(ChosenFiles, AFileToGrantIsJudgedByItsFolderAndByItsOwnIdentity) {
  const fs::path data = storage_.data_dir;
  fs::create_hard_link(data / "auth/key_envelopes.json", user_ / "copie.json");
  ASSERT_EQ(::mkfifo((user_ / "tube").c_str(), 0600), 0);
  struct Row {
    fs::path path;
    const char* expected;
  };
  std::vector<Row> rows = {
      {user_ / "lettre.txt", "accepted"},
      {user_ / "copie.json", "OwnFolder"},  // another name of the key file
      {data / "auth/key_envelopes.json", "OwnFolder"},
      {storage_.app_data_dir / "storage.json", "OwnFolder"},
      {user_ / "tube", "NotAFile"},
      {user_ / "absent.txt", "NotFound"},
      {"/etc/hostname", "ProtectedLocation"},
      {user_.string() + "/lettre.txt" + std::string(1, '\0') + "/../copie.json", "NotFound"},
  };
  if (bind(data, root_ / "vue-donnees") && bind(root_ / "local", root_ / "vue-local")) {
    rows.insert(rows.end(), {{root_ / "vue-donnees/auth/key_envelopes.json", "OwnFolder"},
                             {root_ / "vue-local/donnees/valtrix.db", "OwnFolder"}});
  }
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path.string());
    EXPECT_EQ(outcome(check_chosen_file(row.path.string(), storage_)), row.expected);
  }
  EXPECT_EQ(check_chosen_file((user_ / "." / "lettre.txt").string(), storage_).value(), user_ / "lettre.txt");
  EXPECT_EQ(outcome(check_chosen_folder(user_, storage_)), "accepted");
  EXPECT_EQ(outcome(check_chosen_folder(data / "auth", storage_)), "OwnFolder");
  EXPECT_EQ(outcome(check_chosen_folder(user_ / "lettre.txt", storage_)), "NotFound");
  EXPECT_EQ(outcome(check_chosen_folder(user_.string() + std::string(1, '\0') + "/..", storage_)), "NotFound");
  // A file already open: the key file under the user's name is refused there too.
  for (const auto& [name, expected] : {std::pair{"copie.json", "OwnFolder"}, std::pair{"lettre.txt", "accepted"}}) {
    UniqueFd fd(::open((user_ / name).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    const auto judged = check_open_file(fd.get(), storage_);
    EXPECT_EQ(name_of(judged ? std::nullopt : std::optional<Refusal>(judged.error().refusal)), expected) << name;
  }
}

// Another program moves the folder that holds the data (as a move of "~/.local" would) while the
// application runs: the stored paths name nothing any more, the folders held since the start are
// still the application's under their new names; a folder that was never one of them is not.
TEST_F(ChosenFiles, FoldersHeldSinceTheStartStayTheApplicationsWhenMoved) {
  hold_own_folder(storage_.data_dir);
  hold_own_folder(storage_.data_dir / "auth");
  fs::create_directories(root_ / "local/autre");
  fs::rename(root_ / "local", root_ / "local-deplace");
  const fs::path moved = root_ / "local-deplace";
  EXPECT_EQ(outcome(open_write_target((moved / "donnees/valtrix.db").string(), storage_)), "OwnFolder");
  EXPECT_EQ(outcome(open_write_target((moved / "donnees/auth/argon2_params.json").string(), storage_)), "OwnFolder");
  EXPECT_EQ(outcome(check_chosen_file((moved / "donnees/auth/key_envelopes.json").string(), storage_)), "OwnFolder");
  EXPECT_EQ(outcome(check_chosen_folder(moved / "donnees", storage_)), "OwnFolder");
  EXPECT_EQ(outcome(open_write_target((moved / "autre/x.ics").string(), storage_)), "accepted");
}

TEST_F(ChosenFiles, TheWriteReplacesTheNameAndNeverWritesThroughIt) {
  const fs::path outside = root_ / "dehors.txt";
  write_file(outside, "à garder");
  fs::create_symlink(outside, user_ / "agenda.ics");
  auto target = open_write_target((user_ / "agenda.ics").string(), storage_);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->real_folder, user_);
  ASSERT_FALSE(replace_file_at(target->folder.get(), target->name, "BEGIN:VCALENDAR", 0640));
  EXPECT_EQ(read_file(outside), "à garder");
  EXPECT_FALSE(fs::is_symlink(user_ / "agenda.ics"));
  EXPECT_EQ(read_file(user_ / "agenda.ics"), "BEGIN:VCALENDAR");
  EXPECT_EQ(fs::status(user_ / "agenda.ics").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Only the file itself is left; a name as long as a folder entry allows still has its interim.
  const std::string long_name(255, 'n');
  ASSERT_FALSE(replace_file_at(target->folder.get(), long_name, "x", 0600));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(user_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"agenda.ics", "lettre.txt", long_name}));
}

// A write told never to replace takes a new name only: a file or a link already there stays as it
// was, and nothing is left under the caller's hidden prefix either way.
TEST_F(ChosenFiles, AWriteThatMustNotReplaceLeavesWhatIsThere) {
  UniqueFd dir(::open(user_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir);
  write_file(user_ / "pris.txt", "premier");
  fs::create_symlink(root_ / "nulle-part", user_ / "lien");
  ReplaceOptions options;
  options.interim_prefix = ".essai-";
  options.no_replace = true;
  for (const std::string taken : {"pris.txt", "lien"}) {
    EXPECT_EQ(replace_file_at(dir.get(), taken, "second", 0600, options), std::errc::file_exists) << taken;
  }
  EXPECT_EQ(read_file(user_ / "pris.txt"), "premier");
  EXPECT_TRUE(fs::is_symlink(user_ / "lien"));
  ASSERT_FALSE(replace_file_at(dir.get(), "neuf.txt", "nouveau", 0600, options));
  EXPECT_EQ(read_file(user_ / "neuf.txt"), "nouveau");
  for (const auto& e : fs::directory_iterator(user_)) EXPECT_FALSE(e.path().filename().string().starts_with(".essai-"));
}

// A folder whose place cannot be told (the walk up gives up before it meets the root, as it does
// below more folders than any real tree has) is no place of the user's.
TEST(Placement, AFolderWhosePlaceCannotBeToldIsASystemPlace) {
  test::TempDir tmp;
  constexpr int kDepth = 8200;
  UniqueFd top(::open(tmp.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(top);
  UniqueFd cur(::openat(top.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(::mkdirat(cur.get(), "d", 0700), 0) << i;
    cur.reset(::openat(cur.get(), "d", O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(cur) << i;
  }
  const ProtectedIds none;
  EXPECT_EQ(placement_of(top.get(), none), Placement::User);
  EXPECT_EQ(placement_of(cur.get(), none), Placement::SystemPlace);
  // The tree goes from the bottom up, each folder by its parent's descriptor.
  for (int i = 0; i < kDepth; ++i) {
    UniqueFd up(::openat(cur.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(up) << i;
    ASSERT_EQ(::unlinkat(up.get(), "d", AT_REMOVEDIR), 0) << i;
    cur = std::move(up);
  }
}

}  // namespace
}  // namespace vx::platform
