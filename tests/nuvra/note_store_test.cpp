/*
 * Exercises the note store against a database through the fixture's connection: creating, reading,
 * patching, pinning, trashing and restoring notes, then listing them whole, as heads or by missing
 * plain text. A typical test makes notes through the store, rewrites times or colours with raw SQL
 * where it needs known values, calls one store function and compares the result or the exact
 * StoreError. Results are often nested: the outer one says whether the call worked, the inner
 * optional whether a row was found. Deletion is a mark on the row, so a note in the trash can
 * still be read, edited and restored.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db/errors.hpp"
#include "notes_fixture.hpp"
#include "nuvra/store/links.hpp"
#include "nuvra/store/notes.hpp"
#include "nuvra/store/tags.hpp"

namespace vx::nuvra::test {
namespace {

using NoteStore = NotesTest;

// Each refused row matches a full message, so the table fixes which check speaks first when
// several fail: title, then content_md, then content_text.
TEST_F(NoteStore, CreateChecksTitleAndSizesInOrder) {
  // Exactly the limit, 5242880 bytes, so that adding a single "x" crosses it.
  const std::string mib5(kMaxNoteContentBytes, 'm');
  struct Case {
    const char* name;
    NoteInput input;
    std::optional<std::string> error;  // none: accepted
  };
  // The title limit counts UTF-8 bytes, not letters: 250 "é" at 2 bytes make 500 and pass, while
  // 167 "€" at 3 bytes make 501 and fail. Trimming comes before measuring, so two spaces, 500
  // letters and a tab pass although 503 bytes were sent.
  const std::vector<Case> cases = {
      {"blanks and tabs only", {" \t  ", "", {}}, "title must not be empty"},
      {"500 bytes", {std::string(500, 't'), "", {}}, {}},
      {"501 bytes", {std::string(501, 't'), "", {}}, "title too long (max 500)"},
      {"250 two-byte letters", {repeat("é", 250), "", {}}, {}},
      {"167 three-byte letters", {repeat("€", 167), "", {}}, "title too long (max 500)"},
      {"500 bytes once trimmed", {"  " + std::string(500, 't') + "\t", "", {}}, {}},
      {"content_md at the limit", {"md", mib5, {}}, {}},
      {"content_md one byte over", {"md", mib5 + "x", {}}, "content_md too large (max 5242880 bytes)"},
      {"content_text at the limit", {"text", "", mib5}, {}},
      {"content_text one byte over", {"text", "", mib5 + "x"}, "content_text too large (max 5242880 bytes)"},
      {"title checked before content", {"", mib5 + "x", mib5 + "x"}, "title must not be empty"},
      {"content_md checked before content_text",
       {"t", mib5 + "x", mib5 + "x"},
       "content_md too large (max 5242880 bytes)"},
  };
  for (const auto& c : cases) {
    auto r = create_note(conn(), c.input);
    if (c.error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), StoreError::invalid_input(*c.error)) << c.name;
    } else {
      EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error().message);
    }
  }
}

TEST_F(NoteStore, CreatedNoteIsLiveUnpinnedUncoloured) {
  // The outer blanks are there to show that the note returned already carries the trimmed title,
  // not the one sent.
  auto n = make("  Plan de travail \t", "# md", "texte");
  EXPECT_EQ(n.title, "Plan de travail");
  EXPECT_EQ(n.id.size(), 32u);
  EXPECT_FALSE(n.pinned);
  EXPECT_FALSE(n.color_id);
  EXPECT_FALSE(n.color_hex);
  EXPECT_FALSE(n.deleted_at);
  EXPECT_EQ(n.created_at, n.updated_at);
  // Reading the note back and comparing it whole shows that create_note returns what was stored,
  // not an echo of its input.
  auto stored = get_note(conn(), n.id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, n);
}

TEST_F(NoteStore, GetFindsDeletedNotesButNotOtherTenants) {
  auto n = make("Corbeille");
  ASSERT_TRUE(delete_note(conn(), n.id));
  auto got = get_note(conn(), n.id);
  ASSERT_TRUE(got && *got);
  EXPECT_TRUE((*got)->deleted_at);

  // Written with SQL because create_note takes no tenant, so it cannot make a note for someone
  // else.
  exec(
      "INSERT INTO nuvra_notes (id, tenant_id, title, content_md, created_at, updated_at) "
      "VALUES ('ffffffffffffffffffffffffffffffff', '00000000000000000000000000000000', 'x', '', 1, 1)");
  // A note that is not found is a successful call holding an empty optional, whereas an empty id
  // is an error. The functions that change a note answer not_found instead.
  auto foreign = get_note(conn(), "ffffffffffffffffffffffffffffffff");
  ASSERT_TRUE(foreign);
  EXPECT_FALSE(*foreign);
  EXPECT_EQ(get_note(conn(), "").error(), StoreError::invalid_input("empty id"));
}

TEST_F(NoteStore, UnreadablePinFlagReadsAsNotPinned) {
  // A note row as its shape names the columns, its title and pin flag as each case binds them.
  auto read = [&](const db::Value& title, const db::Value& pinned) {
    // Selecting constants instead of a table row lets each case choose the type as well as the
    // value of the pin flag. The aliases have to match the columns kNoteRow reads.
    return conn().query_one(
        "SELECT 'id' AS id, :title AS title, 'md' AS content_md, NULL AS content_text, NULL AS color_id, "
        "1 AS created_at, 2 AS updated_at, NULL AS deleted_at, :pinned AS pinned, NULL AS color_hex",
        db::Params{{":title", title}, {":pinned", pinned}}, [](const db::Row& r) { return kNoteRow.read(r); });
  };
  struct Case {
    db::Value pinned;
    bool want;
  };
  // The integer 1 is the one value here that reads as pinned. The real 1.0, a text and NULL read
  // as false without failing the row, so a damaged flag does not hide the note.
  const Case cases[] = {{"oui", false}, {nullptr, false}, {1.0, false}, {0, false}, {1, true}};
  for (const auto& c : cases) {
    auto row = read("t", c.pinned);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->pinned, c.want);
  }
  // The tolerance stops at the flag: without a title the read itself fails, even with a valid pin.
  EXPECT_FALSE(read(nullptr, 1)) << "a NULL title fails the row";
}

TEST_F(NoteStore, PinningKeepsUpdatedAtAndRefusesDeletedNotes) {
  auto n = make("Épinglée");
  // A fixed time far in the past makes it visible if pinning were to stamp the current time.
  exec("UPDATE nuvra_notes SET updated_at = 1000 WHERE id = :id", {{":id", n.id}});
  auto pinned = set_pinned(conn(), n.id, true);
  ASSERT_TRUE(pinned);
  EXPECT_TRUE(pinned->pinned);
  EXPECT_EQ(pinned->updated_at, 1000);
  // Pinning twice is accepted and changes nothing, so a caller may repeat the request.
  auto again = set_pinned(conn(), n.id, true);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *pinned);

  auto d = make("Supprimée");
  ASSERT_TRUE(delete_note(conn(), d.id));
  // A note in the trash is refused with the same error as an unknown id, so a caller cannot tell
  // them apart from this answer.
  EXPECT_EQ(set_pinned(conn(), d.id, true).error(), StoreError::not_found(d.id));
  EXPECT_EQ(set_pinned(conn(), "inconnue", false).error(), StoreError::not_found("inconnue"));
  EXPECT_EQ(set_pinned(conn(), "", false).error(), StoreError::invalid_input("empty id"));
}

TEST_F(NoteStore, ListsOrderLiveAndTrash) {
  auto a = make("a"), b = make("b"), c = make("c"), d = make("d"), e = make("e");
  // Gives a, b and c the times 10, 30 and 20. With a pinned below, the live order becomes a, b, c:
  // the pin outranks the time although a is the oldest, then the most recent comes first.
  exec("UPDATE nuvra_notes SET updated_at = CASE title WHEN 'a' THEN 10 WHEN 'b' THEN 30 WHEN 'c' THEN 20 ELSE 0 END");
  ASSERT_TRUE(set_pinned(conn(), a.id, true));
  ASSERT_TRUE(delete_note(conn(), d.id));
  ASSERT_TRUE(delete_note(conn(), e.id));
  // Deletion times are set by hand because two deletions in a row could get the same time. The
  // trash shows the latest deletion first, so e at 7 precedes d at 5.
  exec("UPDATE nuvra_notes SET deleted_at = 5 WHERE id = :id", {{":id", d.id}});
  exec("UPDATE nuvra_notes SET deleted_at = 7 WHERE id = :id", {{":id", e.id}});

  auto titles = [](const std::vector<Note>& notes) {
    std::vector<std::string> t;
    for (const auto& n : notes) t.push_back(n.title);
    return t;
  };
  EXPECT_EQ(titles(*list_notes(conn(), false)), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(titles(*list_notes(conn(), true)), (std::vector<std::string>{"e", "d"}));
}

// The notes the interface still owes a plain-text copy: Markdown and no copy, the trash included,
// the least recently updated first, never another tenant's.
TEST_F(NoteStore, NotesWithoutTextAreListedOldestFirst) {
  auto recent = make("récente", "Le **décor**");
  auto done = make("déjà", "texte", "texte");
  // Markdown made of blanks alone has no text to copy, so this note must stay out of the list even
  // once its content_text is NULL.
  auto blank = make("vide", " \n\t ");
  auto old_note = make("ancienne", "[[Phare]] de Sein");
  auto thrown = make("jetée", "à la corbeille");
  auto emptied = make("copie vide", "x", "");
  // Deleting also moves updated_at, so it has to come before the times are set below.
  ASSERT_TRUE(delete_note(conn(), thrown.id));
  // As saved before the core made the copies: none, or the window's.
  exec("UPDATE nuvra_notes SET content_text = NULL WHERE title NOT IN ('déjà', 'copie vide')");
  // The jetée note falls to 1, ancienne gets 20 and récente 30, which gives the expected order.
  // The vide note also gets 1, so it would show near the front if it were not left out.
  exec("UPDATE nuvra_notes SET updated_at = CASE title WHEN 'récente' THEN 30 WHEN 'ancienne' THEN 20 ELSE 1 END");
  // Its time of 0 would put this row first if the list did not filter by tenant.
  exec(
      "INSERT INTO nuvra_notes (id, tenant_id, title, content_md, content_text, created_at, updated_at) "
      "VALUES ('eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee', '00000000000000000000000000000000', 'Étrangère', 'texte', NULL, 0, "
      "0)");
  auto ids = list_notes_without_text(conn());
  ASSERT_TRUE(ids) << ids.error().message;
  EXPECT_EQ(*ids, (std::vector<std::string>{thrown.id, old_note.id, recent.id}));
  (void)done;
  (void)blank;
  (void)emptied;
}

// Pages of heads cut the list where it would be cut whole, even among notes of the same time.
TEST_F(NoteStore, HeadPagesFollowOneAnother) {
  for (const char* t : {"a", "b", "c", "d", "e"}) make(t);
  // With equal times, the order rests wholly on the tie-break. If that varied between queries,
  // pages could repeat or skip a note.
  exec("UPDATE nuvra_notes SET updated_at = 7");
  auto all = list_note_heads(conn(), false);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 5u);
  auto ids = [](const std::vector<NoteHead>& heads) {
    std::vector<std::string> out;
    for (const auto& h : heads) out.push_back(h.id);
    return out;
  };
  const auto whole = ids(*all);
  // Half-open range over the whole list: from 2 to 4 gives the third and fourth ids, and equal
  // bounds give an empty page.
  auto slice = [&](std::size_t from, std::size_t to) {
    return std::vector<std::string>(whole.begin() + static_cast<std::ptrdiff_t>(from),
                                    whole.begin() + static_cast<std::ptrdiff_t>(to));
  };
  struct Case {
    std::int64_t limit, offset;
    std::size_t from, to;
  };
  // A negative limit means no limit, so -1 from 3 returns the last two. A limit of 0 returns
  // nothing, an offset at the end gives an empty page rather than an error, and a negative offset
  // counts as 0: -7 from -2 returns all five.
  for (auto c : std::vector<Case>{
           {2, 0, 0, 2}, {2, 2, 2, 4}, {2, 4, 4, 5}, {2, 5, 5, 5}, {-1, 3, 3, 5}, {0, 0, 0, 0}, {-7, -2, 0, 5}}) {
    auto page = list_note_heads(conn(), false, c.limit, c.offset);
    ASSERT_TRUE(page);
    EXPECT_EQ(ids(*page), slice(c.from, c.to)) << c.limit << " from " << c.offset;
  }
}

// The heads are the notes of the same lists, in the same order, with everything but the text.
TEST_F(NoteStore, HeadsAreTheListsWithoutTheText) {
  auto a = make("a", "# long texte", "long texte"), b = make("b"), c = make("c", "[[a]]");
  ASSERT_TRUE(set_pinned(conn(), b.id, true));
  // Colour, pin and deletion each touch a different note, so the heads are compared with those
  // fields filled as well as empty.
  NotePatch colour;
  colour.color_id = Patch<std::int64_t>::set(3);
  colour.color_hex = Patch<std::string>::set("#12ab34");
  ASSERT_TRUE(update_note(conn(), a.id, colour));
  ASSERT_TRUE(delete_note(conn(), c.id));
  for (bool deleted : {false, true}) {
    auto notes = list_notes(conn(), deleted);
    auto heads = list_note_heads(conn(), deleted);
    ASSERT_TRUE(notes && heads) << deleted;
    // Sizes are asserted before the loop indexes both lists by the same i, and the lists must not
    // be empty, or the loop would pass without comparing anything.
    ASSERT_EQ(heads->size(), notes->size()) << deleted;
    ASSERT_FALSE(heads->empty()) << deleted;
    for (std::size_t i = 0; i < notes->size(); ++i) {
      const Note& n = (*notes)[i];
      EXPECT_EQ((*heads)[i],
                (NoteHead{n.id, n.title, n.color_id, n.color_hex, n.created_at, n.updated_at, n.deleted_at, n.pinned}))
          << deleted << " " << i;
    }
  }
}

TEST_F(NoteStore, ColourHexCheck) {
  struct Case {
    const char* text;
    bool ok;
  };
  // The whole text must match: seven digits, a missing hash and a leading space are all refused,
  // so nothing is trimmed or cut to fit. Upper and lower case digits both pass.
  for (auto c : std::vector<Case>{{"#a1B2c3", true},
                                  {"#FFFFFF", true},
                                  {"a1b2c3", false},
                                  {"#abc", false},
                                  {"#12345g", false},
                                  {"#1234567", false},
                                  {"", false},
                                  {" #a1b2c3", false}}) {
    auto r = validate_color_hex(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(r.error().message, std::string("color_hex must match ^#[0-9a-fA-F]{6}$ (got ") + c.text + ")");
    }
  }
}

TEST_F(NoteStore, UpdateAppliesThreeStatePatch) {
  // The third argument is a plain text that disagrees with the Markdown on purpose, to show which
  // one is kept.
  auto n = make("Note", "texte [[Cible]]", "ignoré");
  NotePatch colour;
  colour.color_id = Patch<std::int64_t>::set(3);
  colour.color_hex = Patch<std::string>::set("#a1B2c3");
  auto coloured = update_note(conn(), n.id, colour);
  ASSERT_TRUE(coloured);
  EXPECT_EQ(coloured->color_id, 3);
  EXPECT_EQ(coloured->color_hex, "#a1B2c3");
  EXPECT_EQ(coloured->content_text, "texte Cible") << "the core's copy; the one sent is not kept";

  // Links come from the Markdown, so a patch that carries only a title should leave their rows
  // alone. The count and the rowid are taken now to compare after the rename.
  const auto links_before = count("SELECT count(*) FROM nuvra_links WHERE tenant_id = :thex");
  const auto link_id = count("SELECT rowid FROM nuvra_links WHERE tenant_id = :thex");
  NotePatch title_only;
  title_only.title = "  Nouveau titre ";
  auto renamed = update_note(conn(), n.id, title_only);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->title, "Nouveau titre");
  EXPECT_EQ(renamed->content_md, "texte [[Cible]]");
  EXPECT_EQ(renamed->color_hex, "#a1B2c3");
  EXPECT_EQ(count("SELECT count(*) FROM nuvra_links WHERE tenant_id = :thex"), links_before);
  EXPECT_EQ(count("SELECT rowid FROM nuvra_links WHERE tenant_id = :thex"), link_id) << "links untouched";

  // Clearing is not the same as leaving a field unset: the rename above set no colour and the
  // colour stayed, while here both colour fields become empty.
  NotePatch clear;
  clear.color_id = Patch<std::int64_t>::clear();
  clear.color_hex = Patch<std::string>::clear();
  clear.content_text = Patch<std::string>::clear();
  auto cleared = update_note(conn(), n.id, clear);
  ASSERT_TRUE(cleared);
  EXPECT_FALSE(cleared->color_id);
  EXPECT_FALSE(cleared->color_hex);
  EXPECT_EQ(cleared->content_text, "texte Cible") << "a copy cannot be cleared while its text stays";
}

TEST_F(NoteStore, UpdateRefusals) {
  auto n = make("Note");
  // Builds a patch with one field set, so each row below can fail for one reason only.
  auto with = [](auto f) {
    NotePatch p;
    f(p);
    return p;
  };
  struct Case {
    const char* name;
    NotePatch patch;
    StoreError error;
  };
  const std::vector<Case> cases = {
      {"blank title", with([](NotePatch& p) { p.title = "   "; }),
       StoreError::invalid_input("title must not be empty")},
      {"long title", with([](NotePatch& p) { p.title = std::string(501, 'x'); }),
       StoreError::invalid_input("title too long (max 500)")},
      {"big markdown", with([](NotePatch& p) { p.content_md = std::string(kMaxNoteContentBytes + 1, 'x'); }),
       StoreError::invalid_input("content_md too large (max 5242880 bytes)")},
      {"five digits", with([](NotePatch& p) { p.color_hex = Patch<std::string>::set("#12345"); }),
       StoreError::invalid_input("color_hex must match ^#[0-9a-fA-F]{6}$ (got #12345)")},
      {"no hash", with([](NotePatch& p) { p.color_hex = Patch<std::string>::set("1234567"); }),
       StoreError::invalid_input("color_hex must match ^#[0-9a-fA-F]{6}$ (got 1234567)")},
  };
  for (const auto& c : cases) {
    auto r = update_note(conn(), n.id, c.patch);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  // These ids pass the input checks and are refused by the database itself, hence the other error
  // kind. The tests above store 3 without trouble.
  for (std::int64_t bad : {0, 9}) {
    NotePatch p;
    p.color_id = Patch<std::int64_t>::set(bad);
    auto r = update_note(conn(), n.id, p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, StoreError::Kind::DatabaseError) << bad;
  }
  EXPECT_EQ(update_note(conn(), "absente", {}).error(), StoreError::not_found("absente"));
  EXPECT_EQ(update_note(conn(), "", {}).error(), StoreError::invalid_input("empty id"));
  // The comparison covers the whole note, so a refused update must not have moved updated_at
  // either.
  auto stored = get_note(conn(), n.id);
  EXPECT_EQ(**stored, n) << "refused updates wrote nothing";
}

TEST_F(NoteStore, StoredMalformedColourBlocksUpdatesUntilReplaced) {
  auto n = make("Note");
  // SQL goes round validate_color_hex, which is how a malformed colour can be in the table at all.
  exec("UPDATE nuvra_notes SET color_hex = 'rouge' WHERE id = :id", {{":id", n.id}});
  NotePatch p;
  p.title = "Autre";
  // This patch names no colour, yet it fails: the check covers the colour the note would end up
  // with, stored value included. Any edit is therefore blocked until the colour is replaced or
  // cleared.
  EXPECT_EQ(update_note(conn(), n.id, p).error().message, "color_hex must match ^#[0-9a-fA-F]{6}$ (got rouge)");
  // The patch still holds the new title, so clearing the colour and renaming go through in one
  // update.
  p.color_hex = Patch<std::string>::clear();
  EXPECT_TRUE(update_note(conn(), n.id, p));
}

TEST_F(NoteStore, DeleteRestoreCycle) {
  auto n = make("Cycle");
  ASSERT_TRUE(delete_note(conn(), n.id));
  // Deleting works on live notes only, and restoring, further down, on deleted ones only.
  // Repeating either gives not_found rather than a silent success.
  EXPECT_EQ(delete_note(conn(), n.id).error(), StoreError::not_found(n.id));
  auto deleted = get_note(conn(), n.id);
  const auto deleted_at = *(*deleted)->deleted_at;
  EXPECT_EQ((*deleted)->updated_at, deleted_at);

  auto restored = restore_note(conn(), n.id);
  ASSERT_TRUE(restored);
  EXPECT_FALSE(restored->deleted_at);
  // Restoring does not put back the time from before the deletion: the note keeps the one the
  // deletion gave it.
  EXPECT_EQ(restored->updated_at, deleted_at);
  EXPECT_EQ(restore_note(conn(), n.id).error(), StoreError::not_found(n.id));
  EXPECT_EQ(restore_note(conn(), "").error(), StoreError::invalid_input("empty id"));
  EXPECT_EQ(delete_note(conn(), "").error(), StoreError::invalid_input("empty id"));
}

TEST_F(NoteStore, UpdateOfNoteInTrashStaysInTrash) {
  auto n = make("Corbeille");
  ASSERT_TRUE(delete_note(conn(), n.id));
  NotePatch p;
  p.content_md = "[[Corbeille]]";
  // Editing is allowed in the trash, unlike pinning, and must not bring the note back as a side
  // effect.
  auto r = update_note(conn(), n.id, p);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->deleted_at);
}

TEST_F(NoteStore, EmptyPatchOnlyMovesUpdatedAt) {
  auto n = make("Stable", "[[Stable]]");
  exec("UPDATE nuvra_notes SET updated_at = 5 WHERE id = :id", {{":id", n.id}});
  const auto link_rowid = count("SELECT rowid FROM nuvra_links WHERE tenant_id = :thex");
  // An empty patch is a valid update: it stamps a new time, well above the 5 set by hand, and
  // leaves the title and the link row as they were.
  auto r = update_note(conn(), n.id, NotePatch{});
  ASSERT_TRUE(r);
  EXPECT_GT(r->updated_at, 5);
  EXPECT_EQ(r->title, n.title);
  EXPECT_EQ(count("SELECT rowid FROM nuvra_links WHERE tenant_id = :thex"), link_rowid);
}

// The plain-text copy the window makes of an older or imported note: written only for the text it
// was made from, and without moving the note's updated time.
TEST_F(NoteStore, APlainTextCopyFollowsItsTextAndMovesNoTime) {
  auto n = make("Phare", "Le **phare**");
  exec("UPDATE nuvra_notes SET updated_at = 5 WHERE id = :id", {{":id", n.id}});
  // The third argument is the Markdown the copy was made from. The write happens if the note still
  // holds it, and the boolean returned tells whether it did.
  auto written = set_note_text(conn(), n.id, "Le **phare**", "Le phare");
  ASSERT_TRUE(written);
  EXPECT_TRUE(*written);
  auto after = get_note(conn(), n.id);
  EXPECT_EQ((*after)->content_text, std::optional<std::string>("Le phare"));
  EXPECT_EQ((*after)->updated_at, 5);
  // The full-text table shares its rowid with the notes, and the join is what brings in the
  // tenant.
  EXPECT_EQ(count("SELECT count(*) FROM nuvra_notes_fts f JOIN nuvra_notes n ON n.rowid = f.rowid "
                  "WHERE nuvra_notes_fts MATCH 'phare' AND n.tenant_id = :thex"),
            1)
      << "found by it";
  // Made from a text the note no longer holds: not written.
  EXPECT_FALSE(*set_note_text(conn(), n.id, "un ancien texte", "autre"));
  // An outdated copy is a successful call that returns false, and the copy already stored stays in
  // place.
  EXPECT_EQ((*get_note(conn(), n.id))->content_text, std::optional<std::string>("Le phare"));
  EXPECT_EQ(set_note_text(conn(), "", "", "").error(), StoreError::invalid_input("empty id"));
}

}  // namespace
}  // namespace vx::nuvra::test

namespace vx::nuvra::test {
namespace {

// Whatever route a title, a tag or an alias takes (a headless call, the assistant, a note's own
// front matter), it holds no control or direction override.
TEST_F(NoteStore, LabelsHoldNoControls) {
  // The length is given because a plain literal would stop at the NUL: six bytes for the letters
  // and the NUL, plus three for U+202E in UTF-8, make 9.
  auto n = make(std::string("ti\0tle\u202E", 9) + "\u2066");
  EXPECT_EQ(n.title, "title");
  NotePatch p;
  // A tab becomes a space, so the two words stay apart, while the delete character simply
  // disappears.
  p.title = "deux\tmots\x7F";
  EXPECT_EQ(update_note(conn(), n.id, p)->title, "deux mots");
  EXPECT_EQ(add_tag(conn(), n.id, "pro\x01jet")->tag, "projet");
  EXPECT_EQ(add_alias(conn(), n.id, "Le\u202DProjet")->alias, "LeProjet");
  // Once its controls are removed nothing is left, so emptiness has to be judged after the
  // cleaning.
  auto blank = add_tag(conn(), n.id, "\x01\x02");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message, "empty tag");
  // The doubled backslash puts the escape itself in the front matter. The control character
  // appears only when the quoted YAML value is decoded, so cleaning the raw Markdown would miss
  // it.
  p.content_md = "---\ntags: [\"b\\x1Bc\"]\n---\ntexte";
  // The patch is reused, so its earlier title is dropped to leave a change of content alone.
  p.title.reset();
  ASSERT_TRUE(update_note(conn(), n.id, p));
  auto tags = list_tags_for_note(conn(), n.id);
  ASSERT_TRUE(tags);
  std::vector<std::string> names;
  for (const auto& t : *tags) names.push_back(t.tag);
  // Searched for rather than compared with the full list, since the note was also given the tag
  // projet above.
  EXPECT_TRUE(std::ranges::find(names, "bc") != names.end()) << ::testing::PrintToString(names);
}

}  // namespace
}  // namespace vx::nuvra::test
