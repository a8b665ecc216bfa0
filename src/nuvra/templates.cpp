/*
 * Writes a day and time as text, fills a template's placeholders, and reads the pattern and the
 * date that a day's note is made from. fill_template finds the placeholders and hands their
 * formats to format_moment, which swaps the tokens listed in one table for numbers or French
 * names. Names are looked up by month number and computed weekday, so a LocalMoment must hold a
 * month from 1 to 12; read_iso_day checks this before it writes a day.
 */
#include "nuvra/templates.hpp"

#include <array>

#include <fmt/format.h>

#include "base/text.hpp"

namespace vx::nuvra {

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"janvier",   "février", "mars",     "avril",
                                                      "mai",       "juin",    "juillet",  "août",
                                                      "septembre", "octobre", "novembre", "décembre"};
// Same order as kMonths, as token_value uses one index for both; mars, mai, juin and août are
// short enough to stay whole.
constexpr std::array<std::string_view, 12> kShortMonths = {"janv.", "févr.", "mars",  "avr.", "mai",  "juin",
                                                           "juil.", "août",  "sept.", "oct.", "nov.", "déc."};
// Starts on Monday to match weekday(), where 0 is lundi.
constexpr std::array<std::string_view, 7> kDays = {"lundi",    "mardi",  "mercredi", "jeudi",
                                                   "vendredi", "samedi", "dimanche"};
constexpr std::array<std::string_view, 7> kShortDays = {"lun.", "mar.", "mer.", "jeu.", "ven.", "sam.", "dim."};

// Monday = 0 (Sakamoto's method).
int weekday(int y, int m, int d) {
  // One offset per month, for a year counted from March: January and February belong to the year
  // before, so that a leap day comes at the end.
  static constexpr std::array<int, 12> t = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (m < 3) y -= 1;
  // For 2026-12-20: 2026 + 506 - 20 + 5 + 4 + 20 = 2541, which 7 divides, so 0, a Sunday.
  const int sunday_based = (y + y / 4 - y / 100 + y / 400 + t[static_cast<std::size_t>(m - 1)] + d) % 7;
  // Moves the week's start from Sunday to Monday: Sunday's 0 becomes 6, Monday's 1 becomes 0.
  return (sunday_based + 6) % 7;
}

// Century years are leap only when 400 divides them: 2000 is, 1900 is not.
bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must already be known to be 1 to 12, since it indexes the table.
int days_in(int y, int m) {
  static constexpr std::array<int, 12> n = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : n[static_cast<std::size_t>(m - 1)];
}

// A spelling and the value it stands for; the French and the English spelling of a token share one
// kind, which token_value switches on.
struct Token {
  std::string_view text;
  int kind;
};
// Longest first, so that YYYY is read before YY and MMMM before MM.
constexpr std::array<Token, 18> kTokens = {{{"YYYY", 0},
                                            {"AAAA", 0},
                                            {"MMMM", 1},
                                            {"dddd", 2},
                                            {"YY", 3},
                                            {"AA", 3},
                                            {"MMM", 4},
                                            {"ddd", 5},
                                            {"MM", 6},
                                            {"DD", 7},
                                            {"JJ", 7},
                                            {"HH", 8},
                                            {"mm", 9},
                                            {"ss", 10},
                                            {"M", 11},
                                            {"D", 12},
                                            {"J", 12},
                                            {"H", 13}}};

// The kinds are those of kTokens: a new one needs a case here, or it falls to the default and
// prints the hour.
std::string token_value(int kind, const LocalMoment& at) {
  const auto month = static_cast<std::size_t>(at.month - 1);
  const auto day = static_cast<std::size_t>(weekday(at.year, at.month, at.day));
  switch (kind) {
    case 0: return fmt::format("{:04}", at.year);
    case 1: return std::string(kMonths[month]);
    case 2: return std::string(kDays[day]);
    // Padded, so that 2005 gives 05 and not 5.
    case 3: return fmt::format("{:02}", at.year % 100);
    case 4: return std::string(kShortMonths[month]);
    case 5: return std::string(kShortDays[day]);
    case 6: return fmt::format("{:02}", at.month);
    case 7: return fmt::format("{:02}", at.day);
    case 8: return fmt::format("{:02}", at.hour);
    case 9: return fmt::format("{:02}", at.minute);
    case 10: return fmt::format("{:02}", at.second);
    case 11: return std::to_string(at.month);
    case 12: return std::to_string(at.day);
    // Kind 13, the hour without a leading zero.
    default: return std::to_string(at.hour);
  }
}

}  // namespace

// Reads from left to right, taking a token wherever one starts, even inside a word: on the 20th,
// "Jour J" gives "20our 20", while "[Jour] J" gives "Jour 20".
std::string format_moment(std::string_view format, const LocalMoment& at) {
  std::string out;
  std::size_t i = 0;
  while (i < format.size()) {
    // [texte] stays as it is, as in the applications' formats.
    if (format[i] == '[') {
      const auto close = format.find(']', i + 1);
      // A bracket that is never closed is copied as an ordinary character by the code below.
      if (close != std::string_view::npos) {
        out.append(format.substr(i + 1, close - i - 1));
        i = close + 1;
        continue;
      }
    }
    bool matched = false;
    for (const auto& t : kTokens) {
      // substr stops at the end of the format, so a token longer than what remains simply does not
      // match.
      if (format.substr(i, t.text.size()) == t.text) {
        out += token_value(t.kind, at);
        i += t.text.size();
        matched = true;
        break;
      }
    }
    // Copies one byte; the tokens are all ASCII, so the bytes of an accented letter pass through
    // in order and unchanged.
    if (!matched) out += format[i++];
  }
  return out;
}

// One pass over the template: what a placeholder gives is never read again, so a title that
// contains {{date}} stays as it is.
std::string fill_template(std::string_view markdown, std::string_view title, const LocalMoment& at) {
  if (markdown.size() > kMaxTemplateBytes) return std::string(markdown);
  std::string out;
  std::size_t i = 0;
  while (i < markdown.size()) {
    const auto open = markdown.find("{{", i);
    if (open == std::string_view::npos) break;
    // The first closing pair ends the placeholder: "{{a {{title}}" is read as one unknown name and
    // kept whole.
    const auto close = markdown.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    out.append(markdown.substr(i, open - i));
    const std::string_view inner = trim_white_space(markdown.substr(open + 2, close - open - 2));
    // Only the first colon separates, so {{time:HH:mm}} has the format HH:mm.
    const auto colon = inner.find(':');
    const std::string_view name = trim_white_space(inner.substr(0, colon));
    // The format's leading spaces are kept and show in the result; those at its end went with the
    // trim above.
    const std::string_view format = colon == std::string_view::npos ? "" : inner.substr(colon + 1);
    // A title takes no format: {{title:x}} falls through and stays as typed.
    if (name == "title" && colon == std::string_view::npos) {
      out.append(title);
    } else if (name == "date") {
      out += format_moment(format.empty() ? "YYYY-MM-DD" : format, at);
    } else if (name == "time") {
      out += format_moment(format.empty() ? "HH:mm" : format, at);
    } else {
      out.append(markdown.substr(open, close + 2 - open));
    }
    i = close + 2;
  }
  // Whatever follows the last complete placeholder, including an opening pair that is never
  // closed.
  out.append(markdown.substr(i));
  return out;
}

DailyPattern read_daily_pattern(std::string_view pattern) {
  pattern = trim_white_space(pattern);
  while (pattern.starts_with('/')) pattern.remove_prefix(1);
  // The pattern names a note, not a file, so "Journal/AAAA-MM-JJ.md" means the same as the
  // default.
  if (pattern.ends_with(".md")) pattern.remove_suffix(3);
  // Tested after the trimming, so a pattern of only spaces or slashes gives the default too.
  if (pattern.empty() || pattern.size() > 200) pattern = kDefaultDailyPattern;
  // The last slash splits: "Notes/AAAA/MM-JJ" gives the folder Notes/AAAA and the format MM-JJ.
  const auto slash = pattern.rfind('/');
  if (slash == std::string_view::npos) return {"", std::string(pattern)};
  return {std::string(pattern.substr(0, slash)), std::string(pattern.substr(slash + 1))};
}

// Changes `into` only on success, and then only its day: the hour, minute and second stay as they
// were.
bool read_iso_day(std::string_view text, LocalMoment& into) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  // Reads n digits starting at `at`; a sign or a space is refused, where a library parser might
  // accept it.
  auto num = [&](std::size_t at, std::size_t n, int& v) {
    v = 0;
    for (std::size_t k = at; k < at + n; ++k) {
      if (text[k] < '0' || text[k] > '9') return false;
      v = v * 10 + (text[k] - '0');
    }
    return true;
  };
  int y = 0, m = 0, d = 0;
  if (!num(0, 4, y) || !num(5, 2, m) || !num(8, 2, d)) return false;
  // The month is tested before days_in uses it as an index. 2024-02-29 passes, 2026-02-29 does
  // not.
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > days_in(y, m)) return false;
  into.year = y;
  into.month = m;
  into.day = d;
  return true;
}

}  // namespace vx::nuvra
