// Two tenants in one database, each with the same documents, versions, entities, facts, time line
// and mentions: every list, search and summary answers its own tenant's rows only, and the other
// tenant's ids open nothing.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "scribo/store/document_store.hpp"
#include "scribo/store/entity_store.hpp"
#include "scribo/store/fact_store.hpp"
#include "scribo/store/mention_store.hpp"
#include "scribo/store/narrative_time_store.hpp"
#include "scribo/store/snapshot_store.hpp"
#include "support/db_fixture.hpp"

namespace vx::scribo {
namespace {

// Fills one database with identical data for two tenants, then reads it back through each tenant's
// connection. Because the texts and names match on both sides, a query that ignored the tenant
// would return extra rows instead of looking right by chance. populate writes one side and keeps
// its ids; the test then runs the same reads in both directions, first with the tenant's own ids
// and then with the other's. value_of unwraps each store result and reports its error, so an empty
// answer below also means that the call succeeded.
template <class R>
auto value_of(R&& r) {
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return std::move(*r);
}

// Gathers ids into a set, so comparisons ignore the order of the rows.
template <class V, class F>
std::set<std::string> ids(const V& rows, F id) {
  std::set<std::string> out;
  for (const auto& r : rows) out.insert(id(r));
  return out;
}

struct Side {
  std::string doc, gone, global_entity, doc_entity;
};

// Call once per tenant: the expected counts of one in the test rely on a single set of rows each.
Side populate(TenantScopedConn& conn) {
  Side s;
  auto doc = value_of(create_document(conn, DocumentInput{"Chapitre commun", "{}", std::string("texte commun")}));
  auto gone = value_of(create_document(conn, DocumentInput{"Brouillon commun", "{}", std::string("texte commun")}));
  // Deleted but still matching "commun", so listings and searches must leave it out by its state
  // and not by its words.
  EXPECT_TRUE(delete_document(conn, gone.id));
  value_of(create_snapshot(conn, DocumentSnapshotInput{doc.id, std::string("jalon"), std::nullopt}));
  auto global =
      value_of(create_entity(conn, EntityInput{EntityType::Character, "Alice", {}, {}, {}, {}, std::nullopt}));
  // Tied to the document by its last field; Alice above has none there and is global to the
  // tenant.
  auto local = value_of(create_entity(conn, EntityInput{EntityType::Location, "Lyon", {}, {}, {}, {}, doc.id}));
  auto when =
      value_of(create_narrative_time(conn, NarrativeTimeInput{doc.id, "Printemps", 1, std::nullopt, std::nullopt}));
  EntityFactInput fact;
  fact.entity_id = global.id;
  fact.attribute_key = "age";
  fact.value_text = "30";
  // The fact concerns a global entity; what ties it to the document here is this point on the
  // document's time line.
  fact.narrative_time_id = when.id;
  value_of(create_fact(conn, fact));
  // Offsets 1 to 6 span the five letters of "Alice", the end being exclusive.
  value_of(reindex_mentions(conn, doc.id, {MentionInput{global.id, 1, 6, std::string("Alice")}}));
  s.doc = doc.id;
  s.gone = gone.id;
  s.global_entity = global.id;
  s.doc_entity = local.id;
  return s;
}

TEST(ScriboTenantIsolation, EveryListSearchAndSummaryStaysWithItsTenant) {
  test::DbFixture db;
  auto mine = db.conn();
  auto theirs = db.other_conn();
  Side a = populate(mine);
  Side b = populate(theirs);

  auto by_id = [](const auto& r) { return r.id; };
  // Both directions are tried, since a leak could show from one side only. The pointers let the
  // next line pick the connection that matches the side.
  for (auto [side, other] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
    auto& conn = side == &a ? mine : theirs;
    EXPECT_EQ(ids(value_of(list_documents(conn, false, DocumentListing::Heads)), by_id),
              std::set<std::string>{side->doc});
    EXPECT_EQ(ids(value_of(list_documents(conn, true, DocumentListing::Full)), by_id),
              std::set<std::string>{side->gone});
    EXPECT_EQ(ids(value_of(search_documents(conn, "commun")), by_id), std::set<std::string>{side->doc});
    auto summaries = value_of(snapshot_summaries(conn));
    EXPECT_EQ(ids(summaries, [](const auto& r) { return r.document_id; }), std::set<std::string>{side->doc});

    EXPECT_EQ(ids(value_of(list_entities(conn, EntityFilter{})), by_id),
              (std::set<std::string>{side->global_entity, side->doc_entity}));
    EXPECT_EQ(ids(value_of(list_entities(conn, EntityFilter{side->doc, std::nullopt, true})), by_id),
              (std::set<std::string>{side->global_entity, side->doc_entity}));
    EXPECT_EQ(value_of(list_facts_for_document(conn, side->doc, true)).size(), 1u);
    EXPECT_EQ(value_of(list_narrative_times_for_document(conn, side->doc, true)).size(), 1u);
    EXPECT_EQ(value_of(list_mentions_by_document(conn, side->doc)).size(), 1u);
    EXPECT_EQ(value_of(list_mentions_by_entity(conn, side->global_entity)).size(), 1u);

    // The other tenant's ids open nothing here.
    EXPECT_EQ(ids(value_of(list_entities(conn, EntityFilter{other->doc, std::nullopt, true})), by_id),
              std::set<std::string>{side->global_entity});
    EXPECT_TRUE(value_of(list_facts_for_document(conn, other->doc, true)).empty());
    EXPECT_TRUE(value_of(list_facts_by_entity(conn, other->global_entity, true)).empty());
    EXPECT_TRUE(value_of(list_narrative_times_for_document(conn, other->doc, true)).empty());
    EXPECT_TRUE(value_of(list_mentions_by_document(conn, other->doc)).empty());
    EXPECT_TRUE(value_of(list_mentions_by_entity(conn, other->global_entity)).empty());
    EXPECT_TRUE(value_of(list_snapshots(conn, other->doc)).empty());
  }
}

}  // namespace
}  // namespace vx::scribo
