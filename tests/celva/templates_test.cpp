// The template catalogue and the creation from a template: the pure rules as tables, the built-in
// catalogue against its generator, and creations on a migrated database.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "celva_fixture.hpp"
#include "db/errors.hpp"
#include "support/headless_client.hpp"

namespace vx::celva::test {
namespace {

TEST(CelvaTemplateRules, CellAddresses) {
  using P = std::optional<std::pair<std::int64_t, std::int64_t>>;
  const std::vector<std::pair<std::string, P>> cases = {
      {"A1", P{{0, 0}}},
      {"b14", P{{13, 1}}},
      {" C03 ", P{{2, 2}}},
      {"A+5", P{{4, 0}}},
      {"Z1", P{{0, 25}}},
      {"AA1", P{{0, 26}}},
      {"AZ2", P{{1, 51}}},
      {"BA3", P{{2, 52}}},
      {"A0", std::nullopt},
      {"1A", std::nullopt},
      {"A", std::nullopt},
      {"A-1", std::nullopt},
      {"A 1", std::nullopt},
      {"", std::nullopt},
      {"A1x", std::nullopt},
      {"A99999999999999999999", std::nullopt},
      {std::string(14, 'Z') + "1", std::nullopt},  // the column does not fit in 64 bits
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_cell_address(text), expected) << "'" << text << "'";
}

TEST(CelvaTemplateRules, AutoDataType) {
  const std::vector<std::pair<std::string, std::string>> cases = {{"=SUM(A1:A2)", "formula"},
                                                                  {"12.5", "number"},
                                                                  {"-3", "number"},
                                                                  {"+.5", "number"},
                                                                  {"1e3", "number"},
                                                                  {"7.", "number"},
                                                                  {"NaN", "number"},
                                                                  {"-Infinity", "number"},
                                                                  {"2.5E-3", "number"},
                                                                  {"12,5", "text"},
                                                                  {" 12", "text"},
                                                                  {"1 000", "text"},
                                                                  {"", "text"},
                                                                  {"0x1A", "text"},
                                                                  {"1e", "text"},
                                                                  {".", "text"},
                                                                  {"1.2.3", "text"},
                                                                  {"infini", "text"},
                                                                  {"12 ", "text"}};
  for (const auto& [value, type] : cases) EXPECT_EQ(resolve_auto_data_type(value), type) << "'" << value << "'";
}

TEST(CelvaTemplateRules, SheetPlaceholders) {
  std::vector<std::string> made;
  for (int i = 0; i < 11; ++i) made.push_back("id" + std::to_string(i));
  EXPECT_EQ(replace_sheet_placeholders("{{sheet:1}} {{sheet:10}} {{sheet:1}}", made), "id1 id10 id1");
  EXPECT_EQ(replace_sheet_placeholders("{{sheet:1}} et {{sheet:2}}", {"a", "b"}), "b et {{sheet:2}}");
  EXPECT_EQ(replace_sheet_placeholders("{{sheet:0}}", {}), "{{sheet:0}}");
  EXPECT_EQ(replace_sheet_placeholders("{{sheet:x}}", {"a"}), "{{sheet:x}}");
}

TEST(CelvaTemplateRules, SpreadsheetValues) {
  const Spreadsheet s{"id", "Nom", std::nullopt, 1, 2, std::nullopt, "sh"};
  Json v = spreadsheet_to_value(s);
  EXPECT_EQ(
      v.dump(),
      R"({"id":"id","name":"Nom","description":null,"created_at":1,"updated_at":2,"last_opened_at":null,"active_sheet_id":"sh"})");
  EXPECT_EQ(*spreadsheet_from_value(v), s);
  EXPECT_EQ(*spreadsheet_from_value(Json::array({"id", "Nom", nullptr, 1, 2, nullptr, "sh"})), s);
  EXPECT_FALSE(spreadsheet_from_value(Json{{"name", "Nom"}, {"created_at", 1}, {"updated_at", 2}}));
  EXPECT_FALSE(spreadsheet_from_value(Json::array({"id", "Nom", nullptr, 1, 2, nullptr})));
}

struct Expected {
  const char* id;
  const char* category;
  const char* icon;
  std::vector<std::pair<std::string, std::int64_t>> sheets;
  bool featured;
  bool script;
};

TEST(CelvaCatalogue, BuiltInCatalogueHasTheEighteenTemplates) {
  const std::vector<Expected> expected = {
      {"suivi-de-projet", "productivity", "GanttChart", {{"Planning", 5}, {"Budget", 3}, {"Charge", 7}}, true, true},
      {"budget-personnel", "finance", "PiggyBank", {{"Budget", 5}, {"Opérations", 6}}, true, false},
      {"facture", "business", "ReceiptText", {{"Facture", 6}, {"Paramètres", 7}}, true, false},
      {"planificateur-voyage", "personal", "Plane", {{"Voyage", 8}, {"Dépenses", 3}}, true, false},
      {"calendrier-annuel",
       "productivity",
       "CalendarDays",
       {{"Calendrier", 6}, {"Jours fériés", 1}, {"Événements", 4}},
       true,
       false},
      {"suivi-habitudes", "personal", "CalendarCheck", {{"Habitudes", 7}, {"Graphique", 2}}, false, false},
      {"taches-priorites", "productivity", "ListTodo", {{"Priorités", 2}, {"Tâches", 6}}, false, false},
      {"epargne-dettes", "finance", "Wallet", {{"Épargne", 4}, {"Dettes", 1}}, false, false},
      {"inventaire-stock", "business", "Boxes", {{"Stock", 5}, {"Mouvements", 2}}, false, false},
      {"note-de-frais", "business", "Receipt", {{"Note de frais", 5}, {"Barèmes", 3}}, false, false},
      {"organisation-mariage",
       "personal",
       "Heart",
       {{"Mariage", 8}, {"Invités", 6}, {"Budget", 3}, {"Graphique", 2}},
       false,
       false},
      {"planning-conges", "business", "Users", {{"Planning", 6}, {"Graphique", 2}}, false, false},
      {"analyse-python", "science", "Code", {{"Mesures", 7}}, true, true},
      {"tableau-de-bord-ventes", "business", "LayoutDashboard", {{"Tableau de bord", 7}}, false, false},
      {"previsionnel-scenarios", "business", "TrendingUp", {{"Prévisionnel", 4}}, false, false},
      {"simulateur-emprunt", "finance", "Landmark", {{"Emprunt", 6}}, false, false},
      {"notes-et-moyenne", "study", "GraduationCap", {{"Bulletin", 7}, {"Graphique", 2}}, false, false},
      {"mesures-et-unites", "science", "FlaskConical", {{"Chute libre", 5}, {"Graphique", 2}}, false, false}};
  auto catalogue = read_template_catalogue(builtin_catalogue_text());
  ASSERT_TRUE(catalogue) << catalogue.error();
  ASSERT_EQ(catalogue->size(), expected.size());
  std::size_t charts = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& t = (*catalogue)[i];
    const auto& e = expected[i];
    SCOPED_TRACE(e.id);
    EXPECT_EQ(t.id, e.id);
    EXPECT_EQ(to_text(t.category), e.category);
    EXPECT_EQ(t.icon, e.icon);
    EXPECT_EQ(t.featured, e.featured);
    EXPECT_EQ(t.python_script.has_value(), e.script);
    ASSERT_EQ(t.sheets.size(), e.sheets.size());
    for (std::size_t k = 0; k < e.sheets.size(); ++k) {
      EXPECT_EQ(t.sheets[k].name, e.sheets[k].first);
      EXPECT_EQ(t.sheets[k].color_id, e.sheets[k].second);
      for (const auto& c : t.sheets[k].cells) charts += c.value.rfind("__VALTRIX_CHART_V1__:", 0) == 0 ? 1 : 0;
      for (const auto& m : t.sheets[k].metadata) {
        for (const auto& hex : {m.color_hex, m.bg_color_hex}) {
          if (hex) {
            EXPECT_EQ(hex->find_first_of("ABCDEF"), std::string::npos) << *hex;
          }
        }
      }
    }
  }
  EXPECT_EQ(charts, 6u);
  EXPECT_EQ(load_template_catalogue().size(), 18u);
}

TEST(CelvaCatalogue, ReaderDefaultsAndFaults) {
  const std::string head =
      R"([{"id":"t","name_fr":"T","name_en":"T","description_fr":"d","description_en":"d","category":"study",)";
  auto ok = read_template_catalogue(
      head + R"("icon":"X","inconnu":{"a":1},"sheets":[{"name":"S","color_id":null,"cells":[],"metadata":[]}]}])");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_FALSE(ok->front().featured);
  EXPECT_FALSE(ok->front().python_script);
  EXPECT_TRUE(ok->front().sheets.front().settings.empty());
  EXPECT_FALSE(ok->front().sheets.front().color_id);
  EXPECT_TRUE(read_template_catalogue(head + R"("icon":"X","sheets":[]}])")) << "no sheet is readable";
  for (
      const std::string& bad :
      {head + R"("icon":"X","sheets":[{"name":"S","color_id":2.5,"cells":[],"metadata":[]}]}])",
       head + R"("sheets":[]}])",
       std::string(
           R"([{"id":"t","name_fr":"T","name_en":"T","description_fr":"d","description_en":"d","category":"Sport","icon":"X","sheets":[]}])"),
       std::string(
           R"([{"id":"t","id":"u","name_fr":"T","name_en":"T","description_fr":"d","description_en":"d","category":"study","icon":"X","sheets":[]}])"),
       head + R"("icon":"X","sheets":[]}] x)"}) {
    EXPECT_FALSE(read_template_catalogue(bad)) << bad;
  }
}

TEST(CelvaCatalogue, CommittedCatalogueMatchesItsGenerator) {
  const std::string root = VALTRIX_SOURCE_DIR;
  EXPECT_EQ(std::system(("python3 " + root + "/tools/celva_templates/generate.py --check").c_str()), 0);
  auto catalogue = read_template_catalogue(builtin_catalogue_text());
  ASSERT_TRUE(catalogue);
  vx::test::TempDir dir;
  int scripts = 0;
  for (const auto& t : *catalogue) {
    if (!t.python_script) continue;
    const std::string path = dir / (t.id + ".py");
    std::ofstream(path) << *t.python_script;
    EXPECT_EQ(std::system(("python3 -m py_compile " + path).c_str()), 0) << t.id;
    ++scripts;
  }
  EXPECT_EQ(scripts, 2);
}

using CelvaTemplates = CelvaStoreTest;

TEST_F(CelvaTemplates, EveryTemplateCreatesWithoutPlaceholdersLeft) {
  for (const auto& t : load_template_catalogue()) {
    auto s = create_spreadsheet_from_template(conn(), t.id, t.name_fr);
    ASSERT_TRUE(s) << t.id << ": " << s.error().message;
    auto sheets = *list_sheets(conn(), s->id);
    ASSERT_EQ(sheets.size(), t.sheets.size()) << t.id;
    EXPECT_EQ(s->active_sheet_id, sheets.front().id);
    for (std::size_t k = 0; k < sheets.size(); ++k) {
      EXPECT_EQ(sheets[k].order_index, static_cast<std::int64_t>(k));
      EXPECT_EQ(sheets[k].name, t.sheets[k].name);
    }
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM celva_cells WHERE tenant_id = :thex AND value LIKE '%{{sheet:%'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM celva_sheet_settings WHERE tenant_id = :thex AND value_json LIKE '%{{sheet:%'"),
            0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM celva_sheets WHERE tenant_id = :thex AND name = 'Feuille 1'"), 0);
}

TEST_F(CelvaTemplates, PlaceholdersNameTheMadeSheets) {
  auto s = create_spreadsheet_from_template(conn(), "suivi-habitudes", "Habitudes");
  ASSERT_TRUE(s);
  auto sheets = *list_sheets(conn(), s->id);
  auto chart = cells(sheets[1].id);
  ASSERT_EQ(chart.size(), 1u);
  EXPECT_NE(chart[0].value->find("\"sheetId\":\"" + sheets[0].id + "\""), std::string::npos) << *chart[0].value;
  auto budget = create_spreadsheet_from_template(conn(), "budget-personnel", "B");
  auto settings = *list_sheet_settings(conn(), list_sheets(conn(), budget->id)->front().id);
  bool found = false;
  for (const auto& st : settings) {
    if (st.key == "charts")
      found = st.value_json.find(list_sheets(conn(), budget->id)->front().id) != std::string::npos;
  }
  EXPECT_TRUE(found) << "a setting names its own sheet";
}

TEST_F(CelvaTemplates, RefusalsAndAFaultyTemplateLeaveNothing) {
  EXPECT_EQ(create_spreadsheet_from_template(conn(), "Facture", "X").error(), not_found("template Facture"));
  EXPECT_EQ(create_spreadsheet_from_template(conn(), " facture", "X").error(), not_found("template  facture"));
  EXPECT_EQ(create_spreadsheet_from_template(conn(), "inconnu", "  ").error(), not_found("template inconnu"));
  EXPECT_EQ(create_spreadsheet_from_template(conn(), "facture", "  ").error(),
            invalid("spreadsheet_name must not be empty"));

  auto sheet = [](std::string name, std::vector<CellTemplate> cells, std::vector<SettingTemplate> settings = {}) {
    return SheetTemplate{std::move(name), 2, std::move(cells), {}, std::move(settings)};
  };
  TemplateDefinition bad_address;
  bad_address.id = "faux";
  bad_address.sheets = {sheet("Un", {{"A1", "x", "text"}}), sheet("Deux", {{"A1", "y", "text"}, {"1A", "z", "text"}})};
  TemplateDefinition bad_key = bad_address;
  bad_key.id = "cle";
  bad_key.sheets = {sheet("Un", {{"B2", "12.5", "auto"}}, {{"Mauvaise", "{}"}})};
  TemplateDefinition empty = bad_address;
  empty.id = "vide";
  empty.sheets.clear();
  const std::vector<TemplateDefinition> faulty = {bad_address, bad_key, empty};
  EXPECT_EQ(create_spreadsheet_from_template(conn(), faulty, "faux", "X").error(),
            StoreError::internal("template 'faux' sheet 'Deux': invalid cell address '1A'"));
  EXPECT_EQ(create_spreadsheet_from_template(conn(), faulty, "cle", "X").error(),
            invalid("setting key must match ^[a-z_]{1,40}$"));
  EXPECT_EQ(create_spreadsheet_from_template(conn(), faulty, "vide", "X").error(),
            StoreError::internal("template has no sheets"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM celva_spreadsheets WHERE tenant_id = :thex"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM celva_sheets WHERE tenant_id = :thex"), 0);
}

}  // namespace
}  // namespace vx::celva::test
