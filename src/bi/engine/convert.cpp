/*
 * Turns Arrow columns into JSON cells and Arrow formats into type names. The batch functions wrap
 * their destination, column lists or existing rows, in a sink and hand each column to
 * convert_column, which picks a typed rule from the schema's format string or falls back to
 * display, a recursive writer of text. Values a JSON number cannot carry faithfully, such as very
 * large integers and non-finite floats, become strings. The row count is taken as given: each
 * array must hold that many slots after its offset. Helpers differ in whether their index already
 * includes that offset.
 */
#include "bi/engine/convert.hpp"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include <fmt/format.h>

namespace vx::bi {

namespace {

// ---- calendar ----------------------------------------------------------------------------------
// Proleptic Gregorian calendar over 64-bit day counts (days-from-civil inverse). The supported
// calendar is years -262143 to 262142, wider than a 16-bit year type holds, so the arithmetic is
// done here on 64-bit integers.

constexpr std::int64_t kMinYear = -262143;
constexpr std::int64_t kMaxYear = 262142;
constexpr std::int64_t kUnixDayFromCe = 719163;  // 1970-01-01 counted from 0001-01-01 (day 0)

// Month is 1 to 12 and day 1 to 31. Years are astronomical: year 0 exists and comes just before
// year 1.
struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Converts days since 1970-01-01 by counting years from 1 March, which puts the leap day last in
// its year. For day 0 the shifted count is 719468, giving era 4, day 135080 of the era, year 369
// of the era (1969 from March), day-of-year 306 and month index 10: 1 January, moved on to 1970.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  // 146097 days make one 400-year cycle. The subtraction makes the division round down for
  // negative counts, so doe stays within 0 to 146096 before year 0 too.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days passed so far in the cycle, so that a plain division by 365 gives the
  // year, 0 to 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Five months from March on span 153 days (31+30+31+30+31), which lets one linear formula find
  // the month: 0 is March and 11 is February.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next calendar year.
  return {y + (m <= 2 ? 1 : 0), m, d};
}

// Rounds towards minus infinity, where C++ division rounds towards zero: second -1 divided by
// 86400 gives day -1, the last day of 1969, and not day 0. The divisor must not be 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// a mod b in [0, b) for b > 0. Not a - floor_div(a, b) * b: near either end of the range that
// product is beyond 64 bits.
std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  // The counterpart of floor_div: -1 mod 86400 is -1 in C++, and adding b makes it 86399, that is
  // 23:59:59 of the day before.
  const std::int64_t r = a % b;
  return r < 0 ? r + b : r;
}

// %Y: four digits for years 0 to 9999, a sign and at least four digits outside.
void append_year(std::string& out, std::int64_t y) {
  if (y >= 0 && y <= 9999) {
    fmt::format_to(std::back_inserter(out), "{:04}", y);
  } else if (y > 9999) {
    fmt::format_to(std::back_inserter(out), "+{}", y);
  } else {
    // The sign is written apart, so the width of 4 counts digits alone: year -5 gives "-0005".
    fmt::format_to(std::back_inserter(out), "-{:04}", -y);
  }
}

void append_date(std::string& out, const Civil& c) {
  append_year(out, c.year);
  fmt::format_to(std::back_inserter(out), "-{:02}-{:02}", c.month, c.day);
}

// ".ffffff" for whole microseconds, ".fffffffff" otherwise, nothing for 0.
void append_fraction(std::string& out, std::int64_t nanos) {
  // Expects 0 to 999999999. 5000000 gives ".005000"; 1500 is not a whole number of microseconds
  // and gives ".000001500".
  if (nanos == 0) return;
  if (nanos % 1000 == 0) {
    fmt::format_to(std::back_inserter(out), ".{:06}", nanos / 1000);
  } else {
    fmt::format_to(std::back_inserter(out), ".{:09}", nanos);
  }
}

// The second must already be reduced to 0 to 86399, as floor_mod leaves it: 3661 gives "01:01:01".
void append_time_of_day(std::string& out, std::int64_t second_of_day, std::int64_t nanos) {
  fmt::format_to(std::back_inserter(out), "{:02}:{:02}:{:02}", second_of_day / 3600, (second_of_day / 60) % 60,
                 second_of_day % 60);
  append_fraction(out, nanos);
}

// The result divides both the count and 1000000000, so it must never be 0; the return after the
// switch keeps that true for a value that is no enumerator.
std::int64_t units_per_second(TimeUnit u) {
  switch (u) {
    case TimeUnit::Second: return 1;
    case TimeUnit::Millisecond: return 1000;
    case TimeUnit::Microsecond: return 1000000;
    case TimeUnit::Nanosecond: return 1000000000;
  }
  return 1;
}

// 10^0 to 10^22, every one exactly representable as a double.
constexpr int kMaxExactPowerOfTen = 22;
// Indexed directly by a decimal's scale in decimal_to_json, so the scale must be between 0 and
// kMaxExactPowerOfTen.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// ---- Arrow buffers ------------------------------------------------------------------------------

bool bit_at(const void* bitmap, std::int64_t i) {
  // Arrow bitmaps run from the lowest bit of each byte: slot 10 is bit 2 of byte 1. The index is
  // physical, so the array's offset must be in it.
  return (static_cast<const std::uint8_t*>(bitmap)[i >> 3] >> (i & 7)) & 1;
}

// A buffer the array does not have comes back as null, which lets callers ask for an optional
// validity bitmap without checking the count first.
const void* buffer(const ArrowArray& a, int k) { return a.n_buffers > k && a.buffers ? a.buffers[k] : nullptr; }

// Physical validity of slot `j` (offset already applied).
bool valid_at(const ArrowArray& a, std::int64_t j) {
  // Only a count of 0 settles the matter: Arrow also allows -1 for "not computed", and then the
  // bitmap has to be consulted. Without a bitmap every slot is valid.
  if (a.null_count == 0) return true;
  const void* bm = buffer(a, 0);
  return bm == nullptr || bit_at(bm, j);
}

// Reads slot j of buffer k as a T. The index is physical, and memcpy keeps the read valid even
// when the address is not aligned for T.
template <class T>
T value_at(const ArrowArray& a, int k, std::int64_t j) {
  T v;
  std::memcpy(&v, static_cast<const char*>(buffer(a, k)) + j * static_cast<std::int64_t>(sizeof(T)), sizeof(T));
  return v;
}

__int128 read_i128(const ArrowArray& a, std::int64_t j) { return value_at<__int128>(a, 1, j); }

// The text of a shortest round-trip double, with the float texts of non-finite values.
std::string double_text(double x) {
  // The spellings match those of float_to_json, so a non-finite value reads the same in nested
  // text as in a cell. An integral value is written here without a decimal part: 2.0 gives "2".
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, r.ptr);
}

// Stays in single precision on purpose: 0.1f gives "0.1", while widening it to double first would
// give "0.10000000149011612".
std::string float32_text(float x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, r.ptr);
}

}  // namespace

// Passes through the shortest single-precision text and reads it back as a double, so 0.1f becomes
// the JSON number 0.1 and not 0.10000000149011612. Should the text not read back whole, the value
// is widened directly.
Json float32_to_json(float x) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x);
  double back = 0;
  auto p = std::from_chars(buf, r.ptr, back);
  if (p.ec != std::errc() || p.ptr != r.ptr) return float_to_json(static_cast<double>(x));
  return float_to_json(back);
}

namespace {

// Unpacks a 16-bit float: one sign bit, five exponent bits and ten mantissa bits. For 0x3c00 the
// exponent is 15 and the mantissa 0, so the result is 1024 * 2^-10 = 1.
float half_to_float(std::uint16_t h) {
  const std::uint32_t sign = (h >> 15) & 1;
  const std::uint32_t exp = (h >> 10) & 0x1f;
  const std::uint32_t mant = h & 0x3ff;
  float v;
  if (exp == 0) {
    // Exponent 0 covers zero and the subnormals, which have no implicit leading bit: the mantissa
    // counts steps of 2^-24.
    v = std::ldexp(static_cast<float>(mant), -24);
  } else if (exp == 31) {
    v = mant ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
  } else {
    // 0x400 restores the implicit leading bit. The 25 is the exponent bias of 15 plus the ten
    // mantissa bits, now held as an integer.
    v = std::ldexp(static_cast<float>(mant | 0x400), static_cast<int>(exp) - 25);
  }
  return sign ? -v : v;
}

// The width defaults to 128 bits, which is what Arrow means when the format leaves it out.
struct DecimalFormat {
  int precision = 0;
  int scale = 0;
  int bits = 128;
};

// Parses "d:precision,scale" with an optional width: "d:18,2" gives 18, 2 and 128 bits, and
// "d:76,10,256" gives 256 bits. The scale may be negative. The width is not checked here;
// displayable and convert_column decide which widths they take.
std::optional<DecimalFormat> parse_decimal(std::string_view f) {
  if (!f.starts_with("d:")) return std::nullopt;
  DecimalFormat d;
  int vals[3] = {0, 0, 128};
  int count = 0;
  const char* p = f.data() + 2;
  const char* end = f.data() + f.size();
  while (p < end && count < 3) {
    auto r = std::from_chars(p, end, vals[count]);
    if (r.ec != std::errc()) return std::nullopt;
    ++count;
    p = r.ptr;
    if (p < end) {
      if (*p != ',') return std::nullopt;
      ++p;
    }
  }
  // Precision and scale are both required, and text left over after a third number rejects the
  // format.
  if (count < 2 || p != end) return std::nullopt;
  d.precision = vals[0];
  d.scale = vals[1];
  d.bits = vals[2];
  return d;
}

// Times of day, durations and timestamps share these unit letters, each as the third character of
// the format ("ttu", "tDu", "tsu:").
std::optional<TimeUnit> unit_of(char c) {
  switch (c) {
    case 's': return TimeUnit::Second;
    case 'm': return TimeUnit::Millisecond;
    case 'u': return TimeUnit::Microsecond;
    case 'n': return TimeUnit::Nanosecond;
    default: return std::nullopt;
  }
}

// Reads the number after the prefix, "w:16" giving 16. The rest of the format must be that number
// and nothing more, and a negative size is refused.
std::optional<std::int64_t> fixed_size_of(std::string_view f, std::string_view prefix) {
  if (!f.starts_with(prefix)) return std::nullopt;
  std::int64_t n = 0;
  auto r = std::from_chars(f.data() + prefix.size(), f.data() + f.size(), n);
  if (r.ec != std::errc() || r.ptr != f.data() + f.size() || n < 0) return std::nullopt;
  return n;
}

// ---- generic display ----------------------------------------------------------------------------
// Our own display of the types without a typed rule: scalars in their natural text, binary as
// lower-case hex, times of day and intervals in counted parts, nested values as [a, b] and
// {key: value}, with "null" for a missing nested value.

bool displayable(const ArrowSchema& s, int depth = 0);

// Checks the child pointers of the schema here because the display functions follow them without
// looking again.
bool children_displayable(const ArrowSchema& s, int depth) {
  for (std::int64_t k = 0; k < s.n_children; ++k) {
    if (!s.children || !s.children[k] || !displayable(*s.children[k], depth + 1)) return false;
  }
  return true;
}

// Decides from the schema alone, before a value is read, whether display can show the type.
// display has no depth limit of its own, so the cap of 64 levels here is what bounds its
// recursion; a format added to one of the two must be added to the other.
bool displayable(const ArrowSchema& s, int depth) {
  if (depth > 64 || !s.format) return false;
  // A dictionary column's format describes its indices, so the type of the dictionary's values is
  // the one to judge.
  if (s.dictionary) return displayable(*s.dictionary, depth + 1);
  const std::string_view f = s.format;
  static constexpr std::string_view scalars[] = {
      "n", "b",  "c",  "C",   "s",   "S",   "i",   "I",   "l",   "L",   "e",   "f",   "g",   "z",   "Z",   "u",
      "U", "vu", "vz", "tdD", "tdm", "tts", "ttm", "ttu", "ttn", "tDs", "tDm", "tDu", "tDn", "tiM", "tiD", "tin"};
  for (auto sc : scalars) {
    if (f == sc) return true;
  }
  // The length is tested before f[3] is read. "tsu:" alone is a timestamp without a zone; anything
  // after the colon names one.
  if (f.starts_with("ts") && f.size() >= 4 && f[3] == ':' && unit_of(f[2])) return true;
  // These are the four widths display_decimal can read; it treats any width other than 32, 64 and
  // 128 as 256.
  if (auto d = parse_decimal(f)) return d->bits == 32 || d->bits == 64 || d->bits == 128 || d->bits == 256;
  if (fixed_size_of(f, "w:")) return true;
  if (f == "+l" || f == "+L" || fixed_size_of(f, "+w:") || f == "+m") {
    // Lists and maps have exactly one child; a map's child is the struct of its entries.
    return s.n_children == 1 && children_displayable(s, depth);
  }
  if (f == "+s") return children_displayable(s, depth);
  if (f.starts_with("+ud:") || f.starts_with("+us:")) return children_displayable(s, depth);
  return false;
}

void display(const ArrowSchema& s, const ArrowArray& a, std::int64_t i, std::string& out, int depth = 0);

// Takes a logical index and adds the offset itself. The format must not be null.
bool logically_null(const ArrowSchema& s, const ArrowArray& a, std::int64_t i) {
  const std::string_view f = s.format;
  if (f == "n") return true;
  if (f.starts_with("+u")) return false;  // unions carry no validity of their own
  const std::int64_t j = a.offset + i;
  if (!valid_at(a, j)) return true;
  // A valid index may still point at a null entry of the dictionary, and the cell then counts as
  // null. The index is passed on without an offset because the recursive call adds the
  // dictionary's own.
  if (s.dictionary && a.dictionary) {
    std::int64_t idx = 0;
    switch (f[0]) {
      case 'c': idx = value_at<std::int8_t>(a, 1, j); break;  // NOLINT(bugprone-signed-char-misuse): Arrow's int8 index
      case 'C': idx = value_at<std::uint8_t>(a, 1, j); break;
      case 's': idx = value_at<std::int16_t>(a, 1, j); break;
      case 'S': idx = value_at<std::uint16_t>(a, 1, j); break;
      case 'i': idx = value_at<std::int32_t>(a, 1, j); break;
      case 'I': idx = value_at<std::uint32_t>(a, 1, j); break;
      case 'l': idx = value_at<std::int64_t>(a, 1, j); break;
      case 'L': idx = static_cast<std::int64_t>(value_at<std::uint64_t>(a, 1, j)); break;
      default: return false;
    }
    return logically_null(*s.dictionary, *a.dictionary, idx);
  }
  return false;
}

// Unlike logically_null, this takes a physical slot. Call it on non-null slots, since the index
// stored under a null has no meaning. The default case reads unsigned 64-bit indices.
std::int64_t dictionary_index(const ArrowSchema& s, const ArrowArray& a, std::int64_t j) {
  switch (s.format[0]) {
    case 'c': return value_at<std::int8_t>(a, 1, j);
    case 'C': return value_at<std::uint8_t>(a, 1, j);
    case 's': return value_at<std::int16_t>(a, 1, j);
    case 'S': return value_at<std::uint16_t>(a, 1, j);
    case 'i': return value_at<std::int32_t>(a, 1, j);
    case 'I': return value_at<std::uint32_t>(a, 1, j);
    case 'l': return value_at<std::int64_t>(a, 1, j);
    default: return static_cast<std::int64_t>(value_at<std::uint64_t>(a, 1, j));
  }
}

// Two digits per byte, high half first: bytes 0x0a and 0xff give "0aff".
void append_hex(std::string& out, const std::uint8_t* p, std::int64_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  for (std::int64_t k = 0; k < n; ++k) {
    out.push_back(digits[p[k] >> 4]);
    out.push_back(digits[p[k] & 15]);
  }
}

// A string or binary view (16 bytes: length, then inline data or prefix, buffer index, offset).
std::string_view view_at(const ArrowArray& a, std::int64_t j) {
  const auto* v = static_cast<const std::uint8_t*>(buffer(a, 1)) + j * 16;
  std::int32_t len;
  std::memcpy(&len, v, 4);
  // Up to 12 bytes sit inside the view itself. The result borrows the array's memory in both cases
  // and must not outlive it.
  if (len <= 12) return {reinterpret_cast<const char*>(v + 4), static_cast<std::size_t>(len)};
  std::int32_t buf_index;
  std::int32_t off;
  // Bytes 4 to 7 of a long view repeat the start of the value and are skipped.
  std::memcpy(&buf_index, v + 8, 4);
  std::memcpy(&off, v + 12, 4);
  // Data buffers start at position 2, after the validity bitmap and the views.
  const char* data = static_cast<const char*>(buffer(a, 2 + buf_index));
  return {data + off, static_cast<std::size_t>(len)};
}

// Writes the non-zero parts in order, so 14 months and 3 days give "1 years 2 mons 3 days"; an
// interval with no parts gives "0 secs". Months, days and nanoseconds are kept apart, because a
// month or a day has no fixed length in the smaller unit.
void append_interval(std::string& out, std::int64_t months, std::int64_t days, std::int64_t nanos) {
  std::string parts;
  auto add = [&](std::int64_t v, std::string_view unit) {
    if (v == 0) return;
    if (!parts.empty()) parts.push_back(' ');
    fmt::format_to(std::back_inserter(parts), "{} {}", v, unit);
  };
  add(months / 12, "years");
  // Division and remainder both keep the sign of the months: -14 gives "-1 years -2 mons".
  add(months % 12, "mons");
  add(days, "days");
  const bool negative = nanos < 0;
  // The negation is done on the unsigned value, since the lowest 64-bit integer has no positive
  // counterpart.
  const std::uint64_t abs_ns = negative ? 0 - static_cast<std::uint64_t>(nanos) : static_cast<std::uint64_t>(nanos);
  const std::int64_t sign = negative ? -1 : 1;
  const std::uint64_t total_secs = abs_ns / 1000000000ULL;
  // Every part carries the sign itself: minus 5400 seconds gives "-1 hours -30 mins".
  add(sign * static_cast<std::int64_t>(total_secs / 3600), "hours");
  add(sign * static_cast<std::int64_t>((total_secs / 60) % 60), "mins");
  const std::uint64_t secs = total_secs % 60;
  const std::uint64_t frac = abs_ns % 1000000000ULL;
  if (secs != 0 || frac != 0) {
    if (!parts.empty()) parts.push_back(' ');
    // The sign is written by hand because secs can be 0 while the fraction is not: minus half a
    // second gives "-0.5 secs".
    if (negative) parts.push_back('-');
    fmt::format_to(std::back_inserter(parts), "{}", secs);
    if (frac != 0) {
      // Padding to nine digits puts the fraction in its place before the trailing zeros go:
      // 50000000 ns becomes "050000000", then "05", shown as ".05".
      std::string f = fmt::format("{:09}", frac);
      while (!f.empty() && f.back() == '0') f.pop_back();
      parts += "." + f;
    }
    parts += " secs";
  }
  out += parts.empty() ? std::string("0 secs") : parts;
}

// A positive scale places the point (12345 at scale 2 gives "123.45"). A negative one adds zeros
// (12 at scale -3 gives "12000"), and 0 adds none.
void append_scaled(std::string& out, __int128 v, int scale) {
  if (scale > 0) {
    out += decimal_text(v, scale);
  } else {
    out += int128_text(v);
    out.append(static_cast<std::size_t>(-scale), '0');
  }
}

// The range is half-open and counts the child's logical slots, since display adds the child's
// offset. An empty range gives "[]".
void display_list(const ArrowSchema& child_s, const ArrowArray& child, std::int64_t from, std::int64_t to,
                  std::string& out, int depth) {
  out.push_back('[');
  for (std::int64_t k = from; k < to; ++k) {
    if (k > from) out += ", ";
    display(child_s, child, k, out, depth + 1);
  }
  out.push_back(']');
}

// A boolean, an integer or a floating-point value; false for another format.
bool display_number(const ArrowArray& a, std::int64_t j, std::string_view f, std::string& out) {
  auto put = [&](auto v) { fmt::format_to(std::back_inserter(out), "{}", v); };
  if (f == "b") {
    out += bit_at(buffer(a, 1), j) ? "true" : "false";
    return true;
  }
  if (f == "c") {
    put(static_cast<int>(value_at<std::int8_t>(a, 1, j)));
    return true;
  }
  if (f == "C") {
    put(static_cast<unsigned>(value_at<std::uint8_t>(a, 1, j)));
    return true;
  }
  if (f == "s") {
    put(value_at<std::int16_t>(a, 1, j));
    return true;
  }
  if (f == "S") {
    put(value_at<std::uint16_t>(a, 1, j));
    return true;
  }
  if (f == "i") {
    put(value_at<std::int32_t>(a, 1, j));
    return true;
  }
  if (f == "I") {
    put(value_at<std::uint32_t>(a, 1, j));
    return true;
  }
  if (f == "l") {
    put(value_at<std::int64_t>(a, 1, j));
    return true;
  }
  if (f == "L") {
    put(value_at<std::uint64_t>(a, 1, j));
    return true;
  }
  if (f == "e") {
    // The half is widened exactly and then printed as a single-precision float, so the digits are
    // those that identify the float, not the half.
    out += float32_text(half_to_float(value_at<std::uint16_t>(a, 1, j)));
    return true;
  }
  if (f == "f") {
    out += float32_text(value_at<float>(a, 1, j));
    return true;
  }
  if (f == "g") {
    out += double_text(value_at<double>(a, 1, j));
    return true;
  }
  return false;
}

// A string or a binary value (shown as hexadecimal); false for another format.
bool display_bytes(const ArrowArray& a, std::int64_t j, std::string_view f, std::string& out) {
  if (f == "u" || f == "z") {
    // Value j lies between offsets j and j + 1, so n values need n + 1 offsets. Offsets 0, 3, 3, 8
    // make the middle value empty.
    auto o0 = value_at<std::int32_t>(a, 1, j), o1 = value_at<std::int32_t>(a, 1, j + 1);
    const char* data = static_cast<const char*>(buffer(a, 2)) + o0;
    if (f == "u") out.append(data, static_cast<std::size_t>(o1 - o0));
    else append_hex(out, reinterpret_cast<const std::uint8_t*>(data), o1 - o0);
    return true;
  }
  if (f == "U" || f == "Z") {
    auto o0 = value_at<std::int64_t>(a, 1, j), o1 = value_at<std::int64_t>(a, 1, j + 1);
    const char* data = static_cast<const char*>(buffer(a, 2)) + o0;
    if (f == "U") out.append(data, static_cast<std::size_t>(o1 - o0));
    else append_hex(out, reinterpret_cast<const std::uint8_t*>(data), o1 - o0);
    return true;
  }
  if (f == "vu" || f == "vz") {
    auto v = view_at(a, j);
    if (f == "vu") out += v;
    else append_hex(out, reinterpret_cast<const std::uint8_t*>(v.data()), static_cast<std::int64_t>(v.size()));
    return true;
  }
  if (auto w = fixed_size_of(f, "w:")) {
    // Fixed-size values lie back to back in buffer 1 with no offsets: with a width of 16, slot 2
    // starts at byte 32.
    append_hex(out, static_cast<const std::uint8_t*>(buffer(a, 1)) + j * *w, *w);
    return true;
  }
  return false;
}

// A date, a time of day, a duration, an interval or a timestamp; false for another format.
bool display_temporal(const ArrowArray& a, std::int64_t j, std::string_view f, std::string& out) {
  auto put = [&](auto v) { fmt::format_to(std::back_inserter(out), "{}", v); };
  if (f == "tdD") {
    out += date_to_text(value_at<std::int32_t>(a, 1, j));
    return true;
  }
  if (f == "tdm") {
    // This date type counts milliseconds. Rounding down puts -1 ms on 1969-12-31.
    out += date_to_text(floor_div(value_at<std::int64_t>(a, 1, j), 86400000));
    return true;
  }
  if (f == "tts" || f == "ttm" || f == "ttu" || f == "ttn") {
    const TimeUnit u = *unit_of(f[2]);
    // Seconds and milliseconds are stored in 32 bits, microseconds and nanoseconds in 64; reading
    // the wrong width would take bytes from neighbouring slots.
    const std::int64_t t =
        (f == "tts" || f == "ttm") ? value_at<std::int32_t>(a, 1, j) : value_at<std::int64_t>(a, 1, j);
    const std::int64_t ups = units_per_second(u);
    const std::int64_t secs = floor_div(t, ups);
    // Scales what is left below one second up to nanoseconds: 1500 ms leaves 500, times 1000000,
    // and shows "00:00:01.500000".
    const std::int64_t nanos = floor_mod(t, ups) * (1000000000 / ups);
    // A count outside one day wraps round, so 86400 seconds shows as "00:00:00".
    const std::int64_t sod = floor_mod(secs, 86400);
    append_time_of_day(out, sod, nanos);
    return true;
  }
  if (f.starts_with("tD") && f.size() == 3) {
    // Indexed by the numeric value of TimeUnit, so the order must stay that of the enumerators.
    static constexpr std::string_view suffix[] = {"s", "ms", "us", "ns"};
    put(value_at<std::int64_t>(a, 1, j));
    out += suffix[static_cast<int>(*unit_of(f[2]))];
    return true;
  }
  if (f == "tiM") {
    append_interval(out, value_at<std::int32_t>(a, 1, j), 0, 0);
    return true;
  }
  if (f == "tiD") {
    // Each slot is a pair of 32-bit integers, days then milliseconds, hence the doubled index.
    auto days = value_at<std::int32_t>(a, 1, 2 * j), ms = value_at<std::int32_t>(a, 1, 2 * j + 1);
    append_interval(out, 0, days, static_cast<std::int64_t>(ms) * 1000000);
    return true;
  }
  if (f == "tin") {
    // Each slot is 16 bytes: months at 0, days at 4 and nanoseconds at 8.
    const auto* p = static_cast<const char*>(buffer(a, 1)) + j * 16;
    std::int32_t months, days;
    std::int64_t nanos;
    std::memcpy(&months, p, 4);
    std::memcpy(&days, p + 4, 4);
    std::memcpy(&nanos, p + 8, 8);
    append_interval(out, months, days, nanos);
    return true;
  }
  if (f.starts_with("ts")) {
    // Anything after "tsu:" is a zone name. Only its presence matters: the text gets a "Z" and the
    // name is not shown.
    out += timestamp_to_text(*unit_of(f[2]), f.size() > 4, value_at<std::int64_t>(a, 1, j));
    return true;
  }
  return false;
}

// A decimal, at its scale; false for another format.
bool display_decimal(const ArrowArray& a, std::int64_t j, std::string_view f, std::string& out) {
  if (auto d = parse_decimal(f)) {
    // Narrower decimals widen to 128 bits with their sign, so one writer serves all widths.
    __int128 v = 0;
    switch (d->bits) {
      case 32: v = value_at<std::int32_t>(a, 1, j); break;
      case 64: v = value_at<std::int64_t>(a, 1, j); break;
      case 128: v = read_i128(a, j); break;
      default: {
        // 256 bits: shown when the value fits 128 bits (the high half is the sign extension).
        const auto* p = static_cast<const char*>(buffer(a, 1)) + j * 32;
        __int128 lo, hi;
        std::memcpy(&lo, p, 16);
        std::memcpy(&hi, p + 16, 16);
        if (hi != (lo < 0 ? -1 : 0)) {
          out += kUnrepresentable;
          return true;
        }
        v = lo;
      }
    }
    append_scaled(out, v, d->scale);
    return true;
  }
  return false;
}

// A list, a map, a struct or a union, its values shown as display shows them; false for another format.
bool display_nested(const ArrowSchema& s, const ArrowArray& a, std::int64_t j, std::string_view f, std::string& out,
                    int depth) {
  if (f == "+l" || f == "+L") {
    // The offsets count elements of the child, not bytes, and are 32-bit for "+l" and 64-bit for
    // "+L".
    const std::int64_t from = f == "+l" ? value_at<std::int32_t>(a, 1, j) : value_at<std::int64_t>(a, 1, j);
    const std::int64_t to = f == "+l" ? value_at<std::int32_t>(a, 1, j + 1) : value_at<std::int64_t>(a, 1, j + 1);
    display_list(*s.children[0], *a.children[0], from, to, out, depth);
    return true;
  }
  if (auto n = fixed_size_of(f, "+w:")) {
    // No offsets are stored: with three elements per list, slot 2 covers child slots 6 to 8.
    display_list(*s.children[0], *a.children[0], j * *n, (j + 1) * *n, out, depth);
    return true;
  }
  if (f == "+m") {
    const std::int64_t from = value_at<std::int32_t>(a, 1, j), to = value_at<std::int32_t>(a, 1, j + 1);
    const ArrowSchema& es = *s.children[0];
    const ArrowArray& ea = *a.children[0];
    out.push_back('{');
    for (std::int64_t k = from; k < to; ++k) {
      if (k > from) out += ", ";
      // The entries struct is bypassed to reach its key and value columns, so its offset has to be
      // added here; display would otherwise have done it.
      const std::int64_t e = ea.offset + k;
      if (es.n_children >= 2) {
        display(*es.children[0], *ea.children[0], e, out, depth + 1);
        out += ": ";
        display(*es.children[1], *ea.children[1], e, out, depth + 1);
      }
    }
    out.push_back('}');
    return true;
  }
  if (f == "+s") {
    out.push_back('{');
    for (std::int64_t k = 0; k < s.n_children; ++k) {
      if (k > 0) out += ", ";
      out += s.children[k]->name ? s.children[k]->name : "";
      out += ": ";
      // Passes the physical slot, because a struct's offset applies to its children as well; each
      // child then adds its own.
      display(*s.children[k], *a.children[k], j, out, depth + 1);
    }
    out.push_back('}');
    return true;
  }
  if (f.starts_with("+ud:") || f.starts_with("+us:")) {
    const bool dense = f[2] == 'd';
    // Older producers keep an (absent) validity buffer in front of the type ids.
    const int base = a.n_buffers == (dense ? 3 : 2) ? 1 : 0;
    const auto type_id = value_at<std::int8_t>(a, base, j);
    // The format lists the type id of each child in order: "+us:0,1,2".
    std::int64_t child = -1, k = 0;
    // Type ids need not match child positions: with "+us:5,7", id 7 selects child 1.
    std::string_view ids = f.substr(4);
    while (!ids.empty()) {
      auto comma = ids.find(',');
      int id = 0;
      std::from_chars(ids.data(), ids.data() + (comma == std::string_view::npos ? ids.size() : comma), id);
      if (id == type_id) {
        child = k;
        break;
      }
      ++k;
      ids = comma == std::string_view::npos ? std::string_view() : ids.substr(comma + 1);
    }
    // An id the format does not list, or one listed beyond the last child, has no column to read
    // from.
    if (child < 0 || child >= s.n_children) {
      out += kUnrepresentable;
      return true;
    }
    // A dense union stores each value's position in its child; in a sparse one every child is as
    // long as the union, and the slot is the same.
    const std::int64_t ci = dense ? value_at<std::int32_t>(a, base + 1, j) : j;
    display(*s.children[child], *a.children[child], ci, out, depth + 1);
    return true;
  }
  return false;
}

// Appends the text of logical slot i. Nulls are settled first because the helpers read the value
// without testing validity. Each helper appends and answers true when it knows the format, and
// otherwise leaves the text untouched, so the chain stops at the first match.
void display(const ArrowSchema& s, const ArrowArray& a, std::int64_t i, std::string& out, int depth) {
  if (logically_null(s, a, i)) {
    out += "null";
    return;
  }
  const std::int64_t j = a.offset + i;
  // The dictionary's values are shown, not the indices. The index is logical for the dictionary
  // array, whose offset the recursive call adds.
  if (s.dictionary && a.dictionary) {
    display(*s.dictionary, *a.dictionary, dictionary_index(s, a, j), out, depth + 1);
    return;
  }
  const std::string_view f = s.format;
  if (display_number(a, j, f, out) || display_bytes(a, j, f, out) || display_temporal(a, j, f, out) ||
      display_decimal(a, j, f, out) || display_nested(s, a, j, f, out, depth)) {
    return;
  }
  out += kUnrepresentable;
}

// ---- typed column rules -------------------------------------------------------------------------

// Where converted values go: the next slot of a column list, or the next row's cell.
struct ListSink {
  // Borrowed from the caller and already cleared, so the first value added is row 0.
  std::vector<Json>& list;
  template <class... A>
  void emplace(A&&... a) {
    list.emplace_back(std::forward<A>(a)...);
  }
  void nulls(std::size_t n) { list.assign(n, Json(nullptr)); }
};

// Writes one column down rows that already exist: they must be wide enough for the column and
// reach far enough for every value. Each emplace, a null included, moves one row down, which keeps
// values aligned with their rows.
struct RowSink {
  std::vector<std::vector<Json>>& rows;
  std::size_t next;  // the row of the next value
  std::size_t column;
  template <class... A>
  void emplace(A&&... a) {
    rows[next++][column] = Json(std::forward<A>(a)...);
  }
  void nulls(std::size_t) {}  // the cells start as null
};

// The loop shared by the fixed-width types: reads n values of T from physical slot base on and
// lets make turn each into JSON.
template <class T, class Sink, class F>
void fill(Sink& out, const ArrowArray& a, std::int64_t base, std::size_t n, F make) {
  // Settled once per column, so a column without nulls skips the bitmap test on each row.
  const bool has_nulls = a.null_count != 0 && buffer(a, 0) != nullptr;
  const auto* values = static_cast<const char*>(buffer(a, 1));
  for (std::size_t r = 0; r < n; ++r) {
    const std::int64_t j = base + static_cast<std::int64_t>(r);
    if (has_nulls && !bit_at(buffer(a, 0), j)) {
      // A null still emits a cell; skipping it would shift every later value up by one row.
      out.emplace(nullptr);
      continue;
    }
    T v;
    std::memcpy(&v, values + j * static_cast<std::int64_t>(sizeof(T)), sizeof(T));
    out.emplace(make(v));
  }
}

// Offset is 32-bit for "u" and 64-bit for "U". The offsets are read through a typed pointer, so
// that buffer must be aligned for Offset.
template <class Offset, class Sink>
void fill_utf8(Sink& out, const ArrowArray& a, std::int64_t base, std::size_t n) {
  const bool has_nulls = a.null_count != 0 && buffer(a, 0) != nullptr;
  const auto* offsets = static_cast<const Offset*>(buffer(a, 1));
  const char* data = static_cast<const char*>(buffer(a, 2));
  for (std::size_t r = 0; r < n; ++r) {
    const std::int64_t j = base + static_cast<std::int64_t>(r);
    if (has_nulls && !bit_at(buffer(a, 0), j)) {
      out.emplace(nullptr);
      continue;
    }
    const auto o0 = offsets[j], o1 = offsets[j + 1];
    out.emplace(std::string_view(data + o0, static_cast<std::size_t>(o1 - o0)));
  }
}

// Emits exactly n cells into the sink, through one branch: the null type, a typed rule, or the
// generic display. Typed rules give JSON numbers, booleans or text; the display gives text, null
// or kUnrepresentable.
template <class Sink>
void convert_column(const ArrowColumn& c, std::size_t n, Sink& out) {
  const ArrowSchema& s = *c.schema;
  const ArrowArray& a = *c.array;
  const std::int64_t base = a.offset;
  const std::string_view f = s.format ? s.format : "";

  if (f == "n") {
    out.nulls(n);
    return;
  }
  // The format of a dictionary column is that of its indices; a typed rule would show the indices
  // as if they were the values, so such columns go to the generic display.
  if (!s.dictionary) {
    if (f == "b") {
      const bool has_nulls = a.null_count != 0 && buffer(a, 0) != nullptr;
      for (std::size_t r = 0; r < n; ++r) {
        const std::int64_t j = base + static_cast<std::int64_t>(r);
        if (has_nulls && !bit_at(buffer(a, 0), j)) out.emplace(nullptr);
        else out.emplace(bit_at(buffer(a, 1), j));
      }
      return;
    }
    // Used for widths up to 32 bits, whose values are exact as JSON numbers; the 64-bit types
    // below need a size check.
    auto signed_num = [](auto v) { return Json(static_cast<std::int64_t>(v)); };
    auto unsigned_num = [](auto v) { return Json(static_cast<std::uint64_t>(v)); };
    if (f == "c") return fill<std::int8_t>(out, a, base, n, signed_num);
    if (f == "s") return fill<std::int16_t>(out, a, base, n, signed_num);
    if (f == "i") return fill<std::int32_t>(out, a, base, n, signed_num);
    if (f == "C") return fill<std::uint8_t>(out, a, base, n, unsigned_num);
    if (f == "S") return fill<std::uint16_t>(out, a, base, n, unsigned_num);
    if (f == "I") return fill<std::uint32_t>(out, a, base, n, unsigned_num);
    if (f == "l") return fill<std::int64_t>(out, a, base, n, [](std::int64_t v) { return wide_integer_to_json(v); });
    if (f == "L") {
      return fill<std::uint64_t>(out, a, base, n, [](std::uint64_t v) { return unsigned_wide_to_json(v); });
    }
    if (f == "f") return fill<float>(out, a, base, n, [](float v) { return float32_to_json(v); });
    if (f == "g") return fill<double>(out, a, base, n, [](double v) { return float_to_json(v); });
    if (f == "u") return fill_utf8<std::int32_t>(out, a, base, n);
    if (f == "U") return fill_utf8<std::int64_t>(out, a, base, n);
    if (f == "tdD") {
      return fill<std::int32_t>(out, a, base, n, [](std::int32_t v) { return Json(date_to_text(v)); });
    }
    if (f.starts_with("ts") && f.size() >= 4 && f[3] == ':' && unit_of(f[2])) {
      const TimeUnit unit = *unit_of(f[2]);
      const bool zoned = f.size() > 4;
      return fill<std::int64_t>(out, a, base, n,
                                [&](std::int64_t v) { return Json(timestamp_to_text(unit, zoned, v)); });
    }
    // Other widths and negative scales fall through to the generic display and so become text.
    if (auto d = parse_decimal(f); d && d->bits == 128 && d->scale >= 0) {
      if (d->scale == 0) {
        // The 16 bytes are the same either way; the flag decides whether a set top bit means a
        // negative number or a very large one.
        if (c.unsigned_wide) {
          return fill<unsigned __int128>(out, a, base, n, [](unsigned __int128 v) { return unsigned_wide_to_json(v); });
        }
        return fill<__int128>(out, a, base, n, [](__int128 v) { return wide_integer_to_json(v); });
      }
      const int scale = d->scale;
      return fill<__int128>(out, a, base, n, [scale](__int128 v) { return decimal_to_json(v, scale); });
    }
  }

  // Generic display.
  const bool can = displayable(s);
  // Depends on the schema alone, so displayable ran once for the column, ahead of the loop.
  for (std::size_t r = 0; r < n; ++r) {
    const auto i = static_cast<std::int64_t>(r);
    // Tested before displayability, so a null stays null even in a type that cannot be shown. At
    // this level it is a JSON null; inside a nested value it becomes the word "null".
    if (logically_null(s, a, i)) {
      out.emplace(nullptr);
      continue;
    }
    if (!can) {
      out.emplace(std::string(kUnrepresentable));
      continue;
    }
    std::string text;
    display(s, a, i, text);
    out.emplace(std::move(text));
  }
}

}  // namespace

// ---- public rules ------------------------------------------------------------------------------

std::vector<std::vector<Json>> batch_to_json_columns(std::span<const ArrowColumn> columns, std::size_t n) {
  std::vector<std::vector<Json>> out;
  batch_to_json_columns_into(columns, n, out);
  return out;
}

// Reuses the caller's lists: clear keeps their capacity, so a caller that passes the same object
// for several batches saves allocations. Previous contents are lost, and with n = 0 each column
// ends up as an empty list.
void batch_to_json_columns_into(std::span<const ArrowColumn> columns, std::size_t n,
                                std::vector<std::vector<Json>>& out) {
  out.resize(columns.size());
  for (std::size_t k = 0; k < columns.size(); ++k) {
    out[k].clear();
    out[k].reserve(n);
    ListSink sink{out[k]};
    if (n > 0) convert_column(columns[k], n, sink);
  }
}

// Fills rows first to first + n - 1, which must exist already with a cell for each column. Those
// cells must start as null, because a column of the null type writes nothing.
void batch_to_json_rows(std::span<const ArrowColumn> columns, std::size_t n, std::vector<std::vector<Json>>& rows,
                        std::size_t first) {
  for (std::size_t k = 0; k < columns.size(); ++k) {
    RowSink sink{rows, first, k};
    if (n > 0) convert_column(columns[k], n, sink);
  }
}

// Day 0 gives "1970-01-01" and -1 gives "1969-12-31". A date outside the supported years is
// answered as the bare day count.
std::string date_to_text(std::int64_t days) {
  const Civil c = civil_from_days(days);
  if (c.year < kMinYear || c.year > kMaxYear) return std::to_string(days);
  std::string out;
  append_date(out, c);
  return out;
}

// Splits the count into day, second of day and nanoseconds, rounding down so that the last two are
// never negative. For -1 ms: second -1 and 999000000 ns, then day -1 and second 86399, giving
// "1969-12-31T23:59:59.999000".
std::string timestamp_to_text(TimeUnit unit, bool zoned, std::int64_t count) {
  const std::int64_t ups = units_per_second(unit);
  const std::int64_t secs = floor_div(count, ups);
  const std::int64_t nanos = floor_mod(count, ups) * (1000000000 / ups);
  const std::int64_t day = floor_div(secs, 86400);
  const std::int64_t second_of_day = floor_mod(secs, 86400);
  const std::int64_t day_ce = day + kUnixDayFromCe;
  // The year is checked again below; both tests answer an out-of-range instant with the raw count,
  // in its original unit.
  if (day_ce < INT32_MIN || day_ce > INT32_MAX) return std::to_string(count);
  const Civil c = civil_from_days(day);
  if (c.year < kMinYear || c.year > kMaxYear) return std::to_string(count);
  std::string out;
  out.reserve(32);
  append_date(out, c);
  out.push_back('T');
  append_time_of_day(out, second_of_day, nanos);
  // The count is taken as UTC and no zone shift is applied; the letter only marks the column as
  // having a zone.
  if (zoned) out.push_back('Z');
  return out;
}

// Gives a number when the unscaled value is small enough to be exact as a double, and text with
// all its digits otherwise, so one column can hold both. 12345 at scale 2 gives 123.45. The scale
// must not be negative.
Json decimal_to_json(__int128 v, int scale) {
  const __int128 abs = v < 0 ? -v : v;
  if (abs <= kMaxSafeInteger) {
    // Both operands are exact doubles, so the quotient is the correctly rounded value of the
    // decimal text: the same double that reading the text gives, without the text.
    if (scale <= kMaxExactPowerOfTen) return float_to_json(static_cast<double>(v) / kPowersOfTen[scale]);
    // Beyond 10^22 the divisor is no longer exact and the quotient could be rounded twice, so the
    // text is parsed instead.
    std::string text = decimal_text(v, scale);
    double x = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), x);
    if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return float_to_json(x);
    return Json(std::move(text));
  }
  return Json(decimal_text(v, scale));
}

// JSON has no spelling for NaN or the infinities, so they travel as strings.
Json float_to_json(double x) {
  if (std::isnan(x)) return Json("NaN");
  if (std::isinf(x)) return Json(x > 0 ? "inf" : "-inf");
  return Json(x);
}

// Numbers within plus or minus kMaxSafeInteger stay numbers; larger ones become text so that a
// reader working in doubles does not round them.
Json wide_integer_to_json(__int128 v) {
  if (v >= -kMaxSafeInteger && v <= kMaxSafeInteger) {
    if (v < 0) return Json(static_cast<std::int64_t>(v));
    return Json(static_cast<std::uint64_t>(v));
  }
  return Json(int128_text(v));
}

Json unsigned_wide_to_json(unsigned __int128 v) {
  if (v <= static_cast<unsigned __int128>(kMaxSafeInteger)) return Json(static_cast<std::uint64_t>(v));
  return Json(uint128_text(v));
}

// Writes digits from the end of the buffer backwards. The largest value has 39 digits, so 48 bytes
// are enough.
std::string uint128_text(unsigned __int128 v) {
  char buf[48];
  char* p = buf + sizeof buf;
  // The test comes last so that 0 still yields one digit.
  do {
    *--p = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  return std::string(p, buf + sizeof buf);
}

std::string int128_text(__int128 v) {
  if (v >= 0) return uint128_text(static_cast<unsigned __int128>(v));
  // Negating after the cast to unsigned is defined for every value, the lowest one included.
  return "-" + uint128_text(0 - static_cast<unsigned __int128>(v));
}

// Expects a positive scale; at 0 the text would end in a bare point, which is why append_scaled
// and convert_column send that scale to the integer writers.
std::string decimal_text(__int128 v, int scale) {
  const bool negative = v < 0;
  const unsigned __int128 abs = negative ? 0 - static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  const std::string digits = uint128_text(abs);
  const auto s = static_cast<std::size_t>(scale);
  std::string out = negative ? "-" : "";
  // 12345 at scale 2 splits into "123" and "45".
  if (digits.size() > s) {
    out.append(digits, 0, digits.size() - s);
    out.push_back('.');
    out.append(digits, digits.size() - s, s);
  } else {
    // With no digit left for the integer part, zeros fill the gap: 5 at scale 3 gives "0.005", and
    // 123 at scale 3 gives "0.123".
    out += "0.";
    out.append(s - digits.size(), '0');
    out += digits;
  }
  return out;
}

std::string arrow_type_text(const ArrowSchema& schema) {
  if (!schema.format) return "?";
  const std::string_view f = schema.format;
  // The index type keeps its format code while the value type is spelled out: "Dictionary(i,
  // Utf8)".
  if (schema.dictionary) return fmt::format("Dictionary({}, {})", f, arrow_type_text(*schema.dictionary));
  static constexpr std::pair<std::string_view, std::string_view> names[] = {{"n", "Null"},
                                                                            {"b", "Boolean"},
                                                                            {"c", "Int8"},
                                                                            {"C", "UInt8"},
                                                                            {"s", "Int16"},
                                                                            {"S", "UInt16"},
                                                                            {"i", "Int32"},
                                                                            {"I", "UInt32"},
                                                                            {"l", "Int64"},
                                                                            {"L", "UInt64"},
                                                                            {"e", "Float16"},
                                                                            {"f", "Float32"},
                                                                            {"g", "Float64"},
                                                                            {"z", "Binary"},
                                                                            {"Z", "LargeBinary"},
                                                                            {"u", "Utf8"},
                                                                            {"U", "LargeUtf8"},
                                                                            {"vz", "BinaryView"},
                                                                            {"vu", "Utf8View"},
                                                                            {"tdD", "Date32"},
                                                                            {"tdm", "Date64"},
                                                                            {"tts", "Time32(s)"},
                                                                            {"ttm", "Time32(ms)"},
                                                                            {"ttu", "Time64(us)"},
                                                                            {"ttn", "Time64(ns)"},
                                                                            {"tDs", "Duration(s)"},
                                                                            {"tDm", "Duration(ms)"},
                                                                            {"tDu", "Duration(us)"},
                                                                            {"tDn", "Duration(ns)"},
                                                                            {"tiM", "Interval(YearMonth)"},
                                                                            {"tiD", "Interval(DayTime)"},
                                                                            {"tin", "Interval(MonthDayNano)"},
                                                                            {"+l", "List"},
                                                                            {"+L", "LargeList"},
                                                                            {"+s", "Struct"},
                                                                            {"+m", "Map"}};
  for (auto [code, name] : names) {
    if (f == code) return std::string(name);
  }
  // "d:18,2" gives "Decimal128(18, 2)".
  if (auto d = parse_decimal(f)) return fmt::format("Decimal{}({}, {})", d->bits, d->precision, d->scale);
  if (f.starts_with("ts") && f.size() >= 4) {
    // "tsu:UTC" gives "Timestamp(u, UTC)", and "tsu:" gives "Timestamp(u)".
    return f.size() > 4 ? fmt::format("Timestamp({}, {})", f.substr(2, 1), f.substr(4))
                        : fmt::format("Timestamp({})", f.substr(2, 1));
  }
  // Formats without a name here, such as fixed-size binary and unions, are answered as they stand.
  return std::string(f);
}

}  // namespace vx::bi
