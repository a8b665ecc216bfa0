// What the commands make of an engine child that does not answer as the engine's child does: a
// stand-in child reads its two frames like the real one, then answers with bytes chosen here; and
// the real child without the engine's library.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bi/commands/engine_child.hpp"
#include "bi/commands/query.hpp"
#include "platform/child_process.hpp"
#include "support/files.hpp"
#include "support/headless_client.hpp"

namespace vx::bi {
namespace {

using test::TempDir;

// A child that takes the settings and the request frames, then writes the file `reply` as it
// stands and waits for its channel to close.
void write_stand_in(const TempDir& dir) {
  const std::string skip_frame = "read -r tag len; dd bs=1 count=\"$len\" of=/dev/null 2>/dev/null\n";
  test::write_file(dir / "child",
                   "#!/bin/sh\n" + skip_frame + skip_frame + "cat '" + (dir / "reply") + "'\nexec cat >/dev/null\n");
  ::chmod((dir / "child").c_str(), 0700);
}

std::string end_frame() {
  return platform::frame('E',
                         R"({"ok":{"columns":[{"name":"n","data_type":"INTEGER"}],"row_count":1,"truncated":false}})");
}

TEST(EngineChild, RowTextThatIsNotTheWritersIsRefused) {
  TempDir dir;
  write_stand_in(dir);
  set_engine_program(dir / "child");
  BiQueryInput input;
  input.sql = "SELECT 7 AS n";
  const SourceFileContext ctx{{}, {}, nullptr};

  test::write_file(dir / "reply", platform::frame('A', "") + platform::frame('R', "[[7],") +
                                      platform::frame('R', "[8]]") + end_frame());
  auto good = run_query(input, ctx);
  ASSERT_TRUE(good.has_value()) << good.error().message;
  EXPECT_EQ(good->rows.json, "[[7],[8]]");
  EXPECT_EQ(good->row_count, 2u);  // counted from the text, not taken from the child

  const std::vector<std::string> bad = {
      "[[7]]\n{\"id\":1,\"ok\":\"forged\"}",  // a line break would end the reply's line
      "[[7]\n]",                             // even as white space between tokens
      "pas du JSON",
      "[[7]",
      "[7]",                 // rows that are not lists
      "[[[7]]]",             // nested values: the writer makes texts of them
      "[[{\"a\":1}]]",
      "[[\"\xff\"]]",        // not UTF-8
      "[[1]] ",
  };
  for (const auto& rows : bad) {
    test::write_file(dir / "reply", platform::frame('A', "") + platform::frame('R', rows) + end_frame());
    auto r = run_query(input, ctx);
    ASSERT_FALSE(r.has_value()) << rows << " → " << r->rows.json;
    EXPECT_EQ(r.error().kind, BiError::Kind::Internal) << rows;
    EXPECT_EQ(r.error().message, "réponse du moteur d'analyse illisible") << rows;
  }
}

TEST(EngineChild, AGenerationThatNeverEndsStopsAtItsDeadlineAndSaysWhichOne) {
  TempDir dir;
  write_stand_in(dir);
  test::write_file(dir / "reply", platform::frame('A', ""));
  set_engine_program(dir / "child");
  const auto t0 = std::chrono::steady_clock::now();
  auto r = run_in_engine(R"({"op":"sample"})", EngineUse::Sample, std::chrono::milliseconds(1500));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, BiError::Kind::Timeout);
  EXPECT_EQ(r.error().message, "la requête a dépassé le délai maximal de 1.5 s et a été interrompue");
}

// The engine's child program without the engine's library, hidden from it alone in a mount
// namespace of its own: its standard output is the channel, so what it logs about the missing
// library must go elsewhere, and the command answers the engine's own failure.
TEST(EngineChild, AChildWithoutTheEnginesLibraryAnswersItsError) {
#if defined(__SANITIZE_ADDRESS__)
  // The real engine child runs under an address-space limit, which the instrumented build's
  // shadow memory cannot fit in; the plain suite runs this one.
  GTEST_SKIP() << "the engine child cannot start instrumented under its address-space limit";
#endif
  if (std::system("unshare -m true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no mount namespace to be had here";
  TempDir dir;
  test::write_file(dir / "child",
                   fmt::format("#!/bin/sh\nexec unshare -m sh -c 'mount --bind /dev/null \"$0\" && exec \"$1\"' "
                               "'{}' '{}'\n",
                               VX_TEST_DUCKDB_LIB, VX_TEST_ANALYTICS_EXE));
  ::chmod((dir / "child").c_str(), 0700);
  set_engine_program(dir / "child");
  BiQueryInput input;
  input.sql = "SELECT 1 AS n";
  auto r = run_query(input, SourceFileContext{{}, {}, nullptr});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, BiError::Kind::Query) << r.error().message;
  EXPECT_EQ(r.error().message, "le moteur d'analyse n'a pas pu créer sa configuration");
}

TEST(EngineChild, RowTextShape) {
  struct Case {
    std::string text;
    std::optional<std::size_t> rows;
  };
  const std::vector<Case> cases = {
      {"[]", 0},
      {"[[]]", 1},
      {R"([[1,"a,]\"[",null,true,false,-1.5e-07],[2,"\\",null,null,null,0]])", 2},
      {R"([["\u0001\n"]])", 1},
      {"", std::nullopt},
      {"[[1],]", std::nullopt},
      {"[[1]][[2]]", std::nullopt},
      {"[1,[2]]", std::nullopt},
      {"[ [1]]", std::nullopt},
      {"[[1]]\r", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rows_text_row_count(c.text), c.rows) << c.text;
}

}  // namespace
}  // namespace vx::bi
