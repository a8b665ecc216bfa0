/*
 * Runs the note search against a real migrated database, from the typed text to the hits. Notes
 * are written through the store, then searched by words, by tags or by both, and the hits are
 * compared by title or, where order, snippet or rank matters, one by one. The later tests cover
 * what the index depends on: a copy of the database that still matches its rows, and a plain-text
 * copy made from the Markdown at each write, or at the next search for notes that lack it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "notes_fixture.hpp"
#include "nuvra/store/notes.hpp"
#include "nuvra/store/rename.hpp"
#include "nuvra/store/search.hpp"
#include "nuvra/store/tags.hpp"

namespace vx::nuvra::test {
namespace {

// Reduces a search to the set of titles found, which drops the order and merges equal titles;
// tests on order or on the number of hits call search_notes themselves.
class NoteSearch : public NotesTest {
 protected:
  // A failed search fails the test and returns an empty set, so a case expecting no hits cannot
  // pass on an error. The default of 100 is also the most the search gives.
  std::set<std::string> found(const std::string& typed, std::int64_t limit = 100) {
    auto hits = search_notes(conn(), typed, limit);
    EXPECT_TRUE(hits) << typed << ": " << (hits ? "" : hits.error().message);
    std::set<std::string> titles;
    if (hits) {
      for (const auto& h : *hits) titles.insert(h.title);
    }
    return titles;
  }
};

using Titles = std::set<std::string>;

TEST_F(NoteSearch, DiacriticsAndCaseAreFolded) {
  make("Rentrée", "", "la rentrée à l'école primaire");
  make("Majuscules", "", "ÉCOLE NORMALE");
  make("Sans accent", "", "une ecole de musique");
  make("Autre", "", "rien à voir");
  // Folding works on both sides: ecole finds ÉCOLE, and École below finds the unaccented ecole.
  EXPECT_EQ(found("ecole"), (Titles{"Rentrée", "Majuscules", "Sans accent"}));
  EXPECT_EQ(found("École"), (Titles{"Rentrée", "Majuscules", "Sans accent"}));
  EXPECT_EQ(found("l'école"), (Titles{"Rentrée"})) << "the apostrophe splits: l and école both needed";
}

TEST_F(NoteSearch, PrefixAppliesToTheLastWordOnly) {
  make("Projet", "", "planification du projet annuel");
  make("Plan", "", "plan annuel");
  EXPECT_EQ(found("plan"), (Titles{"Projet", "Plan"}));
  // The order of the words does not matter: Projet holds planification before annuel, and plan,
  // typed last, matches it as a prefix.
  EXPECT_EQ(found("annuel plan"), (Titles{"Projet", "Plan"}));
  EXPECT_EQ(found("plan annuel"), (Titles{"Plan"})) << "plan must be a whole word when it is not last";
  EXPECT_EQ(found("planif"), (Titles{"Projet"}));
}

// Whatever the user types, the engine sees only quoted words: operators and syntax are plain words
// or separators, and no query fails with a syntax error.
TEST_F(NoteSearch, TypedSyntaxIsNeverQuerySyntax) {
  // This note holds OR, NEAR, title and x as ordinary words, so that queries using them as words
  // have something to find.
  make("Mots", "", "chat OR chien NEAR souris title x");
  make("Chat", "", "chat seul");
  make("Chien", "", "chien seul");
  struct Case {
    const char* typed;
    Titles titles;
  };
  // Every word must be present. Were OR an operator, "chat OR chien" would also find Chat and
  // Chien; as a word it leaves Mots alone. In the same way "chat -chien" asks for both words,
  // where an exclusion would have found Chat. "chat AND" finds nothing because no note has a word
  // beginning with and.
  const std::vector<Case> cases = {
      {"chat OR chien", {"Mots"}},
      {"NEAR(chat chien)", {"Mots"}},
      {"title:x", {"Mots"}},
      {"title:chat", {"Mots"}},  // a column filter would have found the note titled Chat
      {"\"chat", {"Mots", "Chat"}},
      {"chat\"", {"Mots", "Chat"}},
      {"cha*", {"Mots", "Chat"}},
      {"^chat", {"Mots", "Chat"}},
      {"chat -chien", {"Mots"}},
      {"(chat", {"Mots", "Chat"}},
      {"chat AND", {}},
      {"{title}: seul", {}},
      {"***", {}},
      {"\"\"", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.typed), c.titles) << c.typed;
}

TEST_F(NoteSearch, OnlyLiveNotesOfTheTenantAreHits) {
  auto n = make("Archivée", "", "mot rare");
  EXPECT_EQ(found("rare"), (Titles{"Archivée"}));
  // The note goes to the trash and keeps its text, so the restore below makes it findable again
  // without a new save.
  ASSERT_TRUE(delete_note(conn(), n.id));
  EXPECT_EQ(found("rare"), Titles{});
  ASSERT_TRUE(restore_note(conn(), n.id));
  EXPECT_EQ(found("rare"), (Titles{"Archivée"}));

  // Another tenant's note is in the same index, never among the hits.
  exec(
      "INSERT INTO nuvra_notes (id, tenant_id, title, content_md, content_text, created_at, updated_at) "
      "VALUES ('eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee', '00000000000000000000000000000000', 'Étrangère', '', "
      "'mot rare', 1, 1)");
  EXPECT_EQ(found("rare"), (Titles{"Archivée"}));
}

TEST_F(NoteSearch, EditsReindexAndTrashedEditsStayOut) {
  auto n = make("Avant", "", "ancien texte");
  NotePatch p;
  p.content_md = "nouveau texte";
  ASSERT_TRUE(update_note(conn(), n.id, p));
  EXPECT_EQ(found("ancien"), Titles{});
  EXPECT_EQ(found("nouveau"), (Titles{"Avant"}));
  ASSERT_TRUE(delete_note(conn(), n.id));
  // The same patch is used again with another text. The update is accepted on a trashed note, but
  // its new words are found after the restore, not before.
  p.content_md = "corbeille texte";
  ASSERT_TRUE(update_note(conn(), n.id, p));
  EXPECT_EQ(found("corbeille"), Titles{});
  ASSERT_TRUE(restore_note(conn(), n.id));
  EXPECT_EQ(found("corbeille"), (Titles{"Avant"}));
}

TEST_F(NoteSearch, HitsCarryTheNoteSnippetAndRank) {
  auto n = make("Titre seul");  // no plain text: found by its title
  auto hits = *search_notes(conn(), "seul", 20);
  ASSERT_EQ(hits.size(), 1u);
  // A hit is a Note with a snippet and a rank added; the cast compares the note part alone with
  // what the create returned.
  EXPECT_EQ(static_cast<const Note&>(hits[0]), n);
  // The bytes are the UTF-8 of U+E000 and U+E001, private-use characters that stand before and
  // after the matched word.
  EXPECT_EQ(hits[0].snippet, "Titre \xEE\x80\x80seul\xEE\x80\x81");

  std::string long_text = "début";
  // Thirty filler words put the match far from the start, so the extract has to leave out the
  // beginning of the text.
  for (int i = 0; i < 30; ++i) long_text += " mot" + std::to_string(i);
  long_text += " cible fin";
  make("Long", "", long_text);
  hits = *search_notes(conn(), "cible", 20);
  ASSERT_EQ(hits.size(), 1u);
  // The literal is split because c is a hexadecimal digit: written in one piece, the escape \x80
  // would take in the first letter of cible.
  EXPECT_NE(hits[0].snippet.find("\xEE\x80\x80"
                                 "cible\xEE\x80\x81"),
            std::string::npos)
      << hits[0].snippet;
  // With position 0, rfind looks at the very start, so a result of 0 means the snippet begins with
  // the ellipsis.
  EXPECT_EQ(hits[0].snippet.rfind("\u2026", 0), 0u) << "text cut before the extract: " << hits[0].snippet;
  EXPECT_LT(hits[0].rank, 0.0) << "bm25 scores are negative, lower is better";
}

TEST_F(NoteSearch, BestHitFirst) {
  // One occurrence in a long text against three in a text of three words: both frequency and
  // length favour Forte, although it is saved second.
  make("Faible", "", "pomme et beaucoup d'autres mots qui diluent la pertinence de ce texte assez long");
  make("Forte", "", "pomme pomme pomme");
  auto hits = *search_notes(conn(), "pomme", 20);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].title, "Forte");
  EXPECT_LE(hits[0].rank, hits[1].rank);
}

TEST_F(NoteSearch, LimitIsClamped) {
  // With 105 matches, the 100 hits for a limit of 1000 come from the cap and not from a lack of
  // notes. Limits below 1 are raised to 1.
  for (int i = 0; i < 105; ++i) make("n" + std::to_string(i), "", "commun");
  struct Case {
    std::int64_t limit;
    std::size_t hits;
  };
  for (auto c : std::vector<Case>{{0, 1}, {-5, 1}, {1, 1}, {20, 20}, {100, 100}, {1000, 100}}) {
    EXPECT_EQ(search_notes(conn(), "commun", c.limit)->size(), c.hits) << c.limit;
  }
}

// Tags asked for in the search box keep the notes holding them, whatever the letter case and
// however they are asked for; the other words are searched among those notes.
TEST_F(NoteSearch, TagsAreSearchedByHashOrTagPrefix) {
  // An ASSERT inside a lambda leaves the lambda alone: a tag that cannot be added marks the test
  // failed, but the test goes on.
  auto tag = [&](const Note& n, const char* t) { ASSERT_TRUE(add_tag(conn(), n.id, t)) << t; };
  auto large = make("Large", "", "la houle et le vent");
  auto cote = make("Côte", "", "un phare sur la côte");
  auto nord = make("Nord", "", "la mer du nord en hiver");
  auto semis = make("Semis", "", "les semis du potager");
  auto rangee = make("Rangée", "", "une rangée de poireaux");
  auto gone = make("Corbeille", "", "océan oublié");
  tag(large, "Océan");
  tag(cote, "océan");
  tag(cote, "phare");
  tag(nord, "mer du nord");
  tag(semis, "potager/semis");
  tag(rangee, "potager");
  tag(gone, "océan");
  ASSERT_TRUE(delete_note(conn(), gone.id));
  // A removed tag asks for nothing more.
  tag(rangee, "vieux");
  ASSERT_TRUE(remove_tag(conn(), rangee.id, "vieux"));
  // Holds the tag names as plain words. It must stay out of the # and tag: searches, and it is the
  // sole hit for the bare word océan.
  make("Texte", "", "océan et phare écrits, sans étiquette");

  struct Case {
    const char* typed;
    Titles titles;
  };
  // Several tags must all be on the note, and a tag is matched whole or by its parent, not by its
  // first letters: #potager finds Semis, tagged potager/semis, but #pot finds nothing. In "#océan
  // phare" the second word is looked for in the text, which Côte has. An unclosed quote asks for
  // the tag "mer du", which no note holds.
  const std::vector<Case> cases = {
      {"#océan", {"Large", "Côte"}},
      {"#OCÉAN", {"Large", "Côte"}},
      {"tag:océan", {"Large", "Côte"}},
      {"TAG:#Océan", {"Large", "Côte"}},
      {"  #océan  ", {"Large", "Côte"}},
      {"#océan #phare", {"Côte"}},
      {"#océan tag:phare", {"Côte"}},
      {"#océan phare", {"Côte"}},
      {"houle #océan", {"Large"}},
      {"#océan hiver", {}},
      {R"(tag:"mer du nord")", {"Nord"}},
      {R"(tag:"mer du nord" hiver)", {"Nord"}},
      {R"(tag:"mer du)", {}},
      {"#potager", {"Semis", "Rangée"}},
      {"#potager/semis", {"Semis"}},
      {"#pot", {}},
      {"#vieux", {}},
      {"#inconnue", {}},
      {"#", {}},
      {"tag:", {}},
      {"océan", {"Texte"}},
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.typed), c.titles) << c.typed;
}

TEST_F(NoteSearch, TagOnlyHitsComeNewestFirstWithTheStartOfTheirText) {
  auto old_note = make("Ancienne", "", "première ligne de l'ancienne");
  auto new_note = make("Récente", "**récente**", std::nullopt);
  auto pinned = make("Épinglée", "", "tout en haut");
  for (const auto* n : {&old_note, &new_note, &pinned}) ASSERT_TRUE(add_tag(conn(), n->id, "océan"));
  // Fixed times replace those of the creates, which may be too close to tell apart. The pinned
  // note gets the oldest, 5, so its first place can come from the pin alone; then come 30 and 10,
  // and the limit of 2 drops the last.
  exec("UPDATE nuvra_notes SET updated_at = CASE title WHEN 'Ancienne' THEN 10 WHEN 'Récente' THEN 30 ELSE 5 END");
  ASSERT_TRUE(set_pinned(conn(), pinned.id, true));
  auto hits = search_notes(conn(), "#océan", 2);
  ASSERT_TRUE(hits) << hits.error().message;
  ASSERT_EQ(hits->size(), 2u) << "the limit holds";
  EXPECT_EQ((*hits)[0].title, "Épinglée");
  EXPECT_EQ((*hits)[1].title, "Récente");
  EXPECT_EQ((*hits)[1].snippet, "récente") << "the start of its plain text";
  EXPECT_EQ(search_notes(conn(), "#océan", 20)->at(2).snippet, "première ligne de l'ancienne");
}

// A database copy made the way backups are made (VACUUM INTO) keeps the index pointing at the
// right notes, even when earlier rows are gone and rowids have gaps.
TEST_F(NoteSearch, CopiedDatabaseStillFindsTheRightNotes) {
  // These rows come first and are then deleted by SQL, since delete_note would merely trash them.
  // The rowids of the notes that follow thus start after a gap, which a copy that renumbers rows
  // would close.
  for (int i = 0; i < 30; ++i) make("tmp" + std::to_string(i), "", "temporaire");
  exec("DELETE FROM nuvra_notes WHERE title LIKE 'tmp%'");
  make("Pomme", "", "fruit rouge");
  make("Banane", "", "fruit jaune");
  auto poire = make("Poire", "", "fruit vert");
  ASSERT_TRUE(delete_note(conn(), poire.id));

  const auto copy = db().folder() / "copie.db";
  exec("VACUUM INTO :path", {{":path", copy.string()}});
  // The copy is opened with the fixture's key and, below, searched as the same tenant, so its rows
  // are visible as in the source.
  auto pool = build_pool(copy, db().key());
  ASSERT_TRUE(pool) << pool.error().display();
  TenantContext ctx{*pool, db().tenant_id()};
  auto c = ctx.conn();
  ASSERT_TRUE(c);
  auto hits = search_notes(*c, "fruit", 20);
  ASSERT_TRUE(hits) << hits.error().message;
  // Title and text are compared as pairs: an index entry pointing at the wrong row would bring
  // back another note's title and text. Poire was trashed before the copy and must be missing.
  std::set<std::pair<std::string, std::string>> got;
  for (const auto& h : *hits) got.insert({h.title, *h.content_text});
  EXPECT_EQ(got, (std::set<std::pair<std::string, std::string>>{{"Pomme", "fruit rouge"}, {"Banane", "fruit jaune"}}));
  EXPECT_EQ(search_notes(*c, "rouge", 20)->at(0).title, "Pomme");
}

}  // namespace
}  // namespace vx::nuvra::test

namespace vx::nuvra::test {
namespace {

// The plain-text copy is the core's on every route: a create, an update, a rename rewriting the
// links of other notes; what a caller sends for it is not kept.
TEST_F(NoteSearch, EveryWriteMakesThePlainTextFromTheMarkdown) {
  // The third field is the caller's own plain text, which gives way to the one made from the
  // Markdown. A link with a label leaves its label there, not its target.
  auto made = create_note(conn(), NoteInput{"Carnet", "Un **quokka** vu, [[Plan|voir le plan]].", "autre chose"});
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(made->content_text, "Un quokka vu, voir le plan.");
  EXPECT_EQ(get_note(conn(), made->id)->value().content_text, "Un quokka vu, voir le plan.");
  EXPECT_EQ(found("quokka"), (Titles{"Carnet"}));
  EXPECT_EQ(found("autre"), Titles{});

  NotePatch p;
  p.content_md = "# Wombat\n\n- terrier";
  // Sent along with new Markdown, this value is ignored too: the heading and list marks go and the
  // blank line closes up, which gives "Wombat\nterrier".
  p.content_text = Patch<std::string>::set("ignoré");
  auto updated = update_note(conn(), made->id, p);
  ASSERT_TRUE(updated) << updated.error().message;
  EXPECT_EQ(updated->content_text, "Wombat\nterrier");
  EXPECT_EQ(found("quokka"), Titles{});
  EXPECT_EQ(found("terrier"), (Titles{"Carnet"}));

  // A patch of the colour alone keeps the copy.
  NotePatch colour;
  colour.color_id = Patch<std::int64_t>::set(2);
  EXPECT_EQ(update_note(conn(), made->id, colour)->content_text, "Wombat\nterrier");

  auto plan = make("Plan", "le plan");
  auto other = make("Lien", "vers [[Plan]] ici");
  ASSERT_TRUE(rename_note(conn(), plan.id, "Ornithorynque", true));
  // The rename rewrites the Markdown of Lien, and its plain text has to follow, or the new title
  // would not be found in it.
  EXPECT_EQ(get_note(conn(), other.id)->value().content_text, "vers Ornithorynque ici");
  EXPECT_EQ(found("ornithorynque"), (Titles{"Ornithorynque", "Lien"}));
}

// Notes saved before the core made the copy (none at all, or only the window's) are found by a word
// of their body at the next search, and keep their times.
TEST_F(NoteSearch, NotesSavedWithoutTheirTextAreFoundByTheirWords) {
  auto old = make("Ancienne", "Le *quokka* dort");
  auto empty = make("Vide", "");
  // Puts the rows in the state of notes saved without a plain copy. The time of 5 shows whether
  // filling the copy counts as an edit; it must not, or old notes would move up as recent.
  exec("UPDATE nuvra_notes SET content_text = NULL, updated_at = 5");
  EXPECT_EQ(found("quokka"), (Titles{"Ancienne"}));
  auto after = get_note(conn(), old.id)->value();
  EXPECT_EQ(after.content_text, "Le quokka dort");
  EXPECT_EQ(after.updated_at, 5);
  // An empty note gets an empty text rather than NULL, so it is no longer among the notes to fill.
  EXPECT_EQ(get_note(conn(), empty.id)->value().content_text, "");
  EXPECT_EQ(count("SELECT count(*) FROM nuvra_notes WHERE tenant_id = :thex AND content_text IS NULL"), 0);

  // More than one batch, in the trash too.
  for (int i = 0; i < 450; ++i) make("n" + std::to_string(i), "mot" + std::to_string(i) + " commun");
  ASSERT_TRUE(delete_note(conn(), old.id));
  exec("UPDATE nuvra_notes SET content_text = NULL");
  // Called directly to read how many notes were filled: the 450 new ones, Vide, and Ancienne in
  // the trash make 452.
  EXPECT_EQ(fill_note_texts(conn()).value(), 452U);
  EXPECT_EQ(found("mot449"), (Titles{"n449"}));
}

}  // namespace
}  // namespace vx::nuvra::test
