// The narrative time line on a real migrated database.
#include <string>
#include <vector>

#include "bible_fixture.hpp"

namespace vx::scribo {
namespace {

using NarrativeTimes = testing::BibleTest;
using testing::two_byte;

// A null message marks an input that must be accepted; otherwise the exact refusal is compared.
// The limits are in bytes and are inclusive: a label of 200 bytes and a description of 5000 pass,
// one more byte is refused. The case with both label and document_id empty expects the label's
// message, which fixes the order of those two checks.
TEST_F(NarrativeTimes, CreateChecksInOrder) {
  auto doc = document();
  struct Case {
    const char* what;
    std::string document_id;
    std::string label;
    std::optional<std::string> description;
    const char* message;  // nullptr: accepted
  };
  std::vector<Case> cases = {
      {"trimmed label", doc, "  Chapitre 1  ", std::nullopt, nullptr},
      {"blank label", doc, " \t ", std::nullopt, "label must not be empty"},
      {"label 200 bytes", doc, two_byte(100), std::nullopt, nullptr},
      {"label 201 bytes", doc, two_byte(100) + "x", std::nullopt, "label too long (max 200)"},
      {"label before document", "", "", std::nullopt, "label must not be empty"},
      {"empty document", "", "x", std::nullopt, "document_id must not be empty"},
      {"description 5000", doc, "x", std::string(5000, 'd'), nullptr},
      {"description 5001", doc, "x", std::string(5001, 'd'), "description too long (max 5000)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NarrativeTimeInput in{c.document_id, c.label, 1, std::nullopt, c.description};
    auto t = create_narrative_time(conn, in);
    if (c.message) {
      EXPECT_STORE_ERROR(t, "InvalidInput", c.message);
    } else {
      ASSERT_TRUE(t) << t.error().message;
      // The reply carries the trimmed label, so "  Chapitre 1  " must come back as "Chapitre 1".
      EXPECT_EQ(t->label, std::string(trim_white_space(c.label)));
      EXPECT_EQ(t->created_at, t->updated_at);
    }
  }
  // A document id that is not empty passes the argument checks, so an unknown one is refused by
  // the foreign key during the insert, and the kind is DatabaseError rather than InvalidInput.
  NarrativeTimeInput ghost{"no-such-document", "x", 1, std::nullopt, std::nullopt};
  EXPECT_STORE_ERROR(create_narrative_time(conn, ghost), "DatabaseError", "FOREIGN KEY constraint failed");
  // The deleted document keeps its row, so the foreign key still holds and a time can be added to
  // it.
  ASSERT_TRUE(delete_document(conn, doc));
  EXPECT_TRUE(create_narrative_time(conn, NarrativeTimeInput{doc, "after", 2, 7, ""}));
}

TEST_F(NarrativeTimes, ListOrderAndDeletion) {
  auto doc = document();
  auto other = document();
  auto zero = moment(doc, "zero", 0);
  auto first = moment(doc, "first", 3);
  auto second = moment(doc, "second", 3);
  auto minus = moment(doc, "minus", -5);
  // A time of another document, which must stay out of both lists below.
  moment(other, "elsewhere", 1);
  // Creation times one apart, so that the tie in story order has a defined order.
  std::int64_t clock = 0;
  // The clock gives zero 1, first 2, second 3 and minus 4. Story order comes first, so minus (-5)
  // leads although it was created last; creation time then puts first before second, both at 3.
  for (const auto* t : {&zero, &first, &second, &minus}) {
    sql("UPDATE scribo_narrative_time SET created_at = :t WHERE id = :id", {{":t", ++clock}, {":id", t->id}});
  }
  ASSERT_TRUE(delete_narrative_time(conn, zero.id));

  // Uses EXPECT because ASSERT returns without a value and cannot be used in a lambda that returns
  // one. A failed list is reported and gives no labels.
  auto labels = [&](bool deleted) {
    std::vector<std::string> out;
    auto r = list_narrative_times_for_document(conn, doc, deleted);
    EXPECT_TRUE(r);
    if (r)
      for (const auto& t : *r) out.push_back(t.label);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(labels(false), (V{"minus", "first", "second"}));
  // The flag adds deleted times to the live ones, each at its place in story order: zero (0) falls
  // between -5 and 3.
  EXPECT_EQ(labels(true), (V{"minus", "zero", "first", "second"}));
  // An unknown document has an empty list, while an empty id is an argument error.
  EXPECT_EQ(*list_narrative_times_for_document(conn, "unknown", false), std::vector<NarrativeTime>{});
  EXPECT_STORE_ERROR(list_narrative_times_for_document(conn, "", false), "InvalidInput", "empty document_id");
}

TEST_F(NarrativeTimes, UpdateAndDelete) {
  auto doc = document();
  auto t = *create_narrative_time(conn, NarrativeTimeInput{doc, "scene", 4, 9, "night"});
  EXPECT_STORE_ERROR(update_narrative_time(conn, "", {}), "InvalidInput", "empty id");
  // Even a patch with no field needs an existing row.
  EXPECT_STORE_ERROR(update_narrative_time(conn, "unknown", {}), "NotFound", "unknown");
  EXPECT_EQ(*update_narrative_time(conn, t.id, {}), t);

  NarrativeTimePatch keep;
  keep.story_order = std::nullopt;  // null reads as absent for a required column
  keep.label = " renamed ";
  auto up = update_narrative_time(conn, t.id, keep);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->label, "renamed");
  // Fields absent from the patch keep the values given at creation: 4, 9 and "night".
  EXPECT_EQ(up->story_order, 4);
  EXPECT_EQ(up->narrative_order, std::optional<std::int64_t>(9));
  EXPECT_EQ(up->description, std::optional<std::string>("night"));

  // Clearing differs from leaving a field out: it stores null.
  NarrativeTimePatch clear;
  clear.narrative_order = Patch<std::int64_t>::clear();
  clear.description = Patch<std::string>::clear();
  up = update_narrative_time(conn, t.id, clear);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->narrative_order, std::nullopt);
  EXPECT_EQ(up->description, std::nullopt);
  EXPECT_EQ(up->label, "renamed");

  NarrativeTimePatch bad;
  bad.description = Patch<std::string>::set(std::string(5001, 'd'));
  EXPECT_STORE_ERROR(update_narrative_time(conn, t.id, bad), "InvalidInput", "description too long (max 5000)");
  // Emptied first, so that the blank label is the one invalid field and the long description
  // cannot be the error reported.
  bad = {};
  bad.label = "   ";
  EXPECT_STORE_ERROR(update_narrative_time(conn, t.id, bad), "InvalidInput", "label must not be empty");

  ASSERT_TRUE(delete_narrative_time(conn, t.id));
  // Deletion marks the row, so a second one answers NotFound although the row can still be read
  // below.
  EXPECT_STORE_ERROR(delete_narrative_time(conn, t.id), "NotFound", t.id);
  EXPECT_STORE_ERROR(delete_narrative_time(conn, ""), "InvalidInput", "empty id");
  // The first star takes the value out of the result, the second takes the row out of the
  // optional.
  auto deleted = **get_narrative_time(conn, t.id);
  ASSERT_TRUE(deleted.deleted_at);
  // Neither the refused patches nor the deletion moved updated_at from the last accepted update.
  EXPECT_EQ(deleted.updated_at, up->updated_at);
  // Still answers to the update, and stays deleted.
  NarrativeTimePatch order;
  order.story_order = 8;
  auto late = update_narrative_time(conn, t.id, order);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->story_order, 8);
  EXPECT_EQ(late->deleted_at, deleted.deleted_at);
  EXPECT_EQ(*update_narrative_time(conn, t.id, {}), **get_narrative_time(conn, t.id));
}

}  // namespace
}  // namespace vx::scribo
