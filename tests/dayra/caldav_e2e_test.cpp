// Two-way CalDAV sync against a real Radicale on 127.0.0.1, with python3-caldav as the other
// calendar program on the same account: events and tasks made on either side reach the other, a
// change on both sides keeps the server's version and shows a conflict, deletions go both ways,
// a change made while the server is away is sent when it is back, and the occurrences listed here
// equal those recurring-ical-events reads in the server's data.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "radicale_server.hpp"
#include "support/headless_client.hpp"

namespace vx::test {
namespace {

constexpr std::int64_t kJan5 = 1'767'571'200'000;  // 2026-01-05T00:00:00Z, a Monday
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kWeek = 7 * kDay;

class CalDav : public ::testing::Test {
 protected:
  void SetUp() override {
    auto user = client.call(
        "cmd_auth_create_user",
        Json{{"email", "cal@example.org"}, {"displayName", "Cal"}, {"password", "un mot de passe assez long"}});
    ASSERT_TRUE(user.ok) << user.raw;
    calendar_url = server.peer({"make-calendar", "famille"});
    ASSERT_FALSE(calendar_url.empty());
  }

  Reply ok(const std::string& cmd, const Json& args = Json::object()) {
    auto r = client.call(cmd, args, "", std::chrono::seconds(120));
    EXPECT_TRUE(r.ok) << cmd << ": " << r.raw;
    return r;
  }

  void put_on_server(const std::string& ics) {
    const std::string path = dir / "put.ics";
    std::ofstream(path) << ics;
    server.peer({"put", calendar_url, path});
  }

  // The account added and the calendar chosen: the calendar's id here.
  std::string connect() {
    auto added = ok("cmd_dayra_add_dav_account", Json{{"input",
                                                       {{"server_url", server.url()},
                                                        {"username", RadicaleServer::kUser},
                                                        {"password", RadicaleServer::kPassword}}}});
    account = added.value["account"]["id"].get<std::string>();
    EXPECT_EQ(added.value["calendars"].size(), 1u) << added.raw;
    auto chosen =
        ok("cmd_dayra_choose_dav_calendars", Json{{"accountId", account}, {"urls", Json::array({calendar_url})}});
    return chosen.value[0]["id"].get<std::string>();
  }

  Json sync() { return ok("cmd_dayra_sync_dav_account", Json{{"accountId", account}}).value; }

  // [[title, start]] of the listing here, over the window.
  Json listed(std::int64_t from, std::int64_t to) {
    auto r = ok("cmd_dayra_list_events", Json{{"range", {{"from", from}, {"to", to}}}});
    Json out = Json::array();
    for (const auto& o : r.value["occurrences"])
      out.push_back(Json::array({o["event"]["title"], o["occurrence_starts_at"]}));
    return out;
  }

  Json tasks() {
    auto r = ok("cmd_plan_action_list_actions", Json{{"request", {{"sort", "created_at_desc"}}}});
    Json titles = Json::array();
    for (const auto& a : r.value["actions"]) titles.push_back(a["title"]);
    std::sort(titles.begin(), titles.end());
    return titles;
  }

  Json server_titles() {
    Json out = Json::array();
    const Json listed = parse_json(server.peer({"list", calendar_url})).value();
    for (const auto& o : listed) out.push_back(o["summary"]);
    std::sort(out.begin(), out.end());
    return out;
  }

  RadicaleServer server;
  TempDir dir;
  PrivateHome home;
  HeadlessClient client{home.env()};
  std::string calendar_url;
  std::string account;
};

TEST_F(CalDav, BothWaysWithConflictsDeletionsAndAnAbsentServer) {
  // Written by the other program: a weekly series in Paris and a task.
  put_on_server(
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//peer//EN\r\nBEGIN:VEVENT\r\nUID:serie-1\r\n"
      "DTSTAMP:20260101T000000Z\r\nDTSTART;TZID=Europe/Paris:20260105T090000\r\n"
      "DTEND;TZID=Europe/Paris:20260105T100000\r\nRRULE:FREQ=WEEKLY;COUNT=20\r\nSUMMARY:Réunion\r\n"
      "END:VEVENT\r\nEND:VCALENDAR\r\n");
  put_on_server(
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//peer//EN\r\nBEGIN:VTODO\r\nUID:tache-1\r\n"
      "DTSTAMP:20260101T000000Z\r\nDUE:20260110T170000Z\r\nSUMMARY:Acheter du pain\r\nEND:VTODO\r\nEND:VCALENDAR\r\n");
  const std::string calendar = connect();
  Json report = sync();
  EXPECT_EQ(report["received"], 2) << report;
  EXPECT_TRUE(report["errors"].empty()) << report;

  // The occurrences here are those recurring-ical-events reads in the server's data (Paris keeps
  // 09:00 across the change to summer time).
  const std::int64_t from = kJan5 - kWeek, to = kJan5 + 30 * kWeek;
  const Json reference =
      parse_json(server.peer({"occurrences", calendar_url, std::to_string(from), std::to_string(to)})).value();
  EXPECT_EQ(reference.size(), 20u);
  EXPECT_EQ(listed(from, to), reference);
  EXPECT_EQ(tasks(), Json::array({"Acheter du pain"}));

  // Made here: an event in that calendar and a task put in it.
  auto made = ok("cmd_dayra_create_event", Json{{"input",
                                                 {{"title", "Dentiste"},
                                                  {"starts_at", kJan5 + 2 * kWeek},
                                                  {"ends_at", kJan5 + 2 * kWeek + 3'600'000},
                                                  {"calendar_id", calendar}}}});
  const std::string dentist = made.value["id"].get<std::string>();
  auto task =
      ok("cmd_plan_action_create_action", Json{{"input", {{"title", "Rappeler l'école"}, {"due_date", kJan5}}}});
  ok("cmd_dayra_set_task_calendar", Json{{"taskId", task.value["id"]}, {"calendarId", calendar}});
  report = sync();
  EXPECT_EQ(report["sent"], 2) << report;
  EXPECT_EQ(server_titles(), Json::array({"Acheter du pain", "Dentiste", "Rappeler l'école", "Réunion"}));

  // Changed on both sides: the server's version wins, ours is a conflict to see.
  server.peer({"rename", calendar_url, "serie-1", "Réunion (serveur)"});
  auto series = ok("cmd_dayra_list_events", Json{{"range", {{"from", kJan5}, {"to", kJan5 + kDay}}}});
  Json input = {{"title", "Réunion (ici)"},
                {"starts_at", series.value["occurrences"][0]["event"]["starts_at"]},
                {"ends_at", series.value["occurrences"][0]["event"]["ends_at"]},
                {"recurrence_rule", "FREQ=WEEKLY;COUNT=20"},
                {"tzid", "Europe/Paris"}};
  ok("cmd_dayra_update_event",
     Json{{"id", series.value["occurrences"][0]["event"]["id"]}, {"patch", input}, {"scope", "all"}});
  report = sync();
  EXPECT_EQ(report["conflicts"], 1) << report;
  EXPECT_EQ(listed(kJan5, kJan5 + kDay)[0][0], "Réunion (serveur)");
  auto conflicts = ok("cmd_dayra_list_sync_conflicts");
  ASSERT_EQ(conflicts.value.size(), 1u);
  EXPECT_EQ(conflicts.value[0]["title"], "Réunion (ici)");

  // Deletions both ways: the dentist on the server, the bread here.
  server.peer({"delete", calendar_url, dentist});
  auto bread = ok("cmd_plan_action_list_actions", Json{{"request", {{"sort", "created_at_desc"}}}});
  for (const auto& a : bread.value["actions"]) {
    if (a["title"] == "Acheter du pain") ok("cmd_plan_action_delete_action", Json{{"id", a["id"]}});
  }
  report = sync();
  EXPECT_EQ(report["deleted_here"], 1) << report;
  EXPECT_EQ(report["deleted_there"], 1) << report;
  EXPECT_EQ(server_titles(), Json::array({"Rappeler l'école", "Réunion (serveur)"}));
  for (const auto& o : listed(kJan5 + 2 * kWeek, kJan5 + 2 * kWeek + kDay)) EXPECT_NE(o[0], "Dentiste");

  // The server away: the change waits, and goes when it is back.
  server.stop();
  ok("cmd_dayra_create_event", Json{{"input",
                                     {{"title", "Piscine"},
                                      {"starts_at", kJan5 + 3 * kWeek},
                                      {"ends_at", kJan5 + 3 * kWeek + 3'600'000},
                                      {"calendar_id", calendar}}}});
  report = sync();
  EXPECT_FALSE(report["errors"].empty()) << report;
  EXPECT_EQ(report["sent"], 0);
  server.start();
  report = sync();
  EXPECT_EQ(report["sent"], 1) << report;
  EXPECT_EQ(server_titles(), Json::array({"Piscine", "Rappeler l'école", "Réunion (serveur)"}));
}

}  // namespace
}  // namespace vx::test
