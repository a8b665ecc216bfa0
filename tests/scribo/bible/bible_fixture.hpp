#pragma once
// A migrated in-process database with one tenant, a connection, and helpers that make the
// parents (documents, entities, times) the story-bible rows hang on.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/text.hpp"
#include "db/errors.hpp"
#include "scribo/records.hpp"
#include "scribo/store/document_store.hpp"
#include "scribo/store/entity_store.hpp"
#include "scribo/store/narrative_time_store.hpp"
#include "support/db_fixture.hpp"

namespace vx::scribo::testing {

class BibleTest : public ::testing::Test {
 protected:
  vx::test::DbFixture db;
  TenantScopedConn conn = db.conn();

  std::string document(std::string title = "Roman") {
    auto d = create_document(conn, DocumentInput{std::move(title), "{}", std::nullopt});
    EXPECT_TRUE(d.has_value());
    return d ? d->id : std::string();
  }

  Entity entity(std::string name, std::optional<std::string> document_id = std::nullopt,
                EntityType type = EntityType::Character) {
    EntityInput in;
    in.type = type;
    in.name = std::move(name);
    in.document_id = std::move(document_id);
    auto e = create_entity(conn, in);
    EXPECT_TRUE(e.has_value()) << (e ? "" : e.error().message);
    return e ? *e : Entity{};
  }

  NarrativeTime moment(const std::string& document_id, std::string label, std::int64_t story_order) {
    NarrativeTimeInput in;
    in.document_id = document_id;
    in.label = std::move(label);
    in.story_order = story_order;
    auto t = create_narrative_time(conn, in);
    EXPECT_TRUE(t.has_value()) << (t ? "" : t.error().message);
    return t ? *t : NarrativeTime{};
  }

  // Runs one statement outside the stores (fixtures of states the commands cannot produce).
  void sql(std::string_view text, const db::Params& params = {}) {
    auto r = conn.connection().execute(text, params);
    ASSERT_TRUE(r.has_value()) << r.error().message;
  }
};

inline std::string kind_name(const StoreError& e) { return std::string(e.kind_name()); }

// `n` two-byte characters: twice as many bytes as characters, for the limits counted in bytes.
inline std::string two_byte(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "é";
  return s;
}

}  // namespace vx::scribo::testing

// The failure of an expected<…, StoreError>, with its kind and message.
#define EXPECT_STORE_ERROR(expr, kind, msg)                           \
  do {                                                                \
    auto&& vx_r_ = (expr);                                            \
    ASSERT_FALSE(vx_r_.has_value()) << "expected " kind " failure";   \
    EXPECT_EQ(::vx::scribo::testing::kind_name(vx_r_.error()), kind); \
    EXPECT_EQ(vx_r_.error().message, msg);                            \
  } while (0)
