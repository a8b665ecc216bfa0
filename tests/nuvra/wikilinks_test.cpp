/*
 * Finds links in Markdown note text, cuts a piece of context around them and replaces their
 * targets, then compares each result with a literal expectation. The table tests pass one row at a
 * time through a function, and the rows share no state, so a row can be added or moved without
 * touching the others. Double-bracket links are tested alone first. Later tests mix them with
 * Markdown links to note files, where both kinds come back as WikilinkRef and an optional path
 * tells them apart. Context windows are measured in bytes, which is why accented and Asian
 * characters appear in the inputs.
 */
#include <gtest/gtest.h>

#include <optional>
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

// Reduces each link to its target so that a row can be compared as a plain list of strings. Order
// and repeats are kept, because both are part of what the rows check.
std::vector<std::string> targets_of(const std::string& md) {
  std::vector<std::string> out;
  for (auto& r : extract_wikilinks(md)) out.push_back(r.target);
  return out;
}

TEST(WikilinkExtraction, Targets) {
  // The part before the first pipe is the link, and the part of that before the first # is the
  // title, trimmed last. For "[[Plan # Étapes |voir]]" this leaves "Plan # Étapes ", then "Plan ",
  // then "Plan". A title that ends up empty gives no link at all, even when the trimmed characters
  // are a no-break or ideographic space. A lone bracket inside the text also rules the link out,
  // while a third bracket in front of it does not.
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
      {"a linked file is no note link", "[[photo.png]] [[devis.pdf|le devis]]", {}},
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
  // The pipe is applied before the #, so "[[Plan|voir#ici]]" has no heading. Only the first #
  // splits, so "Étapes#Deux" stays whole. A link counts as an embed only when the exclamation mark
  // touches the brackets: "! [[Plan]]" is an ordinary link.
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
    // Stops the test when the count is wrong, since the next lines index refs[0] and would read
    // past an empty vector.
    ASSERT_EQ(refs.size(), 1u) << c.markdown;
    EXPECT_EQ(refs[0].target, c.target) << c.markdown;
    EXPECT_EQ(refs[0].heading, c.heading) << c.markdown;
    EXPECT_EQ(refs[0].embed, c.embed) << c.markdown;
  }
  // Of the five links, "[[b.png]]" is left out for lack of an exclamation mark and "![[Note]]" for
  // lack of a file extension. The width after the pipe and the blanks around "d.jpeg" are not part
  // of the returned name.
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
  // Titles must match as a whole, so "Ancienne" and "Ancien 2" stay, and a title that appears only
  // as shown text after the pipe is not a target. Folding covers ASCII letters alone: renaming
  // "Été" leaves "[[été]]" as it is. Everything around the title, including its inner blanks,
  // heading and shown text, must come back byte for byte.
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
    // The count is the number of links replaced, not of notes touched: "[[ANCIEN]] [[ancien]]"
    // gives 2, and an unchanged text gives 0.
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
  // The window takes 60 bytes on each side of the link, not counting the link itself. In the
  // sentence about the lighthouse, the 60 bytes before the link begin exactly at "ce", so nothing
  // is dropped there. After the link, " des" ends at byte 55 and the cut falls inside "visites",
  // so that piece goes. Where a side holds no blank, as with the 60 x's, the cut word is kept,
  // since dropping it would leave nothing on that side.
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
      // Cut inside the text, the window drops the broken words at its two ends.
      {"whole words at both ends",
       "Hier et ce matin, en longeant le chemin du phare, nous avons vu que [[Le phare]] avait besoin d'un coup de "
       "peinture avant la saison des visites.",
       "ce matin, en longeant le chemin du phare, nous avons vu que [[Le phare]] avait besoin d'un coup de peinture "
       "avant la saison des"},
      {"a cut already between words kept", "un mot " + std::string(59, 'x') + " [[t]]",
       std::string(59, 'x') + " [[t]]"},
  };
  for (const auto& c : cases) {
    auto refs = extract_wikilinks(c.markdown);
    ASSERT_EQ(refs.size(), 1u) << c.name;
    EXPECT_EQ(refs[0].context, c.context) << c.name;
  }
}

// Each side holds 50 characters of three bytes, 150 bytes in all, so both ends of the window
// really cut the text instead of stopping at its edges.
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

namespace vx::nuvra {
namespace {

// Markdown links to notes are note links, found by their file; other links are not.
TEST(NoteLinkExtraction, MarkdownLinksToNotes) {
  struct Case {
    const char* name;
    std::string markdown;
    std::vector<std::string> found;  // target | path | heading, in text order
  };
  // Flattens a link into one string so that a mismatch prints readably. The dash stands for a link
  // without a path, which separates a wikilink such as "Trois|-|t" from a Markdown link.
  auto shape = [](const WikilinkRef& r) { return r.target + "|" + r.path.value_or("-") + "|" + r.heading; };
  // The target is the file name without folder or extension, while the path is kept with its
  // percent escapes decoded. "sous%20dossier/b.md#titre" thus gives target "b", path "sous
  // dossier/b.md" and heading "titre". A leading "./" is removed but "../" stays, because it
  // changes which file is meant.
  const std::vector<Case> cases = {
      {"beside", "[a](b.md)", {"b|b.md|"}},
      {"escaped, in a folder, with a heading", "[a](sous%20dossier/b.md#titre)", {"b|sous dossier/b.md|titre"}},
      {"above", "[a](../b.md)", {"b|../b.md|"}},
      {"angled", "[a](<Projets/Projet Alpha.md>)", {"Projet Alpha|Projets/Projet Alpha.md|"}},
      {"dot folder dropped, letter case of .MD", "[a](./Plan.MD)", {"Plan|Plan.MD|"}},
      {"a web address is none", "[a](https://example.org/b.md)", {}},
      {"an anchor or an absolute path is none", "[a](#b.md) [c](/tmp/b.md)", {}},
      {"another kind of file is none", "[devis](devis.pdf) [[devis.pdf]] ![[plan.png]]", {}},
      {"an image is none", "![b](b.md)", {}},
      {"code is none", "`[a](b.md)`\n\n```\n[a](c.md)\n```", {}},
      {"with wikilinks, in text order",
       "[[Un]] puis [deux](Deux.md) et [[Trois#t]]",
       {"Un|-|", "Deux|Deux.md|", "Trois|-|t"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& r : extract_note_links(c.markdown)) got.push_back(shape(r));
    EXPECT_EQ(got, c.found) << c.name;
  }
  // Embedded or not, a wikilink to a file is returned here, unlike extract_attachment_embeds,
  // which wants the exclamation mark. Links to notes and Markdown links are left out.
  EXPECT_EQ(extract_file_wikilinks("[[devis.pdf]] ![[plan.png|200]] [[Note]] [devis](d.pdf)"),
            (std::vector<std::string>{"devis.pdf", "plan.png"}));
}

TEST(NoteLinkRewrite, OnlyTheFileChanges) {
  // Returning nullopt leaves a link as it was. The new path is given with a plain space, so any
  // escaping is up to the rewriter.
  auto to_x = [](const WikilinkRef& r) -> std::optional<std::string> {
    if (r.target != "b") return std::nullopt;
    return std::string("dossier/Bé x.md");
  };
  struct Case {
    std::string markdown, expected;
    std::size_t count;
  };
  // The space becomes %20 in a bare destination, where it would otherwise end the link, but stays
  // as it is between angle brackets. The é is not escaped in either form. Both "b.md" and
  // "../b.md" have the target "b", so the first row counts 2. In the last row the wikilink, the
  // code span and the image also name b, yet none of them may change.
  const std::vector<Case> cases = {
      {"[a](b.md) et [c](../b.md#titre \"t\")", "[a](dossier/Bé%20x.md) et [c](dossier/Bé%20x.md#titre \"t\")", 2},
      {"[a](<b.md>)", "[a](<dossier/Bé x.md>)", 1},
      {"[a](c.md) [[b]] `[a](b.md)` ![b](b.md)", "[a](c.md) [[b]] `[a](b.md)` ![b](b.md)", 0},
  };
  for (const auto& c : cases) {
    auto r = rewrite_markdown_link_paths(c.markdown, to_x);
    EXPECT_EQ(r.markdown, c.expected) << c.markdown;
    EXPECT_EQ(r.count, c.count) << c.markdown;
  }
}

}  // namespace
}  // namespace vx::nuvra
