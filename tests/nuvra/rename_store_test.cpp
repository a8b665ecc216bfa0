// Renaming a note, with and without the links that name it rewritten.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notes_fixture.hpp"
#include "nuvra/store/links.hpp"
#include "nuvra/store/notes.hpp"
#include "nuvra/store/rename.hpp"
#include "nuvra/store/tags.hpp"

namespace vx::nuvra::test {
namespace {

// Before each test target_ is reached by six live links: five by its title (A three times, B once,
// itself once) and one by the alias Vieux, from C. The tests follow what becomes of these six
// under each kind of rename.
class Rename : public NotesTest {
 protected:
  // A note named three ways by two others, by its alias by a third, and by itself.
  void SetUp() override {
    target_ = make("Ancien", "Moi-même : [[Ancien#Haut]].");
    ASSERT_TRUE(add_alias(conn(), target_.id, "Vieux"));
    a_ = make("A", "voir [[Ancien]], [[ancien|le vieux titre]] et [[Ancien#Partie 2]]");
    // Ancienne begins with the same letters as Ancien but is another title, so a rewrite by bare
    // text replacement would damage it. The embed before it does count as a link.
    b_ = make("B", "![[Ancien]] puis [[Ancienne]]");
    c_ = make("C", "par l'alias [[Vieux]]");
    // Saved live with the same link as the others and trashed afterwards, it shows that the trash
    // stays out of the counts and of the rewrite.
    trashed_ = make("Corbeille", "[[Ancien]]");
    ASSERT_TRUE(delete_note(conn(), trashed_.id));
  }
  // Counts links, not notes: A alone brings three. A failed listing fails the test and gives 0.
  std::size_t backlinks() {
    auto r = list_backlinks(conn(), target_.id);
    EXPECT_TRUE(r);
    return r ? r->size() : 0;
  }
  std::string text_of(const Note& n) { return get_note(conn(), n.id)->value().content_md; }

  Note target_, a_, b_, c_, trashed_;
};

TEST_F(Rename, CountsTheLinksByTitle) {
  auto n = count_title_links(conn(), target_.id);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, (TitleLinkCount{3, 5})) << "A three times, B once, itself once; not the alias, not the trash";
  EXPECT_EQ(count_title_links(conn(), "inconnue").error(), StoreError::not_found("inconnue"));
}

TEST_F(Rename, WithTheRewriteEveryBacklinkStays) {
  ASSERT_EQ(backlinks(), 6u);
  // The outer spaces are trimmed before the title is stored or written into links. In A,
  // [[ancien|le vieux titre]] becomes [[Nouveau|le vieux titre]]: the match ignores case, and the
  // shown text is kept.
  auto r = rename_note(conn(), target_.id, "  Nouveau  ", true);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->note.title, "Nouveau");
  EXPECT_EQ(r->notes_rewritten, 3);
  EXPECT_EQ(r->links_rewritten, 5);
  EXPECT_EQ(text_of(a_), "voir [[Nouveau]], [[Nouveau|le vieux titre]] et [[Nouveau#Partie 2]]");
  EXPECT_EQ(text_of(b_), "![[Nouveau]] puis [[Ancienne]]");
  EXPECT_EQ(text_of(c_), "par l'alias [[Vieux]]");
  EXPECT_EQ(text_of(target_), "Moi-même : [[Nouveau#Haut]].");
  EXPECT_EQ(text_of(trashed_), "[[Ancien]]") << "a note in the trash is left as it is";
  EXPECT_EQ(backlinks(), 6u);
  // The sixth backlink goes by the alias, so it is outside these five.
  EXPECT_EQ(count("SELECT count(*) FROM nuvra_links WHERE tenant_id = :thex AND target_note_id = :id "
                  "AND target_title = 'Nouveau'",
                  {{":id", target_.id}}),
            5);
}

TEST_F(Rename, WithoutItLinksByTheOldTitleFallAsBefore) {
  auto r = rename_note(conn(), target_.id, "Nouveau", false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->notes_rewritten, 0);
  EXPECT_EQ(text_of(a_), "voir [[Ancien]], [[ancien|le vieux titre]] et [[Ancien#Partie 2]]");
  // Only the link by the alias still reaches it; its own [[Ancien#Haut]] no longer does either.
  auto back = list_backlinks(conn(), target_.id);
  ASSERT_TRUE(back);
  std::vector<std::string> sources;
  for (const auto& b : *back) sources.push_back(b.source_title);
  EXPECT_EQ(sources, std::vector<std::string>{"C"});

  // The same as a plain title update.
  auto other = make("Autre");
  // D's link names Autre by its title; after the update its row is still there, with a null
  // target.
  auto d = make("D", "[[Autre]]");
  NotePatch p;
  p.title = "Encore";
  ASSERT_TRUE(update_note(conn(), other.id, p));
  EXPECT_EQ(count("SELECT count(*) FROM nuvra_links WHERE tenant_id = :thex AND source_note_id = :id "
                  "AND target_note_id IS NULL",
                  {{":id", d.id}}),
            1);
}

TEST_F(Rename, ATitleThatCannotStandInALinkIsRefusedForTheRewrite) {
  // These characters have a meaning inside [[...]], so a title holding them could not be read back
  // from a link. Each refusal leaves Ancien in place, so every pass starts from the same title.
  for (const char* title : {"A [b]", "A|B", "Plan #2"}) {
    auto r = rename_note(conn(), target_.id, title, true);
    ASSERT_FALSE(r) << title;
    EXPECT_EQ(r.error().kind, StoreError::Kind::InvalidInput);
    EXPECT_EQ(get_note(conn(), target_.id)->value().title, "Ancien") << "nothing changed";
  }
  EXPECT_TRUE(rename_note(conn(), target_.id, "Plan #2", false)) << "without the rewrite, the title is free";
  // A line break is no title's: it becomes a space, and the title can stand in a link.
  auto spaced = rename_note(conn(), target_.id, "deux\nlignes", true);
  ASSERT_TRUE(spaced) << spaced.error().message;
  EXPECT_EQ(spaced->note.title, "deux lignes");
}

}  // namespace
}  // namespace vx::nuvra::test
