// The story-bible commands end to end, through a real `valtrix --headless` process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scribo/scribo_session.hpp"

namespace vx {
namespace {

using test::ScriboSession;
using test::store_error;

// Drives a single application session through the story-bible commands in the order their data
// depends on: documents, entities, mentions, narrative times, facts, then the contradiction check.
// Ids returned by one step feed the next, so the blocks cannot be reordered freely. The state also
// accumulates: the list sizes and findings near the end count facts created much earlier, and
// adding or removing one shifts those numbers. Refused input is checked along the way, telling
// arguments that fail to decode from errors reported by the store.
TEST(BibleCommandsEndToEnd, BuildABibleAndCheckIt) {
  ScriboSession app;
  const std::string doc = app.create_document("Roman")["id"];
  const std::string other = app.create_document("Autre")["id"];

  // Arguments that do not decode never reach the command: the shell answers a bare string.
  for (const auto& input : {Json{{"name", "Alice"}}, Json{{"type", "Character"}, {"name", "Alice"}}}) {
    // The first input has no type; the second has "Character", where the accepted spelling is the
    // lowercase "character" used further down.
    auto r = app.call("cmd_scribo_create_entity", {{"input", input}});
    ASSERT_FALSE(r.ok);
    EXPECT_TRUE(r.value.is_string()) << r.raw;
  }
  // An explicit null does not stand for an absent is_transition: it fails to decode, before the
  // nonexistent entity "x" can matter. Compare includeDeleted below, where null is accepted.
  auto null_transition = app.call(
      "cmd_scribo_create_fact", {{"input", {{"entity_id", "x"}, {"fact_kind", "order"}, {"is_transition", nullptr}}}});
  ASSERT_FALSE(null_transition.ok);
  EXPECT_TRUE(null_transition.value.is_string()) << null_transition.raw;
  // "person" is a well-formed string, so it decodes and the refusal comes back as a structured
  // store error instead of a bare string.
  EXPECT_EQ(app.err("cmd_scribo_list_entities", {{"filterType", "person"}}),
            store_error("InvalidInput", "unknown type 'person'"));
  EXPECT_EQ(app.err("cmd_scribo_create_entity",
                    {{"input", {{"type", "character"}, {"name", "X"}, {"document_id", "no-such-document"}}}}),
            store_error("DatabaseError", "FOREIGN KEY constraint failed"));

  // Entities, given in array form once.
  Json alice = app.ok("cmd_scribo_create_entity",
                      {{"input", {{"type", "character"}, {"name", " Alice "}, {"document_id", doc}}}});
  // The array gives type and name by position; the document_id left off the end becomes null, as
  // checked below.
  Json paris = app.ok("cmd_scribo_create_entity", {{"input", Json::array({"location", "Paris"})}});
  Json rome = app.ok("cmd_scribo_create_entity", {{"input", {{"type", "location"}, {"name", "Rome"}}}});
  // The name was sent as " Alice ": surrounding spaces are trimmed before it is stored.
  EXPECT_EQ(alice["name"], "Alice");
  EXPECT_TRUE(paris["document_id"].is_null());
  // An unknown id is a successful null, not an error.
  EXPECT_EQ(app.ok("cmd_scribo_get_entity", {{"id", "unknown"}}), nullptr);
  Json listed = app.ok("cmd_scribo_list_entities", {{"filterDocId", doc}, {"includeDeleted", nullptr}});
  // Filtering by document keeps entities tied to no document: Alice belongs to doc, while Paris
  // and Rome have none, which makes 3.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["name"], "Alice");

  // Mentions.
  Json mentions = app.ok(
      "cmd_scribo_reindex_mentions",
      {{"documentId", doc},
       {"mentions",
        Json::array(
            {{{"entity_id", alice["id"]}, {"position_from", 4}, {"position_to", 9}, {"text_snippet", "… Alice …"}},
             Json::array({"unknown", 1, 2})})}});
  // Two mentions went in and one came out: the one naming the entity "unknown" is dropped without
  // failing the call.
  ASSERT_EQ(mentions.size(), 1u);
  const std::string mention_id = mentions[0]["id"];
  Json by_doc = app.ok("cmd_scribo_list_mentions_by_document", {{"documentId", doc}});
  ASSERT_EQ(by_doc.size(), 1u);
  EXPECT_EQ(by_doc[0]["entity_name"], "Alice");
  // The document is checked even when the mention list is empty.
  EXPECT_EQ(app.err("cmd_scribo_reindex_mentions", {{"documentId", "nope"}, {"mentions", Json::array()}}),
            store_error("NotFound", "document nope"));

  // The time line, with one time deleted and one in another document.
  auto moment = [&](const std::string& d, const char* label, int order) -> std::string {
    return app.ok("cmd_scribo_create_narrative_time",
                  {{"input", {{"document_id", d}, {"label", label}, {"story_order", order}}}})["id"];
  };
  const std::string t1 = moment(doc, "Chapitre 1", 1);
  const std::string t2 = moment(doc, "Chapitre 2", 2);
  const std::string t3 = moment(doc, "Chapitre 3", 3);
  // Created and then deleted, so that a fact can later point at a time whose id is real but no
  // longer live.
  const std::string gone = moment(doc, "Coupé", 4);
  const std::string foreign = moment(other, "Ailleurs", 5);
  EXPECT_EQ(app.ok("cmd_scribo_delete_narrative_time", {{"id", gone}}), nullptr);

  auto fact = [&](Json input) { return app.ok("cmd_scribo_create_fact", {{"input", input}}); };
  const std::string a = alice["id"];
  // The returned rows are kept whole because the expected finding below embeds them as fact_a and
  // fact_b.
  Json grey = fact({{"entity_id", a},
                    {"fact_kind", "attribute"},
                    {"attribute_key", "eyes"},
                    {"value_text", "grey"},
                    {"narrative_time_id", t1},
                    {"source_mention_id", mention_id}});
  Json blue = fact({{"entity_id", a},
                    {"fact_kind", "attribute"},
                    {"attribute_key", "eyes"},
                    {"value_text", "blue"},
                    {"narrative_time_id", t3},
                    {"origin", "text"}});
  // Two places at the same moment t2: this pair is the presence conflict expected below.
  fact({{"entity_id", a}, {"fact_kind", "presence"}, {"value_ref_id", paris["id"]}, {"narrative_time_id", t2}});
  fact({{"entity_id", a}, {"fact_kind", "presence"}, {"value_ref_id", rome["id"]}, {"narrative_time_id", t2}});
  // Left out of the check: a deleted fact, a fact on a deleted time, one on another document's time.
  Json deleted = fact({{"entity_id", a},
                       {"fact_kind", "attribute"},
                       {"attribute_key", "eyes"},
                       {"value_text", "green"},
                       {"narrative_time_id", t2}});
  EXPECT_EQ(app.ok("cmd_scribo_delete_fact", {{"id", deleted["id"]}}), nullptr);
  fact({{"entity_id", a},
        {"fact_kind", "attribute"},
        {"attribute_key", "eyes"},
        {"value_text", "red"},
        {"narrative_time_id", gone}});
  fact({{"entity_id", a},
        {"fact_kind", "attribute"},
        {"attribute_key", "eyes"},
        {"value_text", "black"},
        {"narrative_time_id", foreign}});
  // The four are grey, blue, Paris and Rome. Including deleted adds green (deleted itself) and red
  // (on a deleted time), giving 6; black stays out of both because its time belongs to the other
  // document.
  EXPECT_EQ(app.ok("cmd_scribo_list_facts_by_document", {{"documentId", doc}}).size(), 4u);
  EXPECT_EQ(app.ok("cmd_scribo_list_facts_by_document", {{"documentId", doc}, {"includeDeleted", true}}).size(), 6u);

  Json findings = app.ok("cmd_scribo_detect_contradictions", {{"documentId", doc}});
  ASSERT_EQ(findings.size(), 2u) << findings.dump();
  // The whole object is compared, so an added or missing key fails too. Grey at story order 1
  // comes before blue at 3, and mention_id_b is null because blue was given no source mention.
  Json expected_first = {{"kind", "attribute"},
                         {"fact_a", grey},
                         {"fact_b", blue},
                         {"narrative_label_a", "Chapitre 1"},
                         {"narrative_label_b", "Chapitre 3"},
                         {"mention_id_a", mention_id},
                         {"mention_id_b", nullptr},
                         {"message_key", "scribo.bible.contradiction.attribute"}};
  EXPECT_EQ(findings[0], expected_first);
  EXPECT_EQ(findings[1]["kind"], "presence");
  // Both facts sit at t2, so story order cannot rank them; Paris, recorded first, is expected as
  // fact_a.
  EXPECT_EQ(findings[1]["fact_a"]["value_ref_id"], paris["id"]);
  EXPECT_EQ(findings[1]["fact_b"]["value_ref_id"], rome["id"]);
  EXPECT_EQ(findings[1]["message_key"], "scribo.bible.contradiction.presence");

  // A transition between the two colours settles the attribute conflict.
  fact({{"entity_id", a},
        {"fact_kind", "attribute"},
        {"attribute_key", "eyes"},
        {"narrative_time_id", t2},
        {"is_transition", true}});
  findings = app.ok("cmd_scribo_detect_contradictions", {{"documentId", doc}});
  // The transition has story order 2, between grey at 1 and blue at 3, so that pair no longer
  // conflicts. The presence pair is unaffected.
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0]["kind"], "presence");

  // A place deleted takes its part in a finding with it (the finding named it only as "?"); the
  // place brought back, the finding is back too.
  EXPECT_EQ(app.ok("cmd_scribo_delete_entity", {{"id", rome["id"]}}), nullptr);
  EXPECT_EQ(app.ok("cmd_scribo_detect_contradictions", {{"documentId", doc}}), Json::array());
  // Its facts stay listed, for its return.
  EXPECT_EQ(app.ok("cmd_scribo_list_facts_by_document", {{"documentId", doc}}).size(), 5u);
  app.ok("cmd_scribo_restore_entity", {{"id", rome["id"]}});
  // No fact was created again: restoring the entity is enough for its existing presence fact to
  // count once more.
  EXPECT_EQ(app.ok("cmd_scribo_detect_contradictions", {{"documentId", doc}}).size(), 1u);

  // An unknown document gives an empty list here, unlike the reindex command's NotFound, while an
  // empty id is refused as invalid input.
  EXPECT_EQ(app.ok("cmd_scribo_detect_contradictions", {{"documentId", "unknown"}}), Json::array());
  EXPECT_EQ(app.err("cmd_scribo_detect_contradictions", {{"documentId", ""}}),
            store_error("InvalidInput", "empty document_id"));
}

}  // namespace
}  // namespace vx
