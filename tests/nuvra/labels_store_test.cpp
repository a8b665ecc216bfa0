/*
 * Checks tags, aliases and bridges, the three kinds of label attached to a note, with one fixture
 * used under three names so that gtest reports three suites. All three share a life cycle: adding
 * what is already there returns the stored row, removing hides it, and adding again revives it
 * with the same id and created_at. They differ in what the revival may change, in how removing
 * something absent is answered, and in which lists include notes in the trash.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db/errors.hpp"
#include "notes_fixture.hpp"
#include "nuvra/store/bridges.hpp"
#include "nuvra/store/notes.hpp"
#include "nuvra/store/tags.hpp"

namespace vx::nuvra::test {
namespace {

using Tags = NotesTest;
using Aliases = NotesTest;
using Bridges = NotesTest;

// ---- tags ----

std::vector<std::string> tag_texts(TenantScopedConn& conn, const std::string& note_id) {
  // The result is dereferenced without a check, so the id must be one the list call accepts; an
  // empty id gives an error instead of a list.
  std::vector<std::string> out;
  const auto tags = list_tags_for_note(conn, note_id);  // kept: the loop walks what it holds
  for (const auto& t : *tags) out.push_back(t.tag);
  return out;
}
// The list is held in a local for the same reason as in tag_texts: before C++23, a range-for over
// the dereferenced temporary would walk a destroyed object.
std::vector<std::string> alias_texts(TenantScopedConn& conn, const std::string& note_id) {
  std::vector<std::string> out;
  const auto aliases = list_aliases_for_note(conn, note_id);
  for (const auto& a : *aliases) out.push_back(a.alias);
  return out;
}

// Front matter written or pasted into a note used to stay text: no tag, no alias. Its tags and
// aliases now become the note's and leave the text; its other lines stay.
TEST_F(Tags, FrontMatterInANoteBecomesItsTagsAndAliases) {
  // Covers a bracketed list with a quoted item, which loses its quotes, and a bare value, which
  // counts as one alias.
  auto n = make("Plan", "---\ntags: [projet, \"été\"]\naliases: Le Plan\n---\n\nTexte [[Le Plan]]");
  // With no other line left in the block, its delimiters and the blank line after it go too.
  EXPECT_EQ(n.content_md, "Texte [[Le Plan]]");
  EXPECT_EQ(tag_texts(conn(), n.id), (std::vector<std::string>{"projet", "été"}));
  EXPECT_EQ(alias_texts(conn(), n.id), (std::vector<std::string>{"Le Plan"}));
  // The note links to its own new alias, so the alias has to be in place before the links of the
  // same write are resolved.
  EXPECT_EQ(count("SELECT count(*) FROM nuvra_links WHERE tenant_id = :thex AND target_note_id = :id", {{":id", n.id}}),
            1)
      << "the link reaches the note by its new alias";

  NotePatch pasted;
  // The block form of a list, next to a key that is neither tags nor aliases; that key keeps the
  // block alive in the text.
  pasted.content_md = "---\ntags:\n  - revue\ntitle: Brouillon\n---\nSuite";
  auto after = update_note(conn(), n.id, pasted);
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(after->content_md, "---\ntitle: Brouillon\n---\nSuite") << "a title typed in it stays text";
  // Tags from front matter add to those the note has and replace none. The accented tag comes last
  // although it was stored before revue.
  EXPECT_EQ(tag_texts(conn(), n.id), (std::vector<std::string>{"projet", "revue", "été"}));

  // One that cannot all go on the note (an alias another note holds) stays text, whole.
  auto other = make("Autre");
  NotePatch taken;
  // The first note holds Le Plan, so the alias is refused, and the free tag x must not be added on
  // its own.
  taken.content_md = "---\naliases: [Le Plan]\ntags: [x]\n---\nz";
  auto kept = update_note(conn(), other.id, taken);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->content_md, "---\naliases: [Le Plan]\ntags: [x]\n---\nz");
  EXPECT_TRUE(tag_texts(conn(), other.id).empty());
}

TEST_F(Tags, AddChecks) {
  auto n = make("Note");
  // An empty error means the add must succeed.
  struct Case {
    std::string note_id;
    std::string tag;
    std::optional<StoreError> error;
  };
  // The limit applies after trimming and counts bytes: 26 times é is 52 bytes and is refused,
  // while 50 letters between four spaces pass. When both id and tag are empty, the id is reported.
  const std::vector<Case> cases = {
      {"", "x", StoreError::invalid_input("empty note_id")},
      {"", "", StoreError::invalid_input("empty note_id")},
      {n.id, " \t ", StoreError::invalid_input("empty tag")},
      {n.id, std::string(50, 'a'), {}},
      {n.id, std::string(51, 'b'), StoreError::invalid_input("tag too long (max 50)")},
      {n.id, repeat("é", 26), StoreError::invalid_input("tag too long (max 50)")},
      {n.id, "  " + std::string(50, 'c') + "  ", {}},
      {"inconnue", "x", StoreError::not_found("inconnue")},
  };
  for (const auto& c : cases) {
    auto r = add_tag(conn(), c.note_id, c.tag);
    if (c.error) {
      ASSERT_FALSE(r) << c.tag;
      EXPECT_EQ(r.error(), *c.error) << c.tag;
    } else {
      EXPECT_TRUE(r) << c.tag;
    }
  }
}

TEST_F(Tags, TrimmedCaseInsensitiveAndRevived) {
  auto n = make("Note");
  // Only the surrounding spaces go; the # is part of the tag.
  auto first = *add_tag(conn(), n.id, "  #Urgent ");
  EXPECT_EQ(first.tag, "#Urgent");
  EXPECT_EQ(first.note_id, n.id);
  // The whole row is compared, so a second add changes neither the spelling nor the time.
  EXPECT_EQ(*add_tag(conn(), n.id, "#URGENT"), first) << "same row, text first stored";

  // The padded text matches no tag, yet the call succeeds; the list size shows that nothing was
  // removed.
  ASSERT_TRUE(remove_tag(conn(), n.id, " #Urgent "));
  EXPECT_EQ(list_tags_for_note(conn(), n.id)->size(), 1u) << "remove does not trim";
  ASSERT_TRUE(remove_tag(conn(), n.id, "#urgent"));
  EXPECT_TRUE(list_tags_for_note(conn(), n.id)->empty());

  // Clearing the column first means the one non-null device_id counted below can only come from
  // the revival.
  exec("UPDATE nuvra_note_tags SET device_id = NULL");
  auto back = *add_tag(conn(), n.id, "#urgent");
  EXPECT_EQ(back, first) << "same id, created_at and stored text";
  EXPECT_EQ(count("SELECT count(*) FROM nuvra_note_tags WHERE tenant_id = :thex AND device_id IS NOT NULL"), 1);
  // The removed row stayed in the table and was reused; a fresh insert would make this 2.
  EXPECT_EQ(count("SELECT count(*) FROM nuvra_note_tags WHERE tenant_id = :thex"), 1);
}

TEST_F(Tags, NonAsciiCaseMakesDistinctTags) {
  auto n = make("Note");
  // Case folding covers ASCII only, so É and é stay different and each spelling gets its own row.
  auto upper = *add_tag(conn(), n.id, "Été");
  auto lower = *add_tag(conn(), n.id, "été");
  EXPECT_NE(upper.id, lower.id);
  EXPECT_EQ(list_tags_for_note(conn(), n.id)->size(), 2u);
}

TEST_F(Tags, RemovingWhatIsNotThereIsFine) {
  auto n = make("Note");
  EXPECT_TRUE(remove_tag(conn(), n.id, "absent"));
  // Removing succeeds even when the note itself is unknown, so callers need not look first; an
  // empty id is still refused.
  EXPECT_TRUE(remove_tag(conn(), "inconnue", "absent"));
  EXPECT_EQ(remove_tag(conn(), "", "x").error(), StoreError::invalid_input("empty note_id"));
}

TEST_F(Tags, ListsAndTheTrash) {
  EXPECT_TRUE(list_all_tags(conn())->empty());
  EXPECT_TRUE(list_all_note_tags(conn())->empty());
  EXPECT_TRUE(list_tags_for_note(conn(), "inconnue")->empty());
  EXPECT_EQ(list_tags_for_note(conn(), "").error(), StoreError::invalid_input("empty note_id"));

  auto a = make("A"), b = make("B");
  ASSERT_TRUE(add_tag(conn(), a.id, "zeta"));
  ASSERT_TRUE(add_tag(conn(), a.id, "Alpha"));
  ASSERT_TRUE(add_tag(conn(), b.id, "alpha"));
  ASSERT_TRUE(add_tag(conn(), b.id, "zeta"));
  // B keeps its tags in the trash, which is what separates the two global lists checked below.
  ASSERT_TRUE(delete_note(conn(), b.id));
  ASSERT_TRUE(add_tag(conn(), b.id, "corbeille")) << "a note in the trash takes tags";

  std::vector<std::string> for_a;
  const auto tags_of_a = list_tags_for_note(conn(), a.id);
  for (auto& t : *tags_of_a) for_a.push_back(t.tag);
  EXPECT_EQ(for_a, (std::vector<std::string>{"Alpha", "zeta"}));
  EXPECT_EQ(list_tags_for_note(conn(), b.id)->size(), 3u);
  // Tags of trashed notes count here. The zeta on both notes is listed once, but Alpha and alpha,
  // stored on different notes, remain two spellings.
  EXPECT_EQ(*list_all_tags(conn()), (std::vector<std::string>{"Alpha", "alpha", "corbeille", "zeta"}));
  auto pairs = *list_all_note_tags(conn());
  // Sorted because the ids decide the order and the test does not rely on the one returned.
  std::sort(pairs.begin(), pairs.end());
  // Each inner vector is a note id and its tag. Unlike list_all_tags, this list drops the notes in
  // the trash, so B's three tags are missing.
  EXPECT_EQ(pairs, (std::vector<std::vector<std::string>>{{a.id, "Alpha"}, {a.id, "zeta"}}));
}

// ---- aliases ----

TEST_F(Aliases, AddChecks) {
  auto n = make("Note");
  struct Case {
    std::string note_id;
    std::string alias;
    std::optional<StoreError> error;
  };
  // The ideographic space U+3000 counts as blank, so trimming reaches beyond ASCII. The limit is
  // in bytes here too: 251 times é is 502, over 500.
  const std::vector<Case> cases = {
      {"", "x", StoreError::invalid_input("empty note_id")},
      {n.id, "\u3000 ", StoreError::invalid_input("empty alias")},
      {n.id, std::string(500, 'a'), {}},
      {n.id, std::string(501, 'b'), StoreError::invalid_input("alias too long (max 500)")},
      {n.id, repeat("é", 251), StoreError::invalid_input("alias too long (max 500)")},
      {"inconnue", "x", StoreError::not_found("inconnue")},
  };
  for (const auto& c : cases) {
    auto r = add_alias(conn(), c.note_id, c.alias);
    if (c.error) {
      ASSERT_FALSE(r) << c.alias.substr(0, 10);
      EXPECT_EQ(r.error(), *c.error);
    } else {
      EXPECT_TRUE(r);
    }
  }
}

TEST_F(Aliases, OneNotePerAliasAndRevivalMovesIt) {
  auto a = make("A"), b = make("B");
  auto held = *add_alias(conn(), a.id, "  ONU ");
  EXPECT_EQ(held.alias, "ONU");
  EXPECT_EQ(*add_alias(conn(), a.id, "onu"), held);
  // An add can therefore succeed without giving B the alias; a caller has to compare note_id in
  // the returned row to find out.
  EXPECT_EQ(*add_alias(conn(), b.id, "Onu"), held) << "B gets A's row back, nothing written";
  EXPECT_EQ(list_aliases_for_note(conn(), b.id)->size(), 0u);

  // Removal needs both the holder and the alias to match; a wrong note or a padded text succeeds
  // without effect.
  ASSERT_TRUE(remove_alias(conn(), b.id, "ONU"));
  EXPECT_EQ(list_aliases_for_note(conn(), a.id)->size(), 1u) << "B does not hold it";
  ASSERT_TRUE(remove_alias(conn(), a.id, " ONU"));
  EXPECT_EQ(list_aliases_for_note(conn(), a.id)->size(), 1u) << "remove does not trim";
  ASSERT_TRUE(remove_alias(conn(), a.id, "onu"));
  EXPECT_TRUE(list_aliases_for_note(conn(), a.id)->empty());

  // Once A has let go, the row is free: B takes it over with its id, created_at and first spelling
  // ONU, and only the note changes.
  auto moved = *add_alias(conn(), b.id, "onu");
  EXPECT_EQ(moved.id, held.id);
  EXPECT_EQ(moved.created_at, held.created_at);
  EXPECT_EQ(moved.alias, "ONU");
  EXPECT_EQ(moved.note_id, b.id);
  EXPECT_EQ(*list_aliases_for_note(conn(), b.id), (std::vector<NoteAlias>{moved}));
}

TEST_F(Aliases, NonAsciiCaseNamesTwoNotes) {
  auto a = make("A"), b = make("B");
  // The rule of one note per alias compares with ASCII folding, so Œ and œ are two aliases and may
  // belong to two notes.
  auto upper = *add_alias(conn(), a.id, "Œuvre");
  auto lower = *add_alias(conn(), b.id, "œuvre");
  EXPECT_EQ(upper.note_id, a.id);
  EXPECT_EQ(lower.note_id, b.id);
}

TEST_F(Aliases, RemoveAndListEdges) {
  // remove_tag refuses an empty note id; this call does not.
  EXPECT_TRUE(remove_alias(conn(), "", "")) << "remove accepts an empty note id";
  EXPECT_TRUE(remove_alias(conn(), "inconnue", "x"));
  EXPECT_EQ(list_aliases_for_note(conn(), "").error(), StoreError::invalid_input("empty note_id"));
  auto n = make("N");
  // A note in the trash still takes aliases and lists them.
  ASSERT_TRUE(delete_note(conn(), n.id));
  ASSERT_TRUE(add_alias(conn(), n.id, "Zèbre"));
  ASSERT_TRUE(add_alias(conn(), n.id, "Ane"));
  std::vector<std::string> listed;
  const auto aliases = list_aliases_for_note(conn(), n.id);
  for (auto& a : *aliases) listed.push_back(a.alias);
  // Ordered by text: Zèbre was added first and comes last.
  EXPECT_EQ(listed, (std::vector<std::string>{"Ane", "Zèbre"}));
}

// ---- bridges ----

BridgeInput bridge(const std::string& note, const std::string& kind, const std::string& ref,
                   std::optional<std::string> label = std::nullopt) {
  // No label and an empty label are different values, and the store keeps them apart.
  return BridgeInput{note, kind, ref, std::move(label)};
}

// Compared as a whole, so the kinds and their order here must match the message the store builds.
const std::string kKindsMessage =
    "artefact_kind must be one of [\"scribo_document\", \"celva_spreadsheet\", \"celva_cell\", \"filra_file\", "
    "\"filra_folder\", \"dayra_event\"]";

TEST_F(Bridges, CreateChecksInOrder) {
  auto n = make("Note");
  struct Case {
    BridgeInput input;
    StoreError error;
  };
  // The first input is wrong in all three fields and must report the note id. The kind has to
  // match exactly, case included, and the unknown note comes with a valid kind and ref so that
  // nothing else can fail.
  const std::vector<Case> cases = {
      {bridge("", "nope", ""), StoreError::invalid_input("empty note_id")},
      {bridge(n.id, "Scribo_document", "doc"), StoreError::invalid_input(kKindsMessage)},
      {bridge(n.id, "scribo_doc", "doc"), StoreError::invalid_input(kKindsMessage)},
      {bridge(n.id, "dayra_event", ""), StoreError::invalid_input("empty artefact_ref")},
      {bridge("inconnue", "dayra_event", "evt"), StoreError::not_found("inconnue")},
  };
  for (const auto& c : cases) {
    auto r = create_bridge(conn(), c.input);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // None of the refused inputs left a row behind.
  EXPECT_EQ(count("SELECT count(*) FROM nuvra_bridges WHERE tenant_id = :thex"), 0);
}

TEST_F(Bridges, LiveBridgeComesBackAsItIsAndRemovedOneRevives) {
  auto n = make("Note");
  auto first = *create_bridge(conn(), bridge(n.id, "celva_cell", "sheet:0:3", "cellule"));
  EXPECT_EQ(first.artefact_ref, "sheet:0:3");
  // While the bridge is live, the new label is ignored and the row comes back with cellule.
  EXPECT_EQ(*create_bridge(conn(), bridge(n.id, "celva_cell", "sheet:0:3", "autre")), first);

  ASSERT_TRUE(delete_bridge(conn(), first.id));
  // Deleting a second time is an error, unlike removing an absent tag or alias.
  EXPECT_EQ(delete_bridge(conn(), first.id).error(), StoreError::not_found(first.id));
  // A revival takes the label of the new call, where a tag or alias keeps its first text.
  auto revived = *create_bridge(conn(), bridge(n.id, "celva_cell", "sheet:0:3", "nouveau"));
  EXPECT_EQ(revived.id, first.id);
  EXPECT_EQ(revived.created_at, first.created_at);
  EXPECT_EQ(revived.label, "nouveau");
  ASSERT_TRUE(delete_bridge(conn(), first.id));
  // Reviving without a label clears the one stored before.
  EXPECT_EQ(create_bridge(conn(), bridge(n.id, "celva_cell", "sheet:0:3"))->label, std::nullopt);
  EXPECT_EQ(count("SELECT count(*) FROM nuvra_bridges WHERE tenant_id = :thex"), 1);

  EXPECT_EQ(create_bridge(conn(), bridge(n.id, "filra_file", "/tmp/x", ""))->label, "") << "empty label kept";
  EXPECT_EQ(delete_bridge(conn(), "").error(), StoreError::invalid_input("empty id"));
}

TEST_F(Bridges, ListsFromBothEndsWithTheirTrashRules) {
  auto zed = make("zed"), alpha = make("Alpha"), trashed = make("Corbeille");
  auto kind = std::string("scribo_document");
  auto b_zed = *create_bridge(conn(), bridge(zed.id, kind, "doc1", "z"));
  auto b_alpha = *create_bridge(conn(), bridge(alpha.id, kind, "doc1"));
  // Same ref under another kind: it counts for the note, but must stay out of the lists for
  // scribo_document below.
  ASSERT_TRUE(create_bridge(conn(), bridge(alpha.id, "celva_spreadsheet", "doc1")));
  ASSERT_TRUE(delete_note(conn(), trashed.id));
  // A bridge can be created on a note already in the trash.
  auto b_trashed = *create_bridge(conn(), bridge(trashed.id, kind, "doc1"));

  EXPECT_EQ(list_bridges_for_note(conn(), trashed.id)->size(), 1u);
  EXPECT_EQ(list_bridges_for_note(conn(), alpha.id)->size(), 2u);
  EXPECT_TRUE(list_bridges_for_note(conn(), "inconnue")->empty());
  EXPECT_EQ(list_bridges_for_note(conn(), "").error(), StoreError::invalid_input("empty note_id"));

  auto for_doc = *list_bridges_for_artefact(conn(), kind, "doc1");
  EXPECT_EQ(for_doc.size(), 3u) << "bridges of notes in the trash included";
  // An empty ref simply matches nothing here, while list_notes_linking_artefact refuses it; the
  // kind is checked even so.
  EXPECT_TRUE(list_bridges_for_artefact(conn(), kind, "")->empty());
  EXPECT_EQ(list_bridges_for_artefact(conn(), "x", "doc1").error(), StoreError::invalid_input(kKindsMessage));

  // The trashed note is left out, so two of the three bridges remain, each with its note's title.
  auto linking = *list_notes_linking_artefact(conn(), kind, "doc1");
  ASSERT_EQ(linking.size(), 2u);
  EXPECT_EQ(linking[0].note_title, "Alpha") << "by title, ASCII case folded";
  EXPECT_EQ(linking[0].bridge_id, b_alpha.id);
  EXPECT_EQ(linking[1].note_title, "zed");
  EXPECT_EQ(linking[1].label, "z");
  EXPECT_EQ(linking[1].created_at, b_zed.created_at);
  EXPECT_EQ(list_notes_linking_artefact(conn(), kind, "").error(), StoreError::invalid_input("empty artefact_ref"));
  (void)b_trashed;
}

}  // namespace
}  // namespace vx::nuvra::test
