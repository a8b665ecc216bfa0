// A subscription to a calendar published over https on 127.0.0.1: added by its address, refreshed
// with its ETag (a 304 reads nothing and changes nothing), a changed file brought in, a long or
// endless answer cut with a message and a redirect to http refused, the last good copy kept.

#include <gtest/gtest.h>

#include <string>

#include "support/headless_client.hpp"
#include "support/https_server.hpp"

namespace vx::test {
namespace {

std::string calendar(const std::string& summary) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//pub//EN\r\nX-WR-CALNAME:Jours fériés\r\n"
         "BEGIN:VEVENT\r\nUID:noel@pub\r\nDTSTAMP:20260101T000000Z\r\nDTSTART;VALUE=DATE:20261225\r\n"
         "SUMMARY:" +
         summary +
         "\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
         "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

constexpr std::int64_t kDec25 = 1'798'156'800'000;  // 2026-12-25T00:00:00Z

class Subscriptions : public ::testing::Test {
 protected:
  void SetUp() override {
    auto user = client.call(
        "cmd_auth_create_user",
        Json{{"email", "abo@example.org"}, {"displayName", "Abo"}, {"password", "un mot de passe assez long"}});
    ASSERT_TRUE(user.ok) << user.raw;
  }
  Reply call(const std::string& cmd, const Json& args = Json::object()) {
    return client.call(cmd, args, "", std::chrono::seconds(120));
  }
  Json titles_on_dec25() {
    auto r = call("cmd_dayra_list_events", Json{{"range", {{"from", kDec25}, {"to", kDec25 + 86'400'000}}}});
    Json out = Json::array();
    for (const auto& o : r.value["occurrences"]) out.push_back(o["event"]["title"]);
    return out;
  }

  HttpsServer server;
  PrivateHome home;
  HeadlessClient client{home.env({"VALTRIX_TEST_EXTRA_CA_FILE=" + server.ca_file()})};
};

TEST_F(Subscriptions, RefreshedByETagCutWhenTooLongAndNeverToHttp) {
  server.script("/feries.ics", {{200, calendar("Noël"), {{"ETag", "\"1\""}, {"Content-Type", "text/calendar"}}},
                                {304, "", {{"ETag", "\"1\""}}},
                                {200, calendar("Noël (modifié)"), {{"ETag", "\"2\""}}}});
  std::string url = server.url("/feries.ics");
  auto added = call("cmd_dayra_add_subscription", Json{{"input", {{"url", "webcal" + url.substr(5)}}}});
  ASSERT_TRUE(added.ok) << added.raw;
  const std::string id = added.value["id"].get<std::string>();
  EXPECT_EQ(added.value["name"], "Jours fériés");
  EXPECT_EQ(added.value["read_only"], true);
  EXPECT_EQ(added.value["event_count"], 1);
  EXPECT_EQ(titles_on_dec25(), Json::array({"Noël"}));

  // Unchanged: the 304 answers, nothing is read.
  auto same = call("cmd_dayra_refresh_calendar", Json{{"id", id}});
  ASSERT_TRUE(same.ok) << same.raw;
  EXPECT_EQ(same.value["not_modified"], true);
  EXPECT_EQ(same.value["error"], nullptr);
  EXPECT_EQ(server.recorded().back().header("if-none-match"), "\"1\"");
  // Changed: the new file replaces the old.
  auto changed = call("cmd_dayra_refresh_calendar", Json{{"id", id}});
  ASSERT_TRUE(changed.ok) << changed.raw;
  EXPECT_EQ(changed.value["not_modified"], false);
  EXPECT_EQ(titles_on_dec25(), Json::array({"Noël (modifié)"}));

  // Its events are read only, and its alarms not kept unless asked.
  auto events = call("cmd_dayra_list_events", Json{{"range", {{"from", kDec25}, {"to", kDec25 + 1}}}});
  const Json ev = events.value["occurrences"][0]["event"];
  EXPECT_EQ(ev["reminder_minutes"], nullptr);
  auto edit = call("cmd_dayra_update_event",
                   Json{{"id", ev["id"]},
                        {"patch", {{"title", "x"}, {"starts_at", kDec25}, {"ends_at", kDec25 + 86'400'000}}},
                        {"scope", "all"}});
  ASSERT_FALSE(edit.ok);
  EXPECT_EQ(edit.value["message"], "un événement d'un abonnement ne se modifie pas");

  // 50 MB, an endless answer, a redirect to http: each cut or refused with why, the last good copy
  // kept.
  HttpsServer plain(HttpsServer::Scheme::Http);
  plain.route("/feries.ics", {200, calendar("Ailleurs"), {}});
  HttpResponse endless;
  endless.chunks = {{std::chrono::milliseconds(0), std::string(64 * 1024, ' '), 1'000'000}};
  const std::pair<HttpResponse, std::string> failures[] = {
      {{200, calendar("Trop long"), {}, 50u * 1000 * 1000}, "réponse trop longue (plus de 20 Mo), lecture arrêtée"},
      {endless, "réponse trop longue (plus de 20 Mo), lecture arrêtée"},
      {{302, "", {{"Location", plain.url("/feries.ics")}}},
       "redirection refusée vers une adresse non chiffrée (http://127.0.0.1)"},
  };
  for (const auto& [response, message] : failures) {
    server.route("/feries.ics", response);
    auto failed = call("cmd_dayra_refresh_calendar", Json{{"id", id}});
    ASSERT_TRUE(failed.ok) << failed.raw;
    EXPECT_EQ(failed.value["error"], message);
    EXPECT_EQ(titles_on_dec25(), Json::array({"Noël (modifié)"}));
    auto list = call("cmd_dayra_list_calendars");
    EXPECT_EQ(list.value[0]["last_error"], message);
  }
  EXPECT_TRUE(plain.requests().empty());
}

TEST_F(Subscriptions, AnAddressThatCannotBeReadIsNotAdded) {
  server.route("/page.html", {200, "<html></html>", {}});
  const std::pair<std::string, std::string> cases[] = {
      {"http://example.org/cal.ics",
       "adresse en http:// refusée : seule une adresse https:// (ou webcal://) est acceptée"},
      {server.url("/page.html"), "l'adresse ne donne pas un calendrier iCalendar"},
      {server.url("/absent.ics"), "le fichier est introuvable sur le serveur (404)"},
  };
  for (const auto& [url, message] : cases) {
    auto r = call("cmd_dayra_add_subscription", Json{{"input", {{"url", url}}}});
    ASSERT_FALSE(r.ok) << url;
    EXPECT_EQ(r.value["kind"], "InvalidInput");
    EXPECT_EQ(r.value["message"], message) << url;
  }
  EXPECT_TRUE(call("cmd_dayra_list_calendars").value.empty());
}

// A subscribed file is outside input as much as an imported one, and bounded the same: a zone
// whose observance repeats every minute since 1601 is left aside (its times read as UTC), ten
// series from year 1 cost no other its occurrences, and a series starting in 2583 is refused.
TEST_F(Subscriptions, ACostlyFileIsBoundedAsAnImportedOne) {
  std::string file =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//pub//EN\r\nX-WR-CALNAME:Coûteux\r\n"
      "BEGIN:VTIMEZONE\r\nTZID:Fuseau minute\r\nBEGIN:STANDARD\r\nDTSTART:16010101T000000\r\n"
      "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0100\r\nRRULE:FREQ=MINUTELY\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
      "BEGIN:VEVENT\r\nUID:minute@pub\r\nDTSTAMP:20260101T000000Z\r\nDTSTART;TZID=Fuseau minute:20261225T090000\r\n"
      "DTEND;TZID=Fuseau minute:20261225T100000\r\nSUMMARY:Réunion\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:tard@pub\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:25830101T090000Z\r\n"
      "DTEND:25830101T100000Z\r\nRRULE:FREQ=YEARLY\r\nSUMMARY:Trop tard\r\nEND:VEVENT\r\n";
  for (int i = 0; i < 10; ++i) {
    file += "BEGIN:VEVENT\r\nUID:serie-" + std::to_string(i) +
            "@pub\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:00010101T1" + std::to_string(i) + "0000Z\r\nDTEND:00010101T1" +
            std::to_string(i) +
            "3000Z\r\nRRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR;COUNT=100000000\r\nSUMMARY:Série\r\nEND:VEVENT\r\n";
  }
  file += "END:VCALENDAR\r\n";
  server.route("/couteux.ics", {200, file, {{"Content-Type", "text/calendar"}}});
  auto added = call("cmd_dayra_add_subscription", Json{{"input", {{"url", server.url("/couteux.ics")}}}});
  ASSERT_TRUE(added.ok) << added.raw;
  EXPECT_EQ(added.value["event_count"], 11);

  // Friday 25 December 2026: the meeting at 09:00 as UTC, and each series once.
  auto r = call("cmd_dayra_list_events", Json{{"range", {{"from", kDec25}, {"to", kDec25 + 86'400'000}}}});
  ASSERT_TRUE(r.ok) << r.raw;
  EXPECT_EQ(r.value["cut_short"], Json::array());
  ASSERT_EQ(r.value["occurrences"].size(), 11u) << r.raw;
  EXPECT_EQ(r.value["occurrences"][0]["event"]["title"], "Réunion");
  EXPECT_EQ(r.value["occurrences"][0]["occurrence_starts_at"], kDec25 + 9 * 3'600'000);
  for (std::size_t i = 1; i < 11; ++i) EXPECT_EQ(r.value["occurrences"][i]["event"]["title"], "Série");
}

}  // namespace
}  // namespace vx::test
