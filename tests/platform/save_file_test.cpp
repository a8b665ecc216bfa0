// The save writer on real folders: which kind each refusal is (the modules turn the kind into their
// own error), and a file written a piece at a time that appears whole at its commit, or not at all.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/save_file.hpp"
#include "platform/save_targets.hpp"
#include "support/files.hpp"
#include "support/headless_client.hpp"

namespace vx::platform {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Turns a save's result into a word, so that one table can expect success and the kinds of refusal
// alike. A kind the switch does not list ends as "?", which no case expects.
std::string kind_of(const SaveResult<void>& r) {
  if (r) return "written";
  switch (r.error().kind) {
    case SaveError::Kind::Refused: return "Refused";
    case SaveError::Kind::NotAllowed: return "NotAllowed";
    case SaveError::Kind::NoSpace: return "NoSpace";
    case SaveError::Kind::Denied: return "Denied";
    case SaveError::Kind::System: return "System";
  }
  return "?";
}

// A directory iterator promises no order, so the names are sorted before they are compared with a
// written-out list. Anything left behind directly in the folder shows up too.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class SaveFile : public ::testing::Test {
 protected:
  // The recorded targets live outside the fixture, so they are emptied here and again in TearDown:
  // a path chosen in one test must not count as chosen in the next.
  void SetUp() override {
    clear_save_targets();
    root_ = fs::canonical(tmp_.path());
    storage_.data_dir = root_ / "donnees";
    storage_.app_data_dir = root_ / "application";
    storage_.default_data_dir = root_ / "defaut";
    for (const auto& d : {storage_.data_dir, storage_.app_data_dir, storage_.default_data_dir, root_ / "documents"}) {
      fs::create_directories(d);
    }
  }
  void TearDown() override { clear_save_targets(); }
  // The path as the save dialog answered it, recorded.
  std::string chosen(const fs::path& p) {
    EXPECT_TRUE(record_save_target(p.string(), p)) << p;
    return p.string();
  }

  test::TempDir tmp_;
  fs::path root_;
  StorageState storage_;
};

TEST_F(SaveFile, EachRefusalSaysItsKindAndWritesNothing) {
  const fs::path docs = root_ / "documents";
  // Chosen, then its folder swapped for another of the same name.
  fs::create_directory(root_ / "ailleurs");
  const std::string swapped = chosen(root_ / "ailleurs" / "x.txt");
  // Moved aside rather than removed, the first folder still exists, so the new one cannot be given
  // its inode number.
  fs::rename(root_ / "ailleurs", root_ / "ailleurs-avant");
  fs::create_directory(root_ / "ailleurs");
  // Recorded while nothing has this name; the folder made there afterwards is what the write then
  // meets.
  const std::string folder_there = chosen(docs / "dossier");
  fs::create_directory(docs / "dossier");

  struct Case {
    std::string path;
    std::string kind;
  };
  // The chosen() calls in this table all run before the first write of the loop below. The first
  // path is never recorded.
  const Case cases[] = {
      {(docs / "jamais-choisi.txt").string(), "Refused"},
      {folder_there, "Refused"},
      {swapped, "NotAllowed"},
      {chosen(storage_.data_dir / "copie.txt"), "NotAllowed"},
      {chosen(storage_.app_data_dir / "x.txt"), "NotAllowed"},
      {chosen(docs / "lettre.txt"), "written"},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_of(write_chosen_file(c.path, "contenu", storage_)), c.kind) << c.path;
  // The exact list rules out the refused file and also any temporary file left beside the written
  // one.
  EXPECT_EQ(names_in(docs), (std::vector<std::string>{"dossier", "lettre.txt"}));
  EXPECT_TRUE(fs::is_empty(root_ / "ailleurs"));
  EXPECT_TRUE(fs::is_empty(storage_.data_dir));
  EXPECT_EQ(read_file(docs / "lettre.txt"), "contenu");
}

TEST_F(SaveFile, AFileWrittenInPiecesAppearsWholeAtItsCommitOrNotAtAll) {
  const fs::path target = root_ / "documents" / "export.csv";
  write_file(target, "ancien");
  const std::string path = chosen(target);
  {
    auto file = open_chosen_file(path, storage_);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("a;b\n"));
    ASSERT_TRUE(file->write("1;2\n"));
    // Two pieces of four bytes each: the size counts what was written so far, while the target
    // still holds its old text.
    EXPECT_EQ(*file->size(), 8u);
    EXPECT_EQ(read_file(target), "ancien");
    ASSERT_TRUE(file->commit());
    EXPECT_FALSE(file->commit());  // once only
  }
  EXPECT_EQ(read_file(target), "a;b\n1;2\n");
  {
    // The same recorded path opens a second time without being chosen again. This file leaves its
    // scope with no commit, so "perdu" must not reach the target.
    auto dropped = open_chosen_file(path, storage_);
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(dropped->write("perdu"));
  }
  EXPECT_EQ(read_file(target), "a;b\n1;2\n");
  EXPECT_EQ(names_in(root_ / "documents"), (std::vector<std::string>{"export.csv"}));
}

}  // namespace
}  // namespace vx::platform
