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
      {"case kept", "[[Plan B]]", {"Plan B"}},
      {"a heading is not part of the title", "[[Plan#Étapes]]", {"Plan"}},
      {"heading and shown text", "[[Plan # Étapes |voir]]", {"Plan"}},
      {"a heading of the note itself is no link", "[[#Étapes]] [[ #x|y]]", {}},
      {"a block reference", "[[Plan#^a1b2]]", {"Plan"}},
      {"an embedded note is a link", "![[Plan]]", {"Plan"}},
      {"an embedded image is not", "![[photo.PNG]] ![[plan.pdf|200]]", {}},
      {"a linked image name stays a link", "[[photo.png]]", {"photo.png"}},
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

TEST(WikilinkExtraction, HeadingsAndEmbeds) {
  struct Case {
    std::string markdown;
    std::string target, heading;
    bool embed;
  };
  const std::vector<Case> cases = {
      {"[[Plan]]", "Plan", "", false},
      {"[[Plan#Étapes]]", "Plan", "Étapes", false},
      {"[[Plan#Étapes#Deux]]", "Plan", "Étapes#Deux", false},
      {"[[Plan|voir#ici]]", "Plan", "", false},
      {"![[Plan#Étapes|x]]", "Plan", "Étapes", true},
      {"!![[Plan]]", "Plan", "", true},
      {"! [[Plan]]", "Plan", "", false},
  };
  for (const auto& c : cases) {
    auto refs = extract_wikilinks(c.markdown);
    ASSERT_EQ(refs.size(), 1u) << c.markdown;
    EXPECT_EQ(refs[0].target, c.target) << c.markdown;
    EXPECT_EQ(refs[0].heading, c.heading) << c.markdown;
    EXPECT_EQ(refs[0].embed, c.embed) << c.markdown;
  }
  EXPECT_EQ(extract_attachment_embeds("![[a.png]] [[b.png]] ![[Note]] ![[c.pdf|300]] ![[ d.jpeg ]]"),
            (std::vector<std::string>{"a.png", "c.pdf", "d.jpeg"}));
}

TEST(WikilinkRewrite, OnlyTheTargetChanges) {
  struct Case {
    const char* name;
    std::string old_title;
    std::string markdown;
    std::string expected;
    std::size_t count;
  };
  const std::vector<Case> cases = {
      {"plain", "Ancien", "voir [[Ancien]].", "voir [[Nouveau]].", 1},
      {"shown text kept", "Ancien", "[[Ancien|le vieux]]", "[[Nouveau|le vieux]]", 1},
      {"heading kept", "Ancien", "[[Ancien#Partie 2]]", "[[Nouveau#Partie 2]]", 1},
      {"heading and shown text", "Ancien", "[[ancien#h|x]]", "[[Nouveau#h|x]]", 1},
      {"embed", "Ancien", "![[Ancien]]", "![[Nouveau]]", 1},
      {"spaces inside kept", "Ancien", "[[  Ancien  |x]]", "[[  Nouveau  |x]]", 1},
      {"ASCII letters folded", "Ancien", "[[ANCIEN]] [[ancien]]", "[[Nouveau]] [[Nouveau]]", 2},
      {"other letters are not", "Été", "[[Été]] [[été]]", "[[Nouveau]] [[été]]", 1},
      {"other titles left", "Ancien", "[[Ancienne]] [[Ancien 2]] [[x|Ancien]]",
       "[[Ancienne]] [[Ancien 2]] [[x|Ancien]]", 0},
      {"plain text left", "Ancien", "Ancien et [Ancien](url)", "Ancien et [Ancien](url)", 0},
      {"text between kept", "Ancien", "a[[Ancien]]b[[Ancien#c]]d", "a[[Nouveau]]b[[Nouveau#c]]d", 2},
  };
  for (const auto& c : cases) {
    auto r = rewrite_wikilink_targets(c.markdown, c.old_title, "Nouveau");
    EXPECT_EQ(r.markdown, c.expected) << c.name;
    EXPECT_EQ(r.count, c.count) << c.name;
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
