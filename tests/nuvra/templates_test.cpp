/*
 * Checks how templates are filled and how the note of a day is found or made. Placeholders,
 * patterns and dates are first tested as plain functions with fixed moments; the fixture's
 * database then serves to open daily notes, where a pattern gives folder and title, a template
 * gives the body and tags, and a second call for the same day returns the same note.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notes_fixture.hpp"
#include "nuvra/store/daily.hpp"
#include "nuvra/store/notes.hpp"
#include "nuvra/store/tags.hpp"
#include "nuvra/templates.hpp"

namespace vx::nuvra {
namespace {

TEST(Templates, PlaceholdersAreFilled) {
  const LocalMoment at{2026, 12, 20, 9, 5, 7};
  struct Case {
    std::string text, filled;
  };
  // D, M and Y have French twins J and A, so JJ MMM AAAA reads like DD MMM YYYY, and text in
  // square brackets is copied as is: HH[h]mm gives 09h05. An unknown name, a title with a format
  // or an unclosed placeholder stays as typed.
  const std::vector<Case> cases = {
      {"# {{title}}", "# Réunion"},
      {"{{date}} à {{time}}", "2026-12-20 à 09:05"},
      {"{{ date:dddd D MMMM YYYY }}", "dimanche 20 décembre 2026"},
      {"{{date:DD/MM/YY}} {{time:HH[h]mm ss}}", "20/12/26 09h05 07"},
      {"{{date:ddd JJ MMM AAAA}}", "dim. 20 déc. 2026"},
      {"{{inconnu}} {{title:x}} {{date", "{{inconnu}} {{title:x}} {{date"},
  };
  for (const auto& c : cases) EXPECT_EQ(fill_template(c.text, "Réunion", at), c.filled) << c.text;
  EXPECT_EQ(format_moment("dddd", LocalMoment{2024, 2, 29}), "jeudi");
}

TEST(Templates, DailyPatterns) {
  // An empty pattern stands for the default one. Otherwise the part before the last slash is the
  // folder, without its leading slash.
  EXPECT_EQ(read_daily_pattern("").folder, "Journal");
  EXPECT_EQ(read_daily_pattern("").format, "AAAA-MM-JJ");
  EXPECT_EQ(read_daily_pattern("/Agenda/Jours/YYYY-MM-DD.md").folder, "Agenda/Jours");
  EXPECT_EQ(read_daily_pattern("DD-MM-YYYY").folder, "");
  LocalMoment d;
  EXPECT_TRUE(read_iso_day("2024-02-29", d));
  // Refused are a day or month that does not exist, a month of one digit, and anything after the
  // day.
  for (const char* bad : {"2023-02-29", "2026-13-01", "2026-1-01", "hier", "2026-12-20T10"}) {
    EXPECT_FALSE(read_iso_day(bad, d)) << bad;
  }
}

using DailyNotes = test::NotesTest;

// "Today" opens the note of the day when there is one, and makes it from the template otherwise;
// the days before and after are their own notes.
TEST_F(DailyNotes, OpenedOrMadeFromTheTemplate) {
  // The front matter is not copied into the body: its tags become tags of the new note.
  auto model =
      make("Journal du jour", "---\ntags: [journal]\n---\n# {{title}}\n\nÉcrit le {{date:dddd D MMMM}} à {{time}}.\n");
  auto made = open_daily_note(conn(), DailyNoteInput{"2026-12-20", "09:30", std::nullopt, model.id});
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_TRUE(made->created);
  EXPECT_EQ(made->title, "2026-12-20");
  EXPECT_EQ(made->file, "Journal/2026-12-20.md");
  EXPECT_EQ(made->note.content_md, "# 2026-12-20\n\nÉcrit le dimanche 20 décembre à 09:30.\n");
  auto tags = list_tags_for_note(conn(), made->note.id);
  ASSERT_TRUE(tags && tags->size() == 1);
  EXPECT_EQ(tags->front().tag, "journal");

  // The other hour changes nothing, as the note exists and is returned, not made again.
  auto again = open_daily_note(conn(), DailyNoteInput{"2026-12-20", "18:00", std::nullopt, model.id});
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->created);
  EXPECT_EQ(again->note.id, made->note.id);
  auto next = open_daily_note(conn(), DailyNoteInput{"2026-12-21", std::nullopt, "Agenda/DD.MM.YYYY", std::nullopt});
  ASSERT_TRUE(next);
  EXPECT_EQ(next->title, "21.12.2026");
  EXPECT_EQ(next->note.content_md, "");

  EXPECT_EQ(open_daily_note(conn(), DailyNoteInput{"20/12/2026", {}, {}, {}}).error().message,
            "Date illisible : « 20/12/2026 » (AAAA-MM-JJ).");
  EXPECT_EQ(open_daily_note(conn(), DailyNoteInput{"2026-12-22", "25:00", {}, {}}).error().message,
            "Heure illisible : « 25:00 » (HH:MM).");
  // The 22nd has no note yet, so the template is needed and its absence is reported.
  EXPECT_EQ(open_daily_note(conn(), DailyNoteInput{"2026-12-22", {}, {}, "absent"}).error().kind,
            StoreError::Kind::NotFound);

  // Here {{title}} takes the title given, not the date.
  auto any = create_from_template(conn(), model.id, "Réunion", "2026-12-20", "14:00");
  ASSERT_TRUE(any);
  EXPECT_EQ(any->content_md, "# Réunion\n\nÉcrit le dimanche 20 décembre à 14:00.\n");
}

}  // namespace
}  // namespace vx::nuvra
