/*
 * Checks how writing notes keeps nuvra_links in step with the [[...]] links in their text.
 * Creating a note or writing its text rebuilds its own rows, one per occurrence, each with a
 * target or none. Creating, restoring or renaming a note also changes the targets of rows that
 * belong to other notes, while adding or removing an alias changes no row. The fixture reads the
 * rows back with SQL in rowid order, which the tests rely on to match the order of links in the
 * text.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "db/errors.hpp"
#include "notes_fixture.hpp"
#include "nuvra/store/links.hpp"
#include "nuvra/store/notes.hpp"
#include "nuvra/store/tags.hpp"

namespace vx::nuvra::test {
namespace {

// One stored row. An unresolved link has no target, and a NULL context is read as "<null>" to tell
// it from an empty one.
struct LinkRow {
  std::string source;
  std::optional<std::string> target;
  std::string title;
  std::string context;
  std::int64_t created_at;
  bool operator==(const LinkRow&) const = default;
};

class LinkStore : public NotesTest {
 protected:
  // Reads the table directly, so unresolved links and links of notes in the trash show up too. A
  // failed query is recorded as a failure and gives an empty list.
  std::vector<LinkRow> links_of(const std::string& source) {
    auto rows = conn().query_all(
        "SELECT source_note_id, target_note_id, target_title, context, created_at FROM nuvra_links "
        "WHERE tenant_id = :thex AND source_note_id = :sid ORDER BY rowid",
        {{":thex", conn().tenant_hex()}, {":sid", source}}, [](const db::Row& r) {
          return LinkRow{r.text(0), r.opt_text(1), r.text(2), r.opt_text(3).value_or("<null>"), r.int64(4)};
        });
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<LinkRow>{};
  }
  // One entry per link in text order, with nullopt for a link that reaches no note.
  std::vector<std::optional<std::string>> targets_of(const std::string& source) {
    std::vector<std::optional<std::string>> t;
    for (auto& l : links_of(source)) t.push_back(l.target);
    return t;
  }
  // Patches the title alone, so the text is not part of the write. On failure the test is marked
  // failed and an empty Note comes back.
  Note rename(const Note& n, const std::string& title) {
    NotePatch p;
    p.title = title;
    auto r = update_note(conn(), n.id, p);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? *r : Note{};
  }
  // Patches the text alone. Passing the same text again is still a write and rebuilds the rows,
  // which several tests use.
  Note rewrite(const Note& n, const std::string& md) {
    NotePatch p;
    p.content_md = md;
    auto r = update_note(conn(), n.id, p);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? *r : Note{};
  }
};

TEST_F(LinkStore, CreatedNoteGetsItsLinkRows) {
  auto projet = make("projet");
  // Five links but four rows: the blank one gives none. The part after | is a label and not stored
  // in the title, and the last link names the very note being created.
  auto n = make("Source", "voir [[Projet]], [[Projet|voir ici]], [[  ]], [[Inconnue]] et [[Source]]");
  auto rows = links_of(n.id);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].target, projet.id) << "titles compare through lower()";
  EXPECT_EQ(rows[0].title, "Projet");
  EXPECT_EQ(rows[1].target, projet.id);
  EXPECT_EQ(rows[1].title, "Projet");
  EXPECT_EQ(rows[2].target, std::nullopt) << "no live note or alias answers";
  EXPECT_EQ(rows[3].target, n.id) << "a note may link to itself";
  for (const auto& r : rows) EXPECT_EQ(r.created_at, rows[0].created_at) << "one time per rebuild";
  EXPECT_EQ(rows[0].context, "voir [[Projet]], [[Projet|voir ici]], [[  ]], [[Inconnue]] et [[Source]]");
}

TEST_F(LinkStore, ResolutionFoldsAsciiOnlyAndPrefersTitles) {
  auto ecole = make("École");
  auto titled = make("Nom");
  auto aliased = make("Autre");
  ASSERT_TRUE(add_alias(conn(), aliased.id, "nom"));
  ASSERT_TRUE(add_alias(conn(), aliased.id, "Surnom"));
  // Only ASCII letters fold: é does not match É, but ÉCOLE matches École because COLE folds. Nom
  // is the title of one note and an alias of another, and the title wins.
  auto n = make("Source", "[[école]] [[ÉCOLE]] [[NOM]] [[surnom]]");
  EXPECT_EQ(targets_of(n.id), (std::vector<std::optional<std::string>>{std::nullopt, ecole.id, titled.id, aliased.id}));
}

TEST_F(LinkStore, AliasesOfDeletedNotesAndRemovedAliasesDoNotResolve) {
  auto gone = make("Gone");
  ASSERT_TRUE(add_alias(conn(), gone.id, "Fantôme"));
  ASSERT_TRUE(delete_note(conn(), gone.id));
  auto keeper = make("Keeper");
  ASSERT_TRUE(add_alias(conn(), keeper.id, "Retiré"));
  ASSERT_TRUE(remove_alias(conn(), keeper.id, "Retiré"));
  // Three dead ends in one text: an alias of a trashed note, an alias removed from a live note,
  // and the title of a trashed note.
  auto n = make("Source", "[[Fantôme]] [[Retiré]] [[Gone]]");
  EXPECT_EQ(targets_of(n.id), (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, std::nullopt}));
}

TEST_F(LinkStore, AliasResolvesOnTheNextRebuildOnly) {
  auto b = make("B", "vers [[Surnom]]");
  auto a = make("A");
  ASSERT_TRUE(add_alias(conn(), a.id, "Surnom"));
  EXPECT_EQ(targets_of(b.id), (std::vector<std::optional<std::string>>{std::nullopt}))
      << "adding an alias moves no link";
  // The text is unchanged; the write alone makes the link look for its target again.
  rewrite(b, "vers [[Surnom]]");
  EXPECT_EQ(targets_of(b.id), (std::vector<std::optional<std::string>>{a.id}));
  ASSERT_TRUE(remove_alias(conn(), a.id, "Surnom"));
  EXPECT_EQ(targets_of(b.id), (std::vector<std::optional<std::string>>{a.id})) << "removing one neither";
}

// The links naming a note that did not exist, or was in the trash, reach it once it is created or
// restored, without their notes being written again; a link reaching another note keeps it.
TEST_F(LinkStore, CreatingOrRestoringANoteAttachesTheDanglingLinksNamingIt) {
  auto src = make("Source", "[[C]] [[c]] [[D]]");
  auto c = make("C");
  // Creating C attached both spellings at once, and D still has no note.
  EXPECT_EQ(targets_of(src.id), (std::vector<std::optional<std::string>>{c.id, c.id, std::nullopt}));
  ASSERT_TRUE(delete_note(conn(), c.id));
  // Written while C is in the trash, so this link starts without a target and depends on the
  // restore below.
  auto src2 = make("Source 2", "[[C]]");
  EXPECT_EQ(targets_of(src2.id), (std::vector<std::optional<std::string>>{std::nullopt})) << "trash is no target";
  ASSERT_TRUE(restore_note(conn(), c.id));
  EXPECT_EQ(targets_of(src2.id), (std::vector<std::optional<std::string>>{c.id}));
  // A second note of the same title takes no link from the first.
  auto twin = make("C");
  // Only links without a target are attached on creation; these already reach the first C.
  EXPECT_EQ(targets_of(src.id), (std::vector<std::optional<std::string>>{c.id, c.id, std::nullopt}));
  EXPECT_EQ(targets_of(src2.id), (std::vector<std::optional<std::string>>{c.id}));
  (void)twin;
}

TEST_F(LinkStore, RenameDetachesOldTitleAndAttachesNewOne) {
  auto a = make("Alpha");
  ASSERT_TRUE(add_alias(conn(), a.id, "Premier"));
  auto to_alpha = make("Vers alpha", "[[Alpha]]");
  auto to_beta = make("Vers beta", "[[beta]]");
  // This link is stored under Premier and not under the old title, so the rename must leave it
  // alone.
  auto by_alias = make("Par alias", "[[Premier]]");
  auto trashed = make("Dans la corbeille", "[[Beta]]");
  ASSERT_TRUE(delete_note(conn(), trashed.id));
  ASSERT_EQ(targets_of(to_alpha.id), (std::vector<std::optional<std::string>>{a.id}));

  // Two effects in one write: links naming Alpha lose their target, and those naming Beta, in
  // either case, gain one.
  rename(a, "Beta");
  EXPECT_EQ(targets_of(to_alpha.id), (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_EQ(targets_of(to_beta.id), (std::vector<std::optional<std::string>>{a.id}));
  EXPECT_EQ(targets_of(trashed.id), (std::vector<std::optional<std::string>>{a.id})) << "any source note";
  EXPECT_EQ(targets_of(by_alias.id), (std::vector<std::optional<std::string>>{a.id})) << "alias links stay";
}

TEST_F(LinkStore, CaseOnlyRenameReattachesAndBlanksAreNoRename) {
  auto a = make("Alpha");
  auto src = make("Source", "[[alpha]]");
  // Point the link elsewhere by hand: only a real rename may move it back.
  exec("UPDATE nuvra_links SET target_note_id = NULL WHERE source_note_id = :sid", {{":sid", src.id}});
  // The title is trimmed before it is compared with the old one, so nothing counts as changed and
  // the cleared target stays cleared.
  rename(a, "  Alpha  ");
  EXPECT_EQ(targets_of(src.id), (std::vector<std::optional<std::string>>{std::nullopt})) << "same title: no rename";
  // The comparison with the old title is case sensitive, so this is a rename, although the link
  // matched before and after.
  rename(a, "ALPHA");
  EXPECT_EQ(targets_of(src.id), (std::vector<std::optional<std::string>>{a.id}));
}

TEST_F(LinkStore, TextWithoutLinksRemovesTheRows) {
  auto n = make("N", "[[x]] [[x]]");
  // Links that reach no note have rows as well, one for each occurrence.
  ASSERT_EQ(links_of(n.id).size(), 2u);
  rewrite(n, "plus de liens");
  EXPECT_TRUE(links_of(n.id).empty());
}

TEST_F(LinkStore, SameMarkdownAgainGivesNewRowIds) {
  auto n = make("N", "[[a]]");
  // Gives an empty string when there is no row or the query fails.
  auto id_of = [&] {
    auto r = conn().query_one("SELECT id FROM nuvra_links WHERE source_note_id = :sid", {{":sid", n.id}},
                              [](const db::Row& row) { return row.text(0); });
    return r && *r ? **r : std::string();
  };
  auto before = id_of();
  rewrite(n, "[[a]]");
  // A rebuild deletes and inserts rows even when the text is the same, so a link id must not be
  // kept across writes of its note.
  EXPECT_NE(id_of(), before);
}

// A failed create leaves nothing behind; a failed rewrite leaves the note and its links as they were.
TEST_F(LinkStore, FailedLinkWriteRollsBackTheWholeNoteWrite) {
  auto kept = make("Gardée", "[[ancien]]");
  // In SQLite a TEMP trigger belongs to this connection. It aborts the first link insert, so the
  // texts written below need a link to reach it.
  exec("CREATE TEMP TRIGGER refuse_links BEFORE INSERT ON nuvra_links BEGIN SELECT RAISE(ABORT, 'liens refusés'); END");

  auto created = create_note(conn(), NoteInput{"Perdue", "[[lien]]", std::nullopt});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), StoreError::database("liens refusés"));
  EXPECT_EQ(count("SELECT count(*) FROM nuvra_notes WHERE tenant_id = :thex AND title = 'Perdue'"), 0);

  NotePatch p;
  p.title = "Renommée";
  // Title and text change together, so both have to be seen back at their old values.
  p.content_md = "[[nouveau]]";
  auto updated = update_note(conn(), kept.id, p);
  ASSERT_FALSE(updated);
  auto stored = get_note(conn(), kept.id);
  EXPECT_EQ((*stored)->title, "Gardée");
  EXPECT_EQ((*stored)->content_md, "[[ancien]]");
  ASSERT_EQ(links_of(kept.id).size(), 1u);
  EXPECT_EQ(links_of(kept.id)[0].title, "ancien");

  exec("DROP TRIGGER refuse_links");
  // The same input now succeeds, which it could not if the failed writes had left a transaction
  // open.
  EXPECT_TRUE(create_note(conn(), NoteInput{"Perdue", "[[lien]]", std::nullopt})) << "the connection is usable again";
}

// Rewrites of one note run whole, one after the other: a reader on another connection never sees
// the note with its links half rebuilt, missing or twice over.
TEST_F(LinkStore, ConcurrentRewritesNeverShowPartialOrDuplicatedLinks) {
  std::string md;
  // Every writer stores this same text, so each complete state has exactly 40 rows and another
  // count can only be a rebuild seen halfway.
  for (int i = 0; i < 40; ++i) md += "[[cible " + std::to_string(i) + "]] ";
  auto n = make("Partagée", md);
  std::atomic<int> failures{0};
  // Set to the number of writers before any thread starts; starting from 0 would let the reader
  // leave at once.
  std::atomic<int> writers_left{3};
  auto writer = [&] {
    // Each thread takes its own connection, so the isolation tested is the one between
    // connections.
    auto c = db().conn();
    NotePatch p;
    p.content_md = md;
    for (int round = 0; round < 15; ++round) {
      if (!update_note(c, n.id, p)) ++failures;
    }
    --writers_left;
  };
  // Only the reader touches this until it is joined, so it needs no lock.
  std::vector<std::int64_t> odd_counts;
  std::thread reader([&] {
    auto c = db().conn();
    while (writers_left.load() > 0) {
      auto r = c.query_one("SELECT count(*) FROM nuvra_links WHERE source_note_id = :sid", {{":sid", n.id}},
                           [](const db::Row& row) { return row.int64(0); });
      // A failed read is skipped and not counted as a wrong number.
      if (r && *r && **r != 40) odd_counts.push_back(**r);
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) threads.emplace_back(writer);
  for (auto& t : threads) t.join();
  // The reader stops once the last writer has counted itself out, so the writers are joined first.
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(odd_counts.empty()) << odd_counts.size() << " reads saw another count than 40, first "
                                  << (odd_counts.empty() ? 0 : odd_counts[0]);
  // The state after all 45 rewrites: rows neither lost nor added up.
  EXPECT_EQ(
      count("SELECT count(*) FROM nuvra_links WHERE tenant_id = :thex AND source_note_id = :sid", {{":sid", n.id}}),
      40);
}

// [[Note#Titre]] names the note "Note" and a heading in it, as peers read it; it used to be stored as
// a link to a note titled "Note#Titre", which no note is.
TEST_F(LinkStore, AHeadingLinkReachesItsNote) {
  auto plan = make("Plan");
  // The title is what stands before the #, with or without a label or a leading !. The last link
  // has nothing before the #, so it gives no row.
  auto n = make("Source", "[[Plan#Étapes]] [[Plan#Étapes|voir]] ![[Plan#Budget]] [[#Ici]]");
  auto rows = links_of(n.id);
  ASSERT_EQ(rows.size(), 3u) << "a heading of the note itself is no link to another";
  for (const auto& r : rows) {
    EXPECT_EQ(r.title, "Plan");
    EXPECT_EQ(r.target, plan.id);
  }
  auto back = list_backlinks(conn(), plan.id);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->size(), 3u);
}

TEST_F(LinkStore, AllLinksHoldsEachLivePairOnce) {
  EXPECT_TRUE(list_all_links(conn())->empty());
  auto a = make("A");
  // The repeated link to A counts as one pair, the link to itself is kept, and the one without a
  // target is left out.
  auto b = make("B", "[[A]] [[A]] [[B]] [[nowhere]]");
  auto c = make("C", "[[A]]");
  auto edges = *list_all_links(conn());
  // Both lists are sorted by the same key, since the order depends on ids the test does not
  // choose.
  std::sort(edges.begin(), edges.end(), [](auto& x, auto& y) {
    return std::tie(x.source_note_id, x.target_note_id) < std::tie(y.source_note_id, y.target_note_id);
  });
  std::vector<LinkEdge> expected{{b.id, a.id}, {b.id, b.id}, {c.id, a.id}};
  std::sort(expected.begin(), expected.end(), [](auto& x, auto& y) {
    return std::tie(x.source_note_id, x.target_note_id) < std::tie(y.source_note_id, y.target_note_id);
  });
  EXPECT_EQ(edges, expected);
  ASSERT_TRUE(delete_note(conn(), a.id));
  // With A in the trash, both pairs that point to it disappear.
  EXPECT_EQ(*list_all_links(conn()), (std::vector<LinkEdge>{{b.id, b.id}}));
}

}  // namespace
}  // namespace vx::nuvra::test
