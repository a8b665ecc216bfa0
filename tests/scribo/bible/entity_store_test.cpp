// The entity store on a real migrated database.
#include <string>
#include <vector>

#include "bible_fixture.hpp"

namespace vx::scribo {
namespace {

using testing::BibleTest;
using testing::two_byte;
using EntityStore = BibleTest;

// The name is trimmed, while the other fields come back as given: the mixed case of the colour
// stays, and "abc" is accepted as properties_json although it is not valid JSON.
TEST_F(EntityStore, CreateStoresWhatItIsGivenAndGetReadsItBack) {
  auto doc = document();
  EntityInput in;
  in.type = EntityType::Object;
  in.name = "  Alice \t";
  in.description = "";
  in.properties_json = "abc";
  in.color_id = 3;
  in.color_hex = "#aBcDeF";
  in.document_id = doc;
  auto e = create_entity(conn, in);
  ASSERT_TRUE(e) << e.error().message;
  EXPECT_EQ(e->name, "Alice");
  EXPECT_EQ(e->description, std::optional<std::string>(""));
  EXPECT_EQ(e->properties_json, std::optional<std::string>("abc"));
  EXPECT_EQ(e->color_hex, std::optional<std::string>("#aBcDeF"));
  // A new entity has equal stamps, so a later difference between the two means that it was
  // updated.
  EXPECT_EQ(e->created_at, e->updated_at);
  EXPECT_FALSE(e->deleted_at);
  auto got = get_entity(conn, e->id);
  // Two layers are checked before the double dereference: that the read succeeded, and that it
  // found a row.
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, *e);

  // Names are not unique.
  auto twin = create_entity(conn, in);
  ASSERT_TRUE(twin);
  EXPECT_NE(twin->id, e->id);
}

// Puts each input through three calls: a create, an update of a stored entity and an update of an
// unknown id. All three must give the same message for a bad field, so create and update have to
// keep the same limits.
TEST_F(EntityStore, FieldChecksOnCreateAndUpdate) {
  struct Case {
    const char* what;
    EntityInput input;
    const char* message;  // nullptr: accepted
  };
  // Starts from an input that is valid by itself, so the one change made by the row is the sole
  // reason for a refusal.
  auto with = [](auto change) {
    EntityInput in;
    in.name = "Bob";
    change(in);
    return in;
  };
  // The length limits count bytes, not characters: 100 two-byte characters make exactly 200 bytes
  // and pass, and one more "x" makes 201 and fails. Each limit is tested at its last accepted and
  // first refused value. A no-break space counts as blank in a name.
  std::vector<Case> cases = {
      {"blank name", with([](EntityInput& i) { i.name = " \u00a0 "; }), "name must not be empty"},
      {"200 bytes", with([](EntityInput& i) { i.name = two_byte(100); }), nullptr},
      {"201 bytes", with([](EntityInput& i) { i.name = two_byte(100) + "x"; }), "name too long (max 200)"},
      {"description 5000", with([](EntityInput& i) { i.description = std::string(5000, 'd'); }), nullptr},
      {"description 5001", with([](EntityInput& i) { i.description = std::string(5001, 'd'); }),
       "description too long (max 5000)"},
      {"properties 102400", with([](EntityInput& i) { i.properties_json = std::string(102400, 'p'); }), nullptr},
      {"properties 102401", with([](EntityInput& i) { i.properties_json = std::string(102401, 'p'); }),
       "properties_json too long (max 102400)"},
      {"color 0", with([](EntityInput& i) { i.color_id = 0; }), "color_id must be in 1..=8 (got 0)"},
      {"color 9", with([](EntityInput& i) { i.color_id = 9; }), "color_id must be in 1..=8 (got 9)"},
      {"color -1", with([](EntityInput& i) { i.color_id = -1; }), "color_id must be in 1..=8 (got -1)"},
      {"hex without #", with([](EntityInput& i) { i.color_hex = "aabbcc"; }),
       "color_hex must match ^#[0-9a-fA-F]{6}$ (got aabbcc)"},
      {"short hex", with([](EntityInput& i) { i.color_hex = "#abc"; }),
       "color_hex must match ^#[0-9a-fA-F]{6}$ (got #abc)"},
      {"name checked first", with([](EntityInput& i) {
         // Two fields are bad at once, so the message shows which check comes first.
         i.name = "";
         i.color_id = 0;
       }),
       "name must not be empty"},
  };
  // One entity serves all rows. Accepted rows change it, which does no harm because each patch is
  // judged on its own fields.
  auto stored = entity("Carol");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto created = create_entity(conn, c.input);
    EntityPatch patch;
    patch.name = c.input.name;
    // Only fields present in the input enter the patch; the others stay unset and leave the stored
    // values as they are.
    if (c.input.description) patch.description = Patch<std::string>::set(*c.input.description);
    if (c.input.properties_json) patch.properties_json = Patch<std::string>::set(*c.input.properties_json);
    if (c.input.color_id) patch.color_id = Patch<std::int64_t>::set(*c.input.color_id);
    if (c.input.color_hex) patch.color_hex = Patch<std::string>::set(*c.input.color_hex);
    auto updated = update_entity(conn, stored.id, patch);
    // The fields are checked before the entity is looked up.
    auto unknown = update_entity(conn, "no-such-entity", patch);
    if (c.message) {
      EXPECT_STORE_ERROR(created, "InvalidInput", c.message);
      EXPECT_STORE_ERROR(updated, "InvalidInput", c.message);
      EXPECT_STORE_ERROR(unknown, "InvalidInput", c.message);
    } else {
      EXPECT_TRUE(created) << created.error().message;
      EXPECT_TRUE(updated) << updated.error().message;
      // With valid fields the unknown id is finally looked up, and the error message is the id
      // itself.
      EXPECT_STORE_ERROR(unknown, "NotFound", "no-such-entity");
    }
  }
}

// The store reports a missing document as a database error carrying SQLite's own text, not as
// InvalidInput or NotFound.
TEST_F(EntityStore, MissingDocumentIsRefusedByTheForeignKey) {
  EntityInput in;
  in.name = "Ghost";
  for (std::string doc : {"no-such-document", ""}) {
    in.document_id = doc;
    EXPECT_STORE_ERROR(create_entity(conn, in), "DatabaseError", "FOREIGN KEY constraint failed");
  }
  auto e = entity("Ghost");
  EntityPatch p;
  p.document_id = Patch<std::string>::set("no-such-document");
  EXPECT_STORE_ERROR(update_entity(conn, e.id, p), "DatabaseError", "FOREIGN KEY constraint failed");
  // The refused update must leave the stored row exactly as it was created.
  EXPECT_EQ(**get_entity(conn, e.id), e);

  // A soft-deleted document still satisfies the key.
  auto doc = document();
  // The deletion marks the row and keeps it in the table, and a foreign key looks only at whether
  // the row exists.
  ASSERT_TRUE(delete_document(conn, doc));
  in.document_id = doc;
  EXPECT_TRUE(create_entity(conn, in));
}

// Covers the document, type and deleted filters, alone and combined. The entities are created out
// of alphabetical order, so the sorting has to come from the query.
TEST_F(EntityStore, ListFiltersAndOrder) {
  auto a = document("A");
  auto b = document("B");
  auto bob = entity("bob", a);
  auto alice = entity("Alice", a, EntityType::Location);
  auto charlie = entity("charlie", a);
  auto zed = entity("Zed");
  auto ann = entity("Ann", b);
  auto gone = entity("Aaron", a);
  ASSERT_TRUE(delete_entity(conn, gone.id));

  // The result is tested before it is read, so a failed list is reported with its message and
  // gives an empty vector instead of a bad access.
  auto names = [&](const EntityFilter& f) {
    auto r = list_entities(conn, f);
    EXPECT_TRUE(r) << r.error().message;
    std::vector<std::string> out;
    if (r)
      for (const auto& e : *r) out.push_back(e.name);
    return out;
  };
  using V = std::vector<std::string>;
  // Sorting ignores case: a plain byte comparison would put "Zed" before "bob". The deleted
  // "Aaron" is left out by default.
  EXPECT_EQ(names({}), (V{"Alice", "Ann", "bob", "charlie", "Zed"}));
  // A document filter also lets through entities that belong to no document, so "Zed" appears,
  // while "Ann" from the other document does not.
  EXPECT_EQ(names({a, std::nullopt, false}), (V{"Alice", "bob", "charlie", "Zed"}));
  // A filter that holds a blank string differs from no filter: it selects just the entities
  // without a document.
  EXPECT_EQ(names({std::string(), std::nullopt, false}), (V{"Zed"}));
  EXPECT_EQ(names({a, EntityType::Character, false}), (V{"bob", "charlie", "Zed"}));
  EXPECT_EQ(names({std::nullopt, EntityType::Location, false}), (V{"Alice"}));
  EXPECT_EQ(names({a, std::nullopt, true}), (V{"Aaron", "Alice", "bob", "charlie", "Zed"}));
  EXPECT_EQ(names({std::nullopt, EntityType::Audience, true}), V{});
}

// A stored type outside the enum must make the read fail, for the single entity and for the whole
// list, which does not skip the bad row.
TEST_F(EntityStore, UnknownStoredTypeFailsTheRead) {
  auto e = entity("Odd");
  // The table's CHECK constraint would refuse 'person', so it is switched off just long enough to
  // plant the value.
  sql("PRAGMA ignore_check_constraints = ON");
  sql("UPDATE scribo_entities SET type = 'person' WHERE id = :id", {{":id", e.id}});
  sql("PRAGMA ignore_check_constraints = OFF");
  const std::string expected = "Conversion error from type Text at index: 2, unknown entity type 'person'";
  EXPECT_STORE_ERROR(get_entity(conn, e.id), "DatabaseError", expected);
  EXPECT_STORE_ERROR(list_entities(conn, {}), "DatabaseError", expected);
}

// Walks one entity through delete, update and restore, and checks at each step which timestamps
// move.
TEST_F(EntityStore, DeleteRestoreAndReads) {
  auto e = entity("Dora");
  EXPECT_STORE_ERROR(get_entity(conn, ""), "InvalidInput", "empty id");
  // An unknown id is a successful read with no value, whereas update, delete and restore answer
  // NotFound.
  EXPECT_EQ(*get_entity(conn, "unknown"), std::nullopt);
  // Restoring needs a deleted entity; a live one is treated as not found, as is a second delete
  // further down.
  EXPECT_STORE_ERROR(restore_entity(conn, e.id), "NotFound", e.id);

  ASSERT_TRUE(delete_entity(conn, e.id));
  EXPECT_STORE_ERROR(delete_entity(conn, e.id), "NotFound", e.id);
  auto deleted = **get_entity(conn, e.id);
  ASSERT_TRUE(deleted.deleted_at);
  // Deleting sets deleted_at alone. Restoring likewise leaves updated_at where the last update put
  // it.
  EXPECT_EQ(deleted.updated_at, e.updated_at);

  // An update reaches the deleted entity and leaves it deleted; an empty patch writes nothing.
  EntityPatch p;
  p.description = Patch<std::string>::set("x");
  auto up = update_entity(conn, e.id, p);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->deleted_at, deleted.deleted_at);
  auto same = update_entity(conn, e.id, EntityPatch{});
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, **get_entity(conn, e.id));
  EXPECT_STORE_ERROR(update_entity(conn, "unknown", EntityPatch{}), "NotFound", "unknown");

  auto restored = restore_entity(conn, e.id);
  ASSERT_TRUE(restored);
  EXPECT_FALSE(restored->deleted_at);
  EXPECT_EQ(restored->updated_at, up->updated_at);
  // The unary plus turns each lambda into a plain function pointer. Without it the three would
  // have different types and could not share one braced list.
  for (auto* call : {+[](TenantScopedConn& c) { return delete_entity(c, "").error(); },
                     +[](TenantScopedConn& c) { return restore_entity(c, "").error(); },
                     +[](TenantScopedConn& c) { return update_entity(c, "", EntityPatch{}).error(); }}) {
    EXPECT_EQ(call(conn).message, "empty id");
  }
}

// A patch field can be set, cleared or left out: the name is set, the document and colour are
// cleared, and the description is left out and so keeps "kept".
TEST_F(EntityStore, UpdateMergesTheThreeStates) {
  auto doc = document();
  EntityInput in;
  in.name = "Eve";
  in.description = "kept";
  in.color_id = 2;
  in.document_id = doc;
  auto e = *create_entity(conn, in);
  EntityPatch p;
  p.document_id = Patch<std::string>::clear();
  p.color_id = Patch<std::int64_t>::clear();
  // The spaces show that an update trims the name just as a create does.
  p.name = "  Eva ";
  auto up = update_entity(conn, e.id, p);
  ASSERT_TRUE(up) << up.error().message;
  EXPECT_EQ(up->name, "Eva");
  EXPECT_EQ(up->description, std::optional<std::string>("kept"));
  EXPECT_EQ(up->color_id, std::nullopt);
  EXPECT_EQ(up->document_id, std::nullopt);
  EXPECT_EQ(up->type, e.type);
  EXPECT_EQ(**get_entity(conn, e.id), *up);
}

}  // namespace
}  // namespace vx::scribo
