// Patches of different fields of one document, entity, fact or narrative time, made at the same
// time on two connections: each read-merge-write is one writer's transaction, so neither patch is
// lost.
#include <gtest/gtest.h>

#include <barrier>
#include <string>
#include <thread>

#include "scribo/store/document_store.hpp"
#include "scribo/store/entity_store.hpp"
#include "scribo/store/fact_store.hpp"
#include "scribo/store/narrative_time_store.hpp"
#include "support/db_fixture.hpp"

namespace vx::scribo {
namespace {

// Patches made by each thread. The round number goes into each value written, so the values left
// at the end must carry this number.
constexpr int kRounds = 150;

template <class Patcher>
void race(const test::DbFixture& db, Patcher first, Patcher second) {
  // Each thread opens a connection of its own and runs its rounds without waiting for the other,
  // so how the two interleave is left to the scheduler.
  std::thread a([&] {
    auto conn = db.conn();
    for (int i = 1; i <= kRounds; ++i) first(conn, i);
  });
  std::thread b([&] {
    auto conn = db.conn();
    for (int i = 1; i <= kRounds; ++i) second(conn, i);
  });
  // Both threads hold references to this function's arguments, and the callers read the stored row
  // right after it returns, so both must have ended by then.
  a.join();
  b.join();
}

// The same, with both connections starting each round together, so that the two reads of one
// round see the same row.
template <class Patcher>
void race_in_step(const test::DbFixture& db, Patcher first, Patcher second) {
  // Made for exactly two threads, each arriving kRounds times. If one arrived less often, the
  // other would wait for ever. A failed ASSERT in a patcher returns from that patcher alone, so
  // its thread still arrives for the next round.
  std::barrier step(2);
  std::thread a([&] {
    auto conn = db.conn();
    for (int i = 1; i <= kRounds; ++i) {
      step.arrive_and_wait();
      first(conn, i);
    }
  });
  std::thread b([&] {
    auto conn = db.conn();
    for (int i = 1; i <= kRounds; ++i) {
      step.arrive_and_wait();
      second(conn, i);
    }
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
  // The type is given explicitly because two lambdas never share a type, while race takes both
  // patchers as one Patcher.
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
  // Each thread ends with its own field at round 150, so the row must hold "Titre 150" and
  // {"n":150}. A writer that merged its patch into a row read before the other's last commit would
  // put an older number back.
  auto stored = get_document(conn, doc->id);
  // Checks the result and then the optional inside it, as both are dereferenced below.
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
  // One thread renames the entity while the other rewrites its description. Neither patch mentions
  // the other's field, so keeping it depends on the merge with the stored row.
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

TEST(ConcurrentPatches, DifferentFieldsOfOneFactAndOfOneNarrativeTimeBothStay) {
  test::DbFixture db;
  auto conn = db.conn();
  auto doc = create_document(conn, DocumentInput{"Récit", "{}", std::nullopt});
  ASSERT_TRUE(doc) << doc.error().message;
  auto entity = create_entity(conn, EntityInput{EntityType::Character, "Alice", {}, {}, {}, {}, std::nullopt});
  ASSERT_TRUE(entity) << entity.error().message;
  // The fact belongs to the entity and the narrative time to the document, so both parents are
  // created first.
  EntityFactInput fact_input;
  fact_input.entity_id = entity->id;
  fact_input.attribute_key = "âge";
  fact_input.value_text = "30";
  auto fact = create_fact(conn, fact_input);
  ASSERT_TRUE(fact) << fact.error().message;
  auto time = create_narrative_time(conn, NarrativeTimeInput{doc->id, "Prologue", 1, std::nullopt, std::nullopt});
  ASSERT_TRUE(time) << time.error().message;

  using Fn = std::function<void(TenantScopedConn&, int)>;
  // Both patchers update the fact first and the narrative time second. The barrier lines up the
  // start of a round, hence the two fact updates; the updates of the time follow without another
  // wait.
  race_in_step<Fn>(
      db,
      [&](TenantScopedConn& c, int i) {
        EntityFactPatch f;
        f.attribute_key = Patch<std::string>::set("clé " + std::to_string(i));
        // A failure here leaves the patcher, so the narrative time is not patched in that round.
        ASSERT_TRUE(update_fact(c, fact->id, f));
        NarrativeTimePatch t;
        t.label = "Chapitre " + std::to_string(i);
        ASSERT_TRUE(update_narrative_time(c, time->id, t));
      },
      [&](TenantScopedConn& c, int i) {
        EntityFactPatch f;
        f.value_text = Patch<std::string>::set("valeur " + std::to_string(i));
        ASSERT_TRUE(update_fact(c, fact->id, f));
        NarrativeTimePatch t;
        t.description = Patch<std::string>::set("note " + std::to_string(i));
        ASSERT_TRUE(update_narrative_time(c, time->id, t));
      });
  // Four fields from two writers on two rows: each must hold the value of round 150.
  auto stored_fact = get_entity_fact(conn, fact->id);
  ASSERT_TRUE(stored_fact && *stored_fact);
  EXPECT_EQ((*stored_fact)->attribute_key, "clé " + std::to_string(kRounds));
  EXPECT_EQ((*stored_fact)->value_text, "valeur " + std::to_string(kRounds));
  auto stored_time = get_narrative_time(conn, time->id);
  ASSERT_TRUE(stored_time && *stored_time);
  EXPECT_EQ((*stored_time)->label, "Chapitre " + std::to_string(kRounds));
  EXPECT_EQ((*stored_time)->description, "note " + std::to_string(kRounds));
}

}  // namespace
}  // namespace vx::scribo
