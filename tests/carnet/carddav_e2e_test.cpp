// Two-way CardDAV sync against a real Radicale on 127.0.0.1, with a second CardDAV client
// (carddav_peer.py, its cards made by python3-vobject) on the same account: cards made on either
// side reach the other, a change here goes over the version last seen, deletions go both ways, and
// the sync token carries only what changed.

#include <gtest/gtest.h>

#include <string>

#include "dayra/radicale_server.hpp"
#include "support/headless_client.hpp"

namespace vx::test {
namespace {

constexpr const char* kPeer = "tests/carnet/carddav_peer.py";

class CardDav : public ::testing::Test {
 protected:
  void SetUp() override {
    auto user = client.call(
        "cmd_auth_create_user",
        Json{{"email", "carnet@example.org"}, {"displayName", "Carnet"}, {"password", "un mot de passe assez long"}});
    ASSERT_TRUE(user.ok) << user.raw;
    book_url = server.run_peer(kPeer, {"make-book", "contacts"});
    ASSERT_FALSE(book_url.empty());
  }

  Reply ok(const std::string& cmd, const Json& args = Json::object()) {
    auto r = client.call(cmd, args, "", std::chrono::seconds(120));
    EXPECT_TRUE(r.ok) << cmd << ": " << r.raw;
    return r;
  }

  Json on_server() { return parse_json(server.run_peer(kPeer, {"list", book_url})).value(); }

  Json here() {
    Json out = Json::array();
    for (const auto& c : ok("cmd_carnet_list_contacts", Json{{"bookId", book}}).value) out.push_back(c["fullName"]);
    return out;
  }

  Json sync() { return ok("cmd_carnet_sync_book", Json{{"id", book}}).value; }

  RadicaleServer server;
  PrivateHome home;
  HeadlessClient client{home.env()};
  std::string book_url;
  std::string book;
};

TEST_F(CardDav, ContactsMadeOnEitherSideReachTheOther) {
  server.run_peer(kPeer, {"put", book_url, "elodie-1", "Élodie Müller", "elodie@example.org"});

  // Found from the server's bare address (the well-known place, the principal, its home set).
  auto added =
      ok("cmd_carnet_add_carddav", Json{{"input", {{"serverUrl", server.url()}, {"username", RadicaleServer::kUser}}},
                                        {"password", RadicaleServer::kPassword}});
  ASSERT_EQ(added.value.size(), 1u) << added.raw;
  EXPECT_EQ(added.value[0]["name"], "contacts");
  EXPECT_EQ(added.raw.find(RadicaleServer::kPassword), std::string::npos);
  book = added.value[0]["id"].get<std::string>();

  Json report = sync();
  EXPECT_EQ(report["received"], 1) << report;
  EXPECT_EQ(here(), Json::array({"Élodie Müller"}));
  // Completion finds the card from the server by its name without the accent.
  auto found = ok("cmd_carnet_complete", Json{{"text", "ele"}});
  ASSERT_EQ(found.value.size(), 1u) << found.raw;
  EXPECT_EQ(found.value[0]["mailbox"], "Élodie Müller <elodie@example.org>");

  // Made here: on the server after the sync, as the other program reads it.
  auto made =
      ok("cmd_carnet_save_contact",
         Json{{"bookId", book},
              {"input", {{"fullName", "Zoë Durand"}, {"emails", Json::array({{{"value", "zoe@example.net"}}})}}}});
  const std::string zoe = made.value["id"].get<std::string>();
  report = sync();
  EXPECT_EQ(report["sent"], 1) << report;
  EXPECT_EQ(report["received"], 0) << report;
  Json server_cards = on_server();
  ASSERT_EQ(server_cards.size(), 2u) << server_cards;
  // (Listed by their names' code points: "Z" before "É".)
  EXPECT_EQ(server_cards[0]["fn"], "Zoë Durand");
  EXPECT_EQ(server_cards[0]["emails"], Json::array({"zoe@example.net"}));
  EXPECT_EQ(server_cards[1]["fn"], "Élodie Müller");

  // Changed here: sent over the version last seen.
  ok("cmd_carnet_save_contact",
     Json{{"bookId", book},
          {"id", zoe},
          {"input", {{"fullName", "Zoë Durand-Petit"}, {"emails", Json::array({{{"value", "zoe@example.net"}}})}}}});
  EXPECT_EQ(sync()["sent"], 1);
  EXPECT_EQ(on_server()[0]["fn"], "Zoë Durand-Petit");

  // Added and deleted by the other program: the token brings both, and nothing else.
  server.run_peer(kPeer, {"put", book_url, "jean-2", "Jean Picard", "jean@example.com"});
  server.run_peer(kPeer, {"delete", book_url, "elodie-1"});
  report = sync();
  EXPECT_EQ(report["received"], 1) << report;
  EXPECT_EQ(report["deletedHere"], 1) << report;
  EXPECT_EQ(here(), Json::array({"Jean Picard", "Zoë Durand-Petit"}));

  // Deleted here: gone from the server.
  ok("cmd_carnet_delete_contact", Json{{"id", zoe}});
  report = sync();
  EXPECT_EQ(report["deletedThere"], 1) << report;
  server_cards = on_server();
  ASSERT_EQ(server_cards.size(), 1u) << server_cards;
  EXPECT_EQ(server_cards[0]["fn"], "Jean Picard");
  EXPECT_EQ(here(), Json::array({"Jean Picard"}));

  // A wrong password is the server's refusal, in French, without the password.
  auto refused = client.call("cmd_carnet_add_carddav",
                             Json{{"input", {{"serverUrl", server.url()}, {"username", RadicaleServer::kUser}}},
                                  {"password", "pas le bon mot de passe"}},
                             "", std::chrono::seconds(120));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.raw.find("pas le bon mot de passe"), std::string::npos) << refused.raw;
}

}  // namespace
}  // namespace vx::test
