// Two tenants in one database hold the same decks (one with versions, one deleted), and the same
// overlays and overlay settings on a document of their own: every list, summary and get of the
// presentations answers each tenant exactly what it answered alone, and the other tenant's ids
// open nothing.
#include <gtest/gtest.h>

#include "scribo/store/document_store.hpp"
#include "support/two_tenants.hpp"

namespace vx::slidra {
namespace {

test::Ids populate(test::TwoTenants& t) {
  // The same request ids on both sides: a replay must never answer the other tenant's deck.
  auto deck = [&](const char* name, const char* json, const char* request) {
    return t.ok("cmd_slidra_create_deck", {{"input", {{"name", name}, {"deck_json", json}}}, {"requestId", request}})
        .value("id", "");
  };
  test::Ids ids;
  ids["deck"] = deck("Présentation commune", R"({"slides":[{"title":"Un"}]})", "diaporama-commun-1");
  ids["version"] = t.ok("cmd_slidra_create_deck_snapshot", {{"input", {{"deck_id", ids["deck"]}, {"label", "jalon"}}}})
                       .value("id", "");
  t.ok("cmd_slidra_update_deck", {{"id", ids["deck"]}, {"patch", {{"deck_json", R"({"slides":[]})"}}}});
  ids["gone"] = deck("Brouillon commun", "{}", "diaporama-commun-2");
  t.ok("cmd_slidra_delete_deck", {{"id", ids["gone"]}});
  auto conn = t.conn();
  auto doc = scribo::create_document(conn, DocumentInput{"Diapositives communes", "{}", std::nullopt});
  EXPECT_TRUE(doc) << doc.error().message;
  ids["document"] = doc ? doc->id : "";
  for (int slide : {0, 2}) {
    t.ok("cmd_slidra_upsert_slide_overlay",
         {{"input", {{"document_id", ids["document"]}, {"slide_index", slide}, {"overlay_json", R"({"shapes":[]})"}}}});
  }
  t.ok("cmd_slidra_save_settings", {{"input", {{"document_id", ids["document"]}, {"master_id", "titleBar"}}}});
  return ids;
}

TEST(PresentationsTenantIsolation, EveryListSummaryAndGetAnswersOnlyTheTenantsOwnRows) {
  test::expect_isolated(populate,
                        {
                            {"cmd_slidra_list_decks"},
                            {"cmd_slidra_get_deck", {{"id", "{deck}"}}},
                            {"cmd_slidra_get_deck", {{"id", "{gone}"}}},
                            {"cmd_slidra_list_deck_snapshots", {{"deckId", "{deck}"}}},
                            {"cmd_slidra_deck_snapshot_summaries"},
                            {"cmd_slidra_list_slide_overlays", {{"documentId", "{document}"}}},
                            {"cmd_slidra_load_settings", {{"documentId", "{document}"}}},
                        },
                        {
                            {"cmd_slidra_get_deck", {{"id", "{deck}"}}, nullptr},
                            {"cmd_slidra_list_deck_snapshots", {{"deckId", "{deck}"}}, Json::array()},
                            {"cmd_slidra_list_slide_overlays", {{"documentId", "{document}"}}, Json::array()},
                            {"cmd_slidra_load_settings", {{"documentId", "{document}"}}, nullptr},
                        });
}

}  // namespace
}  // namespace vx::slidra
