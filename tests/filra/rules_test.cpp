// The rules of names, paths and search words, on values.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "filra/errors.hpp"
#include "filra/fileops.hpp"
#include "filra/search.hpp"

namespace vx::filra {
namespace {

// Tables of inputs and expected results for the functions that turn a query into a full-text
// expression, clamp a result limit, and accept or refuse names and paths. Each test builds its own
// values and shares no state with the others, so their order does not matter. Refusals by the name
// and path checks are compared as whole errors, kind, message and number together, so rewording a
// message breaks a test. Most tables mix accepted and refused neighbours, to pin where a rule
// starts and stops.
TEST(FilraSearchWords, EveryWordQuotedWithAPrefixStar) {
  struct Case {
    std::string query;
    // No value when no word of the query holds a letter or digit: there is nothing to match.
    std::optional<std::string> match;
  };
  // Only blanks, Unicode ones included, separate words. Other punctuation is dropped and its two
  // sides joined, so "rapport-2024" gives rapport2024 and "NEAR(a b)" gives NEARa and b. The
  // quotes keep AND, NOT and NEAR from acting as FTS5 operators.
  for (const auto& c : std::vector<Case>{
           {"Plan (Q3) budget!", R"("Plan"* "Q3"* "budget"*)"},
           {"rapport-2024", R"("rapport2024"*)"},
           {"l'été", R"("lété"*)"},
           {"rapport AND budget", R"("rapport"* "AND"* "budget"*)"},
           {"NOT", R"("NOT"*)"},
           {"NEAR(a b)", R"("NEARa"* "b"*)"},
           {"\"quoted\"", R"("quoted"*)"},
           {"* ( ) ---!!", std::nullopt},
           {"   \t\u00a0\u3000 ", std::nullopt},
           {"", std::nullopt},
           {"a\u2003b", R"("a"* "b"*)"},
           {"École ²", R"("École"* "²"*)"},
       }) {
    EXPECT_EQ(search_match_expression(c.query), c.match) << c.query;
  }
}

// A query of fifty thousand words searches its first ones only; words that hold no letter or
// digit do not count.
TEST(FilraSearchWords, OnlyTheFirstWordsOfALongQueryAreSearched) {
  // Two leading words without a letter or digit: if they used up places, the result would end two
  // words short of the expected text.
  std::string query = "-- !! ";
  std::string expected;
  for (std::size_t i = 0; i < 50'000; ++i) {
    query += "mot" + std::to_string(i) + " ";
    if (i < kMaxSearchWords) expected += (expected.empty() ? "" : " ") + ("\"mot" + std::to_string(i) + "\"*");
  }
  const auto match = search_match_expression(query);
  ASSERT_TRUE(match);
  // Compared inside EXPECT_TRUE so that a failure prints two sizes instead of both long
  // expressions.
  EXPECT_TRUE(*match == expected) << match->size() << " bytes, " << expected.size() << " expected";
}

TEST(FilraSearchWords, LimitClamps) {
  // Absent, zero and negative limits all give the default of 200; a positive one is kept up to
  // 1000.
  EXPECT_EQ(effective_search_limit(std::nullopt), 200);
  EXPECT_EQ(effective_search_limit(0), 200);
  EXPECT_EQ(effective_search_limit(-5), 200);
  EXPECT_EQ(effective_search_limit(3), 3);
  EXPECT_EQ(effective_search_limit(5000), 1000);
}

TEST(FilraNames, FirstBrokenRuleDecides) {
  struct Case {
    std::string name;
    std::optional<std::string> message;
  };
  // Length counts characters, not bytes: 255 "a" and one "é" are 257 bytes but 256 characters.
  // Reserved names are compared without case on the part before the first dot, so "Com1.tar.gz" is
  // refused while "com10" and "con .txt" pass.
  for (const auto& c : std::vector<Case>{
           {std::string(255, 'a'), std::nullopt},
           {std::string(256, 'a'), "name too long (256 chars, max 255)"},
           {std::string(255, 'a') + "é", "name too long (256 chars, max 255)"},
           {"   ", "name is empty"},
           {"a<b", "forbidden character: '<'"},
           {"a\\b", "forbidden character: '\\\\'"},
           {"a/b", "forbidden character: '/'"},
           {"a\tb", "control character not allowed: U+0009"},
           {std::string("a\0b", 3), "control character not allowed: U+0000"},
           {"CON", "reserved Windows name: CON"},
           {"con.txt", "reserved Windows name: con.txt"},
           {"Com1.tar.gz", "reserved Windows name: Com1.tar.gz"},
           {"conference.txt", std::nullopt},
           {"lpt0", std::nullopt},
           {"com10", std::nullopt},
           {"con .txt", std::nullopt},
           {".profile", std::nullopt},
           {"..", std::nullopt},
           {"a\x7f", std::nullopt},
       }) {
    auto r = validate_file_name(c.name);
    if (!c.message) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), (FilraError{FilraError::Kind::NameInvalid, *c.message, 0})) << c.name;
    }
  }
}

TEST(FilraPathGuard, AbsoluteAndLexicallyPlainOnly) {
  struct Case {
    std::string path;
    std::optional<std::string> accepted;  // none: refused with PathNotAllowed
  };
  // One trailing slash is removed, except from "/" itself. An empty, "." or ".." segment is
  // refused rather than resolved, while names that merely begin with dots pass.
  for (const auto& c : std::vector<Case>{{"/", "/"},
                                         {"/a/b", "/a/b"},
                                         {"/a/b/", "/a/b"},
                                         {"/a/.b", "/a/.b"},
                                         {"/a/..b", "/a/..b"},
                                         {"a/b", std::nullopt},
                                         {"dir/", std::nullopt},
                                         {"/a/../b", std::nullopt},
                                         {"/a/./b", std::nullopt},
                                         {"/a/.", std::nullopt},
                                         {"//", std::nullopt},
                                         {"//a", std::nullopt},
                                         {"/a//b", std::nullopt},
                                         {"/a/b//", std::nullopt},
                                         {"C:\\x", std::nullopt}}) {
    auto r = checked_path(c.path);
    if (c.accepted) {
      ASSERT_TRUE(r) << c.path;
      EXPECT_EQ(*r, *c.accepted);
    } else {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error(), (FilraError{FilraError::Kind::PathNotAllowed, "path not allowed: " + c.path, 0}));
    }
  }
  // The explicit length of 4 keeps the NUL inside the string. This refusal has its own kind,
  // InvalidInput.
  auto nul = checked_path(std::string("/a\0b", 4));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), (FilraError{FilraError::Kind::InvalidInput, "path contains NUL", 0}));
}

TEST(FilraPathGuard, ChildPaths) {
  // The separator follows the parent's style and is not doubled when the parent already ends with
  // one.
  EXPECT_EQ(child_path("C:\\Docs", "Plans"), "C:\\Docs\\Plans");
  EXPECT_EQ(child_path("C:\\", "Plans"), "C:\\Plans");
  EXPECT_EQ(child_path("C:", "Plans"), "C:\\Plans");
  EXPECT_EQ(child_path("/home/u/", "Plans"), "/home/u/Plans");
  EXPECT_EQ(child_path("/", "Plans"), "/Plans");
}

TEST(FilraPathGuard, ProtectedPlacesTheirAncestorsAndTheApplicationsContents) {
  ProtectedPlaces places;
  // A mount point is protected itself, but not its contents: "/media/u/KEY/photos" passes below.
  places.mount_points = {"/", "/media/u/KEY"};
  places.kept = {"/nonexistent-home/ana"};
  // Owned places also protect everything beneath them, such as the "auth/cle" path below.
  places.owned = {"/nonexistent-data/valtrix/donnees"};
  for (std::string p : {"/", "/media/u/KEY", "/nonexistent-home/ana", "/nonexistent-home", "/nonexistent-data/valtrix",
                        "/nonexistent-data/valtrix/donnees", "/nonexistent-data/valtrix/donnees/valtrix.db",
                        "/nonexistent-data/valtrix/donnees/auth/cle"}) {
    EXPECT_FALSE(check_not_protected(p, p, places)) << p;
  }
  // "donnees2" begins with the text of an owned path but is another folder, so paths must be
  // compared by whole segments.
  for (std::string p : {"/media/u/KEY/photos", "/nonexistent-home/ana/Documents", "/nonexistent-home/bob",
                        "/nonexistent-data/valtrix/donnees2", "/nonexistent-data/valtrix/donnees2/valtrix.db"}) {
    EXPECT_TRUE(check_not_protected(p, p, places)) << p;
  }
}

}  // namespace
}  // namespace vx::filra
