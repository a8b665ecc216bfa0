/*
 * Checks the name and the reference of a named range, answering with the first failure as
 * InvalidInput. Both entry points trim the text, then go from the general tests to the detailed
 * ones. Only a verdict comes back, not the trimmed text. The helpers work on ASCII bytes; char_at
 * alone looks at longer characters, so that a message can quote one whole.
 */
#include "celva/named_ranges/checks.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "base/text.hpp"
#include "db/errors.hpp"

namespace vx::celva {

namespace {

constexpr std::array<std::string_view, 81> kReserved{
    "SUM",     "AVERAGE", "COUNT",       "MIN",     "MAX",        "ROUND",     "FLOOR",       "CEILING",  "ABS",
    "MOD",     "POWER",   "SQRT",        "INT",     "MEDIAN",     "MODE",      "STDEV",       "VAR",      "PERCENTILE",
    "RANK",    "LARGE",   "SMALL",       "CORREL",  "LEN",        "LEFT",      "RIGHT",       "MID",      "UPPER",
    "LOWER",   "TRIM",    "CONCATENATE", "TEXT",    "SUBSTITUTE", "REPLACE",   "FIND",        "SEARCH",   "EXACT",
    "REPT",    "PROPER",  "VALUE",       "NOT",     "IF",         "AND",       "OR",          "ISNUMBER", "ISTEXT",
    "VLOOKUP", "HLOOKUP", "INDEX",       "MATCH",   "CHOOSE",     "OFFSET",    "INDIRECT",    "ADDRESS",  "ROW",
    "COLUMN",  "ROWS",    "COLUMNS",     "SUMIF",   "COUNTIF",    "AVERAGEIF", "TODAY",       "NOW",      "DATE",
    "YEAR",    "MONTH",   "DAY",         "WEEKDAY", "DATEDIF",    "WORKDAY",   "NETWORKDAYS", "EDATE",    "EOMONTH",
    "PMT",     "PV",      "FV",          "NPV",     "IRR",        "RATE",      "FILE",        "TRUE",     "FALSE"};

std::unexpected<StoreError> invalid(std::string m) { return std::unexpected(StoreError::invalid_input(std::move(m))); }

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The whole UTF-8 character starting at `at` (one byte when the sequence is malformed).
std::string_view char_at(std::string_view s, std::size_t at) {
  const auto lead = static_cast<unsigned char>(s[at]);
  // The length is read from the high bits of the lead byte: 0xC3 >> 5 is 6, so two bytes. The
  // bytes that follow are not examined.
  std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
  if (at + len > s.size()) len = 1;
  return s.substr(at, len);
}

// Compares without regard to ASCII case, so "sum" and "Sum" both match SUM, while "SUM1" differs
// in length and is free.
bool reserved(std::string_view name) {
  for (auto word : kReserved) {
    if (word.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      char c = name[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      same = c == word[i];
    }
    if (same) return true;
  }
  return false;
}

// Letters, then a row number of at least 1: "A1" and "ab12" pass, "A", "A0", "7" and "$A$1" do
// not. The number of letters is not limited, and the sheet limits are not applied here.
bool valid_cell_ref(std::string_view piece) {
  std::size_t i = 0;
  while (i < piece.size() && ascii_letter(piece[i])) ++i;
  if (i == 0) return false;
  std::string_view rest = piece.substr(i);
  // One plus sign may stand before the digits, so "A+5" passes like "A5".
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return false;
  std::uint64_t row = 0;
  for (char c : rest) {
    if (!ascii_digit(c)) return false;
    row = row * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after every digit, so row stays far below the 64-bit range however long the text is.
    if (row > 4'294'967'295ULL) return false;
  }
  return row >= 1;
}

}  // namespace

Check validate_named_range_name(std::string_view raw) {
  const std::string_view name = vx::trim_white_space(raw);
  if (name.empty()) return invalid("name must not be empty");
  if (name.size() > kMaxRangeNameBytes) return invalid(fmt::format("name too long (max {})", kMaxRangeNameBytes));
  if (!(name[0] == '_' || ascii_letter(name[0]))) {
    return invalid(fmt::format("name must start with a letter or '_' (got '{}')", char_at(name, 0)));
  }
  for (std::size_t i = 1; i < name.size(); ++i) {
    const char c = name[i];
    if (!(c == '_' || ascii_letter(c) || ascii_digit(c))) {
      return invalid(fmt::format("name must contain only [A-Za-z0-9_] (invalid char '{}')", char_at(name, i)));
    }
  }
  // Comes last, when the name is known to be ASCII letters, digits and underscores, which is all
  // that reserved can fold.
  if (reserved(name)) return invalid(fmt::format("name '{}' is reserved (formula function or boolean)", name));
  return {};
}

Check validate_range_ref(std::string_view raw) {
  const std::string_view ref = vx::trim_white_space(raw);
  if (ref.empty()) return invalid("range_ref must not be empty");
  if (ref.find('!') != std::string_view::npos) return invalid("multi-sheet ref 'Sheet!A1' not supported V1");
  const std::size_t colon = ref.find(':');
  if (colon != std::string_view::npos && ref.find(':', colon + 1) != std::string_view::npos) {
    return invalid("range_ref invalid (expected 'A1' or 'A1:Z99')");
  }
  // Without a colon, substr(0, npos) is the whole text and the second piece goes unused. Pieces
  // are not trimmed again, so "A1 : B2" fails on "A1 ".
  const std::array<std::string_view, 2> pieces{
      ref.substr(0, colon), colon == std::string_view::npos ? std::string_view{} : ref.substr(colon + 1)};
  // With a colon both pieces count, so "A1:" fails on its empty second piece. The corners are not
  // compared: "B2:A1" passes.
  for (std::size_t i = 0; i < (colon == std::string_view::npos ? 1u : 2u); ++i) {
    if (!valid_cell_ref(pieces[i])) return invalid(fmt::format("range_ref invalid cell ref '{}'", pieces[i]));
  }
  return {};
}

}  // namespace vx::celva
