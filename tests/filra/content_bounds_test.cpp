// The content index at its two bounds, through the commands in-process: a file larger than the
// files it reads is left out and named in the log, and a text longer than what it keeps is cut on
// a character, so that what it stores and every snippet quoted from it are valid UTF-8.

#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "db/db_test_util.hpp"
#include "filra/content_index.hpp"
#include "filra_fixture.hpp"
#include "support/files.hpp"
#include "support/headless_client.hpp"

namespace vx::filra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ContentBounds : public FilraTest {
 protected:
  // Scans the folder and waits until the indexer has read what the scan found.
  void scan_and_read() {
    ASSERT_TRUE(ok("cmd_filra_scan_folder", {{"path", dir_.string()}}).is_object());
    int quiet = 0;
    for (int i = 0; i < 1200 && quiet < 3; ++i) {
      std::this_thread::sleep_for(50ms);
      quiet = ok("cmd_filra_index_status")["busy"] == false ? quiet + 1 : 0;
    }
    ASSERT_EQ(quiet, 3) << "the indexer did not settle";
  }
  Json hits(const std::string& word) {
    return ok("cmd_filra_search", {{"query", word}, {"scope", {{"kind", "all_disks"}}}});
  }
  // The text the index keeps for `file`, and what it noted of the reading.
  std::optional<std::string> body_of(const fs::path& file) {
    return text(
        "SELECT t.body FROM filra_files_fts t JOIN filra_files f ON f.rowid = t.rowid "
        "WHERE f.tenant_id = ?1 AND f.canonical_path = ?2",
        {{"?2", file.string()}});
  }
  std::optional<std::string> reason_of(const fs::path& file) {
    return text(
        "SELECT x.status || ': ' || coalesce(x.reason, '') FROM filra_file_texts x JOIN filra_files f ON f.id = x.file_id "
        "WHERE f.tenant_id = ?1 AND f.canonical_path = ?2",
        {{"?2", file.string()}});
  }
  static bool utf8(const std::string& s) { return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr); }

  vx::test::TempDir tmp_;
  fs::path dir_ = fs::canonical(tmp_.path()) / "Classeur";
};

TEST_F(ContentBounds, AFileLargerThanFiftyMebibytesIsLeftOutAndNamed) {
  fs::create_directories(dir_);
  const fs::path big = dir_ / "gros.txt";
  std::string text = "L'ornithorynque ouvre le fichier.\n";
  text.resize(51u << 20, 'a');
  vx::test::write_file(big, text);
  vx::test::LogCapture log;
  scan_and_read();
  EXPECT_EQ(hits("ornithorynque"), Json::array());
  const std::string why = "larger than 50 MiB (" + std::to_string(51u << 20) + " bytes)";
  EXPECT_EQ(reason_of(big), "skipped: " + why);
  EXPECT_EQ(log.lines_with("filra: contenu de " + big.string() + " non lu : " + why).size(), 1u);
}

TEST_F(ContentBounds, TheTextKeptIsCutOnACharacter) {
  fs::create_directories(dir_);
  const fs::path file = dir_ / "limite.txt";
  // ASCII up to one byte short of the bound, then a character of two bytes across it.
  const std::string last = " zygomorphe";
  std::string text;
  while (text.size() + 4 + last.size() <= kMaxIndexedTextBytes - 1) text += "mot ";
  text.append(kMaxIndexedTextBytes - 1 - last.size() - text.size(), 'x');
  text += last;
  ASSERT_EQ(text.size(), kMaxIndexedTextBytes - 1);
  vx::test::write_file(file, text + "é…");
  scan_and_read();
  const auto body = body_of(file);
  ASSERT_TRUE(body);
  EXPECT_TRUE(utf8(*body));
  EXPECT_EQ(*body, text);
  const Json found = hits("zygomorphe");
  ASSERT_EQ(found.size(), 1u) << found;
  for (const auto& h : found) {
    ASSERT_TRUE(h["snippet"].is_string()) << h;
    EXPECT_TRUE(utf8(h["snippet"].get<std::string>())) << h["snippet"];
    EXPECT_NE(h["snippet"].get<std::string>().find("zygomorphe"), std::string::npos) << h["snippet"];
  }
}

}  // namespace
}  // namespace vx::filra::test
