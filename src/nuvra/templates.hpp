#pragma once
// Template notes and the note of a day. Pure text work.
//
// A template's placeholders, as the wikilink notes applications write them:
//   {{title}}                 the new note's title
//   {{date}}  {{time}}        the day (2026-12-20) and the time (09:30)
//   {{date:FORMAT}}           the day, or the time, in a format of these tokens (any other text as
//   {{time:FORMAT}}           it is): YYYY YY MM M DD D (or their French AAAA AA MM M JJ J), HH H
//                             mm ss, dddd (lundi) ddd (lun.), MMMM (décembre) MMM (déc.)
// A placeholder not known here stays as typed.
//
// The note of a day is named by a pattern, its folder then its name format: "Journal/AAAA-MM-JJ"
// (the default) names Journal/2026-12-20.md, whose note is titled 2026-12-20.

#include <cstdint>
#include <string>
#include <string_view>

namespace vx::nuvra {

inline constexpr std::string_view kDefaultDailyPattern = "Journal/AAAA-MM-JJ";
// Bytes of a template or a pattern read at most; past them the text is used as it is.
inline constexpr std::size_t kMaxTemplateBytes = 1024 * 1024;

struct LocalMoment {
  int year = 1970, month = 1, day = 1;  // a day of the proleptic Gregorian calendar
  int hour = 0, minute = 0, second = 0;
};

// The moment in `format` (tokens above).
std::string format_moment(std::string_view format, const LocalMoment& at);

// The template's text with its placeholders filled.
std::string fill_template(std::string_view markdown, std::string_view title, const LocalMoment& at);

// A daily pattern read: its folder ('/'-separated, maybe empty) and its name format. An empty
// pattern is the default one.
struct DailyPattern {
  std::string folder;
  std::string format;
};
DailyPattern read_daily_pattern(std::string_view pattern);

// "2026-12-20" read as a day; none when it is no valid date.
bool read_iso_day(std::string_view text, LocalMoment& into);

}  // namespace vx::nuvra
