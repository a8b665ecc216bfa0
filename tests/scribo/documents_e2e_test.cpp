// Documents through the headless transport after a login: replay of a repeated create, the size
// limits, lists and search. Their replies from creation to restore, the title's and colour's checks,
// arguments that do not decode and a logout's forgetting of requests are written down in
// tests/cases/scribo.json.
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <string>

#include "scribo_session.hpp"

namespace vx::test {
namespace {

Json doc_args(const std::string& id) { return Json{{"id", id}}; }

class Documents : public SharedScriboSession {};

TEST_F(Documents, RepeatedCreateWithOneRequestIdInsertsOnce) {
  const Json input{{"title", "Rejouée"}, {"content_json", "{}"}};
  const std::string rid = "req-" + std::to_string(::getpid()) + "_x";
  Json first = s().ok("cmd_scribo_create_document", {{"input", input}, {"requestId", rid}});
  Json second = s().ok("cmd_scribo_create_document", {{"input", input}, {"requestId", rid}});
  EXPECT_EQ(first, second);
  EXPECT_TRUE(s().logged("cmd_scribo_create_document : requête reçue deux fois, la création n'est pas refaite"));
  // Another request id creates another document.
  Json third = s().ok("cmd_scribo_create_document", {{"input", input}, {"requestId", rid + "2"}});
  EXPECT_NE(third["id"], first["id"]);

  // Request ids of another shape are ignored: each call creates.
  for (const std::string& bad : {std::string(""), std::string(65, 'a'), std::string("avec.point")}) {
    Json a = s().ok("cmd_scribo_create_document", {{"input", input}, {"requestId", bad}});
    Json b = s().ok("cmd_scribo_create_document", {{"input", input}, {"requestId", bad}});
    EXPECT_NE(a["id"], b["id"]) << bad;
  }
  EXPECT_TRUE(s().logged("cmd_scribo_create_document : clé d'idempotence ignorée (format inattendu)"));

  std::size_t rows = 0;
  for (const auto& d : s().ok("cmd_scribo_list_documents")) {
    if (d["id"] == first["id"]) ++rows;
  }
  EXPECT_EQ(rows, 1u);
}

// Its own session: 64 MiB documents would weigh on every later list of a shared one. The order of
// the checks and the update paths are covered by the store tests, without the transfers.
TEST(DocumentSizeLimits, AtTheirBoundariesThroughTheTransport) {
  ScriboSession s;
  const std::string at_limit(67'108'864, 'x');  // NOLINT(bugprone-string-constructor): the 64 MiB limit
  const std::string text_at_limit(5'242'880, 't');
  Json big = s.ok("cmd_scribo_create_document",
                  {{"input", {{"title", "Gros"}, {"content_json", at_limit}, {"content_text", text_at_limit}}}});
  ASSERT_TRUE(big.is_object());
  EXPECT_EQ(big["content_json"].get_ref<const std::string&>().size(), at_limit.size());
  EXPECT_EQ(big["content_text"].get_ref<const std::string&>().size(), text_at_limit.size());

  EXPECT_EQ(
      s.err("cmd_scribo_create_document", {{"input", {{"title", "Gros"}, {"content_json", at_limit + "x"}}}}),
      store_error("InvalidInput",
                  "Document trop volumineux (65 Mo, maximum 64 Mo) : réduisez la taille ou le nombre des images."));
  const Json text_too_big = store_error("InvalidInput", "content_text too large (max 5242880 bytes)");
  EXPECT_EQ(s.err("cmd_scribo_create_document",
                  {{"input", {{"title", "T"}, {"content_json", "{}"}, {"content_text", text_at_limit + "t"}}}}),
            text_too_big);
  EXPECT_EQ(
      s.err("cmd_scribo_update_document", {{"id", big["id"]}, {"patch", {{"content_text", text_at_limit + "t"}}}}),
      text_too_big);
}

TEST(DocumentLists, OrderFilterHeadsAndSearch) {
  ScriboSession s;
  for (const char* cmd : {"cmd_scribo_list_documents", "cmd_scribo_list_document_heads"}) {
    EXPECT_EQ(s.ok(cmd), Json::array()) << cmd;
    EXPECT_EQ(s.ok(cmd, {{"filterDeleted", true}}), Json::array()) << cmd;
  }
  EXPECT_EQ(s.ok("cmd_scribo_search_documents", {{"query", "x"}}), Json::array());

  Json a = s.create_document("Rapport annuel", R"({"type":"doc"})", "chiffres de 500 ventes");
  Json b = s.create_document("Notes été", R"({"type":"doc"})", "abc");
  Json c = s.create_document("Brouillon", R"({"type":"doc"})");
  Json d = s.create_document("Ancien rapport", R"({"type":"doc"})", "rapport");
  // Touch a so that it becomes the most recently updated.
  ASSERT_TRUE(s.ok("cmd_scribo_update_document",
                   {{"id", a["id"]}, {"patch", {{"color_id", 2}, {"page_properties", R"({"header":"H"})"}}}})
                  .is_object());
  ASSERT_TRUE(s.ok("cmd_scribo_delete_document", doc_args(d["id"])).is_null());
  ASSERT_TRUE(s.ok("cmd_scribo_delete_document", doc_args(c["id"])).is_null());

  auto ids = [](const Json& list) {
    std::set<std::string> out;
    for (const auto& e : list) out.insert(e["id"]);
    return out;
  };
  auto sorted_by = [](const Json& list, const char* key) {
    for (std::size_t i = 1; i < list.size(); ++i) {
      if (list[i - 1][key].get<std::int64_t>() < list[i][key].get<std::int64_t>()) return false;
    }
    return true;
  };

  Json live = s.ok("cmd_scribo_list_documents");
  EXPECT_EQ(ids(live), (std::set<std::string>{a["id"], b["id"]}));
  EXPECT_TRUE(sorted_by(live, "updated_at"));
  EXPECT_EQ(live[0]["id"], a["id"]);
  Json gone = s.ok("cmd_scribo_list_documents", {{"filterDeleted", true}});
  EXPECT_EQ(ids(gone), (std::set<std::string>{c["id"], d["id"]}));
  EXPECT_TRUE(sorted_by(gone, "deleted_at"));
  EXPECT_EQ(s.ok("cmd_scribo_list_documents", {{"filterDeleted", false}}), live);
  EXPECT_EQ(s.ok("cmd_scribo_list_documents", {{"filterDeleted", nullptr}}), live);

  // Heads: everything but the rich content.
  Json heads = s.ok("cmd_scribo_list_document_heads");
  ASSERT_EQ(heads.size(), live.size());
  for (std::size_t i = 0; i < heads.size(); ++i) {
    Json expected = live[i];
    expected["content_json"] = "";
    EXPECT_EQ(heads[i], expected);
  }
  EXPECT_EQ(s.ok("cmd_scribo_list_document_heads", {{"filterDeleted", true}}).size(), 2u);

  struct Search {
    const char* query;
    std::set<std::string> found;
  } searches[] = {
      {"  RAPPORT  ", {a["id"]}},  // trimmed, ASCII case folded; the deleted one is never found
      {"a_c", {b["id"]}},         // _ matches any one character
      {"50%", {a["id"]}},         // % matches any run
      {"ÉTÉ", {}},                // letters outside ASCII keep their case
      {"été", {b["id"]}},
      {"%", {a["id"], b["id"]}},
      {" \t ", {}},
      {"brouillon", {}},
  };
  for (const auto& q : searches) {
    Json found = s.ok("cmd_scribo_search_documents", {{"query", q.query}});
    EXPECT_EQ(ids(found), q.found) << q.query;
  }
}

TEST(DocumentLists, SearchAnswersTheTwentyMostRecent) {
  ScriboSession s;
  std::vector<std::string> created;
  for (int i = 0; i < 25; ++i) created.push_back(s.create_document("Chapitre " + std::to_string(i))["id"]);
  // Make the order of updates explicit: the first five become the newest.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(s.ok("cmd_scribo_update_document", {{"id", created[i]}, {"patch", {{"color_id", 1}}}}).is_object());
  }
  Json found = s.ok("cmd_scribo_search_documents", {{"query", "chapitre"}});
  ASSERT_EQ(found.size(), 20u);
  for (std::size_t i = 1; i < found.size(); ++i) {
    EXPECT_GE(found[i - 1]["updated_at"].get<std::int64_t>(), found[i]["updated_at"].get<std::int64_t>());
  }
  std::set<std::string> got;
  for (const auto& d : found) got.insert(d["id"]);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(got.count(created[i])) << i;
}

}  // namespace
}  // namespace vx::test
