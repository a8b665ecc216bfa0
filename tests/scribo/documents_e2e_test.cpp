// Documents through the headless transport after a login: create, read, update, soft delete and
// restore, the size and colour checks, replay of a repeated create, lists and search.
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <string>

#include "scribo_session.hpp"

namespace vx::test {
namespace {

Json doc_args(const std::string& id) { return Json{{"id", id}}; }

class Documents : public SharedScriboSession {};

TEST_F(Documents, CreateReadUpdateDeleteRestore) {
  Json doc = s().create_document("  Mon  roman \n", R"({"type":"doc","content":[]})", "Il était une fois");
  ASSERT_TRUE(doc.is_object());
  const std::string id = doc["id"];
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(doc["title"], "Mon  roman");
  EXPECT_EQ(doc["content_text"], "Il était une fois");
  EXPECT_EQ(doc["created_at"], doc["updated_at"]);
  for (const char* k : {"color_id", "color_hex", "deleted_at", "page_properties"}) EXPECT_TRUE(doc[k].is_null()) << k;
  // Key order of the record.
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "content_json", "content_text", "color_id", "color_hex",
                                            "created_at", "updated_at", "deleted_at", "page_properties"}));

  EXPECT_EQ(s().ok("cmd_scribo_get_document", doc_args(id)), doc);
  EXPECT_TRUE(s().ok("cmd_scribo_get_document", doc_args(std::string(32, '0'))).is_null());
  EXPECT_EQ(s().err("cmd_scribo_get_document", doc_args("")), store_error("InvalidInput", "empty id"));

  // An empty patch answers the stored document and writes nothing.
  EXPECT_EQ(s().ok("cmd_scribo_update_document", {{"id", id}, {"patch", Json::object()}}), doc);
  EXPECT_EQ(s().err("cmd_scribo_update_document", {{"id", "inconnu"}, {"patch", Json::object()}}),
            store_error("NotFound", "inconnu"));

  Json coloured =
      s().ok("cmd_scribo_update_document",
             {{"id", id},
              {"patch",
               {{"title", nullptr}, {"color_id", 3}, {"color_hex", "#aB12eF"}, {"page_properties", "pas du JSON {"}}}});
  EXPECT_EQ(coloured["title"], "Mon  roman");
  EXPECT_EQ(coloured["color_id"], 3);
  EXPECT_EQ(coloured["color_hex"], "#aB12eF");
  EXPECT_EQ(coloured["page_properties"], "pas du JSON {");
  EXPECT_EQ(coloured["created_at"], doc["created_at"]);
  EXPECT_GE(coloured["updated_at"].get<std::int64_t>(), doc["updated_at"].get<std::int64_t>());
  EXPECT_EQ(s().ok("cmd_scribo_get_document", doc_args(id)), coloured);

  Json cleared =
      s().ok("cmd_scribo_update_document",
             {{"id", id}, {"patch", {{"color_id", nullptr}, {"content_text", nullptr}, {"page_properties", nullptr}}}});
  EXPECT_TRUE(cleared["color_id"].is_null());
  EXPECT_TRUE(cleared["content_text"].is_null());
  EXPECT_TRUE(cleared["page_properties"].is_null());
  EXPECT_EQ(cleared["color_hex"], "#aB12eF");

  EXPECT_TRUE(s().ok("cmd_scribo_delete_document", doc_args(id)).is_null());
  Json deleted = s().ok("cmd_scribo_get_document", doc_args(id));
  ASSERT_TRUE(deleted["deleted_at"].is_number_integer());
  EXPECT_EQ(deleted["deleted_at"], deleted["updated_at"]);
  EXPECT_EQ(s().err("cmd_scribo_delete_document", doc_args(id)), store_error("NotFound", id));

  // Restore brings it back live and keeps the updated_at of the delete.
  Json restored = s().ok("cmd_scribo_restore_document", doc_args(id));
  EXPECT_TRUE(restored["deleted_at"].is_null());
  EXPECT_EQ(restored["updated_at"], deleted["updated_at"]);
  EXPECT_EQ(s().err("cmd_scribo_restore_document", doc_args(id)), store_error("NotFound", id));

  // A deleted document can be updated and stays deleted; an empty patch on it writes nothing.
  ASSERT_TRUE(s().ok("cmd_scribo_delete_document", doc_args(id)).is_null());
  Json deleted_again = s().ok("cmd_scribo_get_document", doc_args(id));
  EXPECT_EQ(s().ok("cmd_scribo_update_document", {{"id", id}, {"patch", Json::object()}}), deleted_again);
  Json edited = s().ok("cmd_scribo_update_document", {{"id", id}, {"patch", {{"title", "Autre"}}}});
  EXPECT_EQ(edited["deleted_at"], deleted_again["deleted_at"]);
  EXPECT_EQ(edited["title"], "Autre");

  for (const char* cmd : {"cmd_scribo_update_document", "cmd_scribo_delete_document", "cmd_scribo_restore_document"}) {
    Json args = doc_args("");
    if (std::string(cmd) == "cmd_scribo_update_document") args["patch"] = Json::object();
    EXPECT_EQ(s().err(cmd, args), store_error("InvalidInput", "empty id")) << cmd;
  }
}

TEST_F(Documents, TitleAndColourChecks) {
  const std::string id = s().create_document("Couleurs")["id"];
  std::string accented_250;
  for (int i = 0; i < 250; ++i) accented_250 += "é";
  struct Case {
    Json patch;
    Json error;  // null: accepted
  } cases[] = {
      {{{"title", std::string(500, 'a')}}, nullptr},
      {{{"title", std::string(501, 'a')}}, store_error("InvalidInput", "title too long (max 500)")},
      {{{"title", accented_250 + "é"}}, store_error("InvalidInput", "title too long (max 500)")},
      {{{"title", " \t\n "}}, store_error("InvalidInput", "title must not be empty")},
      {{{"color_id", 0}}, store_error("InvalidInput", "color_id must be in 1..=8 (got 0)")},
      {{{"color_id", 9}}, store_error("InvalidInput", "color_id must be in 1..=8 (got 9)")},
      {{{"color_id", -1}}, store_error("InvalidInput", "color_id must be in 1..=8 (got -1)")},
      {{{"color_id", 8}}, nullptr},
      {{{"color_hex", "#12345G"}}, store_error("InvalidInput", "color_hex must match ^#[0-9a-fA-F]{6}$ (got #12345G)")},
      {{{"color_hex", "#1234567"}},
       store_error("InvalidInput", "color_hex must match ^#[0-9a-fA-F]{6}$ (got #1234567)")},
      {{{"color_hex", "#123"}}, store_error("InvalidInput", "color_hex must match ^#[0-9a-fA-F]{6}$ (got #123)")},
      {{{"color_hex", "1234567"}}, store_error("InvalidInput", "color_hex must match ^#[0-9a-fA-F]{6}$ (got 1234567)")},
      {{{"color_hex", "#FfAa09"}}, nullptr},
      // The title is checked before the other fields.
      {{{"title", ""}, {"color_id", 0}}, store_error("InvalidInput", "title must not be empty")},
  };
  for (const auto& c : cases) {
    auto r = s().call("cmd_scribo_update_document", {{"id", id}, {"patch", c.patch}});
    if (c.error.is_null()) {
      EXPECT_TRUE(r.ok) << c.patch.dump() << " " << r.raw.substr(0, 200);
    } else {
      EXPECT_FALSE(r.ok) << c.patch.dump();
      EXPECT_EQ(r.value, c.error) << c.patch.dump();
    }
  }
  Json doc = s().ok("cmd_scribo_get_document", doc_args(id));
  EXPECT_EQ(doc["title"], std::string(500, 'a'));
  EXPECT_EQ(doc["color_id"], 8);
  EXPECT_EQ(doc["color_hex"], "#FfAa09");
  std::string accented_200;
  for (int i = 0; i < 200; ++i) accented_200 += "é";
  EXPECT_EQ(s().create_document(accented_200)["title"], accented_200);
}

TEST_F(Documents, ArgumentsThatDoNotDecodeNeverReachTheCommand) {
  auto missing = s().err("cmd_scribo_create_document", {{"input", {{"title", "T"}}}});
  ASSERT_TRUE(missing.is_string());
  EXPECT_EQ(missing, "invalid args `input` for command `cmd_scribo_create_document`: missing field `content_json`");
  auto wrong = s().err("cmd_scribo_update_document", {{"id", "x"}, {"patch", {{"color_id", "3"}}}});
  EXPECT_TRUE(wrong.is_string()) << wrong.dump();
  auto no_id = s().err("cmd_scribo_get_document", Json::object());
  EXPECT_TRUE(no_id.is_string()) << no_id.dump();
  auto flag = s().err("cmd_scribo_list_documents", {{"filterDeleted", "yes"}});
  EXPECT_TRUE(flag.is_string()) << flag.dump();
}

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

TEST(DocumentReplay, ALogoutForgetsEarlierRequests) {
  ScriboSession s;
  const Json args{{"input", {{"title", "Avant"}, {"content_json", "{}"}}}, {"requestId", "meme-requete"}};
  Json first = s.ok("cmd_scribo_create_document", args);
  ASSERT_TRUE(s.call("cmd_auth_logout").ok);
  EXPECT_EQ(s.err("cmd_scribo_create_document", args), Json({{"kind", "SessionRequired"}}));
  ASSERT_TRUE(
      s.call("cmd_auth_login", {{"email", "autrice@example.org"}, {"password", "un mot de passe assez long"}}).ok);
  Json again = s.ok("cmd_scribo_create_document", args);
  EXPECT_NE(again["id"], first["id"]);
  EXPECT_EQ(s.ok("cmd_scribo_list_documents").size(), 2u);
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
