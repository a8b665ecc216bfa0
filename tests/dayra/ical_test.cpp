// The iCalendar reader and writer on values, and the import and export on an in-process
// database: a fixture of foreign files, refusals, the exported bytes, and a round trip read by
// ical.js.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <thread>

#include "calendar_fixture.hpp"
#include "dayra/ical/export.hpp"
#include "dayra/ical/import.hpp"
#include "dayra/ical/reader.hpp"
#include "dayra/ical/transfer.hpp"
#include "dayra/ical/writer.hpp"
#include "dayra/recurrence/utc_time.hpp"

namespace vx::dayra::test {
namespace {

namespace fs = std::filesystem;

std::int64_t ms(std::int64_t y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
  return (days_from_civil(y, m, d) * 86'400 + hh * 3600 + mm * 60 + ss) * 1000;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

TEST(IcalValues, UidToEventId) {
  EXPECT_EQ(event_id_from_uid("ABCDEF01-2345-6789-ABCD-EF0123456789"), "abcdef0123456789abcdef0123456789");
  EXPECT_EQ(event_id_from_uid(" 0123456789ABCDEF0123456789abcdef "), "0123456789abcdef0123456789abcdef");
  const std::string hashed = event_id_from_uid("team-meeting-42");
  EXPECT_EQ(hashed.size(), 32u);
  EXPECT_TRUE(hashed.starts_with("00000000"));
  EXPECT_EQ(event_id_from_uid("  team-meeting-42\t"), hashed);
  EXPECT_NE(event_id_from_uid("Team-meeting-42"), hashed);
}

TEST(IcalValues, TriggerRule) {
  struct Case {
    const char* trigger;
    std::optional<std::int64_t> minutes;
  };
  const std::vector<Case> cases = {{"-PT15M", 15},
                                   {"-PT900S", 15},
                                   {"-P1D", 1440},
                                   {"-P1DT2H", 1560},
                                   {"-PT0S", 0},
                                   {"-PT1H30M", 90},
                                   {" -PT5M ", 5},
                                   {"P0D", 0},
                                   {"PT0S", 0},
                                   {"+PT0S", 0},
                                   {"PT15M", std::nullopt},
                                   {"-P1W", std::nullopt},
                                   {"20240101T090000Z", std::nullopt},
                                   {"-P", 0},
                                   {"-PTM", std::nullopt},
                                   {"-PT15X", std::nullopt},
                                   {"-PT59S", 0},
                                   {"-PT1M1M", 1},
                                   {"-P99999999999999999999D", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(trigger_minutes(c.trigger), c.minutes) << c.trigger;
}

TEST(IcalValues, ExdateValuesAndJson) {
  EXPECT_EQ(parse_exdate_value("20240122"), ms(2024, 1, 22));
  EXPECT_EQ(parse_exdate_value("20240122T080000Z"), ms(2024, 1, 22, 8));
  for (const char* bad : {"20240122T080000", "2024012", "20241322", "20240230", "2024-01-22", "x0240122T080000Z"}) {
    EXPECT_EQ(parse_exdate_value(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(exdates_to_json({-5, 10, 20}), "[-5,10,20]");
}

TEST(IcalReader, ComponentsParametersAndErrors) {
  auto r = ical::read_ical(
      "BEGIN:VCALENDAR\nBEGIN:vevent\nsummary;LANGUAGE=fr;X-A=\"a:b;c\",d:x\\, y\\;z\\\\ \\n\\N\nEND:VEVENT\nEND:VCALENDAR");
  ASSERT_TRUE(r) << r.error();
  const auto& ev = (*r)[0].components[0];
  EXPECT_EQ(ev.name, "VEVENT");
  const auto* p = ev.property("SUMMARY");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->value, "x\\, y\\;z\\\\ \\n\\N");
  EXPECT_EQ(ical::unescape_text(p->value), "x, y;z\\ \n\n");
  EXPECT_EQ(p->parameter("LANGUAGE"), "fr");
  EXPECT_EQ(p->parameters[1].values, (std::vector<std::string>{"a:b;c", "d"}));

  struct Bad {
    std::string text;
    std::string error;
  };
  const std::vector<Bad> bad = {
      {"", "no component"},
      {"BEGIN:VCALENDAR\nBEGIN:VEVENT\nEND:VCALENDAR\n", "line 3: END:VCALENDAR closes VEVENT"},
      {"BEGIN:VCALENDAR\nSUMMARY x\nEND:VCALENDAR", "line 2: missing ':' after SUMMARY"},
      {"BEGIN:VCALENDAR\n", "VCALENDAR opened at line 1 is never closed"},
      {"SUMMARY:x\n", "line 1: property SUMMARY outside a component"},
      {"BEGIN:VCALENDAR\nX;P=\"open:1\nEND:VCALENDAR", "line 2: unterminated quoted parameter of X"},
      {"END:VEVENT", "line 1: END:VEVENT without BEGIN"},
      // Lines ended by CR alone read as one line, which is not quoted back.
      {"BEGIN:VCALENDAR\rBEGIN:VEVENT\rEND:VEVENT\rEND:VCALENDAR\r", "line 1: invalid component name after BEGIN"},
      {"BEGIN:A\nEND:A;B\n", "line 2: invalid component name after END"},
      {"BEGIN:" + std::string(300, 'A') + "\n", "line 1: invalid component name after BEGIN"},
      {"BEGIN:A\n" + std::string(300, 'X') + ":v\nEND:A\n", "line 2: a name longer than 256 bytes"},
  };
  for (const auto& b : bad) {
    auto e = ical::read_ical(b.text);
    ASSERT_FALSE(e) << b.text;
    EXPECT_EQ(e.error(), b.error);
  }
}

TEST(IcalWriter, EscapesAndFoldsOnCharacterBoundaries) {
  EXPECT_EQ(ical::escape_text("a\\b,c;d\ne\r\nf\rg\x01h\ti\x7f"),
            "a\\\\b\\,c\\;d\\ne\\nf\\ng"
            "h\ti\x7f");
  std::string title;
  for (int i = 0; i < 60; ++i) title += "é";  // 120 octets
  ical::Writer w;
  w.line("SUMMARY:" + title);
  const std::string text = w.text();
  std::size_t start = 0;
  std::string rebuilt;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    std::string_view physical(text.data() + start, end - start);
    EXPECT_LE(physical.size(), 75u);
    if (start > 0) {
      ASSERT_EQ(physical.front(), ' ');
      physical.remove_prefix(1);
    }
    // Every physical line is valid UTF-8 on its own: it starts and ends on a character.
    EXPECT_NE(static_cast<unsigned char>(physical.front()) & 0xC0, 0x80);
    rebuilt += physical;
    start = end + 2;
  }
  EXPECT_EQ(rebuilt, "SUMMARY:" + title);
}

using IcalImport = CalendarTest;

const char* kForeign =
    "\xEF\xBB\xBF"
    "BEGIN:VCALENDAR\n"
    "VERSION:2.0\n"
    "PRODID:-//Other//EN\n"
    "BEGIN:VTIMEZONE\n"
    "TZID:W. Europe Standard Time\n"
    "BEGIN:STANDARD\n"
    "DTSTART:16010101T030000\n"
    "TZOFFSETFROM:+0200\n"
    "TZOFFSETTO:+0100\n"
    "END:STANDARD\n"
    "END:VTIMEZONE\n"
    "BEGIN:VEVENT\n"
    "UID:paris-1\n"
    "SUMMARY:Réunion d'équipe\\, salle\n"
    "  B\n"
    "DTSTART;TZID=Europe/Paris:20240115T090000\n"
    "DTEND;TZID=\"Europe/Paris\":20240115T100000\n"
    "RRULE:FREQ=WEEKLY;COUNT=10 \n"
    "EXDATE:20240129T080000Z,20240122T080000Z\n"
    "EXDATE:20240122T080000Z\n"
    "EXDATE;TZID=Europe/Paris:20240205T090000\n"
    "BEGIN:VALARM\n"
    "TRIGGER:PT15M\n"
    "END:VALARM\n"
    "BEGIN:VALARM\n"
    "TRIGGER:-PT15M\n"
    "END:VALARM\n"
    "END:VEVENT\n"
    "BEGIN:VEVENT\n"
    "UID:ABCDEF01-2345-6789-ABCD-EF0123456789\n"
    "SUMMARY:Congé\n"
    "DTSTART;VALUE=DATE:20240301\n"
    "X-VALTRIX-COLOR-ID:3\n"
    "BEGIN:VALARM\n"
    "TRIGGER;VALUE=DATE-TIME:20240101T090000Z\n"
    "END:VALARM\n"
    "END:VEVENT\n"
    "BEGIN:VEVENT\n"
    "UID:team-meeting-42\n"
    "SUMMARY:Windows\n"
    "DTSTART;TZID=W. Europe Standard Time:20240110T090000\n"
    "X-VALTRIX-COLOR-ID:9\n"
    "BEGIN:VALARM\n"
    "ACTION:DISPLAY\n"
    "END:VALARM\n"
    "BEGIN:VALARM\n"
    "TRIGGER:-P1DT2H\n"
    "END:VALARM\n"
    "END:VEVENT\n"
    "BEGIN:VEVENT\r\n"
    "UID:gap\r\n"
    "SUMMARY:Trou\r\n"
    "DTSTART;TZID=Europe/Paris:20240331T023000\r\n"
    "END:VEVENT\r\n"
    "BEGIN:VEVENT\n"
    "DTSTART:20240101T000000Z\n"
    "END:VEVENT\n"
    "BEGIN:VEVENT\n"
    "SUMMARY:Sans uid\n"
    "END:VEVENT\n"
    "BEGIN:VEVENT\n"
    "UID:nodt\n"
    "SUMMARY:Sans début\n"
    "END:VEVENT\n"
    "BEGIN:VEVENT\n"
    "UID:blank\n"
    "SUMMARY:   \n"
    "DTSTART:20240101T000000Z\n"
    "END:VEVENT\n"
    "BEGIN:VEVENT\n"
    "UID:float\n"
    "SUMMARY:Flottant\n"
    "DESCRIPTION:ligne 1\\nligne 2\\; fin\n"
    "LOCATION:Lyon\n"
    "DTSTART:20240110T090000\n"
    "DTEND:20240110T080000\n"
    "BEGIN:X-NOTE\n"
    "END:X-NOTE\n"
    "BEGIN:VALARM\n"
    "TRIGGER:P0D\n"
    "END:VALARM\n"
    "END:VEVENT\n"
    "BEGIN:VEVENT\n"
    "UID:paris-1\n"
    "SUMMARY:Doublon\n"
    "DTSTART:20240101T000000Z\n"
    "END:VEVENT\n"
    "BEGIN:VTODO\n"
    "SUMMARY:ignored\n"
    "END:VTODO\n"
    "END:VCALENDAR\n"
    "BEGIN:VCALENDAR\n"
    "BEGIN:VEVENT\n"
    "UID:second\n"
    "SUMMARY:Second calendar\n"
    "DTSTART:20240101T000000Z\n"
    "END:VEVENT\n"
    "END:VCALENDAR\n";

TEST_F(IcalImport, ForeignFileGivesTheReportExactly) {
  const fs::path file = user_dir() / "foreign.ics";
  spit(file, kForeign);
  auto report = ok("cmd_dayra_import_ical", {{"inputPath", file.string()}});
  const std::string paris = event_id_from_uid("paris-1");
  const Json expected = {
      {"count_imported", 5},
      {"count_conflicts", 1},
      {"count_errors", 5},
      {"conflicts",
       Json::array({{{"uid", paris}, {"existing_title", "Réunion d'équipe, salle B"}, {"incoming_title", "Doublon"}}})},
      {"errors", Json::array({
                     {{"uid", nullptr}, {"summary", nullptr}, {"message", "Invalid input: VEVENT missing SUMMARY"}},
                     {{"uid", nullptr}, {"summary", "Sans uid"}, {"message", "Invalid input: VEVENT missing UID"}},
                     {{"uid", "nodt"}, {"summary", "Sans début"}, {"message", "Invalid input: VEVENT missing DTSTART"}},
                     {{"uid", event_id_from_uid("blank")},
                      {"summary", "   "},
                      {"message", "Invalid input: title must not be empty"}},
                     {{"uid", nullptr}, {"summary", "ignored"}, {"message", "Invalid input: VTODO missing UID"}},
                 })},
      {"count_updated", 0},
      {"count_tasks_imported", 0},
      {"count_tasks_updated", 0},
  };
  EXPECT_EQ(report, expected);
  // 02:30 on the night clocks go forward reads with the offset before the gap: 03:30 CEST.
  EXPECT_EQ(get_event(conn(), event_id_from_uid("gap")).value().value().starts_at, ms(2024, 3, 31, 1, 30));

  auto weekly = get_event(conn(), paris).value().value();
  EXPECT_EQ(weekly.starts_at, ms(2024, 1, 15, 8));
  EXPECT_EQ(weekly.ends_at, ms(2024, 1, 15, 9));
  EXPECT_EQ(weekly.recurrence_rule, "FREQ=WEEKLY;COUNT=10");
  EXPECT_EQ(weekly.recurrence_exceptions,
            exdates_to_json({ms(2024, 1, 22, 8), ms(2024, 1, 29, 8), ms(2024, 2, 5, 8)}));  // with TZID too
  EXPECT_EQ(weekly.reminder_minutes, 15);
  EXPECT_FALSE(weekly.all_day);

  auto leave = get_event(conn(), "abcdef0123456789abcdef0123456789").value().value();
  EXPECT_TRUE(leave.all_day);
  EXPECT_EQ(leave.starts_at, ms(2024, 3, 1));
  EXPECT_EQ(leave.ends_at, ms(2024, 3, 2));
  EXPECT_EQ(leave.color_id, 3);
  EXPECT_EQ(leave.reminder_minutes, std::nullopt);

  // A Windows zone name is its IANA zone (by ICU's table), kept to repeat in.
  auto windows = get_event(conn(), event_id_from_uid("team-meeting-42")).value().value();
  EXPECT_EQ(windows.starts_at, ms(2024, 1, 10, 8));
  EXPECT_EQ(windows.tzid, "Europe/Berlin");
  EXPECT_EQ(windows.ends_at, windows.starts_at);
  EXPECT_EQ(windows.color_id, std::nullopt);
  EXPECT_EQ(windows.reminder_minutes, 1560);

  auto floating = get_event(conn(), event_id_from_uid("float")).value().value();
  EXPECT_EQ(floating.starts_at, ms(2024, 1, 10, 9));
  EXPECT_EQ(floating.ends_at, floating.starts_at);
  EXPECT_EQ(floating.description, "ligne 1\nligne 2; fin");
  EXPECT_EQ(floating.location, "Lyon");
  EXPECT_EQ(floating.reminder_minutes, 0);
  EXPECT_EQ(get_event(conn(), event_id_from_uid("second")).value(), std::nullopt);

  // A second import of the file updates what the first made; a deleted event stays a conflict,
  // "(unknown)", and so does the file's second VEVENT of that UID.
  ASSERT_TRUE(delete_event(conn(), paris, EditScope::All));
  auto again = ok("cmd_dayra_import_ical", {{"inputPath", file.string()}});
  EXPECT_EQ(again["count_imported"], 0);
  EXPECT_EQ(again["count_updated"], 4);
  EXPECT_EQ(again["count_conflicts"], 2);
  EXPECT_EQ(again["conflicts"][0],
            (Json{{"uid", paris}, {"existing_title", "(unknown)"}, {"incoming_title", "Réunion d'équipe, salle B"}}));
  EXPECT_EQ(again["conflicts"][1]["incoming_title"], "Doublon");
}

TEST_F(IcalImport, RefusalsWriteNothing) {
  struct Case {
    std::string name;
    std::string content;
    std::string message;  // a prefix
  };
  const std::vector<Case> cases = {
      {"latin1.ics", "BEGIN:VCALENDAR\nBEGIN:VEVENT\nSUMMARY:caf\xe9\nEND:VEVENT\nEND:VCALENDAR\n", "non-UTF8 input: "},
      {"utf16.ics",
       std::string("\xff\xfe"
                   "B\0E\0G\0",
                   8),
       "non-UTF8 input: "},
      {"broken.ics", "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:x\nSUMMARY:y\nDTSTART:20240101\nEND:VCALENDAR\n",
       "invalid iCalendar: line 6: END:VCALENDAR closes VEVENT"},
      {"empty.ics", "", "invalid iCalendar: no component"},
  };
  for (const auto& c : cases) {
    spit(user_dir() / c.name, c.content);
    auto e = err("cmd_dayra_import_ical", {{"inputPath", (user_dir() / c.name).string()}});
    EXPECT_EQ(e["kind"], "InvalidInput") << c.name;
    EXPECT_TRUE(e["message"].get<std::string>().starts_with(c.message)) << c.name << ": " << e.dump();
  }
  EXPECT_EQ(err("cmd_dayra_import_ical", {{"inputPath", ""}}),
            store_error("InvalidInput", "aucun chemin de fichier n'a été donné"));
  const std::string missing = (user_dir() / "absent.ics").string();
  EXPECT_EQ(err("cmd_dayra_import_ical", {{"inputPath", missing}}),
            store_error("NotFound", "le fichier « " + missing + " » n'existe pas"));
  EXPECT_EQ(err("cmd_dayra_import_ical", {{"inputPath", user_dir().string()}}),
            store_error("InvalidInput", "« " + user_dir().string() + " » est un dossier, pas un fichier"));
  const fs::path fifo = user_dir() / "tube.ics";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(err("cmd_dayra_import_ical", {{"inputPath", fifo.string()}}),
            store_error("InvalidInput", "« " + fifo.string() + " » n'est pas un fichier ordinaire"));

  // Files in the application's folders or a protected place, and files over 64 MiB.
  const std::string good =
      "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:x\nSUMMARY:y\nDTSTART:20240101\nEND:VEVENT\nEND:VCALENDAR\n";
  spit(storage().data_dir / "dans-donnees.ics", good);
  fs::create_directories(user_dir() / ".ssh");
  spit(user_dir() / ".ssh" / "cle.ics", good);
  fs::create_symlink(storage().data_dir / "dans-donnees.ics", user_dir() / "lien.ics");
  for (const fs::path& p : {storage().data_dir / "dans-donnees.ics", user_dir() / ".ssh" / "cle.ics",
                            user_dir() / "lien.ics", fs::path("/etc/hostname")}) {
    EXPECT_EQ(err("cmd_dayra_import_ical", {{"inputPath", p.string()}}),
              store_error("InvalidInput", "VALTRIX ne peut pas ouvrir un fichier de cet emplacement"))
        << p;
  }
  const fs::path big = user_dir() / "big.ics";
  spit(big, good);
  fs::resize_file(big, kMaxImportBytes + 1);
  EXPECT_EQ(err("cmd_dayra_import_ical", {{"inputPath", big.string()}}),
            store_error("InvalidInput", "file too large (max 64 MiB)"));
  EXPECT_EQ(rows(), 0);

  // A leading byte-order mark is skipped.
  spit(user_dir() / "bom.ics", "\xEF\xBB\xBF" + good);
  EXPECT_EQ(ok("cmd_dayra_import_ical", {{"inputPath", (user_dir() / "bom.ics").string()}})["count_imported"], 1);
}

// A task's due date or completion in a file outside years 1 to 9999 is refused with that task
// alone, the range in the message; the others come in, and every export with tasks still works.
TEST_F(IcalImport, ATasksMomentOutsideTheCalendarsYearsIsRefusedAlone) {
  const fs::path file = user_dir() / "taches.ics";
  spit(file,
       "BEGIN:VCALENDAR\nVERSION:2.0\n"
       "BEGIN:VTODO\nUID:an-zero\nSUMMARY:An zéro\nDUE:00000101T000000Z\nEND:VTODO\n"
       "BEGIN:VTODO\nUID:fini-an-zero\nSUMMARY:Finie en l'an zéro\nCOMPLETED:00001231T235959Z\nEND:VTODO\n"
       "BEGIN:VTODO\nUID:bonne\nSUMMARY:Échéance sensée\nDUE:20261231T170000Z\nEND:VTODO\n"
       "END:VCALENDAR\n");
  auto report = ok("cmd_dayra_import_ical", {{"inputPath", file.string()}});
  const auto range = [](const char* what, std::int64_t got) {
    return fmt::format(
        "Invalid input: {} must be between 0001-01-01T00:00:00Z and 9999-12-31T23:59:59.999Z "
        "(epoch ms -62135596800000..=253402300799999, got {})",
        what, got);
  };
  EXPECT_EQ(report["count_tasks_imported"], 1) << report.dump();
  EXPECT_EQ(report["errors"],
            Json::array({{{"uid", "an-zero"}, {"summary", "An zéro"}, {"message", range("due_date", -62167219200000)}},
                         {{"uid", "fini-an-zero"},
                          {"summary", "Finie en l'an zéro"},
                          {"message", range("completed_at", -62135596801000)}}}));
  const fs::path out = user_dir() / "avec-taches.ics";
  auto exported = ok("cmd_dayra_export_ical", {{"outputPath", out.string()}, {"includeTasks", true}});
  EXPECT_EQ(exported["count_exported"], 1);
  EXPECT_NE(slurp(out).find("DUE:20261231T170000Z"), std::string::npos);
}

using IcalExport = CalendarTest;

TEST_F(IcalExport, ExactBytesOfTheFile) {
  const fs::path out = user_dir() / "vide.ics";
  auto empty = ok("cmd_dayra_export_ical", {{"outputPath", out.string()}});
  const std::string header =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//VALTRIX//DAYRA V1 (Desktop)//FR\r\n"
      "CALSCALE:GREGORIAN\r\n";
  EXPECT_EQ(slurp(out), header + "END:VCALENDAR\r\n");
  EXPECT_EQ(empty, (Json{{"count_exported", 0}, {"file_size_bytes", header.size() + 15}, {"file_path", out.string()}}));

  EventInput in = input("BEGIN:VEVENT, Q3; draft", ms(2024, 1, 15, 9, 30, 15) + 250, ms(2024, 1, 15, 10));
  in.description =
      "a\r\nb\rc\x01"
      "d";
  in.location = "Salle\\1";
  in.recurrence_rule = " FREQ=WEEKLY;INTERVAL=1 ";
  in.recurrence_exceptions =
      "[" + std::to_string(ms(2024, 1, 29, 9, 30, 15)) + "," + std::to_string(ms(2024, 1, 22, 9, 30, 15)) + "]";
  in.reminder_minutes = 15;
  in.color_id = 4;
  in.color_hex = "#123456";
  Event e = make(in);
  auto built = build_ical_export({e}, ms(2024, 6, 1, 12));
  ASSERT_TRUE(built);
  EXPECT_EQ(built->events, 1u);
  const std::string& text = built->text;
  const std::string vevent_start =
      "BEGIN:VEVENT\r\nDTSTAMP:20240601T120000Z\r\nDESCRIPTION:a\\nb\\ncd\r\n"
      "DTEND:20240115T100000Z\r\nDTSTART:20240115T093015Z\r\n"
      "EXDATE:20240129T093015Z,20240122T093015Z\r\nLOCATION:Salle\\\\1\r\n"
      "RRULE:FREQ=WEEKLY;INTERVAL=1\r\nSUMMARY:BEGIN:VEVENT\\, Q3\\; draft\r\n"
      "UID:" +
      e.id +
      "\r\nX-VALTRIX-COLOR-ID:4\r\nBEGIN:VALARM\r\n"
      "DTSTAMP:20240601T120000Z\r\nACTION:DISPLAY\r\n"
      "DESCRIPTION:BEGIN:VEVENT\\, Q3\\; draft\r\nTRIGGER;RELATED=START:-PT900S\r\nUID:";
  ASSERT_TRUE(text.starts_with(header + vevent_start)) << text;
  EXPECT_TRUE(text.ends_with("\r\nEND:VALARM\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")) << text;
  // The count is the VEVENTs written, not the text "BEGIN:VEVENT" in the title.
  auto report = ok("cmd_dayra_export_ical", {{"outputPath", out.string()}});
  EXPECT_EQ(report["count_exported"], 1);
  EXPECT_EQ(report["file_size_bytes"], slurp(out).size());

  // All day, and a reminder at the start.
  EventInput day = input("Jour", ms(2024, 3, 1), ms(2024, 3, 2));
  day.all_day = true;
  day.reminder_minutes = 0;
  auto d = build_ical_export({make(day)}, ms(2024, 6, 1));
  ASSERT_TRUE(d);
  EXPECT_NE(d->text.find("DTEND;VALUE=DATE:20240302\r\nDTSTART;VALUE=DATE:20240301\r\n"), std::string::npos);
  EXPECT_NE(d->text.find("TRIGGER;RELATED=START:P0D\r\n"), std::string::npos);
}

TEST_F(IcalExport, AMovedOccurrenceCountsWithItsSeries) {
  Event series = make(input("Réunion", ms(2024, 1, 8, 9), ms(2024, 1, 8, 10)));
  series.recurrence_rule = "FREQ=WEEKLY";
  Event moved = make(input("Réunion", ms(2024, 1, 16, 14), ms(2024, 1, 16, 15)));
  moved.series_id = series.id;
  moved.original_starts_at = ms(2024, 1, 15, 9);
  auto both = build_ical_export({series, moved}, ms(2024, 6, 1));
  ASSERT_TRUE(both);
  EXPECT_NE(both->text.find("RECURRENCE-ID"), std::string::npos);
  EXPECT_EQ(both->events, 1u);
  // Without its series it has nothing to move: nothing is written, nothing counted.
  auto alone = build_ical_export({moved}, ms(2024, 6, 1));
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->text.find("BEGIN:VEVENT"), std::string::npos);
  EXPECT_EQ(alone->events, 0u);
}

TEST_F(IcalExport, RangeSelectionAndFailuresLeaveTheOldFile) {
  make("Hebdo", ms(2023, 12, 4, 9), ms(2023, 12, 4, 10), "FREQ=WEEKLY");
  make("Réveillon", ms(2023, 12, 31, 23), ms(2024, 1, 1, 1));
  make("Avant", ms(2023, 12, 31, 20), ms(2024, 1, 1));
  make("Février", ms(2024, 2, 1), ms(2024, 2, 1, 1));
  const fs::path out = user_dir() / "janvier.ics";
  auto report = ok("cmd_dayra_export_ical",
                   {{"range", {{"from", ms(2024, 1, 1)}, {"to", ms(2024, 2, 1)}}}, {"outputPath", out.string()}});
  EXPECT_EQ(report["count_exported"], 2);
  const std::string before = slurp(out);
  EXPECT_NE(before.find("SUMMARY:Hebdo"), std::string::npos);
  EXPECT_NE(before.find("SUMMARY:Réveillon"), std::string::npos);

  // An exception list stored before the store refused such lists leaves its event out of the
  // file (with a warning) instead of failing every export; a time out of range still fails it,
  // and the file there stays as it was.
  const Event bad = make("Cassé", ms(2024, 1, 5), ms(2024, 1, 5), "FREQ=DAILY");
  exec("UPDATE dayra_events SET recurrence_exceptions = '[1.5]' WHERE lower(hex(id)) = :id", {{":id", bad.id}});
  auto skipped = ok("cmd_dayra_export_ical", {{"outputPath", out.string()}});
  EXPECT_EQ(skipped["count_exported"], 4);
  EXPECT_EQ(slurp(out).find("SUMMARY:Cassé"), std::string::npos);
  const std::string all = slurp(out);
  exec("UPDATE dayra_events SET starts_at = :far WHERE lower(hex(id)) = :id",
       {{":far", std::numeric_limits<std::int64_t>::min()}, {":id", bad.id}});
  exec("UPDATE dayra_events SET recurrence_exceptions = NULL WHERE lower(hex(id)) = :id", {{":id", bad.id}});
  EXPECT_EQ(err("cmd_dayra_export_ical", {{"outputPath", out.string()}})["kind"], "InvalidInput");
  EXPECT_EQ(slurp(out), all);
  EXPECT_EQ(std::distance(fs::directory_iterator(user_dir()), fs::directory_iterator()), 1);  // no temporary left
  exec("DELETE FROM dayra_events WHERE lower(hex(id)) = :id", {{":id", bad.id}});

  const std::string nowhere = (user_dir() / "absent" / "x.ics").string();
  EXPECT_EQ(err("cmd_dayra_export_ical", {{"range", {{"from", 0}, {"to", 1}}}, {"outputPath", nowhere}}),
            store_error("NotFound", "le dossier qui devait contenir « " + nowhere + " » n'existe pas"));
  EXPECT_EQ(err("cmd_dayra_export_ical", {{"outputPath", ""}}),
            store_error("InvalidInput", "aucun chemin de fichier n'a été donné"));
  EXPECT_EQ(err("cmd_dayra_export_ical", {{"range", {{"from", 5}, {"to", 5}}}, {"outputPath", out.string()}}),
            store_error("InvalidInput", "EventRange.to must be > from"));
  for (const fs::path& p : {storage().data_dir / "valtrix.db", storage().app_data_dir / "storage.json",
                            user_dir() / ".config" / "autostart" / "x.desktop", fs::path("/etc/x.ics")}) {
    fs::create_directories(p.parent_path());
    EXPECT_EQ(err("cmd_dayra_export_ical", {{"outputPath", p.string()}}),
              store_error("InvalidInput", "VALTRIX ne peut pas ouvrir un fichier de cet emplacement"))
        << p;
  }
  // A link in the user's folder that points into the data folder is judged by its target.
  fs::create_symlink(storage().data_dir / "cible.ics", user_dir() / "lien.ics");
  EXPECT_EQ(err("cmd_dayra_export_ical", {{"outputPath", (user_dir() / "lien.ics").string()}})["kind"], "InvalidInput");
  EXPECT_FALSE(fs::exists(storage().data_dir / "cible.ics"));
}

// The exported file read by ical.js, then imported back: into another database the ids and
// mapped fields come back; into the same one, conflicts.
TEST_F(IcalExport, ReadByIcalJsAndImportedBack) {
  std::string long_title;
  for (int i = 0; i < 12; ++i) long_title += "Réunion très importante ";
  long_title += "fin";
  EventInput in = input(long_title, ms(2024, 1, 15, 9), ms(2024, 1, 15, 10));
  in.description = "ligne 1\r\nligne 2\x07, fin; ok\\";
  in.location = "Salle B, 2e étage";
  in.recurrence_rule = "FREQ=WEEKLY;COUNT=10;BYDAY=MO";
  in.recurrence_exceptions = "[" + std::to_string(ms(2024, 1, 22, 9)) + "," + std::to_string(ms(2024, 1, 29, 9)) + "]";
  in.reminder_minutes = 15;
  in.color_id = 6;
  Event timed = make(in);
  EventInput day = input("Congé", ms(2024, 3, 1), ms(2024, 3, 2));
  day.all_day = true;
  day.reminder_minutes = 0;
  Event all_day = make(day);

  const fs::path out = user_dir() / "export.ics";
  ok("cmd_dayra_export_ical", {{"outputPath", out.string()}});
  const fs::path script = user_dir() / "read.cjs";
  spit(script, R"JS(
const ICAL = require(process.argv[2]);
const text = require('fs').readFileSync(process.argv[3], 'utf8');
const cal = new ICAL.Component(ICAL.parse(text));
const out = cal.getAllSubcomponents('vevent').map(v => ({
  uid: v.getFirstPropertyValue('uid'),
  summary: v.getFirstPropertyValue('summary'),
  description: v.getFirstPropertyValue('description'),
  location: v.getFirstPropertyValue('location'),
  dtstart: v.getFirstPropertyValue('dtstart').toString(),
  dtend: v.getFirstPropertyValue('dtend').toString(),
  rrule: v.getFirstPropertyValue('rrule') ? v.getFirstPropertyValue('rrule').toString() : null,
  exdate: v.getAllProperties('exdate').flatMap(p => p.getValues().map(x => x.toString())),
  color: v.getFirstPropertyValue('x-valtrix-color-id'),
  triggers: v.getAllSubcomponents('valarm').map(a => a.getFirstPropertyValue('trigger').toSeconds()),
}));
process.stdout.write(JSON.stringify(out));
)JS");
  const std::string library = std::string(VALTRIX_SOURCE_DIR) + "/third_party/npm/icaljs/dist/ical.es5.cjs";
  ASSERT_TRUE(fs::exists(library)) << library;
  const std::string cmd = "node '" + script.string() + "' '" + library + "' '" + out.string() + "' 2>&1";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string got;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) got.append(buf, n);
  ASSERT_EQ(::pclose(pipe), 0) << got;
  auto parsed = parse_json(got);
  ASSERT_TRUE(parsed) << got;
  const Json expected = Json::array({{{"uid", timed.id},
                                      {"summary", long_title},
                                      {"description", "ligne 1\nligne 2, fin; ok\\"},
                                      {"location", "Salle B, 2e étage"},
                                      {"dtstart", "2024-01-15T09:00:00Z"},
                                      {"dtend", "2024-01-15T10:00:00Z"},
                                      {"rrule", "FREQ=WEEKLY;COUNT=10;BYDAY=MO"},
                                      {"exdate", {"2024-01-22T09:00:00Z", "2024-01-29T09:00:00Z"}},
                                      {"color", "6"},
                                      {"triggers", {-900}}},
                                     {{"uid", all_day.id},
                                      {"summary", "Congé"},
                                      {"description", nullptr},
                                      {"location", nullptr},
                                      {"dtstart", "2024-03-01"},
                                      {"dtend", "2024-03-02"},
                                      {"rrule", nullptr},
                                      {"exdate", Json::array()},
                                      {"color", nullptr},
                                      {"triggers", {0}}}});
  EXPECT_EQ(*parsed, expected);
  std::size_t longest = 0, start = 0;
  const std::string text = slurp(out);
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    longest = std::max(longest, end - start);
  }
  EXPECT_LE(longest, 75u);

  // Into the same calendar: conflicts. Into another database: the same ids and mapped fields.
  auto same = ok("cmd_dayra_import_ical", {{"inputPath", out.string()}});
  EXPECT_EQ(same["count_conflicts"], 2);
  EXPECT_EQ(same["count_imported"], 0);
  vx::test::DbFixture other;
  auto other_conn = other.conn();
  auto imported = import_ical_file(other_conn, out.string(), storage());
  ASSERT_TRUE(imported) << imported.error().message;
  EXPECT_EQ(imported->count_imported, 2u);
  auto back = get_event(other_conn, timed.id).value().value();
  EXPECT_EQ(back.title, timed.title);
  EXPECT_EQ(back.description, "ligne 1\nligne 2, fin; ok\\");
  EXPECT_EQ(back.location, timed.location);
  EXPECT_EQ(back.starts_at, timed.starts_at);
  EXPECT_EQ(back.ends_at, timed.ends_at);
  EXPECT_EQ(back.recurrence_rule, timed.recurrence_rule);
  EXPECT_EQ(back.recurrence_exceptions, timed.recurrence_exceptions);
  EXPECT_EQ(back.reminder_minutes, 15);
  EXPECT_EQ(back.color_id, 6);
  auto back_day = get_event(other_conn, all_day.id).value().value();
  EXPECT_TRUE(back_day.all_day);
  EXPECT_EQ(back_day.starts_at, all_day.starts_at);
  EXPECT_EQ(back_day.ends_at, all_day.ends_at);
  EXPECT_EQ(back_day.reminder_minutes, 0);  // the zero reminder survives the round trip
}

}  // namespace
}  // namespace vx::dayra::test

namespace vx::dayra::test {
namespace {

TEST(IcalReader, NestingIsBoundedAndTreesAreFreedWithoutRecursion) {
  // What the import reads, and the deepest a standard calendar nests (a location of a participant).
  EXPECT_TRUE(
      ical::read_ical("BEGIN:VCALENDAR\nBEGIN:VEVENT\nBEGIN:PARTICIPANT\nBEGIN:VLOCATION\n"
                      "END:VLOCATION\nEND:PARTICIPANT\nEND:VEVENT\nEND:VCALENDAR\n"));
  std::string deep;
  for (int i = 0; i < 100'000; ++i) deep += "BEGIN:X\r\n";
  for (int i = 0; i < 100'000; ++i) deep += "END:X\r\n";
  for (const std::string& text :
       {std::string("BEGIN:A\nBEGIN:B\nBEGIN:C\nBEGIN:D\nBEGIN:E\nEND:E\nEND:D\nEND:C\nEND:B\nEND:A\n"), deep}) {
    auto r = ical::read_ical(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "line 5: components nested deeper than 4");
  }
  // A tree of any depth (built by hand: the reader never makes one) is freed without recursion.
  ical::Component root;
  ical::Component* at = &root;
  for (int i = 0; i < 1'000'000; ++i) {
    at->components.emplace_back();
    at = &at->components.back();
  }
}

// Millions of empty properties, parameters or parameter values in one component took some thirty
// times the file's size (57 MiB gave 2.8 GB); what the open components hold is bounded, counted
// across lines and within one line, and what closes and is let go no longer counts.
TEST(IcalReader, WhatTheOpenComponentsHoldIsBounded) {
  const std::size_t n = ical::kMaxHeldItems;
  std::string properties = "BEGIN:VCALENDAR\nBEGIN:VEVENT\n";
  for (std::size_t i = 0; i < n / 2; ++i) properties += "X:\n";
  properties += "BEGIN:VALARM\n";
  for (std::size_t i = 0; i <= n / 2; ++i) properties += "X:\n";
  properties += "END:VALARM\nEND:VEVENT\nEND:VCALENDAR\n";
  const std::string values = "BEGIN:VEVENT\nX;A=" + std::string(n, ',') + ":v\nEND:VEVENT\n";
  std::string parameters = "BEGIN:VEVENT\nX";
  for (std::size_t i = 0; i < n / 2; ++i) parameters += ";A=";
  parameters += ":v\nEND:VEVENT\n";
  // Empty components hold no property, but each kept one costs memory all the same.
  std::string components = "BEGIN:VCALENDAR\n";
  for (std::size_t i = 0; i <= n; ++i) components += "BEGIN:X\nEND:X\n";
  components += "END:VCALENDAR\n";
  struct Case {
    std::string text, error;
  };
  const std::string bound = fmt::format("holds more than {} properties, parameters and components", n);
  for (const auto& c : {Case{properties, fmt::format("line {}: VALARM {}", n + 4, bound)},
                        Case{values, fmt::format("line 2: VEVENT {}", bound)},
                        Case{parameters, fmt::format("line 2: VEVENT {}", bound)},
                        Case{components, fmt::format("line {}: VCALENDAR {}", 2 * n + 3, bound)}}) {
    auto r = ical::walk_ical(c.text,
                             [](ical::Component&, const std::vector<ical::Component>&, std::size_t) { return true; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // The same lines in events that close one after the other are read: each is let go.
  std::string events = "BEGIN:VCALENDAR\n";
  for (int e = 0; e < 3; ++e) {
    events += "BEGIN:VEVENT\n";
    for (std::size_t i = 0; i < n / 2; ++i) events += "X:\n";
    events += "END:VEVENT\n";
  }
  events += "END:VCALENDAR\n";
  std::size_t closed = 0;
  auto r = ical::walk_ical(events, [&](ical::Component&, const std::vector<ical::Component>&, std::size_t) {
    ++closed;
    return false;
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(closed, 4u);
}

TEST(IcalReader, UnfoldingRemovesFoldsFromTheBytesAndTracesOffsetsBack) {
  struct Case {
    std::string bytes, unfolded;
    std::size_t offset, original;  // a byte of the unfolded text, and where it was in the bytes
  };
  const std::vector<Case> cases = {
      {"ab\r\n cd", "abcd", 2, 5},    {"a\n b\r\n\tc\n\td", "abcd", 3, 10}, {"\xC3\r\n \xA9", "\xC3\xA9", 1, 4},
      {"x\r\r\n \n y", "x\ry", 2, 7},  // each pass on the previous one's output
      {"plain", "plain", 4, 4},
  };
  for (const auto& c : cases) {
    const ical::Unfolded u(c.bytes);
    EXPECT_EQ(u.text(), c.unfolded);
    EXPECT_EQ(u.original_offset(c.offset), c.original) << c.bytes;
    EXPECT_EQ(ical::unfold(c.bytes), c.unfolded);
  }
}

// A deep file through the command: refused with its line, the process (here, the test) alive.
TEST_F(IcalImport, DeepNestingIsRefusedWithItsLine) {
  std::string text = "BEGIN:VCALENDAR\r\n";
  for (int i = 0; i < 100'000; ++i) text += "BEGIN:VEVENT\r\n";
  const fs::path file = user_dir() / "profond.ics";
  spit(file, text);
  EXPECT_EQ(err("cmd_dayra_import_ical", {{"inputPath", file.string()}}),
            store_error("InvalidInput", "invalid iCalendar: line 5: components nested deeper than 4"));
  EXPECT_EQ(rows(), 0);
}

// What the import never reads is not held: a file whose first component wraps more empty ones
// than the reader holds at once (63 MiB of them took 390 MB) still gives the event after it, with
// its alarm.
TEST_F(IcalImport, ComponentsTheImportDoesNotReadAreNotHeld) {
#if defined(__SANITIZE_ADDRESS__)
  // A million components take the instrumented build past the command's deadline; the plain
  // suite runs this one.
  GTEST_SKIP() << "too slow for the command's deadline in the instrumented build";
#endif
  std::string text = "BEGIN:X-ENVELOPPE\r\n";
  for (std::size_t i = 0; i <= ical::kMaxHeldItems; ++i) text += "BEGIN:X-VIDE\r\nEND:X-VIDE\r\n";
  text +=
      "END:X-ENVELOPPE\r\n"
      "BEGIN:VEVENT\r\nUID:apres-le-vide\r\nSUMMARY:Après le vide\r\nDTSTART:20240301T090000Z\r\n"
      "BEGIN:VALARM\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\nEND:VEVENT\r\n";
  const fs::path file = user_dir() / "vide.ics";
  spit(file, text);
  auto r = ok("cmd_dayra_import_ical", {{"inputPath", file.string()}});
  EXPECT_EQ(r["count_imported"], 1) << r.dump();
  EXPECT_EQ(r["count_errors"], 0) << r.dump();
  auto event = get_event(conn(), event_id_from_uid("apres-le-vide")).value().value();
  EXPECT_EQ(event.title, "Après le vide");
  EXPECT_EQ(event.reminder_minutes, 15);
}

// ---- the export's file: written beside the target under a name of its own -------------------

// Flips `swapped` between a link to `target` and the folder `real` (renamed in and out) until
// stopped, so a path through it leads now to one, now to the other.
class FolderFlipper {
 public:
  FolderFlipper(fs::path swapped, fs::path real, fs::path target)
      : thread_([this, swapped, real, target] {
          // Until stopped, never a fixed number of rounds: on a loaded machine the rounds could all
          // pass before the first attempt, leaving the path absent for every one of them.
          for (int round = 0; !stop_; ++round) {
            std::error_code ec;
            fs::remove(swapped, ec);
            if (round % 2 == 0) {
              fs::create_directory_symlink(target, swapped, ec);
            } else {
              fs::rename(real, swapped, ec);
              std::this_thread::yield();
              fs::rename(swapped, real, ec);
            }
          }
        }) {}
  ~FolderFlipper() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class IcalExportFile : public CalendarTest {
 protected:
  // A stand-in for the live database in the data folder, with its bytes and its mode.
  fs::path canary() {
    const fs::path p = storage().data_dir / "valtrix.db";
    if (!fs::exists(p)) {
      spit(p, "SQLite format 3 — ne pas toucher");
      fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
    }
    return p;
  }
  void expect_canary_intact() {
    EXPECT_EQ(slurp(canary()), "SQLite format 3 — ne pas toucher");
    EXPECT_EQ(fs::status(canary()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::hard_link_count(canary()), 1u + planted_hard_links_);
  }
  std::size_t planted_hard_links_ = 0;
};

// A planted "<target>.tmp" (a link to the database, or a hard link to it) is never opened: the
// export writes under a random name of its own and renames it over the target.
TEST_F(IcalExportFile, PlantedTemporaryFilesAreNeverWrittenThrough) {
  make("Réunion", ms(2024, 5, 1, 9), ms(2024, 5, 1, 10));
  const fs::path out = user_dir() / "cal.ics";
  struct Plant {
    const char* what;
    std::function<void(const fs::path&)> plant;
  };
  const std::vector<Plant> plants = {
      {"a link", [&](const fs::path& p) { fs::create_symlink(canary(), p); }},
      {"a hard link",
       [&](const fs::path& p) {
         fs::create_hard_link(canary(), p);
         ++planted_hard_links_;
       }},
  };
  for (const auto& plant : plants) {
    const fs::path tmp = out.string() + ".tmp";
    plant.plant(tmp);
    auto report = ok("cmd_dayra_export_ical", {{"outputPath", out.string()}});
    EXPECT_EQ(report["count_exported"], 1) << plant.what;
    EXPECT_NE(slurp(out).find("SUMMARY:Réunion"), std::string::npos) << plant.what;
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    expect_canary_intact();
    fs::remove(tmp);
    if (plant.what == std::string("a hard link")) --planted_hard_links_;
  }
  // The target itself a hard link to the database: its name is replaced, the database is not.
  fs::remove(out);
  fs::create_hard_link(canary(), out);
  ok("cmd_dayra_export_ical", {{"outputPath", out.string()}});
  expect_canary_intact();
  EXPECT_NE(slurp(out).find("BEGIN:VCALENDAR"), std::string::npos);
  // Nothing but the exported file is left beside it.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(user_dir())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"cal.ics"});
}

// The folder of the target flipped between a real folder and a link to the data folder, by a
// thread, while exports run: each export checks the folder it opened and writes into that same
// folder, so nothing ever lands in the data folder.
TEST_F(IcalExportFile, AFolderSwappedForALinkNeverLetsTheExportIntoTheDataFolder) {
  make("Réunion", ms(2024, 5, 1, 9), ms(2024, 5, 1, 10));
  expect_canary_intact();
  const fs::path swapped = user_dir() / "partage";
  const fs::path real = user_dir() / "partage-vrai";
  fs::create_directories(real);
  FolderFlipper flipper(swapped, real, storage().data_dir);
  int written = 0, refused = 0;
  // 300 rounds, and more while none met the folder or the link (a loaded machine can leave the
  // flipper between the two for all of the first ones).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int i = 0; i < 300 || (written + refused == 0 && std::chrono::steady_clock::now() < until); ++i) {
    auto r = export_ical_file(conn(), std::nullopt, (swapped / "cal.ics").string(), storage());
    if (r) ++written;
    else if (r.error().message == "VALTRIX ne peut pas ouvrir un fichier de cet emplacement") ++refused;
  }
  flipper.stop();
  EXPECT_GT(written + refused, 0);
  EXPECT_FALSE(fs::exists(storage().data_dir / "cal.ics"));
  for (const auto& e : fs::directory_iterator(storage().data_dir)) {
    EXPECT_EQ(e.path().filename(), "valtrix.db") << e.path();
  }
  expect_canary_intact();
}

}  // namespace
}  // namespace vx::dayra::test

namespace vx::dayra::test {
namespace {

// The import checked the path by name, then opened it by name again: a folder of the path flipped
// between a real folder and a link to the data folder in between let it read a file there.
TEST_F(IcalImport, AFolderSwappedForALinkNeverLetsTheImportReadTheDataFolder) {
  auto file = [](const std::string& uid) {
    return "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:" + uid +
           "\r\nDTSTART:20240501T090000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  };
  spit(storage().data_dir / "agenda.ics", file("dans-les-donnees"));
  const fs::path swapped = user_dir() / "partage";
  const fs::path real = user_dir() / "partage-vrai";
  fs::create_directories(real);
  spit(real / "agenda.ics", file("chez-l-utilisateur"));
  FolderFlipper flipper(swapped, real, storage().data_dir);
  int read = 0, refused = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int i = 0; i < 300 || (read + refused == 0 && std::chrono::steady_clock::now() < until); ++i) {
    auto r = import_ical_file(conn(), (swapped / "agenda.ics").string(), storage());
    if (r) ++read;
    else if (r.error().message == "VALTRIX ne peut pas ouvrir un fichier de cet emplacement") ++refused;
  }
  flipper.stop();
  EXPECT_GT(read + refused, 0);
  EXPECT_EQ(get_event(conn(), event_id_from_uid("dans-les-donnees")).value(), std::nullopt);
}

}  // namespace
}  // namespace vx::dayra::test
