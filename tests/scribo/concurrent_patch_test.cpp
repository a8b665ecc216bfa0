// Patches of different fields of one document or entity, made at the same time on two
// connections: each read-merge-write is one writer's transaction, so neither patch is lost.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "scribo/documents/document_store.hpp"
#include "scribo/entities/entity_store.hpp"
#include "support/db_fixture.hpp"

namespace vx::scribo {
namespace {

constexpr int kRounds = 150;

template <class Patcher>
void race(const test::DbFixture& db, Patcher first, Patcher second) {
  std::thread a([&] {
    auto conn = db.conn();
    for (int i = 1; i <= kRounds; ++i) first(conn, i);
  });
  std::thread b([&] {
    auto conn = db.conn();
    for (int i = 1; i <= kRounds; ++i) second(conn, i);
  });
  a.join();
  b.join();
}

TEST(ConcurrentPatches, DifferentFieldsOfOneDocumentBothStay) {
  test::DbFixture db;
  auto conn = db.conn();
  auto doc = create_document(conn, DocumentInput{"Début", "{}", std::nullopt});
  ASSERT_TRUE(doc) << doc.error().message;
  using Fn = std::function<void(TenantScopedConn&, int)>;
  race<Fn>(
      db,
      [&](TenantScopedConn& c, int i) {
        DocumentPatch p;
        p.title = "Titre " + std::to_string(i);
        auto r = update_document(c, doc->id, p);
        ASSERT_TRUE(r) << r.error().message;
      },
      [&](TenantScopedConn& c, int i) {
        DocumentPatch p;
        p.page_properties = Patch<std::string>::set("{\"n\":" + std::to_string(i) + "}");
        auto r = update_document(c, doc->id, p);
        ASSERT_TRUE(r) << r.error().message;
      });
  auto stored = get_document(conn, doc->id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->title, "Titre " + std::to_string(kRounds));
  EXPECT_EQ((*stored)->page_properties, "{\"n\":" + std::to_string(kRounds) + "}");
}

TEST(ConcurrentPatches, DifferentFieldsOfOneEntityBothStay) {
  test::DbFixture db;
  auto conn = db.conn();
  auto entity = create_entity(conn, EntityInput{EntityType::Character, "Alice", {}, {}, {}, {}, std::nullopt});
  ASSERT_TRUE(entity) << entity.error().message;
  using Fn = std::function<void(TenantScopedConn&, int)>;
  race<Fn>(
      db,
      [&](TenantScopedConn& c, int i) {
        EntityPatch p;
        p.name = "Alice " + std::to_string(i);
        auto r = update_entity(c, entity->id, p);
        ASSERT_TRUE(r) << r.error().message;
      },
      [&](TenantScopedConn& c, int i) {
        EntityPatch p;
        p.description = Patch<std::string>::set("version " + std::to_string(i));
        auto r = update_entity(c, entity->id, p);
        ASSERT_TRUE(r) << r.error().message;
      });
  auto stored = get_entity(conn, entity->id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->name, "Alice " + std::to_string(kRounds));
  EXPECT_EQ((*stored)->description, "version " + std::to_string(kRounds));
}

}  // namespace
}  // namespace vx::scribo
