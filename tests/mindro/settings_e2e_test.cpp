// Settings at their size limit, keys and the local model list through the real executable and its
// headless transport, keys against the session's real keyring. The settings' refusals and the
// audit log of a new account are replies written down in tests/cases/mindro.json.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "mindro_session.hpp"
#include "support/https_server.hpp"

namespace vx::test {
namespace {

using namespace std::chrono_literals;

Json settings_input(const char* level, const Json& providers_json) {
  Json input{{"level", level}};
  if (!providers_json.is_null()) input["providers_json"] = providers_json;
  return Json{{"input", input}};
}

class MindroSettings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { session_ = new MindroSession(); }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }
  MindroSession& s() { return *session_; }

 private:
  inline static MindroSession* session_ = nullptr;
};

TEST_F(MindroSettings, ARowAtTheSizeLimitIsStoredAndOneByteMoreIsRefused) {
  // 65,536 bytes of JSON are stored as sent.
  std::string exact = R"({"ollama":{"model":"m"},"pad":")";
  exact += std::string(65536 - exact.size() - 2, 'x') + "\"}";
  ASSERT_EQ(exact.size(), 65536u);
  Json saved = s().ok("cmd_mindro_set_settings", settings_input("N1", exact));
  ASSERT_TRUE(saved.is_object());
  EXPECT_EQ(saved["level"], "N1");
  EXPECT_EQ(saved["providers_json"], exact);
  EXPECT_GT(saved["updated_at"].get<std::int64_t>(), 0);
  EXPECT_EQ(s().ok("cmd_mindro_get_settings"), saved);

  EXPECT_EQ(s().err("cmd_mindro_set_settings", settings_input("N1", exact + " ")),
            mindro_error("InvalidInput", "providers_json too large (max 65536 bytes)"));
  EXPECT_EQ(s().ok("cmd_mindro_get_settings"), saved);
}

// ---- the local model list against a fake server on 127.0.0.1 ----

TEST_F(MindroSettings, LocalModels) {
  HttpsServer ollama(HttpsServer::Scheme::Http);
  ollama.route("/api/tags", {200, R"({"models":[{"name":"mistral:latest"},{"name":"llama3"},{"name":"alpha"}]})", {}});
  EXPECT_EQ(s().ok("cmd_mindro_list_local_models", {{"baseUrl", " " + ollama.origin() + "/ "}}),
            (Json{"mistral:latest", "llama3", "alpha"}));

  // The stored base address is used when none (or a blank one) is given; the level does not matter.
  Json pj{{"ollama", {{"base_url", ollama.origin()}}}};
  s().ok("cmd_mindro_set_settings", settings_input("N2", write_json(pj)));
  EXPECT_EQ(s().ok("cmd_mindro_list_local_models", {{"baseUrl", "   "}}), (Json{"mistral:latest", "llama3", "alpha"}));
  EXPECT_EQ(s().ok("cmd_mindro_list_local_models", {{"baseUrl", nullptr}}).size(), 3u);

  ollama.route("/api/tags", {500, "boom", {}});
  EXPECT_EQ(s().err("cmd_mindro_list_local_models"),
            mindro_error("ProviderUnavailable", "Ollama a répondu 500 sur /api/tags"));
  ollama.route("/api/tags", {200, "not json", {}});
  auto undecodable = s().err("cmd_mindro_list_local_models");
  EXPECT_EQ(undecodable["kind"], "ProviderUnavailable");
  EXPECT_TRUE(undecodable["message"].get<std::string>().starts_with("réponse /api/tags invalide: ")) << undecodable;

  HttpResponse silent;
  silent.silent = true;
  ollama.route("/api/tags", silent);
  const std::string unreachable = "Ollama injoignable sur " + ollama.origin() +
                                  ". Vérifiez qu'Ollama est lancé (icône dans la barre des tâches, ou `ollama serve`).";
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(s().err("cmd_mindro_list_local_models"), mindro_error("ProviderUnavailable", unreachable));
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 4900ms);
  EXPECT_LT(waited, 9s);

  std::string closed;
  {
    HttpsServer gone(HttpsServer::Scheme::Http);
    closed = gone.origin();
  }
  EXPECT_EQ(s().err("cmd_mindro_list_local_models", {{"baseUrl", closed}}),
            mindro_error("ProviderUnavailable", "Ollama injoignable sur " + closed +
                                                    ". Vérifiez qu'Ollama est lancé (icône dans la barre des tâches, "
                                                    "ou `ollama serve`)."));

  // A public host is refused before anything is sent; so is an empty stored address.
  const auto before = ollama.recorded().size();
  EXPECT_EQ(
      s().err("cmd_mindro_list_local_models", {{"baseUrl", "http://93.184.216.34:" + std::to_string(ollama.port())}}),
      mindro_error("InvalidInput",
                   "Hôte Ollama refusé : « 93.184.216.34 ». Le niveau N1 (local) n'autorise qu'un serveur local "
                   "ou sur votre réseau privé — vos données ne partent jamais sur Internet."));
  s().ok("cmd_mindro_set_settings", settings_input("N1", R"({"ollama":{"base_url":""}})"));
  EXPECT_EQ(s().err("cmd_mindro_list_local_models"), mindro_error("InvalidInput", "URL Ollama vide"));
  EXPECT_EQ(ollama.recorded().size(), before);
}

// ---- keys against the session keyring ----

std::string unique_key(const char* tag) {
  return std::string("sk-") + tag + "-" + std::to_string(::getpid()) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

// The tenant hex of a session: the user-name prefix of the entry holding `marker`.
std::string tenant_of(const std::string& marker) {
  for (const auto& [user, secret] : keyring_entries("valtrix-mindro")) {
    if (secret == marker) return user.substr(0, user.find(':'));
  }
  return {};
}

TEST(MindroKeys, KeyringEntriesBindingsAndTenants) {
  MindroSession a(true, {}, "a@example.org");
  MindroSession b(true, {}, "b@example.org");
  const std::string key_a = unique_key("a");
  const std::string key_b = unique_key("b");

  EXPECT_EQ(a.ok("cmd_mindro_has_api_key", {{"provider", "anthropic"}}), false);
  EXPECT_EQ(a.ok("cmd_mindro_delete_api_key", {{"provider", "anthropic"}}), nullptr);
  EXPECT_EQ(a.err("cmd_mindro_set_api_key", {{"provider", "anthropic"}, {"apiKey", "  \t "}}),
            mindro_error("InvalidInput", "clé API vide"));
  // A line break would make a request header of its own: refused, nothing stored.
  EXPECT_EQ(a.err("cmd_mindro_set_api_key", {{"provider", "anthropic"}, {"apiKey", "sk-part1\r\nX-Injected: yes"}}),
            mindro_error("InvalidInput", "clé API invalide : elle contient un caractère de contrôle"));
  EXPECT_EQ(a.ok("cmd_mindro_has_api_key", {{"provider", "anthropic"}}), false);
  EXPECT_EQ(a.ok("cmd_mindro_set_api_key", {{"provider", " Anthropic "}, {"apiKey", "  " + key_a + " \n"}}), nullptr);
  EXPECT_EQ(a.ok("cmd_mindro_has_api_key", {{"provider", "anthropic"}}), true);
  const std::string ta = tenant_of(key_a);
  ASSERT_EQ(ta.size(), 32u);
  EXPECT_EQ(keyring_entries("valtrix-mindro")[ta + ":anthropic"], key_a);  // stored trimmed

  // The other tenant sees nothing of it, and keeps its own.
  EXPECT_EQ(b.ok("cmd_mindro_has_api_key", {{"provider", "anthropic"}}), false);
  b.ok("cmd_mindro_set_api_key", {{"provider", "anthropic"}, {"apiKey", key_b}});
  const std::string tb = tenant_of(key_b);
  ASSERT_EQ(tb.size(), 32u);
  EXPECT_NE(ta, tb);
  EXPECT_EQ(a.ok("cmd_mindro_delete_api_key", {{"provider", "anthropic"}}), nullptr);
  EXPECT_EQ(a.ok("cmd_mindro_delete_api_key", {{"provider", "anthropic"}}), nullptr);
  EXPECT_EQ(a.ok("cmd_mindro_has_api_key", {{"provider", "anthropic"}}), false);
  EXPECT_EQ(b.ok("cmd_mindro_has_api_key", {{"provider", "anthropic"}}), true);

  // The OpenAI-compatible key binds the origin of the base address configured at N2.
  const std::string binding = ta + ":openai_compatible:host";
  auto set_oc = [&](const char* level, const std::string& pj) {
    a.ok("cmd_mindro_set_settings", settings_input(level, pj));
    return a.ok("cmd_mindro_set_api_key", {{"provider", "openai_compatible"}, {"apiKey", key_a}});
  };
  EXPECT_EQ(set_oc("N2", R"({"openai_compatible":{"model":"m","base_url":"https://API.example.com:443/v1/"}})"),
            nullptr);
  EXPECT_EQ(keyring_entries("valtrix-mindro")[binding], "https://api.example.com");
  set_oc("N2", R"({"openai_compatible":{"model":"m","base_url":"http://192.168.1.7:1234/v1"}})");
  EXPECT_EQ(keyring_entries("valtrix-mindro")[binding], "http://192.168.1.7:1234");
  set_oc("N1", R"({"openai_compatible":{"model":"m","base_url":"http://192.168.1.7:1234/v1"}})");
  EXPECT_EQ(keyring_entries("valtrix-mindro").count(binding), 0u);
  set_oc("N2", R"({"openai_compatible":{"model":"m","base_url":"http://192.168.1.7:1234/v1"}})");
  ASSERT_EQ(keyring_entries("valtrix-mindro").count(binding), 1u);
  // Anthropic wins the priority: the binding goes.
  set_oc("N2", R"({"anthropic":{},"openai_compatible":{"model":"m","base_url":"http://192.168.1.7:1234/v1"}})");
  EXPECT_EQ(keyring_entries("valtrix-mindro").count(binding), 0u);
  set_oc("N2", R"({"openai_compatible":{"model":"m","base_url":"https://api.example.com/v1"}})");
  ASSERT_EQ(keyring_entries("valtrix-mindro").count(binding), 1u);
  EXPECT_EQ(a.ok("cmd_mindro_delete_api_key", {{"provider", "openai_compatible"}}), nullptr);
  EXPECT_EQ(a.ok("cmd_mindro_delete_api_key", {{"provider", "openai_compatible"}}), nullptr);
  auto after = keyring_entries("valtrix-mindro");
  EXPECT_EQ(after.count(binding), 0u);
  EXPECT_EQ(after.count(ta + ":openai_compatible"), 0u);

  b.ok("cmd_mindro_delete_api_key", {{"provider", "anthropic"}});
  // The key text reached no reply and no file of either home.
  b.client().finish();
  a.client().finish();
  EXPECT_EQ(a.all_files().find(key_a), std::string::npos);
  EXPECT_EQ(b.all_files().find(key_b), std::string::npos);
}

}  // namespace
}  // namespace vx::test

namespace vx::test {
namespace {

// With no Secret Service on the session bus the key commands answer Keyring with the store's
// text; nothing falls back to a file or the database.
TEST(MindroKeys, UnreachableKeyringIsKeyring) {
  MindroSession s(true, {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/valtrix-bus"}, "nokeyring@example.org");
  for (const auto& [cmd, args] : std::vector<std::pair<std::string, Json>>{
           {"cmd_mindro_set_api_key", {{"provider", "anthropic"}, {"apiKey", "sk-nowhere"}}},
           {"cmd_mindro_has_api_key", {{"provider", "anthropic"}}},
           {"cmd_mindro_delete_api_key", {{"provider", "openai_compatible"}}},
       }) {
    Json e = s.err(cmd, args);
    EXPECT_EQ(e["kind"], "Keyring") << cmd << " " << e;
    EXPECT_FALSE(e["message"].get<std::string>().empty()) << cmd;
  }
  s.client().finish();
  EXPECT_EQ(s.all_files().find("sk-nowhere"), std::string::npos);
}

}  // namespace
}  // namespace vx::test
