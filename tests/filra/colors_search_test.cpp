// Folder colours, their propagation and the search, through the in-process commands on a
// migrated database.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/uuid.hpp"
#include "filra/paths.hpp"
#include "filra/search.hpp"
#include "filra/store/index.hpp"
#include "filra_fixture.hpp"

namespace vx::filra::test {
namespace {

// Drives folder colours and the search over the disk, folder and file rows, mostly through
// commands, with some rows written directly. The colour tests set a colour or an inherit flag with
// one command and read the outcome with another, so what they compare is the resolved colour and
// not the stored row; a few also count rows to show that a refusal changed nothing. The search
// tests first put file and folder rows under one disk, then query. Where rank matters they call
// search itself and compare shorter lists with the start of a long one.
class ColorTest : public FilraTest {
 protected:
  // The name is Json and not a string so that a test can pass null, which clears the colour.
  void color(const std::string& path, const Json& name) {
    ok("cmd_filra_set_folder_color", {{"folderCanonicalPath", path}, {"colorName", name}});
  }
  void inherit(const std::string& path, bool on) {
    ok("cmd_filra_set_folder_inherit", {{"folderCanonicalPath", path}, {"inherit", on}});
  }
  Json resolved(const std::string& path) {
    return ok("cmd_filra_resolve_folder_color", {{"folderCanonicalPath", path}});
  }
  // A path with no colour of its own and none to inherit resolves to null, given here as an empty
  // string.
  std::string name_of(const std::string& path) {
    auto c = resolved(path);
    return c.is_null() ? "" : c["name"].get<std::string>();
  }
  // Folder rows recorded directly, no colour.
  void folders(const std::vector<std::string>& paths) {
    // Folders recorded this way have their inherit flag at 0, which the inheritance test relies on
    // to stop a colour from passing down.
    auto disk = *upsert_disk(conn(), "/");
    for (const auto& p : paths) ASSERT_TRUE(upsert_folder(conn(), disk, p, std::nullopt));
  }
};

TEST_F(ColorTest, PaletteAndNames) {
  auto palette = ok("cmd_filra_list_folder_colors");
  ASSERT_EQ(palette.size(), 8u);
  EXPECT_EQ(
      palette[0],
      (Json{{"id", 1}, {"name", "red"}, {"hex_clair", "#dc2626"}, {"hex_sombre", "#ef4444"}, {"hex_nuit", "#f87171"}}));
  EXPECT_EQ(palette[7]["name"], "rose");
  // Names are compared with their case, so "Red" is unknown although "red" is in the palette. The
  // path is new to the database, so the two counts below would show any row the refused call had
  // made.
  EXPECT_EQ(err("cmd_filra_set_folder_color", {{"folderCanonicalPath", "/p/new"}, {"colorName", "Red"}}),
            filra_error("InvalidInput", "unknown color: Red"));
  EXPECT_EQ(count("SELECT count(*) FROM filra_folders WHERE tenant_id = ?1"), 0);  // nothing left behind
  EXPECT_EQ(count("SELECT count(*) FROM filra_disks WHERE tenant_id = ?1"), 0);
  EXPECT_EQ(err("cmd_filra_set_folder_color", {{"folderCanonicalPath", ""}, {"colorName", "red"}}),
            filra_error("InvalidInput", "empty canonical_path"));
  EXPECT_EQ(err("cmd_filra_set_folder_inherit", {{"folderCanonicalPath", ""}, {"inherit", true}}),
            filra_error("InvalidInput", "empty canonical_path"));
  // The folder has no row yet: the command records it as well as colouring it.
  color("/p/new", "blue");
  EXPECT_EQ(name_of("/p/new"), "blue");
  color("/p/new", nullptr);
  EXPECT_EQ(resolved("/p/new"), nullptr);
  ok("cmd_filra_set_folder_color", {{"folderCanonicalPath", "/p/new"}});  // absent clears too
  // Asking about an empty path gives null, while setting a colour or a flag on one is refused
  // above.
  EXPECT_EQ(resolved(""), nullptr);
}

TEST_F(ColorTest, InheritanceReachesFourLevelsUpNotFive) {
  color("/a", "green");
  std::string p = "/a";
  // Each turn goes one folder deeper, from /a/l1 to /a/l1/l2/l3/l4/l5, and turns the flag on
  // there. From l4 the green of /a is four steps up and is found; from l5 it is five steps up and
  // is not.
  for (int i = 1; i <= 5; ++i) {
    p += "/l" + std::to_string(i);
    inherit(p, true);
  }
  EXPECT_EQ(name_of("/a/l1/l2/l3/l4"), "green");
  EXPECT_EQ(name_of("/a/l1/l2/l3/l4/l5"), "");
  // A folder outside the index passes its parent's colour on; once recorded with the flag 0 it stops.
  EXPECT_EQ(name_of("/a/l1/l2/absent"), "green");
  // Recording the folder changes the answer for the same path from green to none, since the new
  // row has the flag off and no colour.
  folders({"/a/l1/l2/absent"});
  EXPECT_EQ(name_of("/a/l1/l2/absent"), "");
  // An own colour wins whatever the flag; the flag on clears it; the flag off keeps a later colour.
  color("/a/l1", "red");
  // The nearest colour wins: l2 meets the red of its parent before the green of /a.
  EXPECT_EQ(name_of("/a/l1/l2"), "red");
  // Turning the flag on drops the red, so l1 now takes green from /a. Turning it off below drops
  // nothing, and amber stays.
  inherit("/a/l1", true);
  EXPECT_EQ(name_of("/a/l1"), "green");
  color("/a/l1", "amber");
  inherit("/a/l1", false);
  EXPECT_EQ(name_of("/a/l1"), "amber");
  // The batch answers one entry for each path asked, in the same order, repeats included. An empty
  // path and a folder without colour both give null in their place, so callers can match answers
  // to paths by position.
  auto batch = ok("cmd_filra_resolve_folder_colors", {{"folderCanonicalPaths", {"/a/l1", "", "/a/l1", "/zzz"}}});
  ASSERT_EQ(batch.size(), 4u);
  EXPECT_EQ(batch[0]["name"], "amber");
  EXPECT_EQ(batch[1], nullptr);
  EXPECT_EQ(batch[2], batch[0]);
  EXPECT_EQ(batch[3], nullptr);
  EXPECT_EQ(ok("cmd_filra_resolve_folder_colors", {{"folderCanonicalPaths", Json::array()}}), Json::array());
}

TEST_F(ColorTest, DescendantsMatchExactlyAndSpecialCharactersAreLiteral) {
  // The near misses matter here. Read as LIKE wildcards, the "_" of /x/a_b would also match /x/axb
  // and the "%" of /x/50% would also match /x/50x, giving 2 where 1 is expected.
  folders({"/x/Docs", "/x/Docs/a", "/x/Docs/a/b", "/x/Docs2/c", "/x/docs/d", "/x/a_b/1", "/x/axb/1", "/x/50%/1",
           "/x/50x/1", "/x/m@il/1"});
  auto counts = [&](const std::string& p) { return ok("cmd_filra_count_descendants", {{"folderCanonicalPath", p}}); };
  // The two are /x/Docs/a and /x/Docs/a/b. The folder itself is not counted, nor is /x/Docs2/c,
  // which shares only the start of the name, nor /x/docs/d, which differs by case.
  EXPECT_EQ(counts("/x/Docs"), (Json{{"total", 2}, {"with_color", 0}, {"without_color", 2}}));
  EXPECT_EQ(counts("/x/Docs/")["total"], 2);
  EXPECT_EQ(counts("/x/a_b")["total"], 1);
  EXPECT_EQ(counts("/x/50%")["total"], 1);
  EXPECT_EQ(counts("/x/m@il")["total"], 1);
  EXPECT_EQ(err("cmd_filra_count_descendants", {{"folderCanonicalPath", ""}}),
            filra_error("InvalidInput", "empty folder_path"));
  color("/x/Docs/a/b", "rose");
  // Without override, /x/Docs/a has no colour and takes teal, while /x/Docs/a/b keeps its rose and
  // counts as skipped. With override, further down, both are painted and none is skipped.
  auto r = ok("cmd_filra_apply_color_to_descendants",
              {{"folderCanonicalPath", "/x/Docs"}, {"colorName", "teal"}, {"overrideExisting", false}});
  EXPECT_EQ(r, (Json{{"applied", 1}, {"skipped", 1}}));
  EXPECT_EQ(name_of("/x/Docs/a/b"), "rose");
  EXPECT_EQ(name_of("/x/docs/d"), "");  // the case sibling is untouched
  EXPECT_EQ(name_of("/x/Docs"), "");    // the folder itself too
  r = ok("cmd_filra_apply_color_to_descendants",
         {{"folderCanonicalPath", "/x/Docs"}, {"colorName", "teal"}, {"overrideExisting", true}});
  EXPECT_EQ(r, (Json{{"applied", 2}, {"skipped", 0}}));
  // With no descendant to paint, the unknown name goes unnoticed and the answer is two zeros. The
  // same name is refused just below, where there are descendants.
  EXPECT_EQ(ok("cmd_filra_apply_color_to_descendants",
               {{"folderCanonicalPath", "/vide"}, {"colorName", "nope"}, {"overrideExisting", true}}),
            (Json{{"applied", 0}, {"skipped", 0}}));
  EXPECT_EQ(err("cmd_filra_apply_color_to_descendants",
                {{"folderCanonicalPath", "/x/Docs"}, {"colorName", "nope"}, {"overrideExisting", true}}),
            filra_error("InvalidInput", "unknown color: nope"));
}

TEST_F(ColorTest, AThousandDescendantsAreColouredAndOneMoreIsRefused) {
  std::vector<std::string> paths;
  // Exactly a thousand, f0 to f999, which is the largest number the command accepts.
  for (int i = 0; i < 1000; ++i) paths.push_back("/big/f" + std::to_string(i));
  folders(paths);
  auto apply = [&](const char* name) {
    return call("cmd_filra_apply_color_to_descendants",
                {{"folderCanonicalPath", "/big"}, {"colorName", name}, {"overrideExisting", true}});
  };
  auto r = apply("indigo");
  ASSERT_TRUE(r.ok) << r.raw;
  EXPECT_EQ(r.value, (Json{{"applied", 1000}, {"skipped", 0}}));
  folders({"/big/one-more"});
  r = apply("nope");  // the limit comes before the name
  EXPECT_FALSE(r.ok);
  // The message of this error is a number, the count of descendants found, and not a sentence.
  EXPECT_EQ(r.raw, R"({"kind":"DescendantsLimitExceeded","message":1001})");
  r = apply("red");
  EXPECT_FALSE(r.ok);
  // Colour 1 is red, so the refused call painted no folder, not even the first thousand. The
  // single row without colour is one-more; the others still have their indigo.
  EXPECT_EQ(count("SELECT count(*) FROM filra_folders WHERE tenant_id = ?1 AND color_id = 1"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM filra_folders WHERE tenant_id = ?1 AND color_id IS NULL"), 1);
}

// ---- search ----

class SearchTest : public FilraTest {
 protected:
  // The disk must be recorded before any file or folder row, as both helpers attach their rows to
  // it.
  void SetUp() override { disk_ = *upsert_disk(conn(), "/"); }
  // Writes the row straight into the table and creates nothing on disk. The placeholders are not
  // in column order: ?8 is the mtime and ?7 the state, and the plain 7 before them is the size.
  void file(const std::string& path, const std::string& state = "active", std::int64_t mtime = 1) {
    const std::string name = file_name_of_path(path);
    exec(
        "INSERT INTO filra_files (id, tenant_id, disk_id, canonical_path, name, ext, size, mtime, state, created_at) "
        "VALUES (?2, ?1, ?3, ?4, ?5, ?6, 7, ?8, ?7, 0)",
        {{"?2", db::Value(new_uuid_v7())},
         {"?3", db::Value(disk_)},
         {"?4", path},
         {"?5", name},
         {"?6", extension_of(name)},
         {"?7", state},
         {"?8", mtime}});
  }
  void folder(const std::string& path) { ASSERT_TRUE(upsert_folder(conn(), disk_, path, std::nullopt)); }
  // A null limit asks for the default, which the limits test finds to be 200.
  Json find(const std::string& q, const Json& scope = {{"kind", "all_disks"}}, const Json& limit = nullptr) {
    return ok("cmd_filra_search", {{"query", q}, {"scope", scope}, {"limit", limit}});
  }
  // A set forgets order and repeats, so it tells which paths were found and nothing about their
  // ranking.
  static std::set<std::string> paths(const Json& hits) {
    std::set<std::string> out;
    for (const auto& h : hits) out.insert(h["canonical_path"]);
    return out;
  }
  Id disk_;
};

TEST_F(SearchTest, WordsPrefixesAccentsAndHighlights) {
  file("/d/Rapport final.pdf");
  file("/d/École.txt");
  file("/d/rapport AND budget.txt");
  folder("/d/Docs/Rapports");
  auto hits = find("Rap");
  EXPECT_EQ(paths(hits),
            (std::set<std::string>{"/d/Rapport final.pdf", "/d/rapport AND budget.txt", "/d/Docs/Rapports"}));
  for (const auto& h : hits) {
    if (h["canonical_path"] == "/d/Rapport final.pdf") {
      // The two private-use characters enclose the whole word that matched, "Rapport", and not
      // just the typed "Rap".
      EXPECT_EQ(h["name_highlighted"], "\ue000Rapport\ue001 final.pdf");
      EXPECT_EQ(h["category"], "documents");
      EXPECT_EQ(h["state"], "active");
      EXPECT_EQ(h["parent_path"], "/d");
    }
    // A folder has no size, date, extension or state of its own here, so those fields hold zero,
    // null or an empty string. Its highlighted text is the full path, where a file gives its name.
    if (h["item_type"] == "folder") {
      EXPECT_EQ(h["name"], "Rapports");
      EXPECT_EQ(h["size"], 0);
      EXPECT_EQ(h["mtime"], 0);
      EXPECT_EQ(h["ext"], nullptr);
      EXPECT_EQ(h["category"], nullptr);
      EXPECT_EQ(h["state"], "");
      EXPECT_EQ(h["name_highlighted"], "/d/Docs/\ue000Rapports\ue001");
    }
  }
  EXPECT_EQ(paths(find("ecole")), (std::set<std::string>{"/d/École.txt"}));
  // Operators and syntax characters are plain words.
  EXPECT_EQ(paths(find("rapport AND budget")), (std::set<std::string>{"/d/rapport AND budget.txt"}));
  for (const char* q : {"NOT", "OR", "\"", "*", "(", "NEAR(", "---!!", "   "}) {
    // The raw call is used so that a failure can name the query that caused it. Unbalanced quotes,
    // brackets and lone operators must not reach the full-text engine as syntax, where they would
    // be errors.
    auto r = call("cmd_filra_search", {{"query", q}, {"scope", {{"kind", "all_disks"}}}});
    EXPECT_TRUE(r.ok) << q << ": " << r.raw;
  }
  // A query without a single word finds nothing, rather than everything.
  EXPECT_EQ(find("---!!"), Json::array());
}

TEST_F(SearchTest, ScopesOrphansAndLimits) {
  file("/d/Docs/plan.txt");
  file("/d/Docs/sub/plan2.txt");
  file("/d/Docs2/plan.txt");
  file("/d/docs/plan.txt");
  file("/d/Docs/old-plan.txt", "orphan");
  folder("/d/Docs/plans");
  // The scope is given here as an array of kind and value; the other searches give it as an
  // object. Both forms are accepted.
  auto below = [&](const std::string& v) { return paths(find("plan", Json::array({"folder_recursive", v}))); };
  const std::set<std::string> docs = {"/d/Docs/plan.txt", "/d/Docs/sub/plan2.txt", "/d/Docs/plans"};
  EXPECT_EQ(below("/d/Docs"), docs);
  EXPECT_EQ(below("/d/Docs/"), docs);
  // Four active files and one folder make five; the orphan is left out. A disk that is not
  // recorded gives an empty list and no error.
  EXPECT_EQ(paths(find("plan", {{"kind", "disk"}, {"value", "/"}})).size(), 5u);
  EXPECT_EQ(find("plan", {{"kind", "disk"}, {"value", "/x"}}), Json::array());
  EXPECT_EQ(paths(find("plan")).count("/d/Docs/old-plan.txt"), 0u);
  EXPECT_TRUE(err("cmd_filra_search", {{"query", "plan"}, {"scope", {{"kind", "disk"}}}}).is_string());
  EXPECT_TRUE(err("cmd_filra_search", {{"query", "plan"}, {"scope", {{"kind", "everywhere"}}}}).is_string());

  // Five more than the highest limit, so that the cut at 1000 can be seen. Zero and negative
  // limits fall back to 200, and 5000 is brought down to 1000.
  for (int i = 0; i < 1005; ++i) file("/many/note" + std::to_string(i) + ".md");
  EXPECT_EQ(find("note").size(), 200u);
  EXPECT_EQ(find("note", {{"kind", "all_disks"}}, 0).size(), 200u);
  EXPECT_EQ(find("note", {{"kind", "all_disks"}}, -5).size(), 200u);
  EXPECT_EQ(find("note", {{"kind", "all_disks"}}, 3).size(), 3u);
  EXPECT_EQ(find("note", {{"kind", "all_disks"}}, 5000).size(), 1000u);
}

TEST_F(SearchTest, OwnNamesFirstThenRankThenNewestThenFirstMetWhateverTheLimit) {
  // Names of as many words in paths as deep, so that their ranks are equal: the newest goes first,
  // and among equally new ones the first written. A path or a folder above holding the word comes
  // after every own name, files and folders alike.
  file("/d/a/plan un.txt", "active", 5);
  file("/d/b/plan deux.txt", "active", 9);
  // By far the newest file, yet it must come after the own names, because the word is only in its
  // folder.
  file("/d/plan/rapport.txt", "active", 100);
  file("/d/c/plan six.txt", "active", 9);
  file("/d/e/plan huit.txt", "active", 9);
  folder("/d/x/plan");
  folder("/d/plan/sous");
  file("/d/f/plan sept.txt", "active", 7);
  const SearchScope all{SearchScope::Kind::AllDisks, std::nullopt};
  auto every = search(conn(), "plan", all, 200);
  ASSERT_TRUE(every) << every.error().message;
  std::vector<std::string> got;
  for (const auto& h : *every) got.push_back(h.canonical_path);
  // A path that was not found gets the position 8, past the last hit.
  const auto at = [&](const std::string& p) { return std::find(got.begin(), got.end(), p) - got.begin(); };
  ASSERT_EQ(got.size(), 8u) << ::testing::PrintToString(got);
  // Equal ranks, then the newest, then the first met.
  const std::vector<std::string> tied = {"/d/b/plan deux.txt", "/d/c/plan six.txt", "/d/e/plan huit.txt",
                                         "/d/f/plan sept.txt", "/d/a/plan un.txt"};
  // The five must be direct neighbours, so the folder /d/x/plan may stand before or after them but
  // not between.
  for (std::size_t i = 1; i < tied.size(); ++i) EXPECT_EQ(at(tied[i - 1]) + 1, at(tied[i])) << tied[i];
  EXPECT_EQ((*every)[at(tied[0])].rank, (*every)[at(tied[4])].rank);
  // Own names (the five files and the folder /d/x/plan) before the rest, by rank within each part.
  EXPECT_LT(at("/d/x/plan"), 6);
  EXPECT_GE(at("/d/plan/rapport.txt"), 6);
  EXPECT_GE(at("/d/plan/sous"), 6);
  EXPECT_LE((*every)[6].rank, (*every)[7].rank);
  // A lower rank is better. Ranks that never fall across the first six, together with equal ranks
  // at both ends of the five, make all five equal.
  for (int i = 0; i < 5; ++i) EXPECT_LE((*every)[i].rank, (*every)[i + 1].rank) << got[i];
  // Any limit keeps the first hits of the whole list, the ties at its edge as well.
  for (std::int64_t limit = 1; limit <= 8; ++limit) {
    SCOPED_TRACE(limit);
    auto kept = search(conn(), "plan", all, limit);
    ASSERT_TRUE(kept) << kept.error().message;
    // As the limit grows from 1 to 8, the cut also falls among the three files of mtime 9, where
    // only the order of writing decides which one stays.
    EXPECT_EQ(*kept, std::vector<SearchItem>(every->begin(), every->begin() + limit));
  }
}

TEST_F(SearchTest, AFewHitsKeptAmongAThousandAreTheFirstOfTheWholeList) {
  // Equal ranks, each file newer than the one before, but for three newer than all met halfway,
  // which stay: every other file pushes out the oldest kept, so the texts of the hits pushed out
  // pile up and are dropped while the match runs, and the three come out whole, as the longest
  // list has them.
  const std::string deep = "/d/" + std::string(120, 'x') + "/";
  for (int i = 0; i < 1000; ++i) {
    // Files 500 to 502 get the mtimes 5500 to 5502 and the others their own number, 999 at most.
    // The order is therefore 0502, 0501, 0500, then 0999 down to 0000.
    const bool newest = i >= 500 && i < 503;
    file(deep + fmt::format("plan {:04}.txt", i), "active", newest ? 5000 + i : i);
  }
  const SearchScope all{SearchScope::Kind::AllDisks, std::nullopt};
  auto every = search(conn(), "plan", all, 1000);
  ASSERT_TRUE(every) << every.error().message;
  ASSERT_EQ(every->size(), 1000u);
  EXPECT_EQ(every->front().canonical_path, deep + "plan 0502.txt");
  EXPECT_EQ(every->front().name_highlighted, "\ue000plan\ue001 0502.txt");
  EXPECT_EQ(every->at(3).canonical_path, deep + "plan 0999.txt");
  EXPECT_EQ(every->back().canonical_path, deep + "plan 0000.txt");
  // One hit is 0502 alone, three are exactly the newest ones, ten add 0999 to 0993, and 999 leaves
  // out only 0000.
  for (const std::int64_t limit : {1, 3, 10, 999}) {
    SCOPED_TRACE(limit);
    auto kept = search(conn(), "plan", all, limit);
    ASSERT_TRUE(kept) << kept.error().message;
    EXPECT_EQ(*kept, std::vector<SearchItem>(every->begin(), every->begin() + limit));
  }
}

}  // namespace
}  // namespace vx::filra::test
