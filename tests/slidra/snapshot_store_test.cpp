// Deck versions and their blobs on one database.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "db/errors.hpp"
#include "slidra/store/deck_blobs.hpp"
#include "slidra/store/snapshot_store.hpp"
#include "slidra_fixture.hpp"

namespace vx::slidra::test {
namespace {

// The total counts the 22 bytes of the prefix and must not be below it. Another fill letter gives
// another content of the same size, hence another blob.
std::string data_uri(std::size_t total, char fill = 'Q') {
  std::string s = "data:image/png;base64,";
  s.append(total - s.size(), fill);
  return s;
}

// A deck text in the normal form, so that a restore gives it back byte for byte.
std::string deck_with(const std::vector<std::string>& srcs, const std::string& title = "Titre") {
  // The members are written in sorted order and without spaces, as the normal form has them: no
  // sources and the title X give {"slides":[],"title":"X"}. Sources and title are inserted without
  // escaping, so they must hold no quote or backslash.
  std::string out = R"({"slides":[)";
  for (std::size_t i = 0; i < srcs.size(); ++i) out += (i ? "," : "") + std::string(R"({"src":")") + srcs[i] + "\"}";
  return out + R"(],"title":")" + title + "\"}";
}

class DeckVersions : public SlidraStoreTest {
 protected:
  // Records a failure and returns an empty version instead of stopping the test. Without a kind
  // the version is manual.
  DeckSnapshot snap(const std::string& deck_id, std::optional<std::string> kind = std::nullopt,
                    std::optional<std::string> label = std::nullopt) {
    auto s = create_deck_snapshot(conn(), DeckSnapshotInput{deck_id, std::move(label), std::move(kind)});
    if (!s) ADD_FAILURE() << s.error().message;
    return s.value_or(DeckSnapshot{});
  }
  // Counts the blobs of all the tenant's decks together, so a test with two decks sees their sum.
  std::int64_t blobs() { return count("SELECT COUNT(*) FROM slidra_deck_blobs WHERE tenant_id = :thex"); }
  std::int64_t versions() { return count("SELECT COUNT(*) FROM slidra_deck_snapshots WHERE tenant_id = :thex"); }
  void set_deck_json(const std::string& id, const std::string& text) {
    // A fatal assertion in a helper leaves only the helper: the failure is recorded, and the
    // calling test goes on.
    ASSERT_TRUE(update_deck(conn(), id, {std::nullopt, text}).has_value());
  }
};

// Two versions stamped with the same millisecond: the one made last has the greater id and is the
// latest, so the automatic version compares with it.
TEST_F(DeckVersions, AutomaticVersionComparesWithTheLastMadeOfOneMillisecond) {
  Deck d = make_deck(deck_with({}, "X"));
  const std::string x = deck_with({}, "X"), y = deck_with({}, "Y");
  struct Case {
    const char* what;
    std::string first, second;
    bool creates;
  };
  // The deck holds y when the automatic version is asked for. If the later version is y nothing
  // has changed; if it is x, a version is due. Comparing with the earlier version would turn both
  // answers round.
  const std::vector<Case> cases = {
      {"unchanged since the last made", x, y, false},
      {"changed since the last made", y, x, true},
  };
  for (const auto& c : cases) {
    // Clears the versions of the previous case, so that exactly two rows compete to be the latest.
    exec("DELETE FROM slidra_deck_snapshots WHERE tenant_id = :thex", {{":thex", conn().tenant_hex()}});
    set_deck_json(d.id, c.first);
    const std::string earlier = snap(d.id).id;
    set_deck_json(d.id, c.second);
    const std::string later = snap(d.id).id;
    // The tie rule rests on this: a version made later has the greater id, even within one
    // millisecond.
    ASSERT_LT(earlier, later);
    // One stamp for both, and the later one given the smaller row number.
    exec(
        "UPDATE slidra_deck_snapshots SET snapshot_at = 1000, rowid = rowid + 1000 WHERE tenant_id = :thex AND id = :id",
        {{":thex", conn().tenant_hex()}, {":id", earlier}});
    // With equal stamps and the row numbers reversed, neither the time nor the insertion order
    // points to the later version; only the id does.
    exec("UPDATE slidra_deck_snapshots SET snapshot_at = 1000 WHERE tenant_id = :thex AND id = :id",
         {{":thex", conn().tenant_hex()}, {":id", later}});
    set_deck_json(d.id, y);
    auto r = auto_deck_snapshot(conn(), d.id);
    ASSERT_TRUE(r) << c.what << ": " << r.error().message;
    // The outer result tells whether the call worked, the inner optional whether a version was
    // created.
    EXPECT_EQ(r->has_value(), c.creates) << c.what;
  }
}

TEST_F(DeckVersions, CreateChecksKindLabelIdThenDeck) {
  Deck d = make_deck();
  const std::string long_label(300, 'l');
  struct Case {
    DeckSnapshotInput input;
    StoreError error;
  };
  // Each input repairs the fault reported by the one before and keeps the rest, so the messages
  // show the order: kind, label, id, then the deck's existence. The label is measured before the
  // empty id is noticed.
  const std::vector<Case> cases = {
      {{"", long_label, "Manual"},
       StoreError::invalid_input("snapshot kind must be 'auto', 'manual' or 'variant', got 'Manual'")},
      {{"", long_label, "auto"}, StoreError::invalid_input("nom de version trop long")},
      {{"", std::nullopt, std::nullopt}, StoreError::invalid_input("identifiant vide")},
      {{"inconnu", std::nullopt, std::nullopt}, StoreError::not_found("présentation inconnu")},
  };
  for (const auto& c : cases) EXPECT_EQ(create_deck_snapshot(conn(), c.input).error(), c.error);
  ASSERT_TRUE(delete_deck(conn(), d.id).has_value());
  // A deleted deck can no longer be versioned and answers like an unknown one.
  EXPECT_EQ(create_deck_snapshot(conn(), {d.id, std::nullopt, std::nullopt}).error(),
            StoreError::not_found("présentation " + d.id));
  EXPECT_EQ(versions(), 0);
}

TEST_F(DeckVersions, CreateStoresTheLightFormWithTheDecksName) {
  const std::string img = data_uri(4096);
  // One image at the 4096-byte threshold, used twice, and one a byte below it: only the first
  // becomes a blob, stored once, and both of its places carry the same reference.
  Deck d = make_deck(deck_with({img, data_uri(4095, 'R'), img}), "  Conférence ");
  DeckSnapshot s = snap(d.id, std::nullopt, "  Premier jet  ");
  EXPECT_EQ(s.kind, "manual");
  EXPECT_EQ(s.label, "Premier jet");
  // The version copies the deck's name as stored, already trimmed; the version's own label is
  // trimmed separately.
  EXPECT_EQ(s.name, "Conférence");
  EXPECT_EQ(s.deck_id, d.id);
  Json light = *parse_json(s.deck_json);
  const std::string ref = light["slides"][0]["src"];
  EXPECT_EQ(ref.size(), 77u);
  EXPECT_EQ(light["slides"][2]["src"], ref);
  EXPECT_EQ(light["slides"][1]["src"], data_uri(4095, 'R'));
  EXPECT_EQ(blobs(), 1);
  // The list returns the light form too, so its entry equals what the create answered.
  EXPECT_EQ(list_deck_snapshots(conn(), d.id).value(), std::vector<DeckSnapshot>{s});

  // The same image in a second deck is stored once more, for that deck.
  Deck other = make_deck(deck_with({img}));
  snap(other.id, "variant");
  // Blobs belong to a deck and are not shared between decks, which lets each deck's blobs be
  // purged without looking at the others.
  EXPECT_EQ(blobs(), 2);
  // A later version keeping the image inserts nothing; the row keeps its first time.
  exec("UPDATE slidra_deck_blobs SET created_at = 7 WHERE deck_id = :d", {{":d", d.id}});
  set_deck_json(d.id, deck_with({img}, "Autre titre"));
  snap(d.id);
  EXPECT_EQ(blobs(), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM slidra_deck_blobs WHERE tenant_id = :thex AND created_at = 7"), 1);
}

TEST_F(DeckVersions, AutomaticVersionOnlyAfterAChange) {
  Deck d = make_deck(R"({"a":1,"b":[1,2]})");
  auto first = auto_deck_snapshot(conn(), d.id).value();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->kind, "auto");
  EXPECT_EQ(first->label, std::nullopt);
  // An unchanged deck gives success with an empty optional, so a periodic caller needs no error
  // handling for it.
  EXPECT_EQ(auto_deck_snapshot(conn(), d.id).value(), std::nullopt);
  // Reformatted and reordered: unchanged.
  set_deck_json(d.id, " {\n  \"b\" : [ 1, 2 ],\n  \"a\" : 1\n} ");
  // The comparison is made on normal forms, so spacing and member order do not count as a change.
  EXPECT_EQ(auto_deck_snapshot(conn(), d.id).value(), std::nullopt);
  // The latest version of any kind counts, also one made in the same millisecond.
  set_deck_json(d.id, R"({"a":2})");
  snap(d.id, "variant");
  // The variant already holds this content; an automatic version is compared with the latest of
  // any kind, not with the latest automatic one.
  EXPECT_EQ(auto_deck_snapshot(conn(), d.id).value(), std::nullopt);
  set_deck_json(d.id, R"({"a":3})");
  auto changed = auto_deck_snapshot(conn(), d.id).value();
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(changed->deck_json, R"({"a":3})");
  // The first automatic version, the variant and the automatic one after the last change.
  EXPECT_EQ(versions(), 3);
  EXPECT_EQ(auto_deck_snapshot(conn(), "").error(), StoreError::invalid_input("identifiant vide"));
}

TEST_F(DeckVersions, ConcurrentAutomaticVersionsOfAnUnchangedDeckAddOneRow) {
  Deck d = make_deck(deck_with({data_uri(100'000)}));
  constexpr int kThreads = 6;
  std::atomic<int> created{0}, unchanged{0}, failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      // Each thread opens its own connection to the shared database and only counts its outcome;
      // the checks run after the join.
      auto c = db().conn();
      auto r = auto_deck_snapshot(c, d.id);
      if (!r) ++failed;
      else if (*r) ++created;
      else ++unchanged;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed, 0);
  // Reading the latest version and inserting the new one must be one indivisible step. Otherwise
  // two threads could both find no version and both insert. The threads that come later must wait
  // and answer unchanged, not fail.
  EXPECT_EQ(created, 1);
  EXPECT_EQ(unchanged, kThreads - 1);
  EXPECT_EQ(versions(), 1);
  EXPECT_EQ(blobs(), 1);
}

TEST_F(DeckVersions, AFailingVersionRowLeavesNoBlob) {
  Deck d = make_deck(deck_with({data_uri(5000), data_uri(6000, 'Z')}));
  // The trigger makes the insert of the version row fail after valid input. Being temporary, it
  // belongs to this connection, so the calls under test must use the same one.
  exec(
      "CREATE TEMP TRIGGER refuse_versions BEFORE INSERT ON slidra_deck_snapshots "
      "BEGIN SELECT RAISE(ABORT, 'versions refusées'); END");
  EXPECT_EQ(create_deck_snapshot(conn(), {d.id, std::nullopt, std::nullopt}).error(),
            StoreError::database("versions refusées"));
  EXPECT_EQ(auto_deck_snapshot(conn(), d.id).error(), StoreError::database("versions refusées"));
  // Blobs and version are written together or not at all; a blob left behind would be cited by no
  // version.
  EXPECT_EQ(blobs(), 0);
  exec("DROP TRIGGER refuse_versions");
  snap(d.id);
  // With the trigger gone the same deck gives both blobs, so the zero above was not due to
  // contents too small to be stored apart.
  EXPECT_EQ(blobs(), 2);
}

TEST_F(DeckVersions, DeepDecksAreStoredButVersionedOnlyUpTo127Levels) {
  Deck ok = make_deck(std::string(127, '[') + std::string(127, ']'));
  EXPECT_TRUE(create_deck_snapshot(conn(), {ok.id, std::nullopt, std::nullopt}).has_value());
  // The deck itself is accepted at 128 levels. Only making its light form reads it under the depth
  // limit, so the refusal comes when it is versioned.
  Deck deep = make_deck(std::string(128, '[') + std::string(128, ']'));
  auto r = create_deck_snapshot(conn(), {deep.id, std::nullopt, std::nullopt});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), StoreError::internal("présentation illisible : recursion limit exceeded at line 1 column 128"));
  // The automatic path builds the same light form and fails alike; it must not report the deck as
  // unchanged.
  EXPECT_EQ(auto_deck_snapshot(conn(), deep.id).error(), r.error());
  EXPECT_EQ(versions(), 1);
}

TEST_F(DeckVersions, RestorePutsContentsBackInNormalForm) {
  const std::string img = data_uri(8000);
  const std::string text =
      deck_with({img, "valtrix-blob:x", "valtrix-blob:", std::string("valtrix-blob:") + std::string(64, 'A')});
  Deck d = make_deck(" " + text + " ", "Nom");
  DeckSnapshot s = snap(d.id);
  set_deck_json(d.id, "[]");
  // Lets the check below show that a restore moves updated_at, whatever the clock's resolution.
  exec("UPDATE slidra_decks SET updated_at = 1 WHERE id = :id", {{":id", d.id}});
  Deck restored = restore_deck_snapshot(conn(), s.id).value();
  EXPECT_EQ(restored.deck_json, text);  // white space gone, every text that is not a reference kept
  EXPECT_EQ(restored.name, "Nom");
  EXPECT_EQ(restored.created_at, d.created_at);
  EXPECT_GT(restored.updated_at, 1);
  EXPECT_EQ(get_deck(conn(), d.id).value(), restored);
  // A restore does not use up the version or its blobs, so a second one gives the same text.
  EXPECT_EQ(restore_deck_snapshot(conn(), s.id).value().deck_json, text);

  EXPECT_EQ(restore_deck_snapshot(conn(), "").error(), StoreError::invalid_input("identifiant vide"));
  EXPECT_EQ(restore_deck_snapshot(conn(), "inconnue").error(), StoreError::not_found("version inconnue"));
}

TEST_F(DeckVersions, RestoreFailuresLeaveTheDeckAsItWas) {
  Deck d = make_deck(deck_with({data_uri(5000)}));
  DeckSnapshot s = snap(d.id);
  set_deck_json(d.id, "[1]");
  Deck before = get_deck(conn(), d.id).value().value();

  // Takes the hash out of the stored reference: 13 is the length of the prefix, 64 that of the
  // hash.
  const std::string hash = s.deck_json.substr(s.deck_json.find("valtrix-blob:") + 13, 64);
  exec("DELETE FROM slidra_deck_blobs");
  // Without its content the deck cannot be rebuilt, so the restore fails and names the missing
  // hash instead of leaving a reference in the deck.
  EXPECT_EQ(restore_deck_snapshot(conn(), s.id).error(),
            StoreError::internal("contenu de version introuvable : " + hash));
  exec("UPDATE slidra_deck_snapshots SET deck_json = '{' WHERE id = :id", {{":id", s.id}});
  // The version's text is now cut short. The parser's message is passed on behind a prefix that
  // speaks of the version, not of the deck.
  EXPECT_EQ(restore_deck_snapshot(conn(), s.id).error(),
            StoreError::internal("version illisible : EOF while parsing an object at line 1 column 1"));
  // The whole record is compared, so neither failure may have touched the text or the stamp.
  EXPECT_EQ(get_deck(conn(), d.id).value().value(), before);

  // This version holds [1] and cites no blob, so the deleted deck is the only reason left for a
  // refusal. A restore does not bring a deleted deck back.
  DeckSnapshot plain = snap(d.id);
  ASSERT_TRUE(delete_deck(conn(), d.id).has_value());
  EXPECT_EQ(restore_deck_snapshot(conn(), plain.id).error(), StoreError::not_found("présentation " + d.id));
}

TEST_F(DeckVersions, DeletingVersionsPurgesOnlyUncitedBlobs) {
  const std::string kept = data_uri(5000, 'K');
  const std::string dropped = data_uri(5000, 'D');
  Deck d = make_deck(deck_with({kept, dropped}));
  DeckSnapshot both = snap(d.id);
  set_deck_json(d.id, deck_with({kept}));
  DeckSnapshot one = snap(d.id);
  Deck other = make_deck(deck_with({kept}));
  snap(other.id);
  // Two for the first deck and one for the other. The second version of the first deck cites a
  // blob already stored and adds none.
  EXPECT_EQ(blobs(), 3);

  ASSERT_TRUE(delete_deck_snapshot(conn(), both.id).has_value());
  EXPECT_EQ(blobs(), 2);  // `dropped` went; `kept` is cited by the remaining version
  ASSERT_TRUE(delete_deck_snapshot(conn(), one.id).has_value());
  // The last version citing the image is gone, so its blob goes with it, although the deck's
  // current text still contains the image. The live deck holds its full contents and needs no
  // blob.
  EXPECT_EQ(count("SELECT COUNT(*) FROM slidra_deck_blobs WHERE deck_id = '" + d.id + "'"), 0);
  EXPECT_EQ(blobs(), 1);  // the other deck keeps its own
  // A version is really removed, so a second delete does not find it.
  EXPECT_EQ(delete_deck_snapshot(conn(), one.id).error(), StoreError::not_found("version " + one.id));
  EXPECT_EQ(delete_deck_snapshot(conn(), "").error(), StoreError::invalid_input("identifiant vide"));
}

TEST_F(DeckVersions, RenameTurnsAutomaticVersionsIntoMilestones) {
  Deck d = make_deck();
  DeckSnapshot a = auto_deck_snapshot(conn(), d.id).value().value();
  DeckSnapshot v = snap(d.id, "variant");
  // Reads the version again through the list, so the checks see what was stored. An unknown id
  // gives an empty kind, which matches none of the expected values.
  auto kind_and_label = [&](const std::string& id) {
    auto list = list_deck_snapshots(conn(), d.id).value();
    for (const auto& s : list)
      if (s.id == id) return std::pair{s.kind, s.label};
    return std::pair{std::string(), std::optional<std::string>()};
  };
  // A blank label counts as none, and only a real label turns an automatic version into a manual
  // one.
  ASSERT_TRUE(rename_deck_snapshot(conn(), a.id, "   ").has_value());
  EXPECT_EQ(kind_and_label(a.id), (std::pair{std::string("auto"), std::optional<std::string>()}));
  ASSERT_TRUE(rename_deck_snapshot(conn(), a.id, "  Jalon ").has_value());
  EXPECT_EQ(kind_and_label(a.id), (std::pair{std::string("manual"), std::optional<std::string>("Jalon")}));
  ASSERT_TRUE(rename_deck_snapshot(conn(), a.id, std::nullopt).has_value());
  // Taking the label away does not undo the change: the version stays manual.
  EXPECT_EQ(kind_and_label(a.id), (std::pair{std::string("manual"), std::optional<std::string>()}));
  ASSERT_TRUE(rename_deck_snapshot(conn(), v.id, "Fin").has_value());
  // A variant takes a label without changing its kind; the promotion concerns automatic versions
  // only.
  EXPECT_EQ(kind_and_label(v.id), (std::pair{std::string("variant"), std::optional<std::string>("Fin")}));
  EXPECT_EQ(rename_deck_snapshot(conn(), v.id, std::string(201, 'x')).error(),
            StoreError::invalid_input("nom de version trop long"));
  EXPECT_EQ(rename_deck_snapshot(conn(), "inconnue", "x").error(), StoreError::not_found("version inconnue"));
}

TEST_F(DeckVersions, ListAndSummaries) {
  EXPECT_TRUE(deck_snapshot_summaries(conn()).value().empty());
  // An unknown deck gives an empty list, not an error; only the empty id is refused.
  EXPECT_TRUE(list_deck_snapshots(conn(), "sans-versions").value().empty());
  EXPECT_EQ(list_deck_snapshots(conn(), "").error(), StoreError::invalid_input("identifiant vide"));

  Deck d = make_deck();
  DeckSnapshot m1 = snap(d.id, "manual", "Premier");
  DeckSnapshot m2 = snap(d.id, "manual");  // a milestone without a label
  DeckSnapshot a = snap(d.id, "auto");
  DeckSnapshot v = snap(d.id, "variant", "Variante");
  Deck only_variants = make_deck();
  DeckSnapshot v1 = snap(only_variants.id, "variant");
  DeckSnapshot v2 = snap(only_variants.id, "variant");
  // The stamps are spread by hand: the two manual versions tie at 100, the automatic one is the
  // oldest at 50 and the variant the newest at 200. This forces both the order by time and the tie
  // rule below.
  exec("UPDATE slidra_deck_snapshots SET snapshot_at = 100 WHERE id IN (:a, :b)", {{":a", m1.id}, {":b", m2.id}});
  exec("UPDATE slidra_deck_snapshots SET snapshot_at = 50 WHERE id = :a", {{":a", a.id}});
  exec("UPDATE slidra_deck_snapshots SET snapshot_at = 200 WHERE id = :a", {{":a", v.id}});
  exec("UPDATE slidra_deck_snapshots SET snapshot_at = 300 WHERE id = :a", {{":a", v1.id}});
  exec("UPDATE slidra_deck_snapshots SET snapshot_at = 400 WHERE id = :a", {{":a", v2.id}});
  ASSERT_TRUE(delete_deck(conn(), d.id).has_value());  // versions of a deleted deck still count

  std::vector<std::string> order;
  auto listed = list_deck_snapshots(conn(), d.id).value();
  for (const auto& s : listed) order.push_back(s.id);
  // Newest first, the tie broken by the greater id; creation order would give another sequence.
  EXPECT_EQ(order, (std::vector<std::string>{v.id, std::max(m1.id, m2.id), std::min(m1.id, m2.id), a.id}));

  auto summaries = deck_snapshot_summaries(conn()).value();
  ASSERT_EQ(summaries.size(), 2u);
  for (const auto& s : summaries) {
    if (s.deck_id == d.id) {
      // Of the four versions, 3 are manual or automatic, 2 of them manual, and 1 is a variant. The
      // label is that of a manual version, not the newer Variante, and m2, which has none, does
      // not hide it. The time 200 is the variant's, so the latest of any kind counts.
      EXPECT_EQ(s, (DeckSnapshotSummary{d.id, 3, 2, 1, "Premier", 200}));
    } else {
      // Variants alone leave the first two counts at zero and give no label, yet the deck still
      // has its summary and its latest time.
      EXPECT_EQ(s, (DeckSnapshotSummary{only_variants.id, 0, 0, 2, std::nullopt, 400}));
    }
  }
}

TEST_F(DeckVersions, VersionRowsAreReadStrictly) {
  auto read = [&](const std::string& select) {
    // The rows are made of literals, so the reader is tested on column types that the real table
    // might never hold.
    return conn().connection().query_one(select, {}, next_deck_snapshot_row);
  };
  auto ok = read(
      "SELECT 'i' AS id, 'd' AS deck_id, 'n' AS name, 'j' AS deck_json, NULL AS label, 1 AS snapshot_at, "
      "'manual' AS kind");
  ASSERT_TRUE(ok.has_value());
  // The first star opens the result of the query, the second the optional row.
  EXPECT_EQ(**ok, (DeckSnapshot{"i", "d", "n", "j", std::nullopt, 1, "manual"}));
  auto bad = read(
      "SELECT 'i' AS id, 'd' AS deck_id, 'n' AS name, 'j' AS deck_json, 5 AS label, 1 AS snapshot_at, "
      "'manual' AS kind");
  ASSERT_FALSE(bad.has_value());
  // Columns are numbered from 0, so index 4 is the label. NULL is a valid label, but an integer is
  // refused and not converted to text.
  EXPECT_NE(bad.error().message.find("Invalid column type Integer at index: 4"), std::string::npos)
      << bad.error().message;
}

}  // namespace
}  // namespace vx::slidra::test
