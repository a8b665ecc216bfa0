// The level filter, the record line and the rolling log file.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <stdexcept>
#include <thread>

#include "app/logging.hpp"
#include "app/panic_hook.hpp"
#include "app_test_support.hpp"

namespace vx::app {
namespace {

using spdlog::level::level_enum;
using test::read_file;
using test::TempDir;
namespace L = spdlog::level;

// Each row builds a filter from one value and asks it a single question. The rows keep three cases
// apart: an absent value lets info and above through, a malformed one behaves the same way, and an
// empty one blocks even errors. For "debug,bogus", debug is blocked while info passes, which shows
// that the valid half is not kept.
TEST(LogFilter, ValuesOfTheVariable) {
  struct Case {
    const char* value;  // nullptr: variable absent
    const char* target;
    level_enum level;
    bool passes;
  };
  const std::vector<Case> cases = {
      {nullptr, "valtrix_desktop_lib", L::info, true},
      {nullptr, "valtrix_desktop_lib", L::warn, true},
      {nullptr, "valtrix_desktop_lib", L::err, true},
      {nullptr, "valtrix_desktop_lib", L::debug, false},
      {"debug", "valtrix_desktop_lib", L::debug, true},
      {"DEBUG", "other", L::debug, true},
      {"debug", "valtrix_desktop_lib", L::trace, false},
      {"warn", "valtrix_desktop_lib", L::info, false},
      // one valid and one invalid directive: the whole value is ignored
      {"debug,bogus", "valtrix_desktop_lib", L::debug, false},
      {"debug,bogus", "valtrix_desktop_lib", L::info, true},
      {"valtrix_desktop_lib=verbose", "valtrix_desktop_lib", L::info, true},
      // empty: no directive, nothing passes
      {"", "valtrix_desktop_lib", L::err, false},
      // per-target directives, sub-modules included, most specific wins
      {"valtrix_desktop_lib=debug", "valtrix_desktop_lib::logfile", L::debug, true},
      {"valtrix_desktop_lib=debug", "valtrix_desktop_lib_other", L::err, false},
      {"valtrix_desktop_lib=debug", "other", L::err, false},
      {"info,valtrix_desktop_lib::storage=off", "valtrix_desktop_lib::storage", L::err, false},
      {"info,valtrix_desktop_lib::storage=off", "valtrix_desktop_lib", L::info, true},
      {"off", "valtrix_desktop_lib", L::err, false},
  };
  for (const auto& c : cases) {
    // A std::string cannot be built from a null pointer, so the absent case needs its own label.
    SCOPED_TRACE(std::string(c.value ? c.value : "<absent>") + " " + c.target);
    EXPECT_EQ(LogFilter::from_env_value(c.value).enabled(c.target, c.level), c.passes);
  }
  // Not UTF-8: ignored as a whole.
  EXPECT_TRUE(LogFilter::from_env_value("\xff\xfe").enabled("valtrix_desktop_lib", L::info));
  // Checked together with the line above: info passing alone would also hold for a filter that
  // lets everything through.
  EXPECT_FALSE(LogFilter::from_env_value("\xff\xfe").enabled("valtrix_desktop_lib", L::debug));
}

TEST(LogRecord, LineLayout) {
  using namespace std::chrono;
  // 4005 microseconds must print as .004005, so lost zero padding in the fraction would show.
  auto t = sys_days{year{2024} / 5 / 1} + hours{10} + minutes{2} + seconds{3} + microseconds{4005};
  EXPECT_EQ(format_record(t, L::info, "valtrix_desktop_lib", "journal : /x"),
            "2024-05-01T10:02:03.004005Z  INFO valtrix_desktop_lib: journal : /x\n");
  // Level names are right-aligned to five characters: WARN and INFO follow two spaces, ERROR,
  // DEBUG and TRACE follow one.
  EXPECT_EQ(format_record(t, L::warn, "t", "m"), "2024-05-01T10:02:03.004005Z  WARN t: m\n");
  EXPECT_EQ(format_record(t, L::err, "t", "m"), "2024-05-01T10:02:03.004005Z ERROR t: m\n");
  EXPECT_EQ(format_record(t, L::debug, "t", "m"), "2024-05-01T10:02:03.004005Z DEBUG t: m\n");
  EXPECT_EQ(format_record(t, L::trace, "t", "m"), "2024-05-01T10:02:03.004005Z TRACE t: m\n");
}

TEST(LogRecord, ConsoleCopyCarriesNoEscapes) {
  test::LogCapture cap;
  logger(kTarget)->info("bonjour");
  logger(kTarget)->debug("détail");
  auto text = cap.text();
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  // These records are stamped when logged, so only the shape of the time can be matched.
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO valtrix_desktop_lib: bonjour\n)")))
      << text;
  EXPECT_NE(text.find("DEBUG valtrix_desktop_lib: détail\n"), std::string::npos);
}

// GoogleTest builds a new fixture for each test, so each starts with its own folder and an
// unopened slot. Member order matters: the paths derive from tmp, and slot, declared last, is
// destroyed before the folder is removed.
class LogFileTest : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path folder = fs::path(tmp.path()) / "journaux";
  fs::path current = folder / "valtrix.log";
  fs::path older = folder / "valtrix.1.log";
  LogFileSlot slot;

  // Gives exactly n bytes, newline included, so sizes add up against the limit. n must be at least
  // 1, since n - 1 would wrap around at zero.
  static std::string record(std::size_t n, char c = 'x') { return std::string(n - 1, c) + "\n"; }
  // A missing file also counts as 0, so tests that care about the difference check existence
  // separately.
  std::uintmax_t size(const fs::path& p) { return fs::exists(p) ? fs::file_size(p) : 0; }
};

TEST_F(LogFileTest, OpenCreatesPrivateFolderAndFile) {
  auto opened = slot.open(folder);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, current);
  struct stat st{};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(current.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogFileTest, StartupRotationAtTheLimitOnly) {
  for (std::uintmax_t start_size : {kLogFileLimit - 1, kLogFileLimit}) {
    SCOPED_TRACE(start_size);
    // The slot is still open from the first round when the folder is deleted, so the second open
    // must move to the new file rather than go on writing to the removed one.
    fs::remove_all(folder);
    test::write_text(current, std::string(start_size, 'a'));
    ASSERT_TRUE(slot.open(folder));
    slot.write("\n");  // exactly the room left by the smaller file
    if (start_size >= kLogFileLimit) {
      EXPECT_EQ(size(older), kLogFileLimit);
      EXPECT_EQ(read_file(current), "\n");
    } else {
      EXPECT_FALSE(fs::exists(older));
      EXPECT_EQ(size(current), kLogFileLimit);
    }
  }
}

TEST_F(LogFileTest, RotatesOnlyWhenTheNextRecordWouldNotFit) {
  ASSERT_TRUE(slot.open(folder));
  slot.write(record(kLogFileLimit - 10));
  // (limit - 10) + 10 equals the limit, which still fits; the two bytes written next are what
  // cause the move.
  slot.write(record(10));  // exactly the remaining room
  EXPECT_FALSE(fs::exists(older));
  EXPECT_EQ(size(current), kLogFileLimit);
  slot.write("z\n");
  EXPECT_EQ(size(older), kLogFileLimit);
  EXPECT_EQ(read_file(current), "z\n");
  // The count covers the current file only: it restarts at the rotation and then holds the two
  // bytes of "z\n".
  EXPECT_EQ(slot.bytes_written(), 2u);
}

TEST_F(LogFileTest, KeepsExactlyOneOlderFile) {
  ASSERT_TRUE(slot.open(folder));
  // Each record is one byte over half the limit, so no two fit in one file and every write after
  // the first rotates.
  for (char c : {'a', 'b', 'c'}) slot.write(record(kLogFileLimit / 2 + 1, c));
  // a, then b rotates a out; c rotates b out and replaces the older file.
  EXPECT_EQ(read_file(older).front(), 'b');
  EXPECT_EQ(read_file(current).front(), 'c');
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path().filename());
  EXPECT_EQ(files.size(), 2u);
}

TEST_F(LogFileTest, OversizedRecordRotatesEvenAnEmptyFile) {
  ASSERT_TRUE(slot.open(folder));
  // A record larger than the limit is written whole, neither split nor dropped. The following
  // write then finds the file over the limit and moves it aside, replacing the empty older one.
  slot.write(record(kLogFileLimit + 5));
  EXPECT_EQ(size(current), kLogFileLimit + 5);
  EXPECT_TRUE(fs::exists(older));  // the empty file was moved aside
  EXPECT_EQ(size(older), 0u);
  slot.write("n\n");
  EXPECT_EQ(size(older), kLogFileLimit + 5);
  EXPECT_EQ(read_file(current), "n\n");
}

TEST_F(LogFileTest, EmptyRecordWritesNothing) {
  ASSERT_TRUE(slot.open(folder));
  slot.write("");
  EXPECT_EQ(size(current), 0u);
  EXPECT_EQ(slot.bytes_written(), 0u);
}

TEST_F(LogFileTest, BlockedMoveKeepsLoggingPastTheLimit) {
  // A folder in the older file's place cannot be replaced by a rename.
  fs::create_directories(older / "occupied");
  ASSERT_TRUE(slot.open(folder));
  slot.write(record(kLogFileLimit));
  slot.write("y\n");
  slot.write("z\n");
  EXPECT_TRUE(fs::is_directory(older));
  EXPECT_TRUE(slot.is_open());
  // The full first record plus two records of two bytes: nothing is lost or truncated when the
  // move fails.
  EXPECT_EQ(size(current), kLogFileLimit + 4);
}

TEST_F(LogFileTest, UnopenableFolderIsAnError) {
  // A regular file stands where a parent folder is needed, so the folder cannot be created,
  // whatever the user's permissions.
  test::write_text(fs::path(tmp.path()) / "file", "x");
  auto r = slot.open(fs::path(tmp.path()) / "file" / "journaux");
  EXPECT_FALSE(r.has_value());
  EXPECT_FALSE(slot.is_open());
  slot.write("ignored\n");  // no file: nothing happens
}

TEST(PanicHook, DescriptionAndFilter) {
  auto where = std::source_location::current();
  auto d = fatal_failure_description("boom", where);
  EXPECT_EQ(d, std::string("panicked at ") + where.file_name() + ":" + std::to_string(where.line()) + ":" +
                   std::to_string(where.column()) + ":\nboom");
  {
    test::LogCapture cap;
    // The location is not passed here, so only the text around it is compared.
    log_fatal_failure("boom");
    auto text = cap.text();
    EXPECT_NE(text.find("ERROR valtrix_desktop_lib::logfile: plantage : panicked at "), std::string::npos) << text;
    EXPECT_NE(text.find(":\nboom\n"), std::string::npos);
  }
  {
    // An empty directive list parses successfully to a filter that blocks everything, which shows
    // that fatal failures go through the filter too.
    test::LogCapture silent(*LogFilter::parse(""));
    log_fatal_failure("boom");
    EXPECT_EQ(silent.text(), "");
  }
}

TEST(PanicHookDeathTest, UncaughtFailureIsLoggedBeforeTheDefaultReport) {
  // The threadsafe style runs the test again in a fresh process, which suits a body that starts a
  // thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exception leaves the thread's function, so std::terminate runs and join never returns.
  // Only the child's standard error is matched, hence descriptor 2 for the log. The pattern also
  // fixes the order: the record comes first, then the "terminate called" of the standard library's
  // own handler, which must therefore still run after the hook.
  EXPECT_DEATH(
      {
        install_logging(2, LogFilter::default_filter());
        install_panic_hook();
        std::thread([] { throw std::runtime_error("invariant rompu"); }).join();
      },
      "ERROR valtrix_desktop_lib::logfile: plantage : panicked at .*:\ninvariant rompu\n(.|\n)*terminate called");
}

}  // namespace
}  // namespace vx::app
