// The deck store on one database.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "db/errors.hpp"
#include "slidra/store/deck_rules.hpp"
#include "slidra/store/deck_store.hpp"
#include "slidra_fixture.hpp"

namespace vx::slidra::test {
namespace {

using DeckStore = SlidraStoreTest;

TEST_F(DeckStore, CreateAnswersWhatItStored) {
  // The leading spaces, the line break, the unsorted members and the raw é would not survive a
  // parse and rewrite, so the equality below shows that the text is kept byte for byte while the
  // name alone is trimmed.
  const std::string text = "  {\"b\": 1,\n \"a\": [\"é\"]}  ";
  Deck d = make_deck(text, "  Bilan annuel  ");
  EXPECT_EQ(d.name, "Bilan annuel");
  EXPECT_EQ(d.deck_json, text);
  EXPECT_EQ(d.created_at, d.updated_at);
  // An id is 32 lower-case hexadecimal digits with no dashes.
  EXPECT_EQ(d.id.size(), 32u);
  EXPECT_EQ(d.id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(get_deck(conn(), d.id).value(), d);
  // The count helper binds :thex to the hex form of the connection's tenant because the statement
  // names it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM slidra_decks WHERE tenant_id = :thex AND device_id IS NOT NULL "
                  "AND deleted_at IS NULL"),
            1);
}

TEST_F(DeckStore, RefusedCreatesWriteNothing) {
  // The first two inputs break the JSON rule as well, yet the name's message is expected: the name
  // is checked before the document.
  const std::vector<std::pair<DeckInput, std::string>> cases = {
      {{"   ", "{"}, "le nom de la présentation est vide"},
      {{std::string(201, 'n'), "{"}, "nom de la présentation trop long (maximum 200 caractères)"},
      {{"Bilan", "{}a"}, "la définition n'est pas du JSON valide : trailing characters at line 1 column 3"},
  };
  for (const auto& [input, message] : cases) {
    auto r = create_deck(conn(), input);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), StoreError::invalid_input(message));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM slidra_decks"), 0);
}

// The stamps are set by hand because decks made in a row may share a millisecond, and creation
// order would then decide nothing.
TEST_F(DeckStore, ListGivesSizesInBytesNewestFirstTiesByIdDescending) {
  Deck a = make_deck("[\"é\"]", "A");
  Deck b = make_deck("[]", "B");
  Deck c = make_deck("{}", "C");
  // a and c share an updated_at; b is the newest.
  exec("UPDATE slidra_decks SET updated_at = 1000 WHERE id IN (:a, :c)", {{":a", a.id}, {":c", c.id}});
  exec("UPDATE slidra_decks SET updated_at = 2000 WHERE id = :b", {{":b", b.id}});
  auto listed = list_decks(conn()).value();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].id, b.id);
  // Nothing here fixes which of the two ids is greater, so the expected order of the tie is worked
  // out from the ids themselves, compared as text.
  EXPECT_EQ(listed[1].id, std::max(a.id, c.id));
  EXPECT_EQ(listed[2].id, std::min(a.id, c.id));
  for (const auto& s : listed) {
    if (s.id == a.id) {
      EXPECT_EQ(s.size_bytes, 6);  // [ " é " ] with é in two bytes
      EXPECT_EQ(s.name, "A");
      EXPECT_EQ(s.created_at, a.created_at);
      EXPECT_EQ(s.updated_at, 1000);
    }
  }
}

TEST_F(DeckStore, UpdateChecksInOrderAndAlwaysMovesUpdatedAt) {
  Deck d = make_deck("{\"v\":1}", "Avant");
  struct Case {
    std::string id;
    DeckPatch patch;
    StoreError error;
  };
  // Each entry breaks one rule and, in several, a later one too, which pins the order: empty id,
  // empty patch, name, size, JSON, and last the lookup of the row. The oversized text is not JSON
  // either, so its size is judged before any parsing. One byte over 64 MiB is announced as 65
  // because the size is rounded up.
  const std::vector<Case> cases = {
      {"", {}, StoreError::invalid_input("identifiant vide")},
      {d.id, {}, StoreError::invalid_input("aucune modification demandée")},
      {d.id, {std::string(" "), std::string("{")}, StoreError::invalid_input("le nom de la présentation est vide")},
      {d.id,
       {std::nullopt, std::string(kDeckMaxBytes + 1, '{')},
       StoreError::invalid_input(
           "Présentation trop volumineuse (65 Mo, maximum 64 Mo) : réduisez la taille ou le nombre des images.")},
      {d.id,
       {std::string("Après"), std::string("[1,]")},
       StoreError::invalid_input("la définition n'est pas du JSON valide : trailing comma at line 1 column 4")},
      {"inconnu", {std::string("Après"), std::nullopt}, StoreError::not_found("présentation inconnu")},
  };
  for (const auto& c : cases) {
    auto r = update_deck(conn(), c.id, c.patch);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
  // The whole record is compared, stamp included. The patch with a good name and a bad document
  // must therefore not have stored the name on its own.
  EXPECT_EQ(get_deck(conn(), d.id).value(), d);

  // Taking the stamp back to 5 makes the next comparison hold even when the create and the update
  // fall in one millisecond.
  exec("UPDATE slidra_decks SET updated_at = 5 WHERE id = :id", {{":id", d.id}});
  Deck same = update_deck(conn(), d.id, {d.name, d.deck_json}).value();
  EXPECT_GT(same.updated_at, 5);
  EXPECT_EQ(same.created_at, d.created_at);

  // A field left as nullopt keeps its stored value, so each of these two updates changes one field
  // and must leave the other as it was.
  Deck renamed = update_deck(conn(), d.id, {std::string("  Après "), std::nullopt}).value();
  EXPECT_EQ(renamed.name, "Après");
  EXPECT_EQ(renamed.deck_json, d.deck_json);
  Deck rewritten = update_deck(conn(), d.id, {std::nullopt, std::string(" [2] ")}).value();
  EXPECT_EQ(rewritten.name, "Après");
  EXPECT_EQ(rewritten.deck_json, " [2] ");
}

TEST_F(DeckStore, DeleteIsFinalForEveryCommand) {
  Deck d = make_deck();
  EXPECT_TRUE(delete_deck(conn(), d.id).has_value());
  // A deleted deck answers like an id that never existed: not found for update and delete, an
  // empty optional for get.
  EXPECT_EQ(delete_deck(conn(), d.id).error(), StoreError::not_found("présentation " + d.id));
  EXPECT_EQ(get_deck(conn(), d.id).value(), std::nullopt);
  EXPECT_TRUE(list_decks(conn()).value().empty());
  EXPECT_EQ(update_deck(conn(), d.id, {std::string("x"), std::nullopt}).error(),
            StoreError::not_found("présentation " + d.id));
  // The empty id is a fault of the input and is told apart from an unknown one, even by get, which
  // does not treat a missing row as an error.
  EXPECT_EQ(delete_deck(conn(), "").error(), StoreError::invalid_input("identifiant vide"));
  EXPECT_EQ(get_deck(conn(), "").error(), StoreError::invalid_input("identifiant vide"));
  // The row stays, with its document.
  EXPECT_EQ(count("SELECT COUNT(*) FROM slidra_decks WHERE deleted_at IS NOT NULL AND deck_json = '{}'"), 1);
}

TEST_F(DeckStore, AnotherTenantsDeckIsInvisible) {
  Deck d = make_deck();
  // Only the tenant changes, the id stays right, so what follows depends on the tenant alone. The
  // answers match those for an unknown id and do not reveal that the row exists.
  exec("UPDATE slidra_decks SET tenant_id = 'ffffffffffffffffffffffffffffffff' WHERE id = :id", {{":id", d.id}});
  EXPECT_EQ(get_deck(conn(), d.id).value(), std::nullopt);
  EXPECT_TRUE(list_decks(conn()).value().empty());
  EXPECT_EQ(update_deck(conn(), d.id, {std::string("x"), std::nullopt}).error(),
            StoreError::not_found("présentation " + d.id));
  EXPECT_EQ(delete_deck(conn(), d.id).error(), StoreError::not_found("présentation " + d.id));
}

}  // namespace
}  // namespace vx::slidra::test
