#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/json.hpp"
#include "nuvra/note_text.hpp"

namespace vx::nuvra {
namespace {

// The table the interface's test reads too: each note's text as markdown-it reads the Markdown.
TEST(NoteText, AsTheInterfaceReadsTheMarkdown) {
  std::ifstream in(VX_NUVRA_NOTE_TEXT_CASES);
  std::stringstream all;
  all << in.rdbuf();
  auto cases = parse_json(all.str());
  ASSERT_TRUE(cases) << cases.error().message;
  ASSERT_GT(cases->size(), 20U);
  for (const auto& c : *cases) {
    const auto md = c["markdown"].get<std::string>();
    EXPECT_EQ(note_text(md), c["text"].get<std::string>()) << md;
  }
}

TEST(NoteText, StaysBoundedOnHostileText) {
  // Deep containers, long runs of marks and unclosed brackets read in one pass, each word kept.
  std::string deep(10000, '>');
  deep += " fond";
  EXPECT_NE(note_text(deep).find("fond"), std::string::npos);
  std::string marks;
  for (int i = 0; i < 50000; ++i) marks += "*a_ ";
  EXPECT_FALSE(note_text(marks).empty());
  const std::string brackets(200000, '[');
  EXPECT_EQ(note_text(brackets), brackets);
  std::string items;
  for (int i = 0; i < 200; ++i) items += std::string(static_cast<std::size_t>(i) * 2, ' ') + "- n\n";
  EXPECT_NE(note_text(items).find('n'), std::string::npos);
}

}  // namespace
}  // namespace vx::nuvra
