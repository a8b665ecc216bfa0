// Kept conversations through the real executable, their answers streamed from loopback fakes:
// the events in the order sent, the conversation kept across a restart and found by a word,
// answers from the user's own notes at the levels that allow it (checked at the fake), a stop, and
// a key-less server with no Secret Service on the bus.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "mindro_session.hpp"
#include "support/https_server.hpp"

namespace vx::test {
namespace {

using namespace std::chrono_literals;

std::string ollama_line(const std::string& piece) {
  return write_json(
             Json{{"model", "phare"}, {"message", {{"role", "assistant"}, {"content", piece}}}, {"done", false}}) +
         "\n";
}
const std::string kOllamaEnd =
    R"({"model":"phare","message":{"role":"assistant","content":""},"done":true,"done_reason":"stop"})"
    "\n";
std::string completion_event(const std::string& piece) {
  return "data: " +
         write_json(Json{{"model", "served"}, {"choices", {{{"index", 0}, {"delta", {{"content", piece}}}}}}}) + "\n\n";
}
const std::string kCompletionEnd =
    "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";

// A local server answer streamed in these pieces, 30 ms apart.
HttpResponse ollama_stream(const std::vector<std::string>& pieces) {
  HttpResponse r;
  for (const auto& p : pieces) r.chunks.push_back({30ms, ollama_line(p), 1});
  r.chunks.push_back({0ms, kOllamaEnd, 1});
  return r;
}
HttpResponse completions_stream(const std::vector<std::string>& pieces, std::chrono::milliseconds gap = 30ms) {
  HttpResponse r;
  for (const auto& p : pieces) r.chunks.push_back({gap, completion_event(p), 1});
  r.chunks.push_back({0ms, kCompletionEnd, 1});
  return r;
}

Json send_args(const std::string& text, const std::string& stream, Json extra = Json::object()) {
  Json input{{"text", text}};
  for (auto it = extra.begin(); it != extra.end(); ++it) input[it.key()] = it.value();
  return Json{{"input", input}, {"streamId", stream}};
}

// The "mindro://chat" events of one stream, in the order the process wrote them.
std::vector<Json> stream_events(MindroSession& s, const std::string& stream) {
  std::vector<Json> out;
  for (const auto& e : s.client().events()) {
    if (e.value("event", "") == "mindro://chat" && e["payload"].value("stream_id", "") == stream) {
      out.push_back(e["payload"]);
    }
  }
  return out;
}

std::string text_of(const Json& message) {
  std::string out;
  for (const auto& b : message["content"]) out += b.value("text", "");
  return out;
}

class Conversations : public ::testing::Test {
 protected:
  void SetUp() override {
    local_ = std::make_unique<HttpsServer>(HttpsServer::Scheme::Http);
    session_ = std::make_unique<MindroSession>();
  }
  MindroSession& s() { return *session_; }
  void local_level() {
    s().ok("cmd_mindro_set_settings",
           Json{{"input",
                 {{"level", "N1"},
                  {"providers_json",
                   write_json(Json{{"ollama", {{"base_url", local_->origin()}, {"model", "phare"}}}})}}}});
  }
  void compatible_level(bool share) {
    Json pj{{"openai_compatible", {{"base_url", local_->origin() + "/v1"}, {"model", "m"}, {"no_key", true}}}};
    if (share) pj["share_own_data"] = true;
    s().ok("cmd_mindro_set_settings", Json{{"input", {{"level", "N2"}, {"providers_json", write_json(pj)}}}});
  }
  std::string note(const std::string& title, const std::string& text) {
    return s().ok("cmd_nuvra_create_note",
                  Json{{"input", {{"title", title}, {"content_md", text}, {"content_text", text}}}})["id"];
  }
  std::string document(const std::string& title, const std::string& text) {
    return s().ok("cmd_scribo_create_document",
                  Json{{"input", {{"title", title}, {"content_json", "{}"}, {"content_text", text}}}})["id"];
  }
  // The messages the fake received with its last request, as the provider reads them.
  Json last_request() {
    auto rec = local_->recorded();
    return rec.empty() ? Json(nullptr) : Json::parse(rec.back().body);
  }

  std::unique_ptr<HttpsServer> local_;
  std::unique_ptr<MindroSession> session_;
};

// The window gets what went with the question, then the answer's pieces in the order the server
// sent them; the answer is kept with its question, and the next question carries the history.
TEST_F(Conversations, TheAnswerStreamsInOrderAndIsKept) {
  local_level();
  local_->route("/api/chat", ollama_stream({"Le phare ", "de Sein ", "date de 1839."}));
  Json r = s().ok("cmd_mindro_chat_send", send_args("Quand le phare de Sein a-t-il été allumé ?", "s1"));
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(text_of(r["answer"]), "Le phare de Sein date de 1839.");
  EXPECT_EQ(r["stopped"], false);
  EXPECT_EQ(r["provider"], "ollama");
  auto events = stream_events(s(), "s1");
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0]["kind"], "context");
  EXPECT_EQ(events[0]["conversation_id"], r["conversation_id"]);
  EXPECT_EQ(events[0]["question"]["id"], r["question"]["id"]);
  const std::vector<std::string> pieces = {"Le phare ", "de Sein ", "date de 1839."};
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_EQ(events[i + 1]["kind"], "delta");
    EXPECT_EQ(events[i + 1]["seq"], i + 1);
    EXPECT_EQ(events[i + 1]["text"], pieces[i]);
  }
  EXPECT_EQ(last_request()["stream"], true);

  const std::string id = r["conversation_id"];
  local_->route("/api/chat", ollama_stream({"Par Augustin Fresnel."}));
  Json second = s().ok("cmd_mindro_chat_send", send_args("Qui a conçu son optique ?", "s2", {{"conversation_id", id}}));
  EXPECT_EQ(second["conversation_id"], id);
  const Json sent = last_request()["messages"];
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], (Json{{"role", "user"}, {"content", "Quand le phare de Sein a-t-il été allumé ?"}}));
  EXPECT_EQ(sent[1], (Json{{"role", "assistant"}, {"content", "Le phare de Sein date de 1839."}}));
  EXPECT_EQ(sent[2], (Json{{"role", "user"}, {"content", "Qui a conçu son optique ?"}}));

  Json list = s().ok("cmd_mindro_list_conversations");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["title"], "Quand le phare de Sein a-t-il été allumé ?");
  EXPECT_EQ(list[0]["message_count"], 4);
  Json renamed = s().ok("cmd_mindro_rename_conversation", Json{{"id", id}, {"title", "  Phare de Sein "}});
  EXPECT_EQ(renamed["title"], "Phare de Sein");
  EXPECT_EQ(s().err("cmd_mindro_rename_conversation", Json{{"id", id}, {"title", "  "}}),
            mindro_error("InvalidInput", "titre de conversation vide"));
  EXPECT_EQ(s().err("cmd_mindro_get_conversation", Json{{"id", "nope"}}),
            mindro_error("NotFound", "conversation nope"));
}

// A question no answer came for is not kept: neither a conversation it would have begun nor an
// unanswered line in one that goes on; the conversation's answered turns stay.
TEST_F(Conversations, AQuestionWithoutAnAnswerIsNotKept) {
  local_level();
  HttpResponse down;
  down.status = 503;
  down.body = R"({"error":"model not loaded"})";
  local_->route("/api/chat", down);
  Json refused = s().err("cmd_mindro_chat_send", send_args("Le phare est-il allumé ?", "s1"));
  EXPECT_TRUE(refused.is_object()) << refused.dump();
  EXPECT_EQ(s().ok("cmd_mindro_list_conversations"), Json::array());

  local_->route("/api/chat", ollama_stream({"Depuis 1839."}));
  Json first = s().ok("cmd_mindro_chat_send", send_args("Depuis quand ?", "s2"));
  const std::string id = first["conversation_id"];
  local_->route("/api/chat", down);
  s().err("cmd_mindro_chat_send", send_args("Et son optique ?", "s3", {{"conversation_id", id}}));
  Json kept = s().ok("cmd_mindro_get_conversation", Json{{"id", id}});
  ASSERT_EQ(kept["messages"].size(), 2u) << kept.dump();
  EXPECT_EQ(text_of(kept["messages"][0]), "Depuis quand ?");
  EXPECT_EQ(text_of(kept["messages"][1]), "Depuis 1839.");
}

// A conversation outlives the process; its search finds a word of a message, and its deletion
// takes its messages with it.
TEST_F(Conversations, AConversationSurvivesARestartAndIsFoundByAWord) {
  local_level();
  local_->route("/api/chat", ollama_stream({"Les goélettes ", "partaient de Paimpol."}));
  Json r = s().ok("cmd_mindro_chat_send", send_args("D'où partaient les Islandais ?", "s1"));
  const std::string id = r["conversation_id"];
  s().restart();
  Json again = s().ok("cmd_mindro_get_conversation", Json{{"id", id}});
  ASSERT_EQ(again["messages"].size(), 2u);
  EXPECT_EQ(text_of(again["messages"][0]), "D'où partaient les Islandais ?");
  EXPECT_EQ(text_of(again["messages"][1]), "Les goélettes partaient de Paimpol.");
  EXPECT_EQ(again["messages"][1]["model"], "phare");

  Json hits = s().ok("cmd_mindro_search_conversations", Json{{"query", "goelettes"}});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["conversation_id"], id);
  EXPECT_EQ(hits[0]["message_id"], again["messages"][1]["id"]);
  EXPECT_NE(hits[0]["snippet"].get<std::string>().find("\xEE\x80\x80goélettes\xEE\x80\x81"), std::string::npos);
  EXPECT_EQ(s().ok("cmd_mindro_search_conversations", Json{{"query", "Brest"}}), Json::array());

  EXPECT_TRUE(s().ok("cmd_mindro_delete_conversation", Json{{"id", id}}).is_null());
  EXPECT_EQ(s().ok("cmd_mindro_list_conversations"), Json::array());
  EXPECT_EQ(s().ok("cmd_mindro_search_conversations", Json{{"query", "goelettes"}}), Json::array());
  EXPECT_EQ(s().err("cmd_mindro_delete_conversation", Json{{"id", id}}),
            mindro_error("NotFound", "conversation " + id));
}

// Notes and a document about a made-up subject: a question on it sends their passages only, and
// the answer names them as its sources. A level that forbids it sends none of them; N0 sends
// nothing at all.
TEST_F(Conversations, AnswersFromTheUsersOwnNotesAtTheLevelsThatAllowIt) {
  const std::string colour = note("Le Zorblax", "Le Zorblax est un oiseau de Kerlouan au plumage vert d'eau.");
  const std::string song = note("Chant du Zorblax", "Au printemps le Zorblax chante trois notes descendantes.");
  note("Recette", "Le far breton se cuit une heure au four.");  // never to be sent
  const std::string doc =
      document("Atlas des oiseaux", "Chapitre 4 : le Zorblax niche dans les falaises de granite rose.");

  local_level();
  local_->route("/api/chat", ollama_stream({"Il est vert d'eau [1]."}));
  Json r = s().ok("cmd_mindro_chat_send",
                  send_args("De quelle couleur est le plumage du Zorblax ?", "own", {{"own_data", true}}));
  ASSERT_TRUE(r.is_object());
  const Json sent = last_request()["messages"];
  ASSERT_EQ(sent[0]["role"], "system");
  const std::string system = sent[0]["content"];
  EXPECT_NE(system.find("plumage vert d'eau"), std::string::npos) << system;
  EXPECT_NE(system.find("trois notes descendantes"), std::string::npos) << system;
  EXPECT_NE(system.find("falaises de granite rose"), std::string::npos) << system;
  EXPECT_EQ(system.find("far breton"), std::string::npos) << system;
  std::vector<std::string> ids;
  for (const auto& src : r["answer"]["sources"])
    ids.push_back(src["kind"].get<std::string>() + ":" + src["id"].get<std::string>());
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0], "note:" + colour) << "the note holding the most words of the question comes first";
  EXPECT_TRUE(std::find(ids.begin(), ids.end(), "note:" + song) != ids.end());
  EXPECT_TRUE(std::find(ids.begin(), ids.end(), "document:" + doc) != ids.end());
  EXPECT_EQ(r["own_data_refused"], false);
  auto events = stream_events(s(), "own");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0]["sources"], r["answer"]["sources"]) << "the window sees what was sent before the answer";
  // Reopened, the answer still shows them.
  Json kept = s().ok("cmd_mindro_get_conversation", Json{{"id", r["conversation_id"]}});
  EXPECT_EQ(kept["messages"][1]["sources"], r["answer"]["sources"]);

  // Online, without the user's leave: the question goes, no passage.
  compatible_level(false);
  local_->route("/v1/chat/completions", completions_stream({"Je ne sais pas."}));
  Json refused = s().ok("cmd_mindro_chat_send",
                        send_args("De quelle couleur est le plumage du Zorblax ?", "cloud", {{"own_data", true}}));
  EXPECT_EQ(refused["own_data_refused"], true);
  EXPECT_EQ(refused["answer"]["sources"], Json::array());
  const std::string body = local_->recorded().back().body;
  EXPECT_EQ(body.find("vert d'eau"), std::string::npos) << body;
  EXPECT_EQ(body.find("granite"), std::string::npos) << body;
  EXPECT_NE(body.find("De quelle couleur"), std::string::npos);
  // Nor the answer drawn from the notes at the local level, asked again in its conversation: its
  // question stays behind with it (a provider takes a question and an answer in turn).
  s().ok("cmd_mindro_chat_send",
         send_args("Et son chant ?", "cloud-again", {{"conversation_id", r["conversation_id"]}, {"own_data", true}}));
  const Json again = Json::parse(local_->recorded().back().body)["messages"];
  ASSERT_EQ(again.size(), 1u) << again.dump();
  EXPECT_EQ(again[0]["content"], "Et son chant ?");
  // With it, they go.
  compatible_level(true);
  Json shared = s().ok("cmd_mindro_chat_send",
                       send_args("De quelle couleur est le plumage du Zorblax ?", "shared", {{"own_data", true}}));
  EXPECT_EQ(shared["answer"]["sources"].size(), 3u);
  EXPECT_NE(local_->recorded().back().body.find("vert d'eau"), std::string::npos);
  // Not asked for: none.
  Json plain = s().ok("cmd_mindro_chat_send", send_args("De quelle couleur est le plumage du Zorblax ?", "plain"));
  EXPECT_EQ(plain["answer"]["sources"], Json::array());
  EXPECT_EQ(local_->recorded().back().body.find("vert d'eau"), std::string::npos);

  // N0: nothing leaves, nothing is kept.
  local_->clear_recorded();
  s().ok("cmd_mindro_set_settings", Json{{"input", {{"level", "N0"}}}});
  EXPECT_EQ(s().err("cmd_mindro_chat_send", send_args("Et le Zorblax ?", "n0", {{"own_data", true}}))["kind"],
            "LevelNotAvailable");
  EXPECT_TRUE(local_->recorded().empty());
  EXPECT_EQ(s().ok("cmd_mindro_list_conversations").size(), 4u);  // the first one asked twice
}

// A stop while the answer streams: the command answers at once with what came, kept and marked
// stopped, the server sees the client go, and the call leaves one audit row.
TEST_F(Conversations, AStopEndsTheAnswerAndKeepsWhatCame) {
  compatible_level(false);
  std::vector<std::string> many(300, ".");
  many.insert(many.begin(), {"Il ", "était ", "une ", "fois"});
  local_->route("/v1/chat/completions", completions_stream(many, 40ms));
  s().ok("cmd_mindro_clear_audit_log");
  long id = s().client().send("cmd_mindro_chat_send", send_args("Raconte.", "long"));
  for (int i = 0; i < 200 && stream_events(s(), "long").size() < 4; ++i) (void)s().client().read_line(50ms);
  ASSERT_GE(stream_events(s(), "long").size(), 4u);
  EXPECT_TRUE(s().ok("cmd_mindro_chat_stop", Json{{"streamId", "long"}}).is_null());
  auto reply = s().client().wait(id, 10s);
  ASSERT_TRUE(reply.ok) << reply.raw;
  EXPECT_EQ(reply.value["stopped"], true);
  EXPECT_EQ(reply.value["answer"]["stopped"], true);
  const std::string kept = text_of(reply.value["answer"]);
  EXPECT_TRUE(kept.starts_with("Il était une")) << kept;
  EXPECT_TRUE(local_->wait_stream_end(5s));
  EXPECT_TRUE(local_->client_left_stream());
  Json rows = s().ok("cmd_mindro_list_audit_log");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["error_kind"], "cancelled");
  EXPECT_EQ(rows[0]["provider"], "openai_compatible");
  EXPECT_EQ(s().err("cmd_mindro_chat_stop", Json{{"streamId", "a b"}}),
            mindro_error("InvalidInput", "identifiant de flux invalide"));
}

// The program killed while an answer streams: the question is kept, marked as never answered,
// and the conversation goes on with each question sent beside its answer only: the model never
// gets two questions in a row.
TEST_F(Conversations, AnAnswerCutByAKillLeavesItsQuestionMarkedAndOutOfTheHistory) {
  local_level();
  local_->route("/api/chat", ollama_stream({"Le phare ", "de Sein."}));
  Json first = s().ok("cmd_mindro_chat_send", send_args("Quel phare ?", "k0"));
  const std::string id = first["conversation_id"];
  std::vector<std::string> many(300, ".");
  many.insert(many.begin(), "Il ");
  HttpResponse slow;
  for (const auto& p : many) slow.chunks.push_back({40ms, ollama_line(p), 1});
  slow.chunks.push_back({0ms, kOllamaEnd, 1});
  local_->route("/api/chat", slow);
  s().client().send("cmd_mindro_chat_send", send_args("Et son histoire ?", "k1", {{"conversation_id", id}}));
  for (int i = 0; i < 200 && stream_events(s(), "k1").size() < 3; ++i) (void)s().client().read_line(50ms);
  ASSERT_GE(stream_events(s(), "k1").size(), 3u) << "the answer never started";
  s().kill_and_restart();

  Json kept = s().ok("cmd_mindro_get_conversation", Json{{"id", id}});
  ASSERT_EQ(kept["messages"].size(), 3u) << kept.dump();
  EXPECT_EQ(kept["messages"][1]["interrupted"], false);
  EXPECT_EQ(text_of(kept["messages"][2]), "Et son histoire ?");
  EXPECT_EQ(kept["messages"][2]["interrupted"], true);

  local_->route("/api/chat", ollama_stream({"Allumé en 1839."}));
  Json next = s().ok("cmd_mindro_chat_send", send_args("Quand fut-il allumé ?", "k2", {{"conversation_id", id}}));
  EXPECT_EQ(text_of(next["answer"]), "Allumé en 1839.");
  const Json sent = last_request()["messages"];
  ASSERT_EQ(sent.size(), 3u) << sent.dump();
  EXPECT_EQ(sent[0], (Json{{"role", "user"}, {"content", "Quel phare ?"}}));
  EXPECT_EQ(sent[1], (Json{{"role", "assistant"}, {"content", "Le phare de Sein."}}));
  EXPECT_EQ(sent[2], (Json{{"role", "user"}, {"content", "Quand fut-il allumé ?"}}));
  Json after = s().ok("cmd_mindro_get_conversation", Json{{"id", id}});
  ASSERT_EQ(after["messages"].size(), 5u);
  EXPECT_EQ(after["messages"][2]["interrupted"], true);
  EXPECT_EQ(after["messages"][3]["interrupted"], false);
}

// A server configured as taking no key works with no Secret Service on the bus: the credential
// store is never asked (a server configured with a key still needs it, and says so).
TEST(KeylessServer, WorksWithNoSecretServiceOnTheBus) {
  HttpsServer server(HttpsServer::Scheme::Http);
  MindroSession s(true, {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/valtrix-test-bus"}, "sans-cle@example.org");
  auto configure = [&](bool no_key) {
    Json entry{{"base_url", server.origin() + "/v1"}, {"model", "local-m"}};
    if (no_key) entry["no_key"] = true;
    s.ok("cmd_mindro_set_settings",
         Json{{"input", {{"level", "N2"}, {"providers_json", write_json(Json{{"openai_compatible", entry}})}}}});
  };
  configure(true);
  server.route("/v1/chat/completions", completions_stream({"Bonjour."}));
  Json r = s.ok("cmd_mindro_chat_send", send_args("Salut", "k1"));
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(text_of(r["answer"]), "Bonjour.");
  EXPECT_FALSE(server.recorded().back().header("authorization").has_value());
  server.route("/v1/chat/completions",
               {200, R"({"choices":[{"message":{"content":"Re."},"finish_reason":"stop"}]})", {}});
  Json whole = s.ok(
      "cmd_mindro_chat",
      Json{{"input",
            {{"messages", Json::array({Json{{"role", "user"},
                                            {"content", Json::array({Json{{"type", "text"}, {"text", "Salut"}}})}}})},
             {"task_type", "chat"}}}});
  EXPECT_EQ(whole["content"][0]["text"], "Re.");

  configure(false);
  EXPECT_EQ(s.err("cmd_mindro_chat_send", send_args("Salut", "k2"))["kind"], "Keyring");
}

}  // namespace
}  // namespace vx::test
