// Mention reindexing and lists on a real migrated database.
#include <string>
#include <vector>

#include "bible_fixture.hpp"
#include "scribo/store/fact_store.hpp"
#include "scribo/store/mention_store.hpp"

namespace vx::scribo {
namespace {

using Mentions = testing::BibleTest;

// Positions are signed, which lets a test pass a negative start.
MentionInput at(const std::string& entity, std::int64_t from, std::int64_t to,
                std::optional<std::string> snippet = std::nullopt) {
  return MentionInput{entity, from, to, std::move(snippet)};
}

// The check looks at ranges and snippet length alone and needs no stored entity; "e" does not
// exist in the database.
TEST_F(Mentions, InputChecks) {
  struct Case {
    const char* what;
    MentionInput m;
    const char* message;  // nullptr: accepted
  };
  // A range may be empty, so 0 to 0 passes, while 5 to 4 ends before it starts and is refused. The
  // snippet limit is tested at 500 and 501 bytes.
  std::vector<Case> cases = {
      {"empty range at zero", at("e", 0, 0), nullptr},
      {"end before start", at("e", 5, 4), "position_from/to invalid"},
      {"negative start", at("e", -1, 3), "position_from/to invalid"},
      {"snippet 500 bytes", at("e", 1, 2, std::string(500, 's')), nullptr},
      {"snippet 501 bytes", at("e", 1, 2, std::string(501, 's')), "snippet too long (max 500)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A valid mention goes first, so the check has to look beyond the first element to find the
    // bad one.
    auto r = check_mention_inputs({at("e", 1, 1), c.m});
    if (c.message) {
      EXPECT_STORE_ERROR(r, "InvalidInput", c.message);
    } else {
      EXPECT_TRUE(r);
    }
  }
}

// A reindex replaces all mentions of one document: old rows go, new rows get new ids, and inputs
// whose entity cannot be found are dropped without an error.
TEST_F(Mentions, ReindexReplacesTheDocumentsMentions) {
  auto doc = document();
  auto other_doc = document("Autre");
  auto alice = entity("Alice", doc);
  // Has no document of its own, unlike Alice, and can still be mentioned in this one.
  auto global = entity("Paris", std::nullopt, EntityType::Location);
  auto elsewhere = entity("Bob", other_doc);
  // Raw SQL lets the row carry a tenant_id of its own. The reindex below is expected to drop the
  // mention of it.
  sql("INSERT INTO scribo_entities (id, tenant_id, type, name, created_at, updated_at) "
      "VALUES ('foreign', '00000000000000000000000000000000', 'character', 'X', 0, 0)");
  // Gives the other document a mention that must survive the reindexing of the first.
  ASSERT_TRUE(reindex_mentions(conn, other_doc, {at(elsewhere.id, 1, 2)}));

  auto first = reindex_mentions(conn, doc, {at(alice.id, 10, 15, "Alice")});
  ASSERT_TRUE(first) << first.error().message;

  // Six inputs go in and three rows come out. An entity that belongs to another document is
  // accepted; the mentions of entities that are not found are left out.
  auto r = reindex_mentions(conn, doc,
                            {at(global.id, 40, 45), at("missing", 1, 2), at("", 3, 4), at("foreign", 5, 6),
                             at(alice.id, 0, 5), at(elsewhere.id, 20, 23)});
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->size(), 3u);
  // The result follows the order of the input, starting at position 40, while the list read
  // further down is sorted by position: 0, 20, 40.
  EXPECT_EQ((*r)[0].entity_id, global.id);
  EXPECT_EQ((*r)[1].entity_id, alice.id);
  EXPECT_EQ((*r)[2].entity_id, elsewhere.id);
  for (const auto& m : *r) {
    // All rows of one reindex share a single creation time.
    EXPECT_EQ(m.created_at, (*r)[0].created_at);
    EXPECT_EQ(m.document_id, doc);
    EXPECT_NE(m.id, (*first)[0].id);
  }

  auto listed = list_mentions_by_document(conn, doc);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);  // the first reindex's row is gone
  EXPECT_EQ((*listed)[0].position_from, 0);
  EXPECT_EQ((*listed)[0].entity_name, "Alice");
  EXPECT_EQ((*listed)[0].entity_type, "character");
  EXPECT_EQ((*listed)[1].position_from, 20);
  EXPECT_EQ((*listed)[2].entity_type, "location");
  // Another document's mentions are untouched.
  EXPECT_EQ(list_mentions_by_document(conn, other_doc)->size(), 1u);

  // Reindexing with no mentions is valid and simply clears the document.
  auto cleared = reindex_mentions(conn, doc, {});
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(cleared->empty());
  EXPECT_TRUE(list_mentions_by_document(conn, doc)->empty());
}

// Refusals of different kinds follow one another, and a single comparison at the end shows that
// none of them touched the two stored mentions.
TEST_F(Mentions, RefusalsKeepTheOldMentions) {
  auto doc = document();
  auto alice = entity("Alice", doc);
  ASSERT_TRUE(reindex_mentions(conn, doc, {at(alice.id, 1, 2), at(alice.id, 8, 9)}));
  auto before = *list_mentions_by_document(conn, doc);
  ASSERT_EQ(before.size(), 2u);

  EXPECT_STORE_ERROR(reindex_mentions(conn, "", {}), "InvalidInput", "empty document_id");
  // The first mention is valid and the second is not; the whole call is refused, not just the bad
  // element.
  EXPECT_STORE_ERROR(reindex_mentions(conn, doc, {at(alice.id, 3, 4), at(alice.id, 6, 5)}), "InvalidInput",
                     "position_from/to invalid");
  EXPECT_STORE_ERROR(reindex_mentions(conn, "unknown", {at(alice.id, 3, 4)}), "NotFound", "document unknown");

  // A database failure after some rows went in rolls the whole reindex back.
  sql("CREATE TEMP TRIGGER fail_midway BEFORE INSERT ON scribo_mentions WHEN NEW.position_from = 666 "
      "BEGIN SELECT RAISE(ABORT, 'disk on fire'); END");
  // The row at 3 goes in before the one at 666 fails. RAISE(ABORT) undoes just the failing
  // statement, so the removed old rows come back only if the whole transaction is rolled back.
  EXPECT_STORE_ERROR(reindex_mentions(conn, doc, {at(alice.id, 3, 4), at(alice.id, 666, 667)}), "DatabaseError",
                     "disk on fire");
  EXPECT_EQ(*list_mentions_by_document(conn, doc), before);
  // A transaction left open here would swallow the statements that follow.
  EXPECT_FALSE(conn.connection().in_transaction());
  sql("DROP TRIGGER fail_midway");

  // A soft-deleted document still takes a reindex.
  ASSERT_TRUE(delete_document(conn, doc));
  EXPECT_TRUE(reindex_mentions(conn, doc, {at(alice.id, 3, 4)}));
}

// The second reindex uses the same range but still replaces the mention row. The fact that pointed
// to the old row survives and loses its source_mention_id.
TEST_F(Mentions, ReindexDetachesFactsFromOldMentions) {
  auto doc = document();
  auto alice = entity("Alice", doc);
  auto m = (*reindex_mentions(conn, doc, {at(alice.id, 1, 6)}))[0];
  EntityFactInput in;
  in.entity_id = alice.id;
  in.fact_kind = FactKind::Order;
  in.source_mention_id = m.id;
  auto f = *create_fact(conn, in);
  ASSERT_TRUE(reindex_mentions(conn, doc, {at(alice.id, 1, 6)}));
  EXPECT_EQ((**get_entity_fact(conn, f.id)).source_mention_id, std::nullopt);
}

// Deleting a document or an entity hides its mentions from the lists without removing the rows.
TEST_F(Mentions, ListsHideDeletedParents) {
  auto older = document("Ancien");
  auto newer = document("Récent");
  auto alice = entity("Alice");
  auto bob = entity("Bob");
  ASSERT_TRUE(reindex_mentions(conn, older, {at(alice.id, 30, 31), at(alice.id, 2, 3), at(bob.id, 9, 9)}));
  ASSERT_TRUE(reindex_mentions(conn, newer, {at(alice.id, 7, 8), at(alice.id, 1, 2)}));
  // Fixed stamps make the order of the documents certain, since the two were created almost at the
  // same time.
  sql("UPDATE scribo_documents SET updated_at = 100 WHERE id = :id", {{":id", older}});
  sql("UPDATE scribo_documents SET updated_at = 200 WHERE id = :id", {{":id", newer}});

  // Reduces each mention to title and position, enough to show both sort levels.
  auto by_entity = [&] {
    std::vector<std::pair<std::string, std::int64_t>> out;
    auto listed = list_mentions_by_entity(conn, alice.id);
    EXPECT_TRUE(listed);
    if (listed)
      for (const auto& m : *listed) out.emplace_back(m.document_title, m.position_from);
    return out;
  };
  using P = std::vector<std::pair<std::string, std::int64_t>>;
  // The most recently updated document comes first (200 before 100), and positions rise within
  // each: 1 and 7, then 2 and 30.
  EXPECT_EQ(by_entity(), (P{{"Récent", 1}, {"Récent", 7}, {"Ancien", 2}, {"Ancien", 30}}));
  ASSERT_TRUE(delete_document(conn, newer));
  EXPECT_EQ(by_entity(), (P{{"Ancien", 2}, {"Ancien", 30}}));

  ASSERT_TRUE(delete_entity(conn, bob.id));
  EXPECT_EQ(list_mentions_by_document(conn, older)->size(), 2u);
  // Bob's mention returns with him, so the count goes from 2 back to 3 without a new reindex.
  ASSERT_TRUE(restore_entity(conn, bob.id));
  EXPECT_EQ(list_mentions_by_document(conn, older)->size(), 3u);

  EXPECT_TRUE(list_mentions_by_entity(conn, "unknown")->empty());
  EXPECT_TRUE(list_mentions_by_document(conn, "unknown")->empty());
  EXPECT_STORE_ERROR(list_mentions_by_entity(conn, ""), "InvalidInput", "empty entity_id");
  EXPECT_STORE_ERROR(list_mentions_by_document(conn, ""), "InvalidInput", "empty document_id");
}

}  // namespace
}  // namespace vx::scribo
