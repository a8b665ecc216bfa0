/*
 * Exercises the dashboard store directly against a test database: insert, find, list, update and
 * delete, with the exact refusals each gives. Most tests run a table of inputs through an insert,
 * then either read the row back or compare the error. The last test follows two dashboards through
 * their life, so its steps depend on the ones before: the edit reorders the list, the deletion
 * leaves one row, and that row then changes tenant. Refusal texts are part of what is checked, so
 * rewording one in the store means changing it here too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.hpp"
#include "bi/errors.hpp"
#include "bi/store/dashboards.hpp"
#include "support/db_fixture.hpp"

namespace vx::bi {
namespace {

// Members are built in declaration order, so the database must stay declared before the connection
// taken from it.
class DashboardsStore : public ::testing::Test {
 protected:
  vx::test::DbFixture db_;
  TenantScopedConn conn_ = db_.conn();

  BiDashboard create(const std::string& name, const std::string& def = "{}") {
    auto d = insert_dashboard(conn_, {name, def});
    // The streamed message is evaluated only when the check fails, so error() is not read on a
    // success. The failure is not fatal: the caller goes on with a default dashboard.
    EXPECT_TRUE(d.has_value()) << d.error().message;
    return d.value_or(BiDashboard{});
  }
};

TEST_F(DashboardsStore, NamesAreTrimmedAndBounded) {
  struct Case {
    std::string name;
    std::optional<std::string> stored;
    std::string refusal;
  };
  // 200 accented letters take 400 bytes in UTF-8, so accepting them shows that the limit counts
  // characters, not bytes.
  const std::string accented200 = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "é";
    return s;
  }();
  // Trimming covers Unicode blanks such as the no-break and ideographic spaces, not just ASCII
  // ones. A name made of blanks alone gets the same refusal as an empty one, and one character
  // past 200 is refused rather than cut.
  const std::vector<Case> cases = {
      {"  Ventes\n", "Ventes", ""},
      {"\u00a0\u3000 Bilan \u2029", "Bilan", ""},
      {" \t\u00a0\u2003 ", std::nullopt, "le nom du tableau de bord est vide"},
      {"", std::nullopt, "le nom du tableau de bord est vide"},
      {accented200, accented200, ""},
      {accented200 + "e", std::nullopt, "nom du tableau de bord trop long (maximum 200 caractères)"},
  };
  for (const auto& c : cases) {
    auto r = insert_dashboard(conn_, {c.name, "{}"});
    if (c.stored) {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(r->name, *c.stored);
      // The row is read back because the record returned by the insert alone would not prove what
      // was stored.
      EXPECT_EQ((*find_dashboard(conn_, r->id))->name, *c.stored);
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), BiError::invalid_input(c.refusal));
    }
  }
}

TEST_F(DashboardsStore, DefinitionsAreCheckedThenKeptByteForByte) {
  const std::string body = "{\"a\": [1, 2]}";
  std::string exact = " \n" + body;
  // The text so far is 15 bytes, 2 of blanks and 13 of body, so 2097137 spaces bring it exactly to
  // the limit. They are trailing white space, which JSON allows.
  exact += std::string(kMaxDefinitionBytes - exact.size(), ' ');
  // Pins the constant to 2 MiB, the figure written out in the refusals below.
  ASSERT_EQ(exact.size(), 2097152u);
  // Ten thousand nested lists are valid JSON and must pass, so the check cannot impose a small
  // depth limit or use up the stack on them.
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  struct Case {
    std::string def;
    std::string refusal_prefix;  // empty: accepted
  };
  // Any JSON value will do, scalars included, and a repeated key is kept as written. The oversized
  // run of "x" is both too long and not JSON; it must get the size refusal, so that test takes
  // precedence over parsing.
  const std::vector<Case> cases = {
      {exact, ""},
      {exact + " ", "définition trop volumineuse (2097153 octets, maximum 2097152)"},
      {std::string(kMaxDefinitionBytes + 1, 'x'), "définition trop volumineuse (2097153 octets, maximum 2097152)"},
      {deep, ""},
      {"\"texte\"", ""},
      {"12.5", ""},
      {"true", ""},
      {"false", ""},
      {"null", ""},
      {"{\"a\":1,\"a\":2}", ""},
      {"", "la définition n'est pas du JSON valide : "},
      {"{} x", "la définition n'est pas du JSON valide : "},
      {"{\"a\":", "la définition n'est pas du JSON valide : "}};
  for (const auto& c : cases) {
    auto r = insert_dashboard(conn_, {"D", c.def});
    if (c.refusal_prefix.empty()) {
      // The definition is cut to 40 bytes so that a failure does not print 2 MiB.
      ASSERT_TRUE(r.has_value()) << c.def.substr(0, 40) << " -> " << r.error().message;
      EXPECT_EQ((*find_dashboard(conn_, r->id))->definition_json, c.def);
    } else {
      ASSERT_FALSE(r.has_value()) << c.def.substr(0, 40);
      EXPECT_EQ(r.error().kind, BiError::Kind::InvalidInput);
      // rfind from position 0 is a "starts with" test; the parser's own detail after the colon is
      // left unchecked.
      EXPECT_EQ(r.error().message.rfind(c.refusal_prefix, 0), 0u) << r.error().message;
    }
  }
}

// The parameters a definition names are checked as a statement will use them; a definition
// without any, or not an object, is only JSON.
TEST_F(DashboardsStore, DefinitionParametersAreChecked) {
  // Wraps a parameter list in an otherwise empty dashboard, so that a refusal can only come from
  // the parameters.
  auto def = [](const std::string& params) { return R"({"sources":[],"params":)" + params + R"(,"tiles":[]})"; };
  struct Case {
    std::string def;
    std::string refusal;  // empty: accepted
  };
  // A value may be empty for every type, but its field may not be missing. A range may lack either
  // end and may cover a single day, while an end before the start is refused. In "/2024-13-01" the
  // start is blank and the bad month is reported under $p_fin, the name of the range's end.
  // Choices match exactly, so "Web " is not "Web", and a choice holding SQL is plain text like
  // another. 2023 is no leap year, so its 29 February is refused, and 1e999 overflows a double.
  const std::vector<Case> cases = {
      {R"({"tiles":[]})", ""},
      {"[1]", ""},
      {def("[]"), ""},
      {def(R"([{"name":"ville","type":"text","value":"Brest"},{"name":"d","type":"date","value":"2024-02-29"},)"
           R"({"name":"n","type":"number","value":"-1.5e3"},{"name":"vide","type":"number","value":""}])"),
       ""},
      {def(R"([{"name":"canal","type":"choice","value":"Web","choices":["Web","Magasin"]},)"
           R"({"name":"c2","type":"choice","value":"","choices":["'; DROP TABLE t; --"]}])"),
       ""},
      {def(R"([{"name":"periode","type":"date_range","value":"2024-01-01/2024-03-31"},)"
           R"({"name":"p2","type":"date_range","value":"2024-01-01/"},{"name":"p3","type":"date_range","value":""},)"
           R"({"name":"p4","type":"date_range","value":"2024-05-05/2024-05-05"}])"),
       ""},
      {def("{}"), "les paramètres de la définition ne sont pas lisibles : invalid type: map, expected a sequence"},
      {def(R"([{"name":"a","type":"text"}])"),
       "les paramètres de la définition ne sont pas lisibles : missing field `value`"},
      {def(R"([{"name":"a b","type":"text","value":""}])"),
       "nom de paramètre invalide : « a b » (une lettre ou « _ », puis lettres, chiffres ou « _ »)"},
      {def(R"([{"name":"1a","type":"text","value":""}])"),
       "nom de paramètre invalide : « 1a » (une lettre ou « _ », puis lettres, chiffres ou « _ »)"},
      {def(R"([{"name":"a","type":"sql","value":"1"}])"), "le paramètre $a est d'un type inconnu : « sql »"},
      {def(R"([{"name":"a","type":"text","value":""},{"name":"a","type":"date","value":""}])"),
       "le nom $a est donné par deux paramètres"},
      // A range takes the names of its two ends.
      {def(R"([{"name":"p","type":"date_range","value":""},{"name":"p_fin","type":"date","value":""}])"),
       "le nom $p_fin est donné par deux paramètres"},
      {def(R"([{"name":"d","type":"date","value":"2023-02-29"}])"),
       "la valeur « 2023-02-29 » du paramètre $d n'est pas une date (AAAA-MM-JJ)"},
      {def(R"([{"name":"n","type":"number","value":"1,5"}])"), "la valeur « 1,5 » du paramètre $n n'est pas un nombre"},
      // Read as numbers by the parser, but no value a statement can compare with.
      {def(R"([{"name":"n","type":"number","value":"inf"}])"), "la valeur « inf » du paramètre $n n'est pas un nombre"},
      {def(R"([{"name":"n","type":"number","value":"-Infinity"}])"),
       "la valeur « -Infinity » du paramètre $n n'est pas un nombre"},
      {def(R"([{"name":"n","type":"number","value":"nan"}])"), "la valeur « nan » du paramètre $n n'est pas un nombre"},
      {def(R"([{"name":"n","type":"number","value":"1e999"}])"),
       "la valeur « 1e999 » du paramètre $n n'est pas un nombre"},
      {def(R"([{"name":"c","type":"choice","value":""}])"), "le paramètre à choix $c n'a aucun choix"},
      {def(R"([{"name":"c","type":"choice","value":"","choices":[]}])"), "le paramètre à choix $c n'a aucun choix"},
      {def(R"([{"name":"c","type":"choice","value":"x","choices":["x",""]}])"), "le paramètre $c a un choix vide"},
      {def(R"([{"name":"c","type":"choice","value":"x","choices":["x","y","x"]}])"),
       "le choix « x » du paramètre $c est donné deux fois"},
      {def(R"([{"name":"c","type":"choice","value":"Web ","choices":["Web"]}])"),
       "la valeur « Web  » du paramètre $c n'est pas l'un de ses choix"},
      {def(R"([{"name":"t","type":"text","value":"","choices":["a"]}])"),
       "le paramètre $t a des choix sans être un paramètre à choix"},
      {def(R"([{"name":"p","type":"date_range","value":"2024-01-01"}])"),
       "la valeur « 2024-01-01 » du paramètre $p n'est pas une période (AAAA-MM-JJ/AAAA-MM-JJ)"},
      {def(R"([{"name":"p","type":"date_range","value":"2024-01-01/2024-02-01/2024-03-01"}])"),
       "la valeur « 2024-01-01/2024-02-01/2024-03-01 » du paramètre $p n'est pas une période (AAAA-MM-JJ/AAAA-MM-JJ)"},
      {def(R"([{"name":"p","type":"date_range","value":"/2024-13-01"}])"),
       "la valeur « 2024-13-01 » du paramètre $p_fin n'est pas une date (AAAA-MM-JJ)"},
      {def(R"([{"name":"p","type":"date_range","value":"2024-03-31/2024-01-01"}])"),
       "la période $p finit le 2024-01-01 avant de commencer le 2024-03-31"},
  };
  for (const auto& c : cases) {
    auto r = insert_dashboard(conn_, {"D", c.def});
    if (c.refusal.empty()) {
      ASSERT_TRUE(r.has_value()) << c.def << " -> " << r.error().message;
      EXPECT_EQ((*find_dashboard(conn_, r->id))->definition_json, c.def);
    } else {
      ASSERT_FALSE(r.has_value()) << c.def;
      // The full error is compared here, including the parameter's name and value, so a case
      // refused for a different reason fails.
      EXPECT_EQ(r.error(), BiError::invalid_input(c.refusal)) << c.def;
    }
  }
  // An update is held to the same check.
  auto d = create("U");
  EXPECT_EQ(update_dashboard(conn_, d.id, {std::nullopt, def(R"([{"name":"a","type":"sql","value":""}])")}).error(),
            BiError::invalid_input("le paramètre $a est d'un type inconnu : « sql »"));
}

TEST_F(DashboardsStore, ListOrderUpdateAndTombstones) {
  // Made in the same millisecond or not, the later one comes first.
  auto a = create("A");
  auto b = create("B");
  auto list = *list_dashboards(conn_);
  // Fatal, because the next line indexes the list.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, b.id);
  // Moving the clock gives the update a later stamp than both creations; without it, the strict
  // comparison of updated_at below could meet two equal stamps.
  advance_clock_for_tests(3);
  auto updated = update_dashboard(conn_, a.id, {std::nullopt, std::string("[1]")});
  ASSERT_TRUE(updated.has_value()) << updated.error().message;
  EXPECT_EQ(updated->name, "A");
  EXPECT_EQ(updated->definition_json, "[1]");
  // An update leaves the creation time and the field absent from the patch as they were.
  EXPECT_EQ(updated->created_at, a.created_at);
  EXPECT_GT(updated->updated_at, a.updated_at);
  // The older dashboard now leads, so the list is ordered by last update and not by creation.
  EXPECT_EQ((*list_dashboards(conn_))[0].id, a.id);

  const auto none = BiError::invalid_input("aucune modification demandée");
  EXPECT_EQ(update_dashboard(conn_, a.id, {}).error(), none);
  EXPECT_EQ(update_dashboard(conn_, a.id, {std::string(" "), std::nullopt}).error(),
            BiError::invalid_input("le nom du tableau de bord est vide"));
  // Both fields are bad here, and the name's refusal is the one reported.
  EXPECT_EQ(update_dashboard(conn_, a.id, {std::string(" "), std::string("{")}).error(),
            BiError::invalid_input("le nom du tableau de bord est vide"));

  // The unary plus turns each captureless lambda into a plain function pointer. The three closures
  // have distinct types, and the braced list could not be deduced without one common type.
  for (auto* f :
       {+[](TenantScopedConn& c) { return find_dashboard(c, "").error(); },
        +[](TenantScopedConn& c) { return update_dashboard(c, "", {std::string("x"), std::nullopt}).error(); },
        +[](TenantScopedConn& c) { return delete_dashboard(c, "").error(); }}) {
    // An empty id is invalid input, kept distinct from an id that matches no row.
    EXPECT_EQ(f(conn_), BiError::invalid_input("identifiant vide"));
  }

  std::string upper = a.id;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Ids are matched with their case. The outer result succeeds and the optional inside is empty:
  // for a lookup, a missing row is not an error, while deletion answers not_found.
  EXPECT_FALSE(find_dashboard(conn_, upper)->has_value());
  EXPECT_EQ(delete_dashboard(conn_, upper).error(), BiError::not_found("dashboard " + upper));

  EXPECT_TRUE(delete_dashboard(conn_, a.id).has_value());
  // A deleted row counts as absent, so deleting it twice, or updating it afterwards, gives the
  // same not_found as an unknown id.
  EXPECT_EQ(delete_dashboard(conn_, a.id).error(), BiError::not_found("dashboard " + a.id));
  EXPECT_FALSE(find_dashboard(conn_, a.id)->has_value());
  EXPECT_EQ(update_dashboard(conn_, a.id, {std::string("x"), std::nullopt}).error(),
            BiError::not_found("dashboard " + a.id));
  // Just the second dashboard remains, and the tenant check below needs its row to be live:
  // otherwise its absence would prove nothing.
  ASSERT_EQ(list_dashboards(conn_)->size(), 1u);

  // Another tenant's rows are invisible to every statement.
  ASSERT_TRUE(
      conn_.execute("UPDATE bi_dashboards SET tenant_id = 'autre' WHERE id = :id", {{":id", b.id}}).has_value());
  EXPECT_TRUE(list_dashboards(conn_)->empty());
  EXPECT_FALSE(find_dashboard(conn_, b.id)->has_value());
  // Another tenant's row is answered with the same kind of error as a row that does not exist.
  EXPECT_EQ(update_dashboard(conn_, b.id, {std::string("x"), std::nullopt}).error().kind, BiError::Kind::NotFound);
  EXPECT_EQ(delete_dashboard(conn_, b.id).error().kind, BiError::Kind::NotFound);
}

}  // namespace
}  // namespace vx::bi
