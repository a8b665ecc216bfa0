// The pointer file, its fallbacks, the path comparisons, removal with retries and folder copies.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/data_dir.hpp"
#include "app_test_support.hpp"

namespace vx::app {
namespace {

using test::count_of;
using test::read_file;
using test::TempDir;
using test::write_text;

// dir_or_message holds the expected folder for a good text and a fragment of the error message for
// a bad one. The good rows show that an unknown field, spacing and field order do not matter;
// 4294967296 is 2^32, one more than a u32 holds.
TEST(StorageConfig, ReadingRules) {
  struct Case {
    std::string_view text;
    bool ok;
    std::string_view dir_or_message;
  };
  const std::vector<Case> cases = {
      {R"({"version":1,"data_dir":"/d"})", true, "/d"},
      {"  {\n\"data_dir\" : \"/d\", \"version\": 1, \"extra\": [1,2]}\n", true, "/d"},
      {R"({"version":1,"version":1,"data_dir":"/d"})", false, "duplicate"},
      {R"({"version":1})", false, "missing field `data_dir`"},
      {R"({"data_dir":"/d"})", false, "missing field `version`"},
      {R"({"version":-1,"data_dir":"/d"})", false, "expected u32"},
      {R"({"version":4294967296,"data_dir":"/d"})", false, "expected u32"},
      {R"({"version":"1","data_dir":"/d"})", false, "invalid type"},
      {R"({"version":1,"data_dir":5})", false, "expected a string"},
      {R"({"version":1,"data_dir":"/d"} x)", false, "at line 1 column"},
      {R"([1,"/d"])", false, "invalid type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    auto r = parse_storage_config(c.text);
    // ASSERT, not EXPECT: the lines below read r's value or its error according to c.ok, so a
    // mismatch has to end the test first.
    ASSERT_EQ(r.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(r->data_dir, c.dir_or_message);
    } else {
      EXPECT_EQ(r.error().kind, AppError::Kind::Internal);
      EXPECT_NE(r.error().message.find(c.dir_or_message), std::string::npos) << r.error().message;
    }
  }
}

// Compares whole strings, so indentation, field order and the absent final newline are all fixed.
// A backslash and a quote are escaped, while "é" stays as it is.
TEST(StorageConfig, WrittenBytes) {
  EXPECT_EQ(serialize_storage_config({1, R"(D:\Donnees)"}),
            "{\n  \"version\": 1,\n  \"data_dir\": \"D:\\\\Donnees\"\n}");
  EXPECT_EQ(serialize_storage_config({1, "/données/\"x\""}),
            "{\n  \"version\": 1,\n  \"data_dir\": \"/données/\\\"x\\\"\"\n}");
}

class PointerTest : public ::testing::Test {
 protected:
  // Members are initialised in this order: app_data and def need tmp, and pointer needs app_data.
  TempDir tmp;
  fs::path app_data = fs::path(tmp.path()) / "appdata";
  fs::path def = fs::path(tmp.path()) / "default";
  fs::path pointer = app_data / "storage.json";

  void SetUp() override { fs::create_directories(app_data); }
};

// Each unusable pointer has to give the default folder and exactly one log line, while a missing
// one gives the default silently. Log fragments are searched for, not compared whole.
TEST_F(PointerTest, FallbacksAndTheirLogLines) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    bool custom;
    std::string_view log;                // expected fragment, empty: nothing logged
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt, false, ""},
      {"valid", R"({"version":1,"data_dir":"/srv/valtrix"})", true,
       "INFO valtrix_desktop_lib::storage: data_dir custom : /srv/valtrix"},
      {"unreadable json", "{not json", false, "WARN valtrix_desktop_lib::storage: Échec lecture storage.json ("},
      {"version 2", R"({"version":2,"data_dir":"/srv"})", false,
       "). Fallback sur app_data_dir : Internal error: storage.json version 2 non supportée (attendu 1)"},
      {"empty dir", R"({"version":1,"data_dir":""})", false,
       "storage.json contient un data_dir invalide (). Fallback sur app_data_dir."},
      {"relative dir", R"({"version":1,"data_dir":"rel/x"})", false,
       "storage.json contient un data_dir invalide (rel/x). Fallback sur app_data_dir."},
      {"empty file", "", false, "Échec lecture storage.json ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(pointer);
    if (c.content) write_text(pointer, *c.content);
    // Made anew in each round, after the pointer is written: the destructor sends the log back to
    // standard error, and the text checked holds this row's lines alone.
    test::LogCapture cap;
    auto r = resolve_data_dir(app_data, def);
    EXPECT_EQ(r.is_custom, c.custom);
    EXPECT_EQ(r.data_dir, c.custom ? fs::path("/srv/valtrix") : def);
    if (c.log.empty()) {
      EXPECT_EQ(cap.text(), "");
    } else {
      EXPECT_NE(cap.text().find(c.log), std::string::npos) << cap.text();
      EXPECT_EQ(count_of(cap.text(), "\n"), 1u);
    }
  }
}

// is_custom tells that a pointer was followed, not that the folder differs from the default.
TEST_F(PointerTest, PointerNamingTheDefaultFolderIsCustom) {
  write_text(pointer, R"({"version":1,"data_dir":")" + def.string() + R"("})");
  auto r = resolve_data_dir(app_data, def);
  EXPECT_TRUE(r.is_custom);
  EXPECT_EQ(r.data_dir, def);
}

TEST_F(PointerTest, PointerThatCannotBeReachedIsNotAbsent) {
  // A link that loops cannot be followed: that is not "no pointer", and the pointer stays.
  fs::create_symlink("storage.json", pointer);
  {
    test::LogCapture cap;
    auto r = resolve_data_dir(app_data, def);
    EXPECT_FALSE(r.is_custom);
    EXPECT_NE(cap.text().find("Échec lecture storage.json ("), std::string::npos) << cap.text();
  }
  // Writing has to fail here too: replacing a pointer that cannot be read could lose the folder it
  // names.
  auto w = write_storage_config(app_data, "/new");
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().kind, AppError::Kind::Internal);
  EXPECT_NE(w.error().message.find("storage.json existe mais ne peut pas être lu"), std::string::npos);
  // is_symlink looks at the link itself; a check that follows it would run into the loop.
  EXPECT_TRUE(fs::is_symlink(pointer));

  // A folder in its place: read fails, and it is not replaced either.
  fs::remove(pointer);
  fs::create_directories(pointer);
  EXPECT_FALSE(write_storage_config(app_data, "/new").has_value());
  EXPECT_TRUE(fs::is_directory(pointer));
}

TEST_F(PointerTest, WriteReplacesAPointerDurablyAndPrivately) {
  write_text(pointer, "{garbage");  // readable but useless: replacing it is fine
  ASSERT_TRUE(write_storage_config(app_data, "/srv/a b"));
  EXPECT_EQ(read_file(pointer), "{\n  \"version\": 1,\n  \"data_dir\": \"/srv/a b\"\n}");
  EXPECT_FALSE(fs::exists(app_data / "storage.json.tmp"));
  struct stat st{};
  ASSERT_EQ(::stat(pointer.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Reads the pointer back through the resolver, so writer and reader have to agree on the format,
  // here with a space in the path.
  auto r = resolve_data_dir(app_data, def);
  EXPECT_TRUE(r.is_custom);
  EXPECT_EQ(r.data_dir, "/srv/a b");

  auto rel = write_storage_config(app_data, "relative");
  ASSERT_FALSE(rel.has_value());
  EXPECT_EQ(rel.error(), AppError::invalid_input("data_dir doit être un chemin absolu : relative"));
}

// Two levels are missing, "fresh" and "appdata"; the mode is checked on the inner one, which only
// its owner may enter.
TEST_F(PointerTest, WriteCreatesTheApplicationDataFolder) {
  fs::path fresh = fs::path(tmp.path()) / "fresh" / "appdata";
  ASSERT_TRUE(write_storage_config(fresh, "/srv"));
  EXPECT_TRUE(fs::exists(fresh / "storage.json"));
  struct stat st{};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Paths are compared by whole components: "/data2" begins with the text "/data" but is another
// folder. A final '/' makes no difference.
TEST(Paths, ComponentComparisons) {
  EXPECT_TRUE(path_starts_with("/data/sub", "/data"));
  EXPECT_TRUE(path_starts_with("/data", "/data"));
  EXPECT_TRUE(path_starts_with("/data/", "/data"));
  EXPECT_FALSE(path_starts_with("/data2", "/data"));
  EXPECT_FALSE(path_starts_with("/data", "/data/sub"));
  EXPECT_TRUE(path_equal("/data/", "/data"));
  EXPECT_FALSE(path_equal("/data2", "/data"));
}

TEST(Paths, ComparableFormResolvesLinksAndMissingLeaves) {
  TempDir tmp;
  // canonical resolves links in the temporary folder's own path, which comparable_path is expected
  // to resolve as well; without it the two sides could differ.
  fs::path real = fs::canonical(tmp.path()) / "real";
  fs::create_directories(real);
  fs::create_symlink(real, fs::path(tmp.path()) / "link");
  EXPECT_EQ(comparable_path(fs::path(tmp.path()) / "link"), real);
  EXPECT_EQ(comparable_path(fs::path(tmp.path()) / "link/"), real);
  // A missing leaf is kept after its resolved parent; with the parent missing too, as in the last
  // case, the path comes back unchanged.
  EXPECT_EQ(comparable_path(fs::path(tmp.path()) / "link" / "missing"), real / "missing");
  EXPECT_EQ(comparable_path(fs::path(tmp.path()) / "real" / ".." / "real"), real);
  EXPECT_EQ(comparable_path("/no/such/parent/x"), fs::path("/no/such/parent/x"));
}

TEST(RemoveWithRetry, FiveAttemptsThenAResidualWarning) {
  test::LogCapture cap;
  int calls = 0;
  auto start = std::chrono::steady_clock::now();
  // The remover passed in always fails and touches no disk, so the path need not exist.
  remove_with_retry("/x/valtrix.db", false, [&](const fs::path&, bool) {
    ++calls;
    return std::make_error_code(std::errc::device_or_resource_busy);
  });
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(calls, 5);
  // Four waits of 100 ms separate the five attempts. Only a lower bound is checked, since a sleep
  // may last longer on a busy machine.
  EXPECT_GE(waited, std::chrono::milliseconds(400));
  auto text = cap.text();
  // The fifth failure has no retry after it, so it gives the warning instead of a fifth debug
  // line.
  EXPECT_EQ(count_of(text, "DEBUG valtrix_desktop_lib::storage: remove /x/valtrix.db tentative "), 4u) << text;
  EXPECT_NE(text.find("tentative 4/5 : Device or resource busy — retry dans 100ms"), std::string::npos);
  EXPECT_EQ(
      count_of(
          text,
          "WARN valtrix_desktop_lib::storage: Échec suppression ancien /x/valtrix.db après 5 tentatives (résidu) : "
          "Device or resource busy"),
      1u);
}

TEST(RemoveWithRetry, SecondAttemptSucceeds) {
  int calls = 0;
  remove_with_retry("/x", true, [&](const fs::path&, bool is_folder) {
    EXPECT_TRUE(is_folder);
    // The first call has calls = 1 and reports busy; the second has 2 and returns an empty error
    // code, which means success and must end the retries.
    return ++calls < 2 ? std::make_error_code(std::errc::device_or_resource_busy) : std::error_code{};
  });
  EXPECT_EQ(calls, 2);
}

TEST(CopyDirRecursive, CopiesTreeWithModesAndStopsAtSpecialFiles) {
  TempDir tmp;
  fs::path src = fs::path(tmp.path()) / "auth";
  write_text(src / "key_envelopes.json", "{}");
  write_text(src / "nested" / "deep.bin", "abc");
  fs::permissions(src / "key_envelopes.json", fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace);
  fs::path dst = fs::path(tmp.path()) / "copy" / "auth";
  ASSERT_FALSE(copy_dir_recursive(src, dst));
  EXPECT_EQ(read_file(dst / "key_envelopes.json"), "{}");
  EXPECT_EQ(read_file(dst / "nested" / "deep.bin"), "abc");
  EXPECT_EQ(fs::status(dst / "key_envelopes.json").permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // A FIFO cannot be copied as a file: the copy fails (and does not hang).
  ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);
  // Opening a FIFO to read blocks until a writer comes, so a copy that opened it like a plain file
  // would hang the test. The new destination keeps the first copy's files out of this check.
  EXPECT_TRUE(copy_dir_recursive(src, fs::path(tmp.path()) / "copy2" / "auth"));
}

}  // namespace
}  // namespace vx::app
