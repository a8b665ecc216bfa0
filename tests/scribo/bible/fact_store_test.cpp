// Entity facts and the coherence report's reads on a real migrated database.
#include <string>
#include <vector>

#include "bible_fixture.hpp"
#include "scribo/bible/coherence.hpp"
#include "scribo/store/fact_store.hpp"

namespace vx::scribo {
namespace {

using Facts = testing::BibleTest;
using testing::two_byte;

// Builds the least a fact needs; tests fill in further fields on the returned copy.
EntityFactInput input(const std::string& entity, FactKind kind, std::optional<std::string> key = std::nullopt) {
  EntityFactInput in;
  in.entity_id = entity;
  in.fact_kind = kind;
  in.attribute_key = std::move(key);
  return in;
}

// Checks the field rules of create_fact. The key requirement belongs to attribute facts alone:
// presence and possession are accepted without a place, time or owner.
TEST_F(Facts, CreateChecks) {
  auto e = entity("Alice");
  struct Case {
    const char* what;
    EntityFactInput in;
    const char* message;  // nullptr: accepted
  };
  // Uses the stored entity's id, so an accepted row passes the foreign key as well as the field
  // checks.
  auto with = [&](FactKind kind, std::optional<std::string> key, std::optional<std::string> value = std::nullopt) {
    auto in = input(e.id, kind, std::move(key));
    in.value_text = std::move(value);
    return in;
  };
  // Limits are in bytes: 60 two-byte characters make 120 and exceed 100. The key of 101 spaces is
  // both too long and blank, and the expected message shows that length is checked before the
  // attribute rule.
  std::vector<Case> cases = {
      {"empty entity", input("", FactKind::Order), "entity_id must not be empty"},
      {"blank key", with(FactKind::Attribute, "   "), "fact_kind=attribute requires non-empty attribute_key"},
      {"no key", with(FactKind::Attribute, std::nullopt), "fact_kind=attribute requires non-empty attribute_key"},
      {"spaced key", with(FactKind::Attribute, "  eyes "), nullptr},
      {"key 100 bytes", with(FactKind::Attribute, std::string(100, 'k')), nullptr},
      {"key 101 bytes", with(FactKind::Attribute, std::string(101, 'k')), "attribute_key too long (max 100)"},
      {"key of 60 two-byte characters", with(FactKind::Attribute, two_byte(60)), "attribute_key too long (max 100)"},
      {"value 5000 bytes", with(FactKind::Attribute, "k", std::string(5000, 'v')), nullptr},
      {"value 5001 bytes", with(FactKind::Attribute, "k", std::string(5001, 'v')), "value_text too long (max 5000)"},
      {"length before kind rule", with(FactKind::Attribute, std::string(101, ' ')), "attribute_key too long (max 100)"},
      {"presence without place or time", input(e.id, FactKind::Presence), nullptr},
      {"possession without owner", input(e.id, FactKind::Possession), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto f = create_fact(conn, c.in);
    if (c.message) {
      EXPECT_STORE_ERROR(f, "InvalidInput", c.message);
    } else {
      // Ends the test on failure, because the lines after it dereference the fact.
      ASSERT_TRUE(f) << f.error().message;
      EXPECT_EQ(f->attribute_key, c.in.attribute_key);  // stored untrimmed
      EXPECT_EQ(**get_entity_fact(conn, f->id), *f);
    }
  }
  // The input sets neither origin nor transition, so these checks pin the defaults.
  auto defaults = *create_fact(conn, input(e.id, FactKind::Order));
  EXPECT_EQ(defaults.origin, FactOrigin::Manual);
  EXPECT_FALSE(defaults.is_transition);
  EXPECT_EQ(defaults.created_at, defaults.updated_at);
}

// References are left to the database's foreign keys, so a dangling id comes back as DatabaseError
// and not as a field error.
TEST_F(Facts, ReferencesAreCheckedByForeignKeys) {
  auto e = entity("Alice");
  EXPECT_STORE_ERROR(create_fact(conn, input("no-such-entity", FactKind::Order)), "DatabaseError",
                     "FOREIGN KEY constraint failed");
  // The fact is created after the deletion, and the rest of the test works on it.
  ASSERT_TRUE(delete_entity(conn, e.id));
  auto f = create_fact(conn, input(e.id, FactKind::Order));
  ASSERT_TRUE(f) << "a soft-deleted entity still satisfies the key";

  // Each patch made here has one dangling reference and nothing else, so every foreign key is
  // tested by itself.
  auto dangling = [](auto set) {
    EntityFactPatch p;
    set(p);
    return p;
  };
  for (const auto& p : {dangling([](EntityFactPatch& p) { p.value_ref_id = Patch<std::string>::set("x"); }),
                        dangling([](EntityFactPatch& p) { p.narrative_time_id = Patch<std::string>::set("x"); }),
                        dangling([](EntityFactPatch& p) { p.source_mention_id = Patch<std::string>::set("x"); })}) {
    EXPECT_STORE_ERROR(update_fact(conn, f->id, p), "DatabaseError", "FOREIGN KEY constraint failed");
    // A refused update must leave no trace in the row, its timestamps included.
    EXPECT_EQ(**get_entity_fact(conn, f->id), *f);
  }
}

// Follows one attribute fact through empty patches, a real update, a delete and an update after
// the delete.
TEST_F(Facts, UpdateAndDelete) {
  auto e = entity("Alice");
  auto in = input(e.id, FactKind::Attribute, "hair");
  in.value_text = "long";
  in.origin = FactOrigin::Mindro;
  auto f = *create_fact(conn, in);
  // Puts the stamp far in the past, so any write that renews updated_at is visible without waiting
  // for the clock. The local copy gets the same value and stays the expected result.
  sql("UPDATE scribo_entity_facts SET updated_at = 5 WHERE id = :id", {{":id", f.id}});
  f.updated_at = 5;

  // An empty patch returns the fact with updated_at still 5, which shows that nothing was stamped.
  EXPECT_EQ(*update_fact(conn, f.id, {}), f);
  EntityFactPatch null_transition;
  // For this field std::nullopt means "leave as it is", so the patch counts as empty.
  null_transition.is_transition = std::nullopt;
  EXPECT_EQ(*update_fact(conn, f.id, null_transition), f);
  EXPECT_STORE_ERROR(update_fact(conn, "unknown", {}), "NotFound", "unknown");
  EXPECT_STORE_ERROR(update_fact(conn, "", {}), "InvalidInput", "empty id");

  EntityFactPatch clear;
  clear.value_text = Patch<std::string>::clear();
  // A create would refuse a blank key for an attribute fact, but an update accepts it and stores
  // the space.
  clear.attribute_key = Patch<std::string>::set(" ");  // no kind rule on update
  clear.is_transition = true;
  auto up = update_fact(conn, f.id, clear);
  ASSERT_TRUE(up) << up.error().message;
  EXPECT_EQ(up->value_text, std::nullopt);
  EXPECT_EQ(up->attribute_key, std::optional<std::string>(" "));
  EXPECT_TRUE(up->is_transition);
  // The real change renews the stamp, so it must now be later than the planted 5.
  EXPECT_GT(up->updated_at, 5);
  EXPECT_EQ(up->origin, FactOrigin::Mindro);
  EXPECT_EQ(**get_entity_fact(conn, f.id), *up);

  EntityFactPatch long_key;
  long_key.attribute_key = Patch<std::string>::set(std::string(101, 'k'));
  // The id is unknown too, so getting InvalidInput proves that lengths are checked before the fact
  // is looked up.
  EXPECT_STORE_ERROR(update_fact(conn, "unknown", long_key), "InvalidInput", "attribute_key too long (max 100)");

  ASSERT_TRUE(delete_fact(conn, f.id));
  EXPECT_STORE_ERROR(delete_fact(conn, f.id), "NotFound", f.id);
  EXPECT_STORE_ERROR(delete_fact(conn, ""), "InvalidInput", "empty id");
  auto deleted = **get_entity_fact(conn, f.id);
  ASSERT_TRUE(deleted.deleted_at);
  // Like the entities, a deleted fact can still be read and keeps its last updated_at.
  EXPECT_EQ(deleted.updated_at, up->updated_at);
  EntityFactPatch value;
  value.value_text = Patch<std::string>::set("short");
  // An update still reaches a deleted fact, but does not bring it back.
  auto late = update_fact(conn, f.id, value);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->deleted_at, deleted.deleted_at);
}

// Enum columns are checked on reading, so an unknown kind or origin gives an error from both the
// single read and the list.
TEST_F(Facts, UnknownStoredKindOrOriginFailsTheRead) {
  auto e = entity("Alice");
  auto f = *create_fact(conn, input(e.id, FactKind::Order));
  // Stays on for both updates below, as each writes a value that the CHECK constraints refuse.
  sql("PRAGMA ignore_check_constraints = ON");
  sql("UPDATE scribo_entity_facts SET fact_kind = 'mood' WHERE id = :id", {{":id", f.id}});
  EXPECT_STORE_ERROR(get_entity_fact(conn, f.id), "DatabaseError",
                     "Conversion error from type Text at index: 2, unknown fact_kind 'mood'");
  // The kind is made valid again, so the failure that follows comes from the origin and not from
  // the value planted before.
  sql("UPDATE scribo_entity_facts SET fact_kind = 'order', origin = 'ai' WHERE id = :id", {{":id", f.id}});
  EXPECT_STORE_ERROR(list_facts_by_entity(conn, e.id, false), "DatabaseError",
                     "Conversion error from type Text at index: 9, unknown origin 'ai'");
  sql("PRAGMA ignore_check_constraints = OFF");
}

// The two lists differ in scope and order: one goes by the entity and creation time, the other by
// the document of the narrative time and story order.
TEST_F(Facts, ListsByEntityAndByDocument) {
  auto doc = document();
  auto other = document("Autre");
  auto e = entity("Alice");
  // The later moment is created first, so a list in order of insertion would not pass for one in
  // story order.
  auto late = moment(doc, "late", 9);
  auto early = moment(doc, "early", 1);
  auto foreign = moment(other, "foreign", 0);
  std::int64_t clock = 0;
  // Gives each fact a one-letter value, so a whole list can be compared as a short string. The
  // returned copy still has the created_at from before the rewrite below; the test uses its id.
  auto fact_at = [&](const std::optional<std::string>& time, const char* value) {
    auto in = input(e.id, FactKind::Order);
    in.narrative_time_id = time;
    in.value_text = value;
    auto f = create_fact(conn, in);
    EXPECT_TRUE(f) << f.error().message;
    // Creation times one apart, so that ties in story order have a defined order.
    sql("UPDATE scribo_entity_facts SET created_at = :t WHERE id = :id", {{":t", ++clock}, {":id", f->id}});
    return *f;
  };
  auto a = fact_at(late.id, "a");
  auto b = fact_at(early.id, "b");
  auto c = fact_at(late.id, "c");
  auto unplaced = fact_at(std::nullopt, "u");
  auto elsewhere = fact_at(foreign.id, "x");
  auto removed = fact_at(early.id, "r");
  ASSERT_TRUE(delete_fact(conn, removed.id));

  auto values = [](const std::vector<EntityFact>& fs) {
    std::string out;
    for (const auto& f : fs) out += *f.value_text;
    return out;
  };
  // Facts without a time (u) and with a time in another document (x) belong here too, in creation
  // order.
  EXPECT_EQ(values(*list_facts_by_entity(conn, e.id, false)), "abcux");
  EXPECT_EQ(values(*list_facts_by_entity(conn, e.id, true)), "abcuxr");
  // The fact b is at story order 1; a and c share 9 and follow by creation, 1 before 3. The facts
  // u and x drop out, having no time in this document.
  EXPECT_EQ(values(*list_facts_for_document(conn, doc, false)), "bac");
  // The deleted r shares the early moment with b but was created later, so it comes between b and
  // a.
  EXPECT_EQ(values(*list_facts_for_document(conn, doc, true)), "brac");

  // Deleting the time hides its live facts unless deleted rows are asked for.
  ASSERT_TRUE(delete_narrative_time(conn, early.id));
  // The fact b is not deleted itself; it disappears because its moment is.
  EXPECT_EQ(values(*list_facts_for_document(conn, doc, false)), "ac");
  EXPECT_EQ(values(*list_facts_for_document(conn, doc, true)), "brac");

  // The entity's own deletion plays no part.
  ASSERT_TRUE(delete_entity(conn, e.id));
  EXPECT_EQ(values(*list_facts_for_document(conn, doc, false)), "ac");
  EXPECT_EQ(values(*list_facts_by_entity(conn, e.id, false)), "abcux");

  // An unknown id is no error for a list, just an empty result.
  EXPECT_TRUE(list_facts_by_entity(conn, "unknown", false)->empty());
  EXPECT_TRUE(list_facts_for_document(conn, "unknown", false)->empty());
  EXPECT_STORE_ERROR(list_facts_by_entity(conn, "", false), "InvalidInput", "empty entity_id");
  EXPECT_STORE_ERROR(list_facts_for_document(conn, "", false), "InvalidInput", "empty document_id");
  (void)unplaced;
  (void)elsewhere;
}

}  // namespace
}  // namespace vx::scribo
