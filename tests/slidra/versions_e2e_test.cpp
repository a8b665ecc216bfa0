// Deck versions and slide overlays through the real executable and its headless transport.
// The automatic versions, the checks of a version and the master settings are replies written
// down in tests/cases/slidra.json.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scribo/scribo_session.hpp"

namespace vx::test {
namespace {

// The total length counts the 22-character prefix, so data_uri(4096) carries 4074 fill characters.
// A total below 22 would wrap the unsigned subtraction, so callers must ask for at least the
// prefix.
std::string data_uri(std::size_t total, char fill = 'Q') {
  std::string s = "data:image/png;base64,";
  s.append(total - s.size(), fill);
  return s;
}

// Depth counts the arrays themselves: nested(2) is [[]], which is valid JSON of nothing but
// brackets.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

class DeckVersionsE2e : public SharedScriboSession {
 protected:
  Json deck(const std::string& deck_json, const std::string& name = "Présentation") {
    return s().ok("cmd_slidra_create_deck", {{"input", {{"name", name}, {"deck_json", deck_json}}}});
  }
  // Hands back the raw Reply instead of insisting on success, so each test judges it. A kind or
  // label left out travels as JSON null, not as a missing key.
  Reply snap(const Json& deck_id, const Json& kind = nullptr, const Json& label = nullptr) {
    return s().call("cmd_slidra_create_deck_snapshot",
                    {{"input", {{"deck_id", deck_id}, {"label", label}, {"kind", kind}}}});
  }
  void set_text(const Json& id, const std::string& text) {
    s().ok("cmd_slidra_update_deck", {{"id", id}, {"patch", {{"deck_json", text}}}});
  }
};

TEST_F(DeckVersionsE2e, ImagesMoveOutAndComeBack) {
  // The two sizes sit on either side of the limit: 4095 characters stay inside the version's JSON,
  // 4096 are moved out and replaced by a reference.
  const std::string small = data_uri(4095, 'S');
  const std::string img = data_uri(4096);
  // The large image appears twice to show that equal content shares one reference. The last slide
  // already holds text that looks like a reference, and it must survive the round trip unchanged.
  const std::string text = R"({"slides":[{"src":")" + small + R"("},{"src":")" + img + R"("},{"src":")" + img +
                           R"("},{"src":"valtrix-blob:x"}]})";
  Json d = deck(text);
  Reply made = snap(d["id"], nullptr, "  Jalon  ");
  ASSERT_TRUE(made.ok) << made.raw.substr(0, 300);
  EXPECT_EQ(made.value["kind"], "manual");
  EXPECT_EQ(made.value["label"], "Jalon");
  Json light = *parse_json(made.value["deck_json"].get<std::string>());
  EXPECT_EQ(light["slides"][0]["src"], small);
  const std::string ref = light["slides"][1]["src"];
  // The prefix checked below takes 13 of the 77 characters, leaving 64 for the identifier.
  EXPECT_EQ(ref.size(), 77u);
  EXPECT_EQ(ref.rfind("valtrix-blob:", 0), 0u);
  EXPECT_EQ(light["slides"][2]["src"], ref);
  EXPECT_EQ(s().ok("cmd_slidra_list_deck_snapshots", {{"deckId", d["id"]}})[0], made.value);

  // Overwriting the deck first proves that the restored text comes from the version and not from
  // the deck's current row.
  set_text(d["id"], "[]");
  Json restored = s().ok("cmd_slidra_restore_deck_snapshot", {{"snapshotId", made.value["id"]}});
  EXPECT_EQ(restored["deck_json"], text);  // already in normal form, so byte for byte
  EXPECT_EQ(restored["name"], "Présentation");
  // Reading the deck again shows that the restore was stored, not merely returned.
  EXPECT_EQ(s().ok("cmd_slidra_get_deck", {{"id", d["id"]}}), restored);

  // Deleting the only version, then restoring nothing: the version is gone.
  EXPECT_TRUE(s().ok("cmd_slidra_delete_deck_snapshot", {{"id", made.value["id"]}}).is_null());
  EXPECT_EQ(s().err("cmd_slidra_restore_deck_snapshot", {{"snapshotId", made.value["id"]}}),
            store_error("NotFound", "version " + made.value["id"].get<std::string>()));
}

// Deck d gets two manual versions, one variant and one automatic. Variants are counted apart, so
// versions is 2 + 1 = 3, while milestones counts the two manual ones. The second manual version
// has no label, so the last milestone's label is still the first one's.
TEST_F(DeckVersionsE2e, SummariesCountKinds) {
  Json d = deck("{}");
  ASSERT_TRUE(snap(d["id"], "manual", "Premier").ok);
  ASSERT_TRUE(snap(d["id"], "manual").ok);
  ASSERT_TRUE(snap(d["id"], "variant", "Variante").ok);
  ASSERT_TRUE(snap(d["id"], "auto").ok);
  Json v = deck("[]");
  ASSERT_TRUE(snap(v["id"], "variant").ok);
  bool seen_d = false, seen_v = false;
  // The summaries also cover decks left by other tests of the session, so entries are picked by
  // id. The two flags make the test fail if either deck is missing, since its checks would
  // otherwise be skipped silently.
  for (const auto& e : s().ok("cmd_slidra_deck_snapshot_summaries")) {
    if (e["deck_id"] == d["id"]) {
      seen_d = true;
      EXPECT_EQ(e["versions"], 3);
      EXPECT_EQ(e["milestones"], 2);
      EXPECT_EQ(e["variants"], 1);
      EXPECT_EQ(e["last_milestone"], "Premier");
    }
    if (e["deck_id"] == v["id"]) {
      seen_v = true;
      // Comparing the whole object also catches unexpected fields. The time can't be predicted, so
      // last_at is compared with itself.
      EXPECT_EQ(e, (Json{{"deck_id", v["id"]},
                         {"versions", 0},
                         {"milestones", 0},
                         {"variants", 1},
                         {"last_milestone", nullptr},
                         {"last_at", e["last_at"]}}));
    }
  }
  EXPECT_TRUE(seen_d && seen_v);
}

class OverlaysE2e : public SharedScriboSession {
 protected:
  Reply upsert(const Json& doc, const Json& index, const std::string& text) {
    return s().call("cmd_slidra_upsert_slide_overlay",
                    {{"input", {{"document_id", doc}, {"slide_index", index}, {"overlay_json", text}}}});
  }
};

TEST_F(OverlaysE2e, SizesDepthOrderAndReplacement) {
  const Json doc = s().create_document("Diapos")["id"];
  // With its two quotes the string is exactly 1,000,000 bytes, the largest size accepted.
  EXPECT_TRUE(upsert(doc, 3, "\"" + std::string(999'998, 'a') + "\"").ok);
  // Blank text is not valid JSON either, so this error shows that the size is checked before the
  // text is parsed.
  EXPECT_EQ(upsert(doc, 3, std::string(1'000'001, ' ')).value,
            store_error("InvalidInput", "overlay_json too large (max 1000000 bytes)"));
  EXPECT_TRUE(upsert(doc, 1, nested(127)).ok);
  EXPECT_EQ(upsert(doc, 1, nested(128)).value, store_error("InvalidInput", "invalid overlay_json"));
  EXPECT_EQ(upsert(doc, -1, "{}").value, store_error("InvalidInput", "slide_index must be >= 0"));
  // All three inputs are bad here; the reply names the document id, which fixes the order of the
  // checks.
  EXPECT_EQ(upsert("", -1, "{").value, store_error("InvalidInput", "empty document_id"));
  // An unknown document passes the input checks and is stopped only by the database's foreign key.
  EXPECT_EQ(upsert("inconnu", 0, "{}").value, store_error("DatabaseError", "FOREIGN KEY constraint failed"));
  EXPECT_FALSE(upsert(doc, 1.5, "{}").value.is_object());  // refused by decoding

  Reply first = upsert(doc, 0, " {} ");
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.value["overlay_json"], " {} ");
  Reply second = upsert(doc, 0, R"({"shapes":[]})");
  // Writing the same slide again updates its row: the id and creation time stay, only the content
  // changes.
  EXPECT_EQ(second.value["id"], first.value["id"]);
  EXPECT_EQ(second.value["created_at"], first.value["created_at"]);
  EXPECT_EQ(second.value["overlay_json"], R"({"shapes":[]})");

  std::vector<std::int64_t> order;
  for (const auto& o : s().ok("cmd_slidra_list_slide_overlays", {{"documentId", doc}}))
    order.push_back(o["slide_index"]);
  // Written in the order 3, 1, 0 but listed by slide index; the refused writes left no row.
  EXPECT_EQ(order, (std::vector<std::int64_t>{0, 1, 3}));
  // Deleting an overlay that doesn't exist answers null, just like deleting one that does.
  EXPECT_TRUE(s().ok("cmd_slidra_delete_slide_overlay", {{"documentId", doc}, {"slideIndex", 7}}).is_null());
  EXPECT_TRUE(s().ok("cmd_slidra_delete_slide_overlay", {{"documentId", doc}, {"slideIndex", 1}}).is_null());
  EXPECT_EQ(s().ok("cmd_slidra_list_slide_overlays", {{"documentId", doc}}).size(), 2u);
  EXPECT_EQ(s().ok("cmd_slidra_list_slide_overlays", {{"documentId", " "}}), Json::array());
}

}  // namespace
}  // namespace vx::test
