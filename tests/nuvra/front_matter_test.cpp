/*
 * Pins how a note's front matter is split from its text, how a note file is written, and how
 * times, inline tags and image paths are read. Most tests are tables: a row gives one input and
 * the whole expected result, and its name or text is printed on failure. The reading tests fix
 * what read_front_matter takes out of the block and what it leaves in the Markdown. The writing
 * tests pass the output of write_note_file back through that same reader, so the two sides must
 * change together.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "nuvra/front_matter.hpp"
#include "nuvra/markdown_scan.hpp"

namespace vx::nuvra {
namespace {

using Strings = std::vector<std::string>;

// One input and the three results compared for it; empty lists mean that nothing may be read, not
// that the check is skipped.
struct FormCase {
  const char* name;
  std::string text;
  Strings tags;
  Strings aliases;
  std::string markdown;  // what stays of the note
};

// What is read leaves the block, and what is not read stays exactly as typed, so no line of the
// user's is lost.
TEST(FrontMatter, EachFormOfTagsAndAliases) {
  // Once its last key is taken, the block goes together with the blank lines after it: "\n\nTexte"
  // becomes "Texte". If another key stays, as cssclasses does, the fences and the blank line stay
  // too. Unquoted tags split at commas and spaces, aliases only at commas, so "Le Projet, P1"
  // gives two aliases and not three.
  const std::vector<FormCase> cases = {
      {"flow lists",
       "---\ntags: [projet, \"idées/été\"]\naliases: ['Le Projet', P1]\n---\nTexte",
       {"projet", "idées/été"},
       {"Le Projet", "P1"},
       "Texte"},
      {"block lists",
       "---\ntags:\n  - projet\n  - \"été\"\naliases:\n- Le Projet\n---\n\nTexte",
       {"projet", "été"},
       {"Le Projet"},
       "Texte"},
      {"comma text",
       "---\ntags: projet, idées\naliases: Le Projet, P1\n---\nTexte",
       {"projet", "idées"},
       {"Le Projet", "P1"},
       "Texte"},
      {"tags split at spaces too", "---\ntags: projet idées\n---\nx", {"projet", "idées"}, {}, "x"},
      {"one quoted alias keeps its comma", "---\naliases: \"Dupont, Jean\"\n---\nx", {}, {"Dupont, Jean"}, "x"},
      {"a leading # dropped, repeats merged", "---\ntags: ['#projet', Projet, PROJET]\n---\nx", {"projet"}, {}, "x"},
      {"singular keys", "---\ntag: a\nalias: b\n---\nx", {"a"}, {"b"}, "x"},
      {"keys in capitals", "---\nTags: a\nAliases: [b]\n---\nx", {"a"}, {"b"}, "x"},
      {"a comment ends a plain value", "---\ntags: a, b # à revoir\n---\nx", {"a", "b"}, {}, "x"},
      {"quoted escapes", "---\naliases: [\"\\u00e9t\\u00e9\", 'l''été']\n---\nx", {}, {"été", "l'été"}, "x"},
      {"other keys stay, in place",
       "---\ntitle: T\ntags: [a]\ncssclasses: large\n---\n\nx",
       {"a"},
       {},
       "---\ntitle: T\ncssclasses: large\n---\n\nx"},
      {"an empty list", "---\ntags: []\n---\nx", {}, {}, "x"},
      {"CR LF lines", "---\r\ntags: [a]\r\n---\r\n\r\nx\r\n", {"a"}, {}, "x\r\n"},
      {"a nested map is not read", "---\ntags:\n  a: 1\n---\nx", {}, {}, "---\ntags:\n  a: 1\n---\nx"},
      {"a block text is not read", "---\naliases: |\n  a\n---\nx", {}, {}, "---\naliases: |\n  a\n---\nx"},
      {"no closing line: no front matter", "---\ntags: [a]\nx", {}, {}, "---\ntags: [a]\nx"},
      {"not at the start: text", "x\n---\ntags: [a]\n---\n", {}, {}, "x\n---\ntags: [a]\n---\n"},
      {"a rule then text", "---\n\nUn texte\n", {}, {}, "---\n\nUn texte\n"},
  };
  for (const auto& c : cases) {
    // With Labels only tags and aliases are taken; a title is left in the block like any other
    // key, as the row with "title: T" shows.
    auto split = read_front_matter(c.text, FrontMatterKeys::Labels);
    EXPECT_EQ(split.front.tags, c.tags) << c.name;
    EXPECT_EQ(split.front.aliases, c.aliases) << c.name;
    EXPECT_EQ(split.markdown, c.markdown) << c.name;
  }
}

TEST(FrontMatter, AllKeysOfAFile) {
  auto split = read_front_matter(
      "---\ntitle: \"Réunion : bilan\"\ncreated: 2024-03-01T09:30:00+01:00\nupdated: 2024-03-02\n"
      "tags: [a]\nauthor: moi\n---\n\n# Bilan\n",
      FrontMatterKeys::All);
  EXPECT_EQ(split.front.title, std::optional<std::string>("Réunion : bilan"));
  // 09:30 at +01:00 is 08:30 UTC: 1709251200000 for the day plus 30600000 ms.
  EXPECT_EQ(split.front.created_ms, std::optional<std::int64_t>(1709281800000));
  // A date alone means midnight UTC, here one day of 86400000 ms after 1 March.
  EXPECT_EQ(split.front.updated_ms, std::optional<std::int64_t>(1709337600000));
  // The author line is not one of the known keys, so it keeps the block alive in the Markdown.
  EXPECT_EQ(split.markdown, "---\nauthor: moi\n---\n\n# Bilan\n");
  // The body is the text alone, without the remaining block or the blank line after it, whereas
  // the Markdown above keeps both.
  EXPECT_EQ(split.body, "# Bilan\n");

  // A time that does not read stays in the block, as typed.
  auto odd = read_front_matter("---\ncreated: hier\n---\nx", FrontMatterKeys::All);
  EXPECT_FALSE(odd.front.created_ms);
  EXPECT_EQ(odd.markdown, "---\ncreated: hier\n---\nx");
}

// Escapes cannot put controls or direction overrides into a title, a tag or an alias: they are
// dropped (a tab or a line break becomes a space) and the front matter says so.
TEST(FrontMatter, ControlsLeaveTitlesTagsAndAliases) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> title;
    Strings tags;
    Strings aliases;
    bool had_controls;
  };
  const std::vector<Case> cases = {
      {"NUL in a quoted title", "---\ntitle: \"ti\\0tle\"\n---\nx", "title", {}, {}, true},
      {"escapes of C0, DEL and C1", "---\ntitle: \"a\\x01b\\x7Fc\\u0085d\\x9Fe\"\n---\nx", "abc de", {}, {}, true},
      {"tab and line break as a space", "---\ntitle: \"deux\\tmots\\nici\"\n---\nx", "deux mots ici", {}, {}, true},
      {"direction override and isolate", "---\ntitle: \"txt.\\u202Eexe\\u2066\"\n---\nx", "txt.exe", {}, {}, true},
      {"a tag left empty goes, repeats merge",
       "---\ntags: [\"\\0\", \"a\\u202Eb\", ab]\n---\nx",
       std::nullopt,
       {"ab"},
       {},
       true},
      {"aliases", "---\naliases: [\"Le\\x1BProjet\"]\n---\nx", std::nullopt, {}, {"LeProjet"}, true},
      {"a title of controls only falls back", "---\ntitle: \"\\x01\\x02\"\n---\nx", std::nullopt, {}, {}, true},
      {"plain labels say nothing", "---\ntitle: Été\ntags: [a]\n---\nx", "Été", {"a"}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto split = read_front_matter(c.text, FrontMatterKeys::All);
    EXPECT_EQ(split.front.title, c.title);
    EXPECT_EQ(split.front.tags, c.tags);
    EXPECT_EQ(split.front.aliases, c.aliases);
    EXPECT_EQ(split.front.had_controls, c.had_controls);
  }
}

TEST(FrontMatter, BoundedInSize) {
  // Filling past the limit before the closing fence is added makes the block well formed but too
  // long, so size is the only reason left to refuse it.
  std::string long_block = "---\n";
  while (long_block.size() <= kMaxFrontMatterBytes) long_block += "cle: valeur valeur valeur\n";
  long_block += "tags: [a]\n---\nx";
  auto split = read_front_matter(long_block, FrontMatterKeys::Labels);
  EXPECT_FALSE(split.front.present);
  // An oversized block is treated as ordinary text: the tags line stays in the note, and nothing
  // is cut off.
  EXPECT_EQ(split.markdown, long_block);
}

TEST(FrontMatter, AFileWrittenReadsBackTheSame) {
  struct Case {
    const char* name;
    NoteFileFields fields;
    std::string content_md;
  };
  // The rows hold what a careless writer would lose: milliseconds, quotes and colons in a title, a
  // comma inside one alias, and a creation time of 0, which must read back as 0 and not as absent.
  // A text that opens with a rule or with blank lines must not be taken for part of the block
  // written above it.
  const std::vector<Case> cases = {
      {"plain", {"Plan", {"a", "b/c"}, {"P"}, 1709281800123, 1709281900456}, "# Plan\n\nTexte [[Autre]]\n"},
      {"quotes and colons", {"Réunion : \"bilan\" #2", {}, {"l'été", "a, b"}, 0, 1}, "x"},
      {"its own block keeps its other lines", {"T", {"t"}, {}, 5, 6}, "---\ncssclasses: large\n---\nTexte"},
      {"a rule at the start of the text", {"T", {}, {}, 5, 6}, "---\n\nTexte\n"},
      {"empty text", {"T", {}, {}, 5, 6}, ""},
      {"text starting with blank lines", {"T", {}, {}, 5, 6}, "\n\nx"},
  };
  for (const auto& c : cases) {
    const std::string file = write_note_file(c.fields, c.content_md);
    auto back = read_front_matter(file, FrontMatterKeys::All);
    EXPECT_EQ(back.front.title, std::optional(c.fields.title)) << c.name;
    EXPECT_EQ(back.front.tags, c.fields.tags) << c.name;
    EXPECT_EQ(back.front.aliases, c.fields.aliases) << c.name;
    EXPECT_EQ(back.front.created_ms, std::optional(c.fields.created_ms)) << c.name;
    EXPECT_EQ(back.front.updated_ms, std::optional(c.fields.updated_ms)) << c.name;
    // The content must come back byte for byte, including a block of the note's own, whose lines
    // share the file's front matter and are separated again on reading.
    EXPECT_EQ(back.markdown, c.content_md) << c.name << "\n" << file;
  }
}

TEST(FrontMatter, AKeyOfOursInTheNotesOwnBlockIsWrittenOnce) {
  // Kept in the note's block because their values were not read: each would follow ours.
  const std::string own =
      "---\ncreated: le 3 mars\nUpdated: hier\ntitle:\n  - a\n  - b\nauteur: Camille\n---\n"
      "Texte\n";
  // The aliases are empty on purpose: the count below still expects one aliases line, so an empty
  // list is written out too.
  const NoteFileFields fields{"T", {"t"}, {}, 5, 6};
  const std::string file = write_note_file(fields, own);
  for (const char* key : {"title:", "tags:", "aliases:", "created:", "updated:"}) {
    std::size_t n = 0;
    // Searching for a line break followed by the key counts only keys at the start of a line, so
    // the nested "  - a" items and words in the text do not matter.
    for (std::size_t at = file.find(std::string("\n") + key); at != std::string::npos;
         at = file.find(std::string("\n") + key, at + 1))
      ++n;
    EXPECT_EQ(n, 1u) << key << " in\n" << file;
  }
  // The count above is case-sensitive and would miss the capitalised spelling, so it is checked by
  // itself.
  EXPECT_EQ(file.find("Updated:"), std::string::npos) << file;
  auto back = read_front_matter(file, FrontMatterKeys::All);
  EXPECT_EQ(back.front.created_ms, std::optional<std::int64_t>(5));
  EXPECT_EQ(back.front.updated_ms, std::optional<std::int64_t>(6));
  EXPECT_EQ(back.front.tags, std::vector<std::string>{"t"});
  // The unread values of the three known keys are gone for good, along with the list items under
  // title; only the unknown key survives in the note's block.
  EXPECT_EQ(back.markdown, "---\nauteur: Camille\n---\nTexte\n");
}

TEST(IsoTime, ReadAndWritten) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> ms;
  };
  // A time without a zone is read as UTC: 09:30 adds 34200000 ms to the day. An offset is
  // subtracted, so 10:30:15+01:00 and 08:30:15-0100 are both 09:30:15 UTC. Fractions are cut to
  // milliseconds, .123456 giving 123. Days missing from the calendar, hour 24, dates before 1970
  // and trailing characters give no value.
  const std::vector<Case> cases = {
      {"1970-01-01", 0},
      {"2024-03-01", 1709251200000},
      {"2024-03-01T09:30", 1709285400000},
      {"2024-03-01 09:30:15", 1709285415000},
      {"2024-03-01T09:30:15.5Z", 1709285415500},
      {"2024-03-01T09:30:15.123456Z", 1709285415123},
      {"2024-03-01T10:30:15+01:00", 1709285415000},
      {"2024-03-01T08:30:15-0100", 1709285415000},
      {"2024-02-30", std::nullopt},
      {"2024-03-01T24:00", std::nullopt},
      {"1969-12-31", std::nullopt},
      {"01/03/2024", std::nullopt},
      {"2024-03-01T09:30Zx", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_iso_time(c.text), c.ms) << c.text;
  EXPECT_EQ(format_iso_time(1709285415123), "2024-03-01T09:30:15.123Z");
  // Writing keeps the milliseconds, so a time passes through text and back without drift.
  EXPECT_EQ(parse_iso_time(format_iso_time(1709285415123)), std::optional<std::int64_t>(1709285415123));
}

TEST(InlineTags, OutsideCodeLinksAndHeadings) {
  struct Case {
    const char* name;
    std::string markdown;
    Strings tags;
  };
  // A mark counts only where a tag can begin, so "a#b" gives none, and digits need something more
  // beside them: "2024" is refused, "2024-bilan" is kept. Repeats are compared without regard to
  // case for plain letters only. "#idée" merges into "Idée", but "IDÉE" stays as a second tag
  // because É and é differ.
  const std::vector<Case> cases = {
      {"words", "Une #idée et #projet/été.", {"idée", "projet/été"}},
      {"at a line start", "#jardin\nsuite", {"jardin"}},
      {"a heading's marks are none", "# Titre\n## Sous-titre #deux", {"deux"}},
      {"digits only are none", "le #2024 et #2024-bilan", {"2024-bilan"}},
      {"inside a word, none", "a#b C#", {}},
      {"a web address's anchor", "https://exemple.org/page#ancre et <https://x.org/#b>", {}},
      {"a link's address", "[voir](#section) [x](https://a.org/#y)", {}},
      {"a wikilink's heading", "[[Note#Titre]] [[Note #Titre]]", {}},
      {"a code span", "`#pas-un-tag` mais #oui", {"oui"}},
      {"a fenced block", "```\n#code\n```\n#après", {"après"}},
      {"a tilde fence", "~~~ python\n# commentaire #x\n~~~", {}},
      {"an indented block", "texte\n\n    #code\n\n#ensuite", {"ensuite"}},
      {"an indented list item is text", "- a\n\n    - b #liste", {"liste"}},
      {"repeats once, first spelling", "#Idée #idée #IDÉE", {"Idée", "IDÉE"}},
      {"a trailing slash dropped", "#a/b/ fin", {"a/b"}},
      {"punctuation ends a tag", "(#a) #b, #c!", {"b", "c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_inline_tags(c.markdown), c.tags) << c.name;
}

TEST(ImagePaths, FilesNotAddresses) {
  struct Case {
    const char* name;
    std::string markdown;
    Strings paths;
  };
  // Paths come out as file names, not as typed: "%C3%A8" is decoded to "è" and "%20" to a space,
  // and titles and angle brackets are removed. Balanced parentheses belong to the path, so
  // "a(1).png" does not end at its first closing one.
  const std::vector<Case> cases = {
      {"a path", "![plan](images/plan.png)", {"images/plan.png"}},
      {"escapes decoded", "![](Pi%C3%A8ces%20jointes/a%20b.png)", {"Pièces jointes/a b.png"}},
      {"angle brackets and a title", "![x](<mon image.png> \"titre\")", {"mon image.png"}},
      {"a title after the path", "![x](a.png \"titre\")", {"a.png"}},
      {"web addresses left out", "![](https://exemple.org/a.png) ![](data:image/png;base64,xx)", {}},
      {"a plain link is none", "[doc](doc.pdf)", {}},
      {"in code, none", "`![](a.png)`\n```\n![](b.png)\n```", {}},
      {"parentheses inside", "![](a(1).png)", {"a(1).png"}},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_image_paths(c.markdown), c.paths) << c.name;
}

}  // namespace
}  // namespace vx::nuvra
