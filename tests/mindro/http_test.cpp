// The provider HTTP helpers against loopback fakes: statuses, caps, masking, headers, time-outs,
// and the local model server's two operations.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "mindro/chat/exchange.hpp"
#include "mindro/chat_client/chat_client.hpp"
#include "mindro/chat_client/endpoints.hpp"
#include "mindro/errors.hpp"
#include "mindro/ollama/ollama.hpp"
#include "support/https_server.hpp"

namespace vx::mindro {
namespace {

using test::HttpResponse;
using test::HttpsServer;
using namespace std::chrono_literals;

// Calls the provider HTTP helpers against loopback servers with scripted answers, then checks both
// the result and what the server recorded. The cloud tests go over TLS: their fixture installs the
// fake server's certificate authority through a shared test override, and post() sets the route
// before it sends. The local-model tests use plain HTTP and pass their own client to each call.
// The two builders below make the expected errors from a kind and a message.
MindroError cloud(std::string m) { return {MindroError::Kind::CloudProvider, std::move(m)}; }
MindroError unavailable(std::string m) { return {MindroError::Kind::ProviderUnavailable, std::move(m)}; }

class CloudPost : public ::testing::Test {
 protected:
  void SetUp() override { set_endpoints_for_tests(std::nullopt, std::nullopt, server_.ca_file()); }
  // The override outlives the fixture object, so it is cleared here; otherwise a later test would
  // still accept this server's authority.
  void TearDown() override { set_endpoints_for_tests(std::nullopt, std::nullopt, std::nullopt); }

  // Sets the scripted answer on the route, then sends a fixed one-field body to it. A null key
  // means the request goes without an Authorization header.
  Result<JsonAnswer> post(const HttpResponse& r, const SecretString* key = nullptr, bool openrouter = false) {
    server_.route("/v1/chat/completions", r);
    return post_json(server_.url("/v1/chat/completions"), key, Json{{"model", "m"}}, openrouter, true);
  }

  // Built with the fixture object, before SetUp runs, which is why SetUp can already ask it for
  // its authority file.
  HttpsServer server_;
};

TEST_F(CloudPost, SendsTheBodyAndHeaders) {
  SecretString key(std::string_view("sk-live-123"));
  auto r = post({200, R"({"ok":true})", {}}, &key, true);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->value, (Json{{"ok", true}}));
  // The size is that of the raw body: {"ok":true} is 11 bytes.
  EXPECT_EQ(r->bytes, 11u);
  auto seen = server_.recorded();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, R"({"model":"m"})");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer sk-live-123");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  // The referer and title go out because post() was called with openrouter set;
  // NoKeyNoAuthorization checks that the referer is absent without it.
  EXPECT_EQ(seen[0].header("http-referer"), std::string(openrouter_referer()));
  EXPECT_EQ(seen[0].header("x-title"), "VALTRIX");
  EXPECT_FALSE(seen[0].header("user-agent").has_value());
  EXPECT_FALSE(seen[0].header("expect").has_value());
}

TEST_F(CloudPost, NoKeyNoAuthorization) {
  auto r0 = post({200, "{}", {}});
  ASSERT_TRUE(r0) << r0.error().message;
  auto seen = server_.recorded();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].header("authorization").has_value());
  EXPECT_FALSE(seen[0].header("http-referer").has_value());
}

TEST_F(CloudPost, RedirectIsNotFollowed) {
  // The target is on the same server, so a followed redirect would show up as a second recorded
  // request. The 302 is reported like other refused statuses, with its body quoted.
  auto r = post({302, "moved elsewhere", {{"Location", server_.url("/other")}}});
  EXPECT_EQ(r.error(), cloud("Le fournisseur a répondu 302 : moved elsewhere"));
  EXPECT_EQ(server_.requests(), std::vector<std::string>{"/v1/chat/completions"});
}

TEST_F(CloudPost, AnswerCapIsExact) {
  HttpResponse exact{200, "{}", {}};
  // The body is stretched to exactly 4 MiB (4 x 1024 x 1024 = 4194304) and must still parse as
  // JSON. The cap is inclusive: one byte more turns the same answer into a too_large error.
  exact.body_size = 4194304;
  auto ok = post(exact);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->bytes, 4194304u);
  HttpResponse over = exact;
  over.body_size = 4194305;
  auto too = post(over);
  EXPECT_EQ(too.error(), cloud("réponse du fournisseur trop longue (plus de 4194304 octets)"));
  EXPECT_EQ(error_kind_of(too.error()), "too_large");
}

TEST_F(CloudPost, StatusesAndBodies) {
  SecretString key(std::string_view("sk-secret-999"));
  auto masked = post({400, "bad key sk-secret-999 given", {}}, &key);
  EXPECT_EQ(masked.error(), cloud("Le fournisseur a répondu 400 : bad key [clé masquée] given"));
  // Copies the provider reshaped (JSON escapes, spaces put in) are masked as well.
  auto escaped = post({400, R"({"error":"bad key sk-secret-\u0039\u00399","split":"sk-secret -999"})", {}}, &key);
  EXPECT_EQ(escaped.error(),
            cloud(R"(Le fournisseur a répondu 400 : {"error":"bad key [clé masquée]","split":"[clé masquée]"})"));
  // A 401 gives a fixed message that quotes nothing from the body, so the key echoed there does
  // not appear.
  auto auth = post({401, "key sk-secret-999", {}}, &key);
  EXPECT_EQ(auth.error().message,
            "Clé API refusée par le fournisseur (401/403). Vérifiez que votre clé est valide et active.");
  auto server = post({503, "down", {}});
  EXPECT_EQ(server.error(), cloud("Le fournisseur a renvoyé une erreur serveur (503)."));
  EXPECT_EQ(error_kind_of(server.error()), "server");
  // An oversized error body is left out altogether rather than cut short: the message stops after
  // the colon, but the status is still reported.
  HttpResponse big{418, "x", {}};
  big.body_size = 70000;
  EXPECT_EQ(post(big).error(), cloud("Le fournisseur a répondu 418 : "));
  auto notjson = post({200, "ok", {}});
  EXPECT_EQ(notjson.error(), cloud("réponse du fournisseur illisible (JSON attendu)"));
  EXPECT_EQ(error_kind_of(notjson.error()), "bad_response");
}

TEST_F(CloudPost, UnparsableUrlSendsNothing) {
  // The bracket opening an IPv6 host is never closed, so the address cannot be parsed. The caller
  // gets an ordinary error result with the general network message.
  auto r = post_json("https://[nope/v1", nullptr, Json::object(), false, true);
  EXPECT_EQ(r.error(), cloud("Erreur réseau lors de l'appel cloud."));
  EXPECT_TRUE(server_.recorded().empty());
}

TEST_F(CloudPost, TimeoutAndClosedPort) {
  HttpResponse silent;
  silent.silent = true;
  server_.route("/slow", silent);
  // Passing a client with a 300 ms limit keeps the wait for the silent route short. A time-out and
  // a refused connection must give different messages.
  HttpClient quick(300ms, HttpClient::Proxy::None);
  auto r = post_json_with(quick, server_.url("/slow"), nullptr, Json::object(), false);
  EXPECT_EQ(r.error(), cloud("Délai dépassé en contactant le fournisseur cloud."));
  std::string closed;
  {
    // The server holds a port just long enough to give its address; once the block ends, nothing
    // listens there.
    HttpsServer gone;
    closed = gone.url("/v1");
  }
  auto c = post_json_with(quick, closed, nullptr, Json::object(), false);
  EXPECT_EQ(c.error(), cloud("Réseau indisponible : impossible de joindre le fournisseur cloud."));
}

TEST(CloudTrust, UnknownAuthorityIsRefused) {
  // Without the run's authority the certificate does not verify: nothing is relaxed.
  HttpsServer server;
  server.route("/v1", {200, "{}", {}});
  // Clears the override here instead of relying on another test's TearDown, so the outcome does
  // not depend on test order.
  set_endpoints_for_tests(std::nullopt, std::nullopt, std::nullopt);
  auto r = post_json(server.url("/v1"), nullptr, Json::object(), false, true);
  EXPECT_EQ(r.error(), cloud("Erreur réseau lors de l'appel cloud."));
}

// ---- local model server ----

class LocalServer : public ::testing::Test {
 protected:
  HttpsServer server_{HttpsServer::Scheme::Http};
  HttpClient client_{2s, HttpClient::Proxy::None};
};

TEST_F(LocalServer, TagsInServerOrder) {
  // The list is passed on as received: not sorted, the repeated "b" kept, and a missing size
  // accepted.
  server_.route("/api/tags", {200, R"({"models":[{"name":"b","size":1},{"name":"a"},{"name":"b"}]})", {}});
  auto r = list_local_models(client_, server_.origin());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(server_.recorded().at(0).method, "GET");
}

TEST_F(LocalServer, TagsFailures) {
  server_.route("/api/tags", {200, "{}", {}});
  // An answer without "models" counts as an empty list, whereas one entry without a name, just
  // below, fails the whole answer.
  EXPECT_EQ(list_local_models(client_, server_.origin()).value(), std::vector<std::string>{});
  server_.route("/api/tags", {200, R"({"models":[{"size":1}]})", {}});
  EXPECT_TRUE(list_local_models(client_, server_.origin()).error().message.starts_with("réponse /api/tags invalide: "));
  server_.route("/api/tags", {200, "<html>", {}});
  EXPECT_TRUE(list_local_models(client_, server_.origin()).error().message.starts_with("réponse /api/tags invalide: "));
  server_.route("/api/tags", {500, "boom", {}});
  EXPECT_EQ(list_local_models(client_, server_.origin()).error(), unavailable("Ollama a répondu 500 sur /api/tags"));
  HttpResponse big{200, "{}", {}};
  // One byte over the 512 KiB cap (524288).
  big.body_size = 524289;
  server_.route("/api/tags", big);
  EXPECT_EQ(list_local_models(client_, server_.origin()).error(),
            unavailable("réponse trop longue (plus de 524288 octets)"));
}

TEST_F(LocalServer, GenerateRequestAndAnswers) {
  server_.route("/api/generate", {200, R"({"response":"  mot \n","done":true})", {}});
  // The spaces around the model name are trimmed before sending, and those around the answer
  // before it is returned.
  auto r = local_generate_with(client_, server_.origin(), "  llama3 ", std::nullopt, "Bonjour");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, "mot");
  auto seen = server_.recorded();
  ASSERT_EQ(seen.size(), 1u);
  // Bodies are compared as text, so key order counts. Without a system prompt the key is left out
  // rather than sent as null; with one, it sits between prompt and stream.
  EXPECT_EQ(seen[0].body, R"({"model":"llama3","prompt":"Bonjour","stream":false})");
  ASSERT_TRUE(local_generate_with(client_, server_.origin(), "m", std::string("sys"), "p"));
  EXPECT_EQ(server_.recorded().at(1).body, R"({"model":"m","prompt":"p","system":"sys","stream":false})");

  // A missing "done" is treated as false, and the text that did arrive is not returned. The
  // reverse case, done without a response, gives an empty string.
  server_.route("/api/generate", {200, R"({"response":"  mot \n"})", {}});
  EXPECT_EQ(local_generate_with(client_, server_.origin(), "m", std::nullopt, "p").error(),
            unavailable("réponse Ollama incomplète (done=false en mode non-stream)"));
  server_.route("/api/generate", {200, R"({"done":true})", {}});
  EXPECT_EQ(local_generate_with(client_, server_.origin(), "m", std::nullopt, "p").value(), "");
  server_.route("/api/generate", {404, "missing", {}});
  EXPECT_EQ(local_generate_with(client_, server_.origin(), " phi3 ", std::nullopt, "p").error(),
            unavailable("Modèle « phi3 » introuvable côté Ollama. Installez-le : `ollama pull phi3`."));
  // The quoted body is cut at 300 characters, so 100 of the 400 are dropped.
  server_.route("/api/generate", {500, std::string(400, 'e'), {}});
  EXPECT_EQ(local_generate_with(client_, server_.origin(), "m", std::nullopt, "p").error(),
            unavailable("Ollama a répondu 500 : " + std::string(300, 'e')));
  server_.route("/api/generate", {200, "nope", {}});
  EXPECT_TRUE(local_generate_with(client_, server_.origin(), "m", std::nullopt, "p")
                  .error()
                  .message.starts_with("réponse /api/generate invalide: "));
  // The limit here applies to the generated text, one byte over at 524289. The JSON around it
  // makes the body longer still, and the error is an internal one that counts only the text.
  Json huge{{"response", std::string(524289, 'a')}, {"done", true}};
  server_.route("/api/generate", {200, write_json(huge), {}});
  EXPECT_EQ(local_generate_with(client_, server_.origin(), "m", std::nullopt, "p").error(),
            MindroError::internal("réponse Ollama trop longue (524289 bytes, max 524288)"));
}

// The address libcurl is handed is the one the local-address rules judged, not the text as typed:
// a host with a trailing dot and a path that climbs out of a segment with a space both pass the
// rules in their parsed form and must reach this loopback server.
TEST_F(LocalServer, TheRequestGoesToTheParsedAddress) {
  server_.route("/api/chat", {200, R"({"message":{"role":"assistant","content":"ok"},"done_reason":"stop"})", {}});
  const std::string typed[] = {
      "http://127.0.0.1.:" + std::to_string(server_.port()),
      server_.origin() + "/x y/..",
  };
  for (const auto& base : typed) {
    SCOPED_TRACE(base);
    // Drops the previous round's request, so the list checked below holds this address's request
    // alone.
    server_.clear_recorded();
    auto checked = validate_local_base_url(base);
    ASSERT_TRUE(checked) << checked.error().message;
    // The call gets the address returned by validation, not the typed one. In the second case ".."
    // cancels the "x y" segment, which leaves /api/chat as the path the server sees.
    auto r = local_chat_exchange_with(client_, *checked, "m", Json{{"model", "m"}});
    EXPECT_TRUE(r) << r.error().message;
    EXPECT_EQ(server_.requests(), std::vector<std::string>{"/api/chat"});
  }
}

TEST_F(LocalServer, UnreachableAndSlow) {
  HttpResponse silent;
  silent.silent = true;
  server_.route("/api/tags", silent);
  HttpClient quick(300ms, HttpClient::Proxy::None);
  const std::string unreachable = "Ollama injoignable sur " + server_.origin() +
                                  ". Vérifiez qu'Ollama est lancé (icône dans la barre des tâches, ou `ollama serve`).";
  // Unlike the cloud helpers, a server that accepts but never answers is reported with the same
  // message as one that cannot be reached.
  EXPECT_EQ(list_local_models(quick, server_.origin()).error(), unavailable(unreachable));
  std::string closed;
  {
    HttpsServer gone(HttpsServer::Scheme::Http);
    closed = gone.origin();
  }
  // The first 24 bytes run up to the "h" that begins the address, so the port does not matter.
  EXPECT_EQ(list_local_models(quick, closed).error().message.substr(0, 24), "Ollama injoignable sur h");
}

}  // namespace
}  // namespace vx::mindro
