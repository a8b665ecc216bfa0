// Slide overlays and overlay settings on one database, with documents of two tenants.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/errors.hpp"
#include "scribo/store/document_store.hpp"
#include "slidra/store/overlay_store.hpp"
#include "slidra_fixture.hpp"

namespace vx::slidra::test {
namespace {

// Has the same 32-digit form as a real tenant id. Tests put it in rows by plain SQL, because the
// store functions act for the connection's own tenant.
constexpr const char* kOtherTenant = "ffffffffffffffffffffffffffffffff";
// The answer expected whenever a document cannot take overlays or settings. An unknown document,
// another tenant's document and a settings row held by another tenant all give this same error, so
// a caller cannot tell them apart.
const StoreError kUnknownDocument = StoreError::database("FOREIGN KEY constraint failed");

class Overlays : public SlidraStoreTest {
 protected:
  std::string document() {
    auto d = scribo::create_document(conn(), DocumentInput{"Diapositives", R"({"type":"doc"})", std::nullopt});
    // A failure is recorded without stopping the test. The empty id returned then is refused by
    // the overlay calls as an empty document_id.
    if (!d) ADD_FAILURE() << d.error().message;
    return d ? d->id : std::string();
  }
  // A document of another tenant in the same database.
  std::string foreign_document() {
    const std::string id = "0123456789abcdef0123456789abcdef";
    exec(
        "INSERT INTO scribo_documents (id, tenant_id, title, content_json, created_at, updated_at) "
        "VALUES (:id, :t, 'Étranger', '{}', 1, 1)",
        {{":id", id}, {":t", kOtherTenant}});
    return id;
  }
  // Records a failure by itself, so a bare call is already a check that the write succeeds.
  SlideOverlay upsert(const std::string& doc, std::int64_t index, const std::string& text) {
    auto r = upsert_slide_overlay(conn(), {doc, index, text});
    if (!r) ADD_FAILURE() << r.error().message;
    return r.value_or(SlideOverlay{});
  }
};

TEST_F(Overlays, UpsertKeepsTheRowAndStoresTheTextAsReceived) {
  const std::string doc = document();
  SlideOverlay first = upsert(doc, 0, "  {}  ");
  EXPECT_EQ(first.overlay_json, "  {}  ");
  EXPECT_EQ(first.created_at, first.updated_at);
  EXPECT_EQ(first.document_id, doc);
  // With both stamps set to 1, the second upsert shows what it touches whatever the clock says:
  // created_at must stay 1 and updated_at must grow.
  exec("UPDATE slidra_slide_overlays SET updated_at = 1, created_at = 1 WHERE id = :id", {{":id", first.id}});
  SlideOverlay second = upsert(doc, 0, R"({"shapes":[],"connectors":[]})");
  // The document and the slide index identify the overlay, so a second write replaces the text in
  // the same row and keeps its id.
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(second.created_at, 1);
  EXPECT_GT(second.updated_at, 1);
  EXPECT_EQ(second.overlay_json, R"({"shapes":[],"connectors":[]})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM slidra_slide_overlays"), 1);
}

TEST_F(Overlays, ListsBySlideIndexAndDeletesQuietly) {
  const std::string doc = document();
  // Written out of order and with a gap at 2, so the expected 0, 1, 3 can come neither from
  // insertion order nor from renumbering.
  for (std::int64_t i : {3, 0, 1}) upsert(doc, i, std::to_string(i));
  std::vector<std::int64_t> order;
  auto listed = list_slide_overlays(conn(), doc).value();
  for (const auto& o : listed) order.push_back(o.slide_index);
  EXPECT_EQ(order, (std::vector<std::int64_t>{0, 1, 3}));
  EXPECT_TRUE(delete_slide_overlay(conn(), doc, 1).has_value());
  // Deleting an overlay that is already gone succeeds, and so does a negative index, which an
  // upsert would refuse. Only the empty document id is an error.
  EXPECT_TRUE(delete_slide_overlay(conn(), doc, 1).has_value());
  EXPECT_TRUE(delete_slide_overlay(conn(), doc, -1).has_value());
  EXPECT_EQ(list_slide_overlays(conn(), doc).value().size(), 2u);
  EXPECT_TRUE(list_slide_overlays(conn(), "inconnu").value().empty());
  EXPECT_EQ(list_slide_overlays(conn(), "").error(), StoreError::invalid_input("empty document_id"));
  EXPECT_EQ(delete_slide_overlay(conn(), "", 0).error(), StoreError::invalid_input("empty document_id"));

  // A soft-deleted document keeps its overlays, still listed and written.
  ASSERT_TRUE(scribo::delete_document(conn(), doc).has_value());
  EXPECT_EQ(list_slide_overlays(conn(), doc).value().size(), 2u);
  upsert(doc, 5, "[]");
}

TEST_F(Overlays, OnlyTheTenantsDocumentsTakeOverlays) {
  const std::string foreign = foreign_document();
  // The single space is not empty, so it passes the input check and fails only when the document
  // is looked up, like the unknown id.
  for (const std::string& doc : {std::string(" "), std::string("inconnu"), foreign}) {
    EXPECT_EQ(upsert_slide_overlay(conn(), {doc, 0, "{}"}).error(), kUnknownDocument) << doc;
  }
  // The other tenant's own overlay on its document is neither changed nor shown.
  exec(
      "INSERT INTO slidra_slide_overlays (id, tenant_id, document_id, slide_index, overlay_json, created_at, "
      "updated_at) VALUES ('o1', :t, :d, 0, 'theirs', 1, 1)",
      {{":t", kOtherTenant}, {":d", foreign}});
  // The other tenant's row now holds the same document and slide index. The upsert must refuse
  // instead of treating it as the row to replace.
  EXPECT_EQ(upsert_slide_overlay(conn(), {foreign, 0, "{}"}).error(), kUnknownDocument);
  EXPECT_TRUE(list_slide_overlays(conn(), foreign).value().empty());
  // The delete reports success as for a missing overlay; the count below, which checks both text
  // and stamp, shows that the row was left alone.
  EXPECT_TRUE(delete_slide_overlay(conn(), foreign, 0).has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM slidra_slide_overlays WHERE overlay_json = 'theirs' AND updated_at = 1"), 1);
}

TEST_F(Overlays, RefusedUpsertsWriteNothing) {
  const std::string doc = document();
  // The first input breaks the id, index and JSON rules at once and gets the id's message. In the
  // last, 128 nested levels are one more than is accepted.
  const std::vector<std::pair<SlideOverlayInput, std::string>> cases = {
      {{"", -1, "{"}, "empty document_id"},
      {{doc, -1, "{}"}, "slide_index must be >= 0"},
      {{doc, 0, std::string(1'000'001, ' ')}, "overlay_json too large (max 1000000 bytes)"},
      {{doc, 0, std::string(128, '[') + std::string(128, ']')}, "invalid overlay_json"},
  };
  for (const auto& [input, message] : cases) {
    EXPECT_EQ(upsert_slide_overlay(conn(), input).error(), StoreError::invalid_input(message));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM slidra_slide_overlays"), 0);
  // 999,998 letters and two quotes make exactly 1,000,000 bytes, the largest text taken. With the
  // 127 levels written next, this shows that the refusals above start right after the limits.
  upsert(doc, 0, "\"" + std::string(999'998, 'a') + "\"");
  upsert(doc, 1, std::string(127, '[') + std::string(127, ']'));
}

TEST_F(Overlays, SettingsSaveLoadAndReplace) {
  const std::string doc = document();
  // A document without saved settings gives an empty optional and no error.
  EXPECT_EQ(load_overlay_settings(conn(), doc).value(), std::nullopt);
  OverlaySettings saved = save_overlay_settings(conn(), {doc, std::string("titleBar")}).value();
  EXPECT_EQ(saved.master_id, "titleBar");
  EXPECT_EQ(load_overlay_settings(conn(), doc).value(), saved);
  // Saving no master stores a row with NULL, which is not the same as having no row: the load
  // still returns a value. The count of 1 shows that the first row was replaced.
  OverlaySettings cleared = save_overlay_settings(conn(), {doc, std::nullopt}).value();
  EXPECT_EQ(load_overlay_settings(conn(), doc).value(), cleared);
  EXPECT_EQ(count("SELECT COUNT(*) FROM slidra_overlay_settings WHERE master_id IS NULL"), 1);

  // The unknown master is not reported, because the id is checked first.
  EXPECT_EQ(save_overlay_settings(conn(), {"", std::string("nope")}).error(),
            StoreError::invalid_input("empty document_id"));
  // The match is case-sensitive: frame is accepted, Frame is not.
  EXPECT_EQ(save_overlay_settings(conn(), {doc, std::string("Frame")}).error(),
            StoreError::invalid_input(
                R"(master_id must be one of ["blank", "titleBar", "footerStrip", "cornerAccent", "frame"])"));
  EXPECT_EQ(load_overlay_settings(conn(), "").error(), StoreError::invalid_input("empty document_id"));
}

TEST_F(Overlays, SettingsReachOnlyTheTenantsDocuments) {
  const std::string foreign = foreign_document();
  EXPECT_EQ(save_overlay_settings(conn(), {"inconnu", std::string("frame")}).error(), kUnknownDocument);
  EXPECT_EQ(save_overlay_settings(conn(), {foreign, std::string("frame")}).error(), kUnknownDocument);
  EXPECT_EQ(count("SELECT COUNT(*) FROM slidra_overlay_settings"), 0);

  // A settings row of another tenant on a document of ours: the save changes no row and says so.
  const std::string doc = document();
  exec(
      "INSERT INTO slidra_overlay_settings (document_id, tenant_id, master_id, updated_at) "
      "VALUES (:d, :t, 'blank', 1)",
      {{":d", doc}, {":t", kOtherTenant}});
  // The document exists and is ours, so only the tenant of the settings row can cause the refusal.
  // An update that matches no row must be reported as an error, otherwise the caller would believe
  // the setting was saved.
  EXPECT_EQ(save_overlay_settings(conn(), {doc, std::string("frame")}).error(), kUnknownDocument);
  // The load sees nothing, although a row for this document exists, because it also filters on the
  // tenant.
  EXPECT_EQ(load_overlay_settings(conn(), doc).value(), std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM slidra_overlay_settings WHERE master_id = 'blank' AND updated_at = 1"), 1);
}

}  // namespace
}  // namespace vx::slidra::test
