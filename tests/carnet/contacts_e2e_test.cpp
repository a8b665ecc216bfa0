// The address books through the commands, as the interface calls them: a .vcf made by
// python3-vobject imported and our export (vCard 3 and 4) read back equal by it, completion by
// name and address with accents ignored, a group completed as its members, and the addresses
// written to collected and counted.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "support/headless_client.hpp"

namespace vx::test {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// vcard_referee.py with these arguments; its standard output.
std::string referee(const std::string& command, const std::string& path) {
  const std::string cmd = "/usr/bin/python3 '" + std::string(VALTRIX_SOURCE_DIR) + "/tests/carnet/vcard_referee.py' " +
                          command + " '" + path + "'";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << cmd;
  return out;
}

class Contacts : public ::testing::Test {
 protected:
  void SetUp() override {
    auto user = client.call(
        "cmd_auth_create_user",
        Json{{"email", "carnet@example.org"}, {"displayName", "Carnet"}, {"password", "un mot de passe assez long"}});
    ASSERT_TRUE(user.ok) << user.raw;
  }

  Reply ok(const std::string& cmd, const Json& args = Json::object()) {
    auto r = client.call(cmd, args);
    EXPECT_TRUE(r.ok) << cmd << ": " << r.raw;
    return r;
  }

  std::string new_book(const std::string& name) {
    return ok("cmd_carnet_create_book", Json{{"name", name}}).value["id"].get<std::string>();
  }

  // The mailboxes completed for `text`.
  Json completed(const std::string& text) {
    Json out = Json::array();
    for (const auto& s : ok("cmd_carnet_complete", Json{{"text", text}}).value)
      out.push_back(s["group"].get<bool>() ? Json(s["members"]) : Json(s["mailbox"]));
    return out;
  }

  TempDir dir;
  PrivateHome home;
  HeadlessClient client{home.env()};
};

TEST_F(Contacts, VcfOfVobjectImportedAndExportedReadBackEqual) {
  const std::string made = dir / "made.vcf";
  referee("make", made);
  const std::string book = new_book("Personnel");
  auto imported = ok("cmd_carnet_import_vcf", Json{{"bookId", book}, {"text", slurp(made)}});
  EXPECT_EQ(imported.value["added"], 3) << imported.raw;
  EXPECT_TRUE(imported.value["errors"].empty()) << imported.raw;
  const std::string expected = referee("read", made);
  ASSERT_FALSE(expected.empty());

  for (const char* version : {"3.0", "4.0"}) {
    auto exported = ok("cmd_carnet_export_vcf", Json{{"bookId", book}, {"version", version}});
    const std::string out = dir / (std::string("export-") + version + ".vcf");
    std::ofstream(out, std::ios::binary) << exported.value.get<std::string>();
    if (std::string(version) == "3.0") {
      EXPECT_EQ(referee("read", out), expected) << exported.value;
    }
    // Our vCard 4 read here again, into a book of its own, comes out as the same vCard 3.
    const std::string again = new_book(std::string("Relu ") + version);
    ok("cmd_carnet_import_vcf", Json{{"bookId", again}, {"text", exported.value}});
    auto round = ok("cmd_carnet_export_vcf", Json{{"bookId", again}});
    const std::string back = dir / (std::string("back-") + version + ".vcf");
    std::ofstream(back, std::ios::binary) << round.value.get<std::string>();
    EXPECT_EQ(referee("read", back), expected) << version;
  }

  // The same file again replaces the cards of the same UID instead of adding them twice.
  auto again = ok("cmd_carnet_import_vcf", Json{{"bookId", book}, {"text", slurp(made)}});
  EXPECT_EQ(again.value["added"], 0);
  EXPECT_EQ(again.value["updated"], 3);
  EXPECT_EQ(ok("cmd_carnet_list_contacts", Json{{"bookId", book}}).value.size(), 3u);

  auto refused = client.call("cmd_carnet_import_vcf", Json{{"bookId", book}, {"text", "pas une carte"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value["message"], "aucune carte de visite (vCard)");
}

TEST_F(Contacts, CompletionByNameAndAddressIgnoresAccents) {
  const std::string made = dir / "made.vcf";
  referee("make", made);
  const std::string book = new_book("Personnel");
  ok("cmd_carnet_import_vcf", Json{{"bookId", book}, {"text", slurp(made)}});

  struct Case {
    const char* text;
    Json mailboxes;
  } cases[] = {
      {"ele", Json::array({"Élodie Müller <elodie@example.org>", "Élodie Müller <elo@maison.example>"})},
      {"ÉLO", Json::array({"Élodie Müller <elodie@example.org>", "Élodie Müller <elo@maison.example>"})},
      {"muller", Json::array({"Élodie Müller <elodie@example.org>", "Élodie Müller <elo@maison.example>"})},
      {"jl.pi", Json::array({"Jean-Luc Picard <jl.picard@example.com>"})},
      {"luc", Json::array({"Jean-Luc Picard <jl.picard@example.com>"})},
      {"zoe", Json::array({"\"Zoë O'Brien, Jr\" <zoe@example.net>"})},
      {"example.net", Json::array({"\"Zoë O'Brien, Jr\" <zoe@example.net>"})},
      {"%", Json::array()},
      {"xyz", Json::array()},
  };
  for (const auto& c : cases) EXPECT_EQ(completed(c.text), c.mailboxes) << c.text;

  // A group completes as its members' addresses.
  ok("cmd_carnet_save_contact",
     Json{{"bookId", book},
          {"input",
           {{"kind", "group"}, {"fullName", "Équipe projet"}, {"members", Json::array({"elodie-1", "jean-2"})}}}});
  EXPECT_EQ(
      completed("equipe"),
      Json::array({Json::array({"Élodie Müller <elodie@example.org>", "Jean-Luc Picard <jl.picard@example.com>"})}));

  // The addresses written to: a known one counted (and first from then on), a new one collected
  // into the account's book of collected addresses.
  EXPECT_EQ(completed("j").front(), "Jean-Luc Picard <jl.picard@example.com>");
  ok("cmd_carnet_collect",
     Json{{"accountId", "compte-1"},
          {"recipients", Json::array({"ZOE@example.net", "\"Éric, le voisin\" <eric@example.org>"})}});
  const Json after = completed("j");
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(Json::array({after[0], after[1]}),
            Json::array({"\"Zoë O'Brien, Jr\" <zoe@example.net>", "Jean-Luc Picard <jl.picard@example.com>"}));
  EXPECT_EQ(completed("eric"), Json::array({"\"Éric, le voisin\" <eric@example.org>"}));
  auto books = ok("cmd_carnet_list_books").value;
  ASSERT_EQ(books.size(), 2u);
  EXPECT_EQ(books[1]["collected"], true);
  EXPECT_EQ(books[1]["accountId"], "compte-1");
  EXPECT_EQ(books[1]["contactCount"], 1);
}

}  // namespace
}  // namespace vx::test
