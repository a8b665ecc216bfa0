// What a search costs whatever the index holds: a file holding one word a hundred thousand times is
// quoted from its first hits, a search stops when a newer one on its channel takes its place, and
// past its time it answers what it has (or Timeout when it has chosen nothing yet).

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "db/uuid.hpp"
#include "filra/paths.hpp"
#include "filra/search.hpp"
#include "filra/store/index.hpp"
#include "filra/store/texts.hpp"
#include "filra_fixture.hpp"

namespace vx::filra::test {
namespace {

const std::string kOpen = "\xee\x80\x80", kClose = "\xee\x80\x81";

class SearchBoundsTest : public FilraTest {
 protected:
  void SetUp() override { disk_ = *upsert_disk(conn(), "/"); }
  // A file row, and the words found inside it.
  Id file(const std::string& path, const std::string& body = "") {
    const auto uuid = new_uuid_v7();
    const Id id(uuid.begin(), uuid.end());
    const std::string name = file_name_of_path(path);
    exec(
        "INSERT INTO filra_files (id, tenant_id, disk_id, canonical_path, name, ext, size, mtime, state, created_at) "
        "VALUES (?2, ?1, ?3, ?4, ?5, ?6, 7, 1, 'active', 0)",
        {{"?2", db::Value(id)}, {"?3", db::Value(disk_)}, {"?4", path}, {"?5", name}, {"?6", extension_of(name)}});
    if (!body.empty()) {
      EXPECT_TRUE(write_file_text(conn(), id, body));
    }
    return id;
  }
  Result<std::vector<SearchItem>> bounded(const std::string& q, const SearchBounds& bounds) {
    return search(conn(), q, SearchScope{SearchScope::Kind::AllDisks, std::nullopt}, std::nullopt, bounds);
  }
  Id disk_;
};

std::string repeated(const std::string& word, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? " " : "") + word;
  return out;
}

TEST_F(SearchBoundsTest, AFileHoldingAWordAHundredThousandTimesIsFoundWithinTheSearchsTime) {
  // A megabyte of one word: its quotation used to score every hit against every other (minutes).
  file("/d/mots.txt", repeated("plainword", 100'000));
  file("/d/autre.txt", "un seul plainword ici");
  const auto start = std::chrono::steady_clock::now();
  const Json hits = ok("cmd_filra_search", {{"query", "plainword"}, {"scope", {{"kind", "all_disks"}}}});
  EXPECT_LT(std::chrono::steady_clock::now() - start, kSearchTimeLimit);
  ASSERT_EQ(hits.size(), 2u);
  for (const auto& h : hits) {
    SCOPED_TRACE(h["name"].get<std::string>());
    EXPECT_EQ(h["matched"], "content");
    EXPECT_NE(h["snippet"].get<std::string>().find(kOpen + "plainword" + kClose), std::string::npos);
  }
}

TEST_F(SearchBoundsTest, HitsRankedPastTheFirstOnesMetAreQuotedAsTheyWouldBeWithinThem) {
  // The match meets the files in the order they were written: with a limit of 3, the first three
  // files are quoted on the way, yet the three that hold the word most rank first and are kept.
  for (int i = 0; i < 5; ++i)
    file("/d/un" + std::to_string(i) + ".txt", "une pivoine au jardin numéro " + std::to_string(i));
  for (int i = 0; i < 3; ++i)
    file("/d/trois" + std::to_string(i) + ".txt", "Pivoine, pivoine : la pivoine " + std::to_string(i) + " fleurit.");
  const SearchScope all{SearchScope::Kind::AllDisks, std::nullopt};
  auto every = search(conn(), "pivoine", all, 200);
  ASSERT_TRUE(every) << every.error().message;
  ASSERT_EQ(every->size(), 8u);
  auto kept = search(conn(), "pivoine", all, 3);
  ASSERT_TRUE(kept) << kept.error().message;
  ASSERT_EQ(kept->size(), 3u);
  for (std::size_t i = 0; i < kept->size(); ++i) {
    const auto& item = (*kept)[i];
    SCOPED_TRACE(item.name);
    EXPECT_EQ(item.name.substr(0, 5), "trois");
    EXPECT_EQ(item, (*every)[i]);
    ASSERT_TRUE(item.snippet);
    EXPECT_NE(item.snippet->find(kOpen + "Pivoine" + kClose), std::string::npos);
    EXPECT_EQ(item.matched, MatchedField::Content);
  }
}

TEST_F(SearchBoundsTest, ANewerSearchOnTheChannelOrTheSearchsTimeEndsIt) {
  file("/d/jardin/plan.txt", "la mandragore du potager");
  file("/d/mandragore.txt");
  const auto never = [] { return false; };
  const auto always = [] { return true; };

  // Overtaken, whenever it is seen: Cancelled, no hit.
  auto overtaken = bounded("mandragore", {always, never});
  ASSERT_FALSE(overtaken);
  EXPECT_EQ(overtaken.error(), vx::filra::filra_error(Kind::Cancelled, "recherche remplacée par une plus récente"));

  // Out of time once the hits are chosen: they are answered, without the words inside.
  auto late = bounded("mandragore", {never, always});
  ASSERT_TRUE(late) << late.error().message;
  ASSERT_EQ(late->size(), 2u);
  for (const auto& item : *late) {
    EXPECT_FALSE(item.snippet) << item.name;
    EXPECT_EQ(item.matched, item.name == "plan.txt" ? MatchedField::Content : MatchedField::Name) << item.name;
  }
  EXPECT_EQ(bounded("jardin", {never, always})->at(0).matched, MatchedField::Path);

  // Out of time before they are chosen (a statement of many steps): Timeout.
  {
    db::Transaction tx(conn().connection());
    for (int i = 0; i < 3000; ++i) file("/many/note" + std::to_string(i) + ".md");
    ASSERT_TRUE(tx.commit());
  }
  auto slow = bounded("note", {never, always});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(),
            vx::filra::filra_error(Kind::Timeout, "la recherche a dépassé 10 s : précisez les mots cherchés"));
  // The connection is left without the check: the same search runs whole afterwards.
  EXPECT_EQ(bounded("note", {})->size(), 200u);
}

TEST(SearchChannels, ASearchOvertakesTheOneBeforeItOnItsChannelOnly) {
  SearchChannels channels;
  auto first = channels.start("main", "fichiers");
  auto other_channel = channels.start("main", "notes");
  auto other_window = channels.start("aide", "fichiers");
  auto second = channels.start("main", "fichiers");
  EXPECT_TRUE(first->load());
  EXPECT_FALSE(second->load());
  EXPECT_FALSE(other_channel->load());
  EXPECT_FALSE(other_window->load());
  // The first one ending late does not free the channel of the second.
  channels.end("main", "fichiers", first);
  auto third = channels.start("main", "fichiers");
  EXPECT_TRUE(second->load());
  // Ended, the channel is free: nothing is raised by the next.
  channels.end("main", "fichiers", third);
  auto fourth = channels.start("main", "fichiers");
  EXPECT_FALSE(third->load());
  EXPECT_FALSE(fourth->load());
}

}  // namespace
}  // namespace vx::filra::test
