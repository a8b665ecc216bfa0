// Saved dashboards through the real executable and its headless transport.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scribo/scribo_session.hpp"

namespace vx::test {
namespace {

// Tests compare the whole object, so an extra field in an error fails them as surely as a wrong
// message.
Json bi_error(const char* kind, const std::string& message) { return Json{{"kind", kind}, {"message", message}}; }

class Dashboards : public SharedScriboSession {};

TEST_F(Dashboards, ReplayAnswersTheFirstRecordAndWritesOneRow) {
  // The outer blanks and the line end show that the definition is stored untouched while the name
  // is trimmed.
  const std::string def = "  {\"widgets\": [ 1, 2 ]}\n";
  Json input{{"name", "  Ventes  "}, {"definition_json", def}};
  Json first = s().ok("cmd_bi_create_dashboard", {{"input", input}, {"requestId", "dash-replay-1"}});
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(first["name"], "Ventes");
  EXPECT_EQ(first["definition_json"], def);
  // "definition_json" sorts before "id", so this holds only if the keys keep the order of the
  // reply.
  EXPECT_EQ(write_json(Json::array({first.begin().key(), std::next(first.begin()).key()})), "[\"id\",\"name\"]");
  // The repeat is not even validated.
  Json again = s().ok("cmd_bi_create_dashboard",
                      {{"input", {{"name", ""}, {"definition_json", "x"}}}, {"requestId", "dash-replay-1"}});
  // An empty name and the definition "x" would each be refused on a new request, so equality shows
  // that the first record was replayed.
  EXPECT_EQ(again, first);
  Json list = s().ok("cmd_bi_list_dashboards");
  // Counting by id keeps the check independent of other dashboards in the list.
  int seen = 0;
  for (const auto& d : list) seen += d["id"] == first["id"] ? 1 : 0;
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(s().ok("cmd_bi_get_dashboard", {{"id", first["id"]}}), first);

  // An ill-formed request id protects nothing: two rows.
  Json a = s().ok("cmd_bi_create_dashboard", {{"input", input}, {"requestId", "a.b"}});
  Json b = s().ok("cmd_bi_create_dashboard", {{"input", input}, {"requestId", "a.b"}});
  EXPECT_NE(a["id"], b["id"]);
}

TEST_F(Dashboards, UpdateDeleteAndTheirRefusals) {
  Json d = s().ok("cmd_bi_create_dashboard", {{"input", {{"name", "Bilan"}, {"definition_json", "{}"}}}});
  const std::string id = d["id"];
  // A null field counts as absent, so a patch of two nulls asks for nothing.
  EXPECT_EQ(
      s().err("cmd_bi_update_dashboard", {{"id", id}, {"patch", {{"name", nullptr}, {"definition_json", nullptr}}}}),
      bi_error("InvalidInput", "aucune modification demandée"));
  Json u = s().ok("cmd_bi_update_dashboard", {{"id", id}, {"patch", {{"definition_json", "[true]"}}}});
  EXPECT_EQ(u["name"], "Bilan");
  EXPECT_EQ(u["definition_json"], "[true]");
  EXPECT_EQ(s().err("cmd_bi_get_dashboard", {{"id", ""}}), bi_error("InvalidInput", "identifiant vide"));
  EXPECT_EQ(s().ok("cmd_bi_delete_dashboard", {{"id", id}}), Json(nullptr));
  EXPECT_EQ(s().err("cmd_bi_delete_dashboard", {{"id", id}}), bi_error("NotFound", "dashboard " + id));
  // Reading a deleted dashboard answers null, whereas deleting it again is an error.
  EXPECT_EQ(s().ok("cmd_bi_get_dashboard", {{"id", id}}), Json(nullptr));
  // The bound is 2 MiB, 2 * 1024 * 1024 bytes. Blanks alone are not JSON either, yet the refusal
  // given is the one about size.
  EXPECT_EQ(
      s().err("cmd_bi_create_dashboard", {{"input", {{"name", "x"}, {"definition_json", std::string(2097153, ' ')}}}}),
      bi_error("InvalidInput", "définition trop volumineuse (2097153 octets, maximum 2097152)"));
}

}  // namespace
}  // namespace vx::test
