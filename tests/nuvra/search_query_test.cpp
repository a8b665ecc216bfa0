/*
 * Checks, without a database, the text handling around a note search: typed text is parted into
 * tags and remaining words, words become a full-text query, and a note's tag is compared with the
 * one asked for. The tests are tables of inputs, except the one on emoji, and a failure names the
 * input concerned. Splitting keeps case and accents as typed; letter case is ignored later, when
 * tags are compared.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "nuvra/search_query.hpp"
#include "nuvra/text.hpp"

namespace vx::nuvra {
namespace {

TEST(FtsQuery, TypedTextBecomesQuotedWords) {
  struct Case {
    const char* typed;
    std::optional<std::string> query;
  };
  // Each word is put in double quotes, which makes it plain text to the full-text engine, and the
  // last one gets a * so that a word still being typed matches by its beginning. Input without a
  // letter or number gives no query at all, rather than an empty one the engine would have to
  // parse.
  const std::vector<Case> cases = {
      {"alpha beta gam", R"("alpha" "beta" "gam"*)"},
      {"  alpha   ", R"("alpha"*)"},
      {"", std::nullopt},
      {"   \t\n", std::nullopt},
      {"***", std::nullopt},
      {"\"\"\"", std::nullopt},
      {"!?.,;:()[]{}", std::nullopt},
      // Operators and syntax the user types are only words or spaces.
      {"a OR b", R"("a" "OR" "b"*)"},
      {"a AND NOT b", R"("a" "AND" "NOT" "b"*)"},
      {"NEAR(a b)", R"("NEAR" "a" "b"*)"},
      {"title:x", R"("title" "x"*)"},
      {"\"exact phrase\"", R"("exact" "phrase"*)"},
      {"pre*", R"("pre"*)"},
      {"^start", R"("start"*)"},
      {"-x +y", R"("x" "y"*)"},
      {"a\"b", R"("a" "b"*)"},
      {"{col1 col2}: z", R"("col1" "col2" "z"*)"},
      // Apostrophes, hyphens and underscores split words.
      {"l'école", R"("l" "école"*)"},
      {"porte-monnaie", R"("porte" "monnaie"*)"},
      {"snake_case", R"("snake" "case"*)"},
      // Letters and digits of every script stay as typed, case and accents included.
      {"ÉCOLE été", R"("ÉCOLE" "été"*)"},
      {"日本語 テスト", R"("日本語" "テスト"*)"},
      {"Ⅻ ½ ٣", R"("Ⅻ" "½" "٣"*)"},  // Nl, No, Nd
      {"€100 #tag", R"("100" "tag"*)"},
      {"a\u00a0b\u3000c", R"("a" "b" "c"*)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_fts_query(c.typed), c.query) << c.typed;
  }
}

TEST(FtsQuery, EmojiAndSymbolsAreSeparators) {
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(search_words("chat🐱noir"), (std::vector<std::string>{"chat", "noir"}));
}

TEST(SearchTerms, TagsArePartedFromTheText) {
  struct Case {
    const char* typed;
    std::vector<std::string> tags;
    std::string text;
  };
  // A tag loses its sign, prefix, quotes and outer spaces but keeps its case. What is left is
  // joined by single spaces: "houle #océan vent" gives the text "houle vent". An unclosed quote
  // runs to the end of the input, and an empty quoted tag is dropped.
  const std::vector<Case> cases = {
      {"#océan", {"océan"}, ""},
      {"tag:océan", {"océan"}, ""},
      {"TAG:#Océan", {"Océan"}, ""},
      {"houle #océan vent", {"océan"}, "houle vent"},
      {"#a tag:b c", {"a", "b"}, "c"},
      {R"(tag:"mer du nord" hiver)", {"mer du nord"}, "hiver"},
      {R"(tag:" mer ")", {"mer"}, ""},
      {R"(tag:"sans fin)", {"sans fin"}, ""},
      {R"(tag:"" x)", {}, "x"},
      {"#potager/semis", {"potager/semis"}, ""},
      // Not a tag: a lone sign, a sign inside a word, an empty tag: prefix, another prefix.
      {"#", {}, "#"},
      {"C# et F#", {}, "C# et F#"},
      {"tag:", {}, "tag:"},
      {"title:x", {}, "title:x"},
      {"\u00a0#océan\u3000mer ", {"océan"}, "mer"},
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    const auto terms = split_search_terms(c.typed);
    EXPECT_EQ(terms.tags, c.tags) << c.typed;
    EXPECT_EQ(terms.text, c.text) << c.typed;
  }
}

TEST(SearchTerms, ATagAnswersItselfAndTheTagsBelowIt) {
  struct Case {
    const char* note_tag;
    const char* asked;
    bool answers;
  };
  // The slash decides what lies below a tag: potager is answered by potager/semis but not by
  // potagers. Accents count here, unlike in the full-text search, so ocean misses océan. An empty
  // tag is answered by nothing.
  const std::vector<Case> cases = {
      {"océan", "océan", true},
      {"Océan", "OCÉAN", true},
      {"ÉTÉ", "été", true},
      {"potager/semis", "potager", true},
      {"potager", "potager/semis", false},
      {"potagers", "potager", false},
      {"océan", "ocean", false},
      {"mer du nord", "mer du nord", true},
      {"a", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tag_answers(c.note_tag, c.asked), c.answers) << c.note_tag << " / " << c.asked;
}

TEST(Trim, WhiteSpacePropertyAtBothEnds) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The code points from U+0085 up take several bytes in UTF-8, so both ends have to be read as
  // whole characters. Runs inside the text stay: "a  b" keeps its two spaces.
  const std::vector<Case> cases = {
      {"  word  ", "word"},
      {"\t\n\v\f\r word \r\n", "word"},
      {"\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000x\u3000", "x"},
      {"a  b", "a  b"},
      {"   ", ""},
      {"", ""},
      // U+200B (zero width space) is not White_Space: it stays.
      {"\u200bx", "\u200bx"},
      {"Été", "Été"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vx::nuvra
