#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nuvra/wikilinks.hpp"

namespace vx::nuvra {
namespace {

struct ExtractCase {
  const char* name;
  std::string markdown;
  std::vector<std::string> targets;
};

std::vector<std::string> targets_of(const std::string& md) {
  std::vector<std::string> out;
  for (auto& r : extract_wikilinks(md)) out.push_back(r.target);
  return out;
}

TEST(WikilinkExtraction, Targets) {
  const std::vector<ExtractCase> cases = {
      {"plain", "see [[Projet]] now", {"Projet"}},
      {"pipe keeps the part before it", "[[a|b]]", {"a"}},
      {"only the first pipe splits", "[[a|b|c]]", {"a"}},
      {"trimmed", "[[ a ]]", {"a"}},
      {"trimmed before the pipe", "[[  Projet  |voir ici]]", {"Projet"}},
      {"nothing before the pipe", "[[|b]]", {}},
      {"blank only", "[[ ]]", {}},
      {"blank and tab only", "[[ \t ]]", {}},
      {"no-break space only", "[[\u00a0\u3000]]", {}},
      {"empty brackets are no link", "[[]]", {}},
      {"closing bracket inside", "[[a]b]]", {}},
      {"opening bracket inside", "[[a[b]]", {}},
      {"third bracket before", "[[[a]]", {"a"}},
      {"single brackets", "[a] [b]", {}},
      {"unclosed", "[[a", {}},
      {"line break stays in the target", "[[a\nb]]", {"a\nb"}},
      {"case kept, hash kept", "[[Plan #2]]", {"Plan #2"}},
      {"repeats kept", "[[x]] [[x]] [[x]]", {"x", "x", "x"}},
      {"leftmost first, in order", "[[b]][[a]]", {"b", "a"}},
      {"shortest inner text", "[[a]] and b]]", {"a"}},
      {"skipped empty link does not stop the walk", "[[ ]] [[c]]", {"c"}},
      {"non-Latin target", "[[école]] [[日本]]", {"école", "日本"}},
      {"inner white space kept", "[[New  York]]", {"New  York"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(targets_of(c.markdown), c.targets) << c.name;
  }
}

TEST(WikilinkExtraction, NoLinksGivesEmpty) { EXPECT_TRUE(extract_wikilinks("").empty()); }

TEST(WikilinkContext, WindowAndCleanUp) {
  const std::string pad60(60, 'x');
  struct Case {
    const char* name;
    std::string markdown;
    std::string context;
  };
  const std::vector<Case> cases = {
      {"whole short text", "ab [[t]] cd", "ab [[t]] cd"},
      {"starts at the first byte when near the start", std::string(10, 'a') + "[[t]]", std::string(10, 'a') + "[[t]]"},
      {"60 bytes each side", "zz" + pad60 + "[[t]]" + pad60 + "zz", pad60 + "[[t]]" + pad60},
      // The window starts inside the two-byte é: it widens back to its first byte.
      {"widened back to a character start", "é" + std::string(59, 'x') + "[[t]]", "é" + std::string(59, 'x') + "[[t]]"},
      // The window ends inside the three-byte €: it widens forward to the end of that character.
      {"widened forward to a character end", "[[t]]" + std::string(59, 'y') + "€z",
       "[[t]]" + std::string(59, 'y') + "€"},
      {"CR LF gives two spaces", "a\r\nb [[t]]", "a  b [[t]]"},
      {"trailing line feed trimmed", "[[t]]\n", "[[t]]"},
      {"line break inside the link", "[[a\nb]]", "[[a b]]"},
      {"surrounding blanks trimmed", "   [[t]]   ", "[[t]]"},
  };
  for (const auto& c : cases) {
    auto refs = extract_wikilinks(c.markdown);
    ASSERT_EQ(refs.size(), 1u) << c.name;
    EXPECT_EQ(refs[0].context, c.context) << c.name;
  }
}

TEST(WikilinkContext, EveryContextIsValidUtf8AroundMultibyteText) {
  // Three-byte characters everywhere: whatever the offsets, the cut falls on character boundaries.
  std::string md;
  for (int i = 0; i < 50; ++i) md += "€";
  md += "[[cible]]";
  for (int i = 0; i < 50; ++i) md += "日";
  auto refs = extract_wikilinks(md);
  ASSERT_EQ(refs.size(), 1u);
  const auto& ctx = refs[0].context;
  // 60 bytes before: 20 whole euro signs; 60 bytes after: 20 whole characters.
  std::string expected;
  for (int i = 0; i < 20; ++i) expected += "€";
  expected += "[[cible]]";
  for (int i = 0; i < 20; ++i) expected += "日";
  EXPECT_EQ(ctx, expected);
}

}  // namespace
}  // namespace vx::nuvra
