/*
 * Parses URL text into a normalised Url and writes one back as text. parse_url cleans the input,
 * reads the scheme, cuts the fragment and then the query off the end, and splits the rest into
 * authority and path. The scheme comes first because whether it is special decides the separators,
 * the host rules and the characters to encode. Hosts pass through parse_host, which yields a
 * bracketed IPv6 address, a dotted IPv4 address, an ASCII domain or, for other schemes, an encoded
 * opaque name. Failure at a step is an empty optional, and the only state kept between calls is
 * the IDNA handle.
 */
#include "base/url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <vector>

namespace vx {

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// The caller must have checked the character with is_ascii_hex, since others give a meaningless
// number. 'F' is lowered to 'f' and gives 5 + 10 = 15.
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  return ascii_lower(c) - 'a' + 10;
}

enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// Whether `c` must be written as %XX in the given part of a URL. Controls, DEL and non-ASCII bytes
// are in each set; the larger sets build on smaller ones through recursion, so a character added
// to Query also reaches SpecialQuery, Path and Userinfo.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0: return false;
    case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery: return in_set(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
      return in_set(c, EncodeSet::Query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' ||
             c == '\\' || c == ']' || c == '|';
  }
  return false;
}

// Appends to `out` without clearing it. '%' belongs to none of the sets, so an escape already in
// the input passes through unchanged and is not encoded twice: "a%20b c" in a path becomes
// "a%20b%20c".
void percent_encode(std::string& out, std::string_view in, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : in) {
    // The unsigned value is needed for the table lookup: with a signed char, a byte such as 0xE9
    // would shift to a negative index.
    auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
}

// Decodes once, from left to right, and keeps a '%' that two hex digits do not follow. "%2541"
// gives "%41", not "A", because decoded bytes are not read again.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex(in[i + 1]) && is_ascii_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

bool forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

// Applied to a domain after percent-decoding, so a '%' still present here came from a broken or
// doubly encoded escape and is refused.
bool forbidden_domain_code_point(unsigned char c) {
  return forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// ---- IPv4 ----

// One part of an IPv4 address in the standard's number forms; none when it is not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  // A bare "0x" has lost its prefix and counts as zero. A lone "0" does not come this way, as the
  // octal branch needs at least two characters.
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_ascii_hex(c)) d = hex_value(c);
    else if (radix == 10 && is_ascii_digit(c)) d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
    else return std::nullopt;
    v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    if (v > 0xFFFFFFFFFFull) v = 0xFFFFFFFFFFull;  // saturate: already too large for any part
  }
  return v;
}

// Gives at least one part, even for empty input, so callers may use back() at once. A trailing dot
// yields an empty last part: "1.2." splits into "1", "2" and "".
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      break;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
  return parts;
}

// Decides whether a host must be read as IPv4. It looks at the last label only, after dropping one
// trailing dot, so "a.b.5" counts as well and parse_host then refuses it instead of keeping it as
// a name.
bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Digits alone are enough, even where ipv4_number fails: "09" is no octal number, yet it still
  // marks the host as an address and so makes it invalid.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return ipv4_number(last).has_value();
}

std::string serialize_ipv4(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) + "." +
         std::to_string(a & 255);
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The longest run of two or more zero pieces (the first of equal runs) is compressed.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[static_cast<std::size_t>(j)] == 0) ++j;
    // best_len starts at 1, so a single zero piece is never compressed, and the strict comparison
    // keeps the first of equal runs.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // The piece before the run has already written its own ':', so one more completes the "::";
      // at the start of the address both are needed.
      out += i == 0 ? "::" : ":";
      // The loop's own ++i adds the last step past the run. For 1:0:0:0:0:0:0:1 the run starts at
      // 1 with length 6, so i becomes 6 and then 7.
      i += best_len - 1;
      continue;
    }
    std::uint16_t v = a[static_cast<std::size_t>(i)];
    std::string piece;
    // Testing after the first digit makes a zero piece come out as "0" rather than as nothing;
    // leading zeros are not written.
    do {
      piece.insert(piece.begin(), kHex[v & 15]);
      v = static_cast<std::uint16_t>(v >> 4);
    } while (v != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- domains ----

// Whether UTS #46 leaves `domain` as its ASCII lower case: ASCII with no label in Punycode
// ("xn--"), which the standard lets a parser lower-case without running the mapping.
bool plain_ascii_domain(std::string_view domain) {
  for (std::size_t start = 0; start <= domain.size();) {
    std::size_t end = domain.find('.', start);
    if (end == std::string_view::npos) end = domain.size();
    const std::string_view label = domain.substr(start, end - start);
    if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
        label[3] == '-') {
      return false;
    }
    start = end + 1;
  }
  return std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The lower-case ASCII form of a domain. Plain ASCII takes the short way; non-ASCII text and
// "xn--" labels go through ICU, which maps and checks them. An empty name or an empty result is a
// failure.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  if (plain_ascii_domain(domain)) {
    if (domain.empty()) return std::nullopt;
    std::string out(domain);
    for (char& c : out) c = ascii_lower(c);
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  // Opened once, on first use, and kept for the life of the process. If opening fails the pointer
  // stays null, and later domains that need ICU are refused as well.
  static UIDNA* idna = uidna_openUTS46(
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
      &status);
  if (idna == nullptr) return std::nullopt;
  status = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  std::string out(domain.size() * 4 + 64, '\0');
  int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                     static_cast<int32_t>(out.size()), &info, &status);
  // On overflow ICU returns the length it needs, so a second call with a buffer of that size
  // suffices. The status has to be reset first, because ICU functions return at once when handed a
  // failure code.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.assign(static_cast<std::size_t>(n), '\0');
    info = UIDNA_INFO_INITIALIZER;
    n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  // The standard asks for CheckHyphens and VerifyDnsLength off: those errors do not count.
  const std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // Label errors are reported in `info`, apart from `status`, so a successful status alone does
  // not mean that the domain is acceptable.
  if ((info.errors & ~ignored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  if (out.empty()) return std::nullopt;
  return out;
}

// Turns the host text, without userinfo or port, into its serialised form. Brackets mean IPv6 for
// any scheme; otherwise `special` chooses between a domain or IPv4 address and an opaque host,
// which is only checked and encoded, keeping its letter case.
std::optional<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto v6 = parse_ipv6_address(input.substr(1, input.size() - 2));
    if (!v6) return std::nullopt;
    return serialize_ipv6(*v6);
  }
  if (!special) {
    for (char c : input) {
      if (c != '%' && forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    }
    std::string out;
    percent_encode(out, input, EncodeSet::C0);
    return out;
  }
  std::string decoded = percent_decode(input);
  auto ascii = domain_to_ascii(decoded);
  if (!ascii) return std::nullopt;
  for (char c : *ascii) {
    if (forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) {
    auto v4 = parse_ipv4_address(*ascii);
    if (!v4) return std::nullopt;
    return serialize_ipv4(*v4);
  }
  return ascii;
}

// ---- paths ----

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(std::string_view s) {
  if (s == "..") return true;
  // The encoded spellings are 4 or 6 bytes long, so other segments skip building the lowered copy.
  if (s.size() == 4 || s.size() == 6) {
    std::string l;
    for (char c : s) l += ascii_lower(c);
    return l == ".%2e" || l == "%2e." || l == "%2e%2e";
  }
  return false;
}

// A letter followed by ':', or also by '|' unless `normalized` is set. parse_path stores the ':'
// form, so segments already stored are tested with `normalized` true.
bool windows_drive_letter(std::string_view s, bool normalized) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || (!normalized && s[1] == '|'));
}

// The path of a URL with a hierarchical path: segments split on "/" (and "\" for special schemes),
// each percent-encoded, "." dropped and ".." going up a level.
std::string parse_path(std::string_view input, bool special, bool is_file) {
  std::vector<std::string> segments;
  auto is_sep = [&](char c) { return c == '/' || (special && c == '\\'); };
  std::size_t i = 0;
  if (!input.empty() && is_sep(input[0])) i = 1;
  for (;;) {
    std::size_t j = i;
    while (j < input.size() && !is_sep(input[j])) ++j;
    std::string_view seg = input.substr(i, j - i);
    bool last = j >= input.size();
    if (double_dot(seg)) {
      // A file path keeps its drive when going up: "/C:/.." gives "/C:/", whereas with another
      // scheme the same path gives "/". Going up from an empty list does nothing.
      if (!segments.empty() && !(is_file && segments.size() == 1 && windows_drive_letter(segments[0], true))) {
        segments.pop_back();
      }
      // A final dot segment names a directory, so an empty segment is added to keep the trailing
      // slash: "/a/b/.." gives "/a/".
      if (last) segments.emplace_back();
    } else if (single_dot(seg)) {
      if (last) segments.emplace_back();
    } else {
      std::string enc;
      percent_encode(enc, seg, EncodeSet::Path);
      // Only the first stored segment can be a drive; "C|" becomes "C:" so that later tests and
      // the output see one spelling.
      if (is_file && segments.empty() && windows_drive_letter(enc, false)) enc[1] = ':';
      segments.push_back(std::move(enc));
    }
    if (last) break;
    i = j + 1;
  }
  std::string out;
  for (const auto& s : segments) {
    out += '/';
    out += s;
  }
  return out;
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::special() const {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// Accepts one to four parts, each decimal, octal or hexadecimal, and one trailing dot. The last
// part fills the bytes that the others leave over, so "127.1" is 127.0.0.1.
std::optional<std::uint32_t> parse_ipv4_address(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() > 1) parts.pop_back();
  }
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // With n parts the last one covers 5 - n bytes. For "127.1" the limit is 1 << 24, and the value
  // becomes 1 + (127 << 24) = 0x7F000001; a single part may use all 32 bits.
  std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t v = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(v);
}

// Parses an address without its brackets into eight pieces in host order. Pieces are stored from
// the left as they are read; when a "::" was seen, those after it are moved to the right end at
// the finish.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6_address(std::string_view in) {
  std::array<std::uint16_t, 8> a{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  // Reading past the end gives '\0', which is neither a digit, ':' nor '.', so the lookahead below
  // needs no bounds checks of its own.
  auto at = [&](std::size_t k) -> char { return k < in.size() ? in[k] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // "::" itself takes up one piece, so it stands for at least one zero. `compress` remembers the
    // index just after it, and a second "::" is refused.
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex were the first decimal number of an embedded IPv4 address, so
      // the position goes back to read them again.
      p -= static_cast<std::size_t>(length);
      // The IPv4 tail fills two pieces, so the last place it can start is piece 6.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (p < in.size()) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return std::nullopt;
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          int number = at(p) - '0';
          // A number that already stands at 0 may take no further digit, which rules out leading
          // zeros such as "01".
          if (ipv4_piece == -1) ipv4_piece = number;
          else if (ipv4_piece == 0) return std::nullopt;
          else ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share one piece, the first in the high byte: 192.168 gives 192 * 256
        // + 168 = 0xC0A8. The index moves on after the second and fourth number.
        a[static_cast<std::size_t>(piece)] =
            static_cast<std::uint16_t>(a[static_cast<std::size_t>(piece)] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single ':' must be followed by something, so "1:2:3:4:5:6:7:8:" fails here; in "1::" the
      // second colon is still left for the next round.
      if (p >= in.size()) return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    a[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Swaps the pieces read after "::" with the zeros at the end, last one first. For "::1" compress
  // is 1 and piece is 2, so one swap takes a[1] to a[7]. Without a "::" all eight pieces must have
  // been given.
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[static_cast<std::size_t>(piece)], a[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return a;
}

namespace {

// The input as the parser reads it: leading and trailing C0 controls and spaces gone, as are tabs
// and newlines anywhere.
std::string cleaned_input(std::string_view raw) {
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  input.reserve(raw.size());
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }
  return input;
}

// The scheme, lowered, into `url`; the length of the scheme (where its ":" is), none when the
// input does not start with one.
std::optional<std::size_t> read_scheme(const std::string& input, Url& url) {
  std::size_t colon = 0;
  if (input.empty() || !is_ascii_alpha(input[0])) return std::nullopt;
  while (colon < input.size() && (is_ascii_alpha(input[colon]) || is_ascii_digit(input[colon]) || input[colon] == '+' ||
                                  input[colon] == '-' || input[colon] == '.')) {
    ++colon;
  }
  if (colon >= input.size() || input[colon] != ':') return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) url.scheme += ascii_lower(input[i]);
  return colon;
}

// What follows the scheme (fragment and query gone), split into the authority and the path.
struct Parts {
  bool has_authority = false;
  std::string_view authority;
  std::string_view path;
};

Parts split_authority(std::string_view rest, bool special, bool is_file) {
  auto is_sep = [&](char c) { return c == '/' || (special && c == '\\'); };
  Parts out;
  if (is_file) {
    if (rest.size() >= 2 && is_sep(rest[0]) && is_sep(rest[1])) {
      rest.remove_prefix(2);
      std::size_t end = 0;
      while (end < rest.size() && !is_sep(rest[end])) ++end;
      out.authority = rest.substr(0, end);
      out.path = rest.substr(end);
      out.has_authority = true;
      if (windows_drive_letter(out.authority, false)) {  // file://C:/x: the drive is the path's start
        out.path = rest;
        out.authority = {};
      }
    } else {
      out.path = rest;
      out.has_authority = true;  // file URLs always have a (possibly empty) host
    }
  } else if (special) {
    std::size_t start = 0;
    while (start < rest.size() && is_sep(rest[start])) ++start;
    rest.remove_prefix(start);
    std::size_t end = 0;
    while (end < rest.size() && !is_sep(rest[end])) ++end;
    out.authority = rest.substr(0, end);
    out.path = rest.substr(end);
    out.has_authority = true;
  } else if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    rest.remove_prefix(2);
    std::size_t end = rest.find('/');
    if (end == std::string_view::npos) end = rest.size();
    out.authority = rest.substr(0, end);
    out.path = rest.substr(end);
    out.has_authority = true;
  } else {
    out.path = rest;
  }

  return out;
}

// The userinfo, host and port of `authority` into `url`; false when they are not valid.
bool read_authority(Url& url, std::string_view authority, bool special, bool is_file) {
  std::string_view hostport = authority;
  if (!is_file) {
    // The last '@' ends the userinfo, so earlier ones belong to it and are encoded: "a@b@h" gives
    // the username "a%40b" and the host "h". The first ':' inside it separates the password.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      hostport = authority.substr(at + 1);
      auto c = userinfo.find(':');
      percent_encode(url.username, userinfo.substr(0, c), EncodeSet::Userinfo);
      if (c != std::string_view::npos) percent_encode(url.password, userinfo.substr(c + 1), EncodeSet::Userinfo);
      if (hostport.empty()) return false;
    }
  }
  // The port starts at the last ":" outside brackets.
  std::string_view host_text = hostport;
  std::optional<std::string_view> port_text;
  bool in_brackets = false;
  for (std::size_t i = 0; i < hostport.size(); ++i) {
    if (hostport[i] == '[') in_brackets = true;
    else if (hostport[i] == ']') in_brackets = false;
    else if (hostport[i] == ':' && !in_brackets) {
      host_text = hostport.substr(0, i);
      port_text = hostport.substr(i + 1);
      // The scan stops at the first colon outside brackets, so a further one falls into the port
      // text and fails the digit check, as in "h:1:2". The brackets shield the colons of an IPv6
      // address.
      break;
    }
  }
  if (is_file) {
    if (port_text) return false;
    if (host_text.empty()) {
      url.host = "";
    } else {
      auto h = parse_host(host_text, true);
      if (!h) return false;
      url.host = *h == "localhost" ? "" : *h;
    }
  } else {
    if (host_text.empty()) {
      if (special) return false;
      if (port_text || !url.username.empty() || !url.password.empty()) return false;
      url.host = "";
    } else {
      auto h = parse_host(host_text, special);
      if (!h) return false;
      url.host = std::move(*h);
    }
    if (port_text && !port_text->empty()) {
      std::uint32_t port = 0;
      for (char c : *port_text) {
        if (!is_ascii_digit(c)) return false;
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so a long run of digits cannot overflow: the value is at most
        // 65535 before it is multiplied again.
        if (port > 65535) return false;
      }
      if (default_port(url.scheme) != static_cast<std::uint16_t>(port)) url.port = static_cast<std::uint16_t>(port);
    }
  }

  return true;
}

}  // namespace

std::optional<Url> parse_url(std::string_view raw) {
  // The string_views below point into this string, so it has to live until the last component has
  // been copied into `url`.
  const std::string input = cleaned_input(raw);
  Url url;
  const auto colon = read_scheme(input, url);
  if (!colon) return std::nullopt;
  std::string_view rest = std::string_view(input).substr(*colon + 1);
  const bool special = url.special();
  const bool is_file = url.scheme == "file";

  // The fragment and the query come off the end first; what is left is authority and path.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    std::string frag;
    percent_encode(frag, rest.substr(hash + 1), EncodeSet::Fragment);
    url.fragment = std::move(frag);
    rest = rest.substr(0, hash);
  }
  std::string_view query_text;
  bool has_query = false;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    has_query = true;
    query_text = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }

  const auto [has_authority, authority, path_text] = split_authority(rest, special, is_file);
  if (has_authority && !read_authority(url, authority, special, is_file)) return std::nullopt;

  if (special || has_authority || (!path_text.empty() && path_text[0] == '/')) {
    if (path_text.empty() && !special) {
      url.path = "";
    } else {
      url.path = parse_path(path_text, special, is_file);
    }
  } else {
    percent_encode(url.path, path_text, EncodeSet::C0);  // an opaque path
  }

  if (has_query) {
    std::string q;
    percent_encode(q, query_text, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
    url.query = std::move(q);
  }
  return url;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (path.size() >= 2 && path[0] == '/' && path[1] == '/') {
    // Without a host, a path that starts with "//" would be read back as an authority. The "/." in
    // front prevents that, and parse_path drops it again: "foo:/.//x" has the path "//x".
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// Scheme, host and any non-default port, without the credentials. Other schemes, file among them,
// give the text "null", so two such URLs having equal text here says nothing about a shared
// origin.
std::string Url::origin() const {
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp") {
    std::string out = scheme + "://" + host.value_or("");
    if (port) out += ":" + std::to_string(*port);
    return out;
  }
  return "null";
}

// Looks at the text as written, since parse_url treats '\\' as a separator for special schemes and
// leaves no trace of it. Without a ':' the whole input is searched.
bool authority_holds_backslash(std::string_view input) {
  const auto colon = input.find(':');
  if (colon == std::string_view::npos) return input.find('\\') != std::string_view::npos;
  std::string_view rest = input.substr(colon + 1);
  for (int i = 0; i < 2 && !rest.empty() && rest.front() == '/'; ++i) rest.remove_prefix(1);
  const auto end = rest.find_first_of("/?#");
  return rest.substr(0, end).find('\\') != std::string_view::npos;
}

}  // namespace vx
