// The template list and the creation from a template through the headless transport.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scribo/scribo_session.hpp"

namespace vx::test {
namespace {

// Keys come in iteration order, and the expected lists are not alphabetical, so comparing with
// them checks the order of the fields as well as their names.
std::vector<std::string> keys(const Json& obj) {
  std::vector<std::string> k;
  for (auto it = obj.begin(); it != obj.end(); ++it) k.push_back(it.key());
  return k;
}

TEST(CelvaTemplatesWithoutSession, TheListNeedsNoSession) {
  ScriboSession s(/*logged_in=*/false);
  Json list = s.ok("cmd_celva_list_templates");
  ASSERT_TRUE(list.is_array());
  // Fatal because the loop indexes ids by position in the list; a longer list would read past its
  // end.
  ASSERT_EQ(list.size(), 18u);
  const std::vector<std::string> ids = {"suivi-de-projet",      "budget-personnel",       "facture",
                                        "planificateur-voyage", "calendrier-annuel",      "suivi-habitudes",
                                        "taches-priorites",     "epargne-dettes",         "inventaire-stock",
                                        "note-de-frais",        "organisation-mariage",   "planning-conges",
                                        "analyse-python",       "tableau-de-bord-ventes", "previsionnel-scenarios",
                                        "simulateur-emprunt",   "notes-et-moyenne",       "mesures-et-unites"};
  int featured = 0;
  bool placeholder_kept = false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& t = list[i];
    SCOPED_TRACE(ids[i]);
    EXPECT_EQ(t["id"], ids[i]);
    const bool script = ids[i] == "suivi-de-projet" || ids[i] == "analyse-python";
    std::vector<std::string> expected{"id",       "name_fr", "name_en",    "description_fr", "description_en",
                                      "category", "icon",    "sheet_count"};
    // The key is absent, not null, for the other templates, and when present it sits between
    // sheet_count and featured.
    if (script) expected.push_back("python_script");
    expected.insert(expected.end(), {"featured", "preview"});
    EXPECT_EQ(keys(t), expected);
    featured += t["featured"].get<bool>() ? 1 : 0;
    EXPECT_EQ(keys(t["preview"]), (std::vector<std::string>{"sheet", "others"}));
    EXPECT_EQ(keys(t["preview"]["sheet"]),
              (std::vector<std::string>{"name", "color_id", "cells", "metadata", "settings"}));
    // The preview gives one sheet in full and the others with name and cells only, so together
    // they must add up to sheet_count.
    EXPECT_EQ(t["preview"]["others"].size() + 1, t["sheet_count"].get<std::size_t>());
    for (const auto& other : t["preview"]["others"]) {
      EXPECT_EQ(keys(other), (std::vector<std::string>{"name", "cells"}));
      for (const auto& c : other["cells"])
        placeholder_kept |= c["value"].get<std::string>().find("{{sheet:") != std::string::npos;
    }
    // A preview may have no formats at all; when it has some, the first one stands for the shape
    // of the rest.
    if (!t["preview"]["sheet"]["metadata"].empty()) {
      EXPECT_EQ(keys(t["preview"]["sheet"]["metadata"][0]),
                (std::vector<std::string>{"address", "color_id", "bg_color_id", "font_weight", "font_style",
                                          "text_align", "number_format", "color_hex", "bg_color_hex"}));
    }
  }
  EXPECT_EQ(featured, 6);
  EXPECT_TRUE(placeholder_kept) << "values are answered as written in the catalogue";
  // Index 12 is "analyse-python". With no further sheets the field must still be an empty array,
  // not null or missing.
  EXPECT_EQ(list[12]["preview"]["others"], Json::array()) << "a one-sheet template";
  // The template id and name are valid, so the refusal can come only from the absent session:
  // listing works without one, creating does not.
  const Json session_required{{"kind", "SessionRequired"}};
  EXPECT_EQ(s.err("cmd_celva_create_from_template", {{"templateId", "facture"}, {"spreadsheetName", "X"}}),
            session_required);
}

class CelvaTemplatesHeadless : public SharedScriboSession {};

TEST_F(CelvaTemplatesHeadless, CreateFromTemplateAndReplay) {
  auto first =
      s().call("cmd_celva_create_from_template",
               {{"templateId", "budget-personnel"}, {"spreadsheetName", "  Mon budget  "}, {"requestId", "tpl-1"}});
  ASSERT_TRUE(first.ok) << first.raw;
  const Json& sp = first.value;
  // The name was sent with spaces on both sides and is stored trimmed.
  EXPECT_EQ(sp["name"], "Mon budget");
  // A result of 0 from rfind() with start position 0 means that the description begins with this
  // text.
  EXPECT_EQ(sp["description"].get<std::string>().rfind("Fixez un budget par catégorie", 0), 0u);
  Json sheets = s().ok("cmd_celva_list_sheets", {{"spreadsheetId", sp["id"]}});
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(sheets[0]["name"], "Budget");
  EXPECT_EQ(sheets[1]["name"], "Opérations");
  EXPECT_EQ(sheets[0]["order_index"], 0);
  EXPECT_EQ(sheets[1]["order_index"], 1);
  EXPECT_EQ(sheets[0]["color_id"], 5);
  EXPECT_EQ(sheets[1]["color_id"], 6);
  EXPECT_EQ(sheets[0]["row_count"], 1000);
  EXPECT_EQ(sheets[0]["col_count"], 26);
  // The first sheet of the template becomes the active one.
  EXPECT_EQ(sp["active_sheet_id"], sheets[0]["id"]);

  // Counted just before the replay, so the comparison does not depend on how many spreadsheets the
  // session already holds.
  const std::size_t before = s().ok("cmd_celva_list_spreadsheets").size();
  // Same requestId with another template and name: the id alone decides, so the first answer comes
  // back identical and nothing new is created.
  auto again = s().call("cmd_celva_create_from_template",
                        {{"templateId", "facture"}, {"spreadsheetName", "Autre"}, {"requestId", "tpl-1"}});
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.value.dump(), first.value.dump());
  EXPECT_EQ(s().ok("cmd_celva_list_spreadsheets").size(), before);
  // Template ids are matched with their case. The name is empty as well, yet NotFound is reported,
  // so the template is looked up before the name is checked.
  EXPECT_EQ(s().err("cmd_celva_create_from_template", {{"templateId", "Facture"}, {"spreadsheetName", ""}}),
            store_error("NotFound", "template Facture"));
  // With a known template the name check is reached, and a name made only of spaces counts as
  // empty after trimming.
  EXPECT_EQ(s().err("cmd_celva_create_from_template", {{"templateId", "facture"}, {"spreadsheetName", " "}}),
            store_error("InvalidInput", "spreadsheet_name must not be empty"));
}

}  // namespace
}  // namespace vx::test
