// Decks through the real executable and its headless transport.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "scribo/scribo_session.hpp"

namespace vx::test {
namespace {

class Decks : public SharedScriboSession {
 protected:
  // Returns the answer's value whether the call succeeded or failed, so a test can compare it with
  // a deck or with a store error. The request id travels beside the input, not inside it, and is
  // left out altogether when null.
  Json create(const std::string& name, const std::string& deck_json, const Json& request_id = nullptr) {
    Json args{{"input", {{"name", name}, {"deck_json", deck_json}}}};
    if (!request_id.is_null()) args["requestId"] = request_id;
    return s().call("cmd_slidra_create_deck", args).value;
  }
  // Tests compare this with a count taken at their start instead of a fixed number, so decks
  // already in the session do not matter.
  std::size_t listed() { return s().ok("cmd_slidra_list_decks").size(); }
};

// Gives 2 * depth bytes of valid JSON: a depth of 2 gives [[]].
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(Decks, CreateAnswersTheTrimmedNameAndTheTextByteForByte) {
  const std::string text = " {\"z\" : 1, \"a\":[\"\\u00e9\"]}\n";
  Json d = create("  Bilan  ", text);
  EXPECT_EQ(d["name"], "Bilan");
  EXPECT_EQ(d["deck_json"], text);
  EXPECT_EQ(d["created_at"], d["updated_at"]);
  EXPECT_EQ(d["id"].get<std::string>().size(), 32u);
  std::vector<std::string> keys;
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  // The comparison covers names and order, so a member added, dropped or moved fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "deck_json", "created_at", "updated_at"}));
  EXPECT_EQ(s().ok("cmd_slidra_get_deck", {{"id", d["id"]}}), d);

  Json e = create("é", "[\"é\"]");
  bool found = false;
  for (const auto& item : s().ok("cmd_slidra_list_decks")) {
    if (item["id"] == e["id"]) {
      found = true;
      // Two brackets, two quotes and an é of two bytes make 6; counted in characters it would be
      // 5.
      EXPECT_EQ(item["size_bytes"], 6);
      EXPECT_FALSE(item.contains("deck_json"));
    }
  }
  EXPECT_TRUE(found);
  // Reading an unknown id succeeds with null; update and delete answer NotFound for the same id.
  EXPECT_TRUE(s().ok("cmd_slidra_get_deck", {{"id", "inconnu"}}).is_null());
}

TEST_F(Decks, BadInputGetsItsTextAndWritesNothing) {
  const std::size_t before = listed();
  const std::string json_prefix = "la définition n'est pas du JSON valide : ";
  // The column tells where parsing stopped: 0 for an empty text, 1 after the lone brace, 3 for the
  // letter that follows a complete object. The long run of x is still below the size limit, so it
  // is parsed and fails on its first byte.
  const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> cases = {
      {{"   ", "{}"}, "le nom de la présentation est vide"},
      {{std::string(201, 'x'), "{}"}, "nom de la présentation trop long (maximum 200 caractères)"},
      {{"n", ""}, json_prefix + "EOF while parsing a value at line 1 column 0"},
      {{"n", "{"}, json_prefix + "EOF while parsing an object at line 1 column 1"},
      {{"n", "{}a"}, json_prefix + "trailing characters at line 1 column 3"},
      {{"n", std::string(1'048'577, 'x')}, json_prefix + "expected value at line 1 column 1"},
  };
  for (const auto& [input, message] : cases) {
    EXPECT_EQ(create(input.first, input.second), store_error("InvalidInput", message)) << message;
  }
  EXPECT_EQ(listed(), before);
  // Any complete JSON value is accepted as a deck, scalars included; an object is not required.
  for (const char* ok : {"null", "42", "[]", "{}"}) EXPECT_EQ(create("ok", ok)["deck_json"], ok);
  // The answer carries the deck as a string, so these 100,000 levels are characters to the
  // transport and not nesting of its own message.
  const std::string deep = nested(100'000);
  Json d = create("profond", deep);
  EXPECT_EQ(s().ok("cmd_slidra_get_deck", {{"id", d["id"]}})["deck_json"], deep);
  // A missing field fails decoding before the body runs.
  auto r = s().call("cmd_slidra_create_deck", {{"input", {{"name", "n"}}}});
  EXPECT_FALSE(r.ok);
  // A decoding failure answers with a plain string, unlike the store errors compared above.
  EXPECT_TRUE(r.value.is_string()) << r.raw;
}

TEST_F(Decks, SixtyFourMebibytesExactly) {
  const std::size_t limit = 64u * 1024u * 1024u;
  // The two quotes count towards the size, hence limit - 2 letters for a text of exactly
  // 67,108,864 bytes.
  const std::string at_limit = "\"" + std::string(limit - 2, 'a') + "\"";
  Json d = create("Grand", at_limit);
  // The dump is cut to 200 characters because a failing answer could otherwise print the whole
  // deck. The check is fatal since the next line reads a member of the answer.
  ASSERT_TRUE(d.contains("id")) << d.dump().substr(0, 200);
  EXPECT_EQ(d["deck_json"].get_ref<const std::string&>().size(), limit);
  // One byte more is refused for its size, although the text is not JSON either. The message
  // rounds up, so the smallest excess already reads 65.
  EXPECT_EQ(create("Trop grand", std::string(limit + 1, '{')),
            store_error("InvalidInput",
                        "Présentation trop volumineuse (65 Mo, maximum 64 Mo) : réduisez la taille ou le nombre des "
                        "images."));
}

TEST_F(Decks, UpdateCheckOrderDeleteTwiceAndListOrder) {
  Json a = create("A", "{}");
  Json b = create("B", "[]");
  // The patch is passed as raw JSON so that the cases can send an empty object, explicit nulls or
  // an array.
  auto update = [&](const Json& id, const Json& patch) {
    return s().call("cmd_slidra_update_deck", {{"id", id}, {"patch", patch}}).value;
  };
  EXPECT_EQ(update("", Json::object()), store_error("InvalidInput", "identifiant vide"));
  EXPECT_EQ(update(a["id"], Json::object()), store_error("InvalidInput", "aucune modification demandée"));
  // A null member counts as absent, so a patch made only of nulls asks for nothing.
  EXPECT_EQ(update(a["id"], {{"name", nullptr}, {"deck_json", nullptr}}),
            store_error("InvalidInput", "aucune modification demandée"));
  EXPECT_EQ(update(a["id"], {{"name", " "}, {"deck_json", "{"}}),
            store_error("InvalidInput", "le nom de la présentation est vide"));
  EXPECT_EQ(update(a["id"], {{"deck_json", "{"}}),
            store_error("InvalidInput",
                        "la définition n'est pas du JSON valide : EOF while parsing an object at line 1 column 1"));
  EXPECT_EQ(update("inconnu", {{"name", "x"}}), store_error("NotFound", "présentation inconnu"));

  // The same values still move the deck to the head of the list. Decks written in the same
  // millisecond are listed by id, so the update waits for the clock to pass B's stamp first.
  const auto b_stamp = b["updated_at"].get<std::int64_t>();
  while (std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
             .count() <= b_stamp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Writing the values already stored is still a write: the stamp moves and the deck goes to the
  // head of the list.
  Json same = update(a["id"], {{"name", "A"}, {"deck_json", "{}"}});
  EXPECT_GT(same["updated_at"].get<std::int64_t>(), b_stamp);
  EXPECT_EQ(s().ok("cmd_slidra_list_decks")[0]["id"], a["id"]);
  // A patch may also come as an array read by position, the name first and the document second.
  // The null in second place leaves the document alone.
  Json renamed = update(a["id"], Json::array({"  Nouveau  ", nullptr}));
  EXPECT_EQ(renamed["name"], "Nouveau");
  EXPECT_EQ(renamed["deck_json"], "{}");

  EXPECT_TRUE(s().ok("cmd_slidra_delete_deck", {{"id", a["id"]}}).is_null());
  EXPECT_EQ(s().err("cmd_slidra_delete_deck", {{"id", a["id"]}}),
            store_error("NotFound", "présentation " + a["id"].get<std::string>()));
  EXPECT_EQ(s().err("cmd_slidra_delete_deck", {{"id", ""}}), store_error("InvalidInput", "identifiant vide"));
  EXPECT_TRUE(s().ok("cmd_slidra_get_deck", {{"id", a["id"]}}).is_null());
  for (const auto& item : s().ok("cmd_slidra_list_decks")) EXPECT_NE(item["id"], a["id"]);

  Json list = s().ok("cmd_slidra_list_decks");
  for (std::size_t i = 1; i < list.size(); ++i) {
    auto prev = list[i - 1]["updated_at"].get<std::int64_t>(), cur = list[i]["updated_at"].get<std::int64_t>();
    // Checks each neighbouring pair of the whole list, including decks left by other tests of the
    // session: newer first, and on equal stamps the greater id first. Equal ids would fail too.
    EXPECT_TRUE(prev > cur || (prev == cur && list[i - 1]["id"].get<std::string>() > list[i]["id"].get<std::string>()));
  }
}

TEST_F(Decks, RepeatedRequestIdCreatesOnce) {
  const std::size_t before = listed();
  Json first = create("Une fois", "{}", "demande-1");
  Json again = create("Une fois", "{}", "demande-1");
  // The second call answers with the deck of the first, id and stamps included, and the count
  // below shows that only one row was added.
  EXPECT_EQ(again, first);
  EXPECT_EQ(listed(), before + 1);
  EXPECT_TRUE(s().logged("cmd_slidra_create_deck : requête reçue deux fois, la création n'est pas refaite"));

  // A refused create is not remembered: corrected, the same request id creates.
  EXPECT_EQ(create(" ", "{}", "demande-2"), store_error("InvalidInput", "le nom de la présentation est vide"));
  EXPECT_EQ(create("Corrigé", "{}", "demande-2")["name"], "Corrigé");
  EXPECT_EQ(listed(), before + 2);

  // A request id of another shape is ignored: each create writes its row.
  Json x = create("Point", "{}", "demande.3");
  // The dot is what sets this id apart from the accepted demande-1 and demande-2. Both calls
  // succeed, but without protection against repeats.
  Json y = create("Point", "{}", "demande.3");
  EXPECT_NE(x["id"], y["id"]);
  // One row from the repeated request, one from the corrected one and two from the ignored id make
  // 4.
  EXPECT_EQ(listed(), before + 4);
  EXPECT_TRUE(s().logged("cmd_slidra_create_deck : clé d'idempotence ignorée (format inattendu)"));
}

}  // namespace
}  // namespace vx::test
