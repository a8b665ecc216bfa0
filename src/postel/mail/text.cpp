/*
 * Text conversions for mail, each working on its arguments alone: bytes to valid UTF-8, HTML to
 * plain text, dates and sequence sets, addresses, subjects, base64, mailbox names and message ids.
 * Input that cannot be decoded yields a replacement character, the original text or nullopt,
 * depending on the function. The two picture functions mirror each other: one puts data: addresses
 * where an HTML text has cid: references, the other turns data: pictures back into cid: references
 * under fresh ids. Both rest on the case-insensitive search and the base64 helpers defined
 * earlier.
 */
#include "postel/mail/text.hpp"

#include <date/date.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <map>

#include "base/text.hpp"

namespace vx::postel {
namespace {

// Writes one to four bytes according to the size of `c`: U+00E9 gives 0xC3 (0xC0 | 3) then 0xA9
// (0x80 | 0x29). The value is not checked here, so callers must first replace surrogates and
// refuse anything above U+10FFFF.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is required: std::tolower is undefined for a negative value, which a
  // byte from 0x80 up can be as a plain char.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Where `needle` (lower-case ASCII) starts in `hay` from `from` on, in any letter case.
std::size_t find_ascii_ci(std::string_view hay, std::string_view needle, std::size_t from) {
  // The size test also covers an empty `hay`; an empty needle is never found, which keeps
  // needle[0] valid below.
  if (needle.empty() || hay.size() < needle.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(hay[i])) != needle[0]) continue;
    std::size_t k = 1;
    while (k < needle.size() && std::tolower(static_cast<unsigned char>(hay[i + k])) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

// The decoded text of the entity starting at html[i] ('&'), and its length; nullopt when it is
// not one we know.
std::optional<std::pair<std::string, std::size_t>> entity_at(std::string_view html, std::size_t i) {
  // Only the next few bytes are looked at: a search to the end for every "&" would make a text
  // of ampersands quadratic.
  std::size_t end = html.substr(i, 13).find(';');
  // With 13 bytes counted from the "&", the ";" can be at most 12 bytes further on, so a name has
  // at most 11 characters. Anything longer is not taken for an entity.
  if (end == std::string_view::npos) return std::nullopt;
  // `end` was relative to the window; from here on it is a position in `html`.
  end += i;
  std::string_view name = html.substr(i + 1, end - i - 1);
  std::string out;
  if (!name.empty() && name[0] == '#') {
    bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
    std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return std::nullopt;
    char32_t v = 0;
    for (char c : digits) {
      // A letter counts as a digit only in the hexadecimal form. "&#xE9;" gives 14, then 14 * 16 +
      // 9 = 233, and a length of 6 including the "&" and the ";".
      int d = std::isdigit(static_cast<unsigned char>(c))           ? c - '0'
              : hex && std::isxdigit(static_cast<unsigned char>(c)) ? std::tolower(c) - 'a' + 10
                                                                    : -1;
      if (d < 0) return std::nullopt;
      v = v * (hex ? 16 : 10) + static_cast<char32_t>(d);
      // Tested after each digit, so `v` is at most 0x10FFFF before the next multiplication and a
      // long run of digits cannot overflow 32 bits.
      if (v > 0x10FFFF) return std::nullopt;
    }
    // Zero and the surrogates are numbers that must not reach append_utf8 as they are; the
    // replacement character stands in for them.
    if (v == 0 || (v >= 0xD800 && v <= 0xDFFF)) v = 0xFFFD;
    // A no-break space becomes a plain one, as the named "nbsp" does below.
    if (v == 0xA0) v = ' ';
    append_utf8(out, v);
    return std::pair{out, end - i + 1};
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kNamed = {
      {{"amp", "&"},
       {"lt", "<"},
       {"gt", ">"},
       {"quot", "\""},
       {"apos", "'"},
       {"nbsp", " "},
       {"eacute", "\xC3\xA9"},
       {"egrave", "\xC3\xA8"},
       {"agrave", "\xC3\xA0"},
       {"ccedil", "\xC3\xA7"},
       {"euro", "\xE2\x82\xAC"},
       {"hellip", "\xE2\x80\xA6"}}};
  for (auto [n, v] : kNamed) {
    if (name == n) return std::pair{std::string(v), end - i + 1};
  }
  // On nullopt html_to_text copies the "&" as an ordinary character, so an unknown entity stays
  // readable as it was written.
  return std::nullopt;
}

// `tag` must already be in lower case and without its slash or attributes, as html_to_text passes
// it.
bool is_block_tag(std::string_view tag) {
  static constexpr std::array<std::string_view, 16> kBlocks = {
      "br", "p", "div", "tr", "li", "h1", "h2", "h3", "h4", "h5", "h6", "table", "ul", "ol", "blockquote", "hr"};
  return std::find(kBlocks.begin(), kBlocks.end(), tag) != kBlocks.end();
}

}  // namespace

// Copies well-formed sequences unchanged and puts U+FFFD for the rest, so the result is
// well-formed UTF-8 whatever the input. A replacement takes three bytes, so the result can be
// longer than `b`.
std::string lossy_utf8_string(std::string_view b) {
  std::string out;
  out.reserve(b.size());
  std::size_t i = 0;
  while (i < b.size()) {
    auto c = static_cast<unsigned char>(b[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t len = 0;
    char32_t min = 0;
    char32_t v = 0;
    // 0xC0, 0xC1, the bytes above 0xF4 and stray continuation bytes match no case: `len` stays 0
    // and the byte is replaced alone. `min` is the smallest value that needs that length, used
    // below to refuse overlong forms.
    if (c >= 0xC2 && c <= 0xDF) len = 2, min = 0x80, v = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, min = 0x800, v = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, min = 0x10000, v = c & 0x07;
    std::size_t k = 1;
    bool ok = len > 0;
    for (; ok && k < len; ++k) {
      if (i + k >= b.size()) {
        ok = false;
        break;
      }
      auto cc = static_cast<unsigned char>(b[i + k]);
      if ((cc & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      v = (v << 6) | (cc & 0x3F);
    }
    // The bytes can have the right shape and still encode nothing valid: E0 80 80 is overlong, ED
    // A0 80 is a surrogate, F4 90 80 80 lies above U+10FFFF. `k` equals `len` here, so the whole
    // sequence becomes one replacement.
    if (ok && (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))) ok = false;
    if (ok) {
      out.append(b.substr(i, len));
      i += len;
    } else {
      // One replacement for the longest prefix of a sequence that went wrong.
      out.append(kReplacement);
      // `k` stops at the byte that did not fit, which is then read again as a new start: E2 82 41
      // gives one replacement followed by "A".
      i += std::max<std::size_t>(1, k);
    }
  }
  return out;
}

// A single pass without building a tree: tags are dropped, block tags become line breaks, white
// space is folded and entities are decoded. Attributes are not kept, so a link leaves only its
// text.
std::string html_to_text(std::string_view html) {
  if (html.size() > kMaxRenderedHtml) html = html.substr(0, kMaxRenderedHtml);
  std::string out;
  bool space = false;  // a folded white space is pending
  // Breaks never pile up and never open the text: "<p>a</p><p>b</p>" gives "a\nb", although four
  // tags ask for a break. Clearing `space` keeps white space between blocks from indenting the
  // next line.
  auto emit_break = [&] {
    while (!out.empty() && out.back() == ' ') out.pop_back();
    if (!out.empty() && out.back() != '\n') out.push_back('\n');
    space = false;
  };
  std::size_t i = 0;
  while (i < html.size()) {
    char c = html[i];
    if (c == '<') {
      if (html.substr(i, 4) == "<!--") {
        std::size_t end = html.find("-->", i + 4);
        i = end == std::string_view::npos ? html.size() : end + 3;
        continue;
      }
      std::size_t end = html.find('>', i);
      // A "<" that is never closed ends the text: "a < b" gives "a".
      if (end == std::string_view::npos) break;
      std::string_view inner = html.substr(i + 1, end - i - 1);
      bool closing = !inner.empty() && inner[0] == '/';
      // The slash goes before the name is read, so "</p>" breaks the line just as "<p>" does. In
      // "<br/>" the name stops at the slash by itself.
      if (closing) inner.remove_prefix(1);
      std::size_t n = 0;
      while (n < inner.size() && std::isalnum(static_cast<unsigned char>(inner[n]))) ++n;
      std::string tag = lower(inner.substr(0, n));
      i = end + 1;
      if (!closing && (tag == "script" || tag == "style" || tag == "head" || tag == "title")) {
        // The closing tag is searched from here on, never again over what lies before: every
        // byte is looked at a bounded number of times whatever the number of such elements.
        const std::size_t at = find_ascii_ci(html, "</" + tag, i);
        // Without a closing tag, the rest counts as the element's content and is left out rather
        // than shown as text.
        if (at == std::string_view::npos) break;
        std::size_t gt = html.find('>', at);
        i = gt == std::string_view::npos ? html.size() : gt + 1;
        continue;
      }
      if (is_block_tag(tag)) emit_break();
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f') {
      space = true;
      ++i;
      continue;
    }
    // The pending space is written only once something visible follows, and not at the start of a
    // line. That is how a run of white space becomes one space and trailing white space
    // disappears.
    if (space && !out.empty() && out.back() != '\n') out.push_back(' ');
    space = false;
    if (c == '&') {
      if (auto e = entity_at(html, i)) {
        // Decoded text goes straight to the output and is not parsed again: "&lt;b&gt;" shows as
        // "<b>", and two "&nbsp;" in a row remain two spaces.
        out += e->first;
        i += e->second;
        continue;
      }
    }
    out.push_back(c);
    ++i;
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// `zone` is the signed decimal reading of "+hhmm": 530 means 5 h 30 min, -330 means minus 3 h 30
// min. The result is UTC epoch milliseconds, or nullopt for a field out of range.
std::optional<std::int64_t> internal_date_ms(int year, int month, int day, int hour, int minute, int second, int zone) {
  using namespace std::chrono;
  const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                 date::day{static_cast<unsigned>(day)}};
  if (month < 1 || month > 12 || day < 1 || !ymd.ok()) return std::nullopt;
  // Second 60 is accepted for leap seconds; the addition below carries it into the next minute.
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) return std::nullopt;
  const int zh = std::abs(zone) / 100;
  const int zm = std::abs(zone) % 100;
  if (zh >= 24 || zm >= 60) return std::nullopt;
  // The sign is applied to hours and minutes together. The offset is then subtracted, since local
  // time is UTC plus the offset: 12:00 at +0200 becomes 10:00 UTC.
  const auto offset = minutes((zh * 60 + zm) * (zone < 0 ? -1 : 1));
  const auto local = date::sys_days{ymd} + hours{hour} + minutes{minute} + seconds{second};
  return duration_cast<milliseconds>((local - offset).time_since_epoch()).count();
}

void sort_summaries_newest_first(std::vector<MailSummary>& list) {
  // Stable, so messages with the same date keep the order they came in. The comparison must remain
  // a strict ">", as std::stable_sort requires.
  std::stable_sort(list.begin(), list.end(),
                   [](const MailSummary& a, const MailSummary& b) { return a.date > b.date; });
}

std::string newest_sequence_set(std::uint32_t exists, std::uint32_t limit) {
  // Both ends of a range are included, hence the minus one: 120 messages with a limit of 50 give
  // "71:120". A limit of 0 is treated like 1.
  const std::uint32_t extra = limit == 0 ? 0 : limit - 1;
  // Subtracting only when `exists` is larger keeps the unsigned value from wrapping; 3 messages
  // with a limit of 50 give "1:3".
  const std::uint32_t start = exists > extra ? exists - extra : 1;
  return std::to_string(start) + ":" + std::to_string(exists);
}

// Each control character becomes one space, so the length does not change and no CR or LF is left.
// Bytes from 0x80 up pass through, which keeps UTF-8 sequences whole.
std::string without_controls(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return out;
}

std::string crlf_lines(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 32);
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\r') {
      out += "\r\n";
      // The LF of an existing CRLF is consumed with its CR, so the pair is not doubled and running
      // the function on its own result changes nothing.
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Returns the reason for a refusal, nullopt when none is found. This is a check of form, not of
// the full address grammar: bytes from 0x80 up are accepted.
std::optional<std::string> address_problem(std::string_view addr) {
  std::size_t at = addr.rfind('@');
  if (at == std::string_view::npos) return "missing at sign";
  if (at == 0) return "missing local part";
  if (at + 1 == addr.size()) return "missing domain";
  for (char c : addr) {
    auto u = static_cast<unsigned char>(c);
    // The comparison with 0x20 covers the space as well as CR, LF and the other controls.
    if (u <= 0x20 || u == 0x7F || c == '<' || c == '>' || c == ',' || c == '(' || c == ')') {
      return "invalid character in address";
    }
  }
  return std::nullopt;
}

std::optional<std::string> path_problem(std::string_view addr) {
  // The two extra octets are the angle brackets around the address in a path, so the longest
  // address accepted has 254.
  if (addr.size() + 2 > 256) return "path longer than 256 octets";
  return std::nullopt;
}

// The result is a view into `text` and lives no longer than it does. Nothing is validated; without
// a closing ">" and a "<" the trimmed text comes back whole.
std::string_view typed_address(std::string_view text) {
  auto white = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && white(text.front())) text.remove_prefix(1);
  while (!text.empty() && white(text.back())) text.remove_suffix(1);
  if (!text.ends_with('>')) return text;
  const auto open = text.rfind('<');
  if (open == std::string_view::npos) return text;
  // For "Ann <a@b>" the "<" is at 4 and the size is 9: 3 characters are taken from position 5,
  // "a@b".
  return text.substr(open + 1, text.size() - open - 2);
}

std::string to_base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The encoded length computed by libsodium includes a terminating NUL, which must not stay in
  // the string.
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::optional<std::string> from_base64(std::string_view text) {
  // Three bytes for each full group of four characters, and three more so that a remainder lost in
  // the division still has room.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  // Spaces and line ends are skipped. With a null end pointer, libsodium fails unless the whole
  // text was consumed, so trailing garbage gives nullopt rather than a partial result.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \r\n",
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// Decodes IMAP's modified UTF-7, where "&" opens a run of encoded UTF-16 and "-" closes it. It is
// all or nothing: a name that does not follow the encoding is returned unchanged, never half
// decoded.
std::string decode_mailbox_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (static_cast<unsigned char>(c) >= 0x80) return std::string(name);  // not modified UTF-7
    if (c != '&') {
      out.push_back(c);
      continue;
    }
    const std::size_t end = name.find('-', i + 1);
    if (end == std::string_view::npos) return std::string(name);
    if (end == i + 1) {
      out.push_back('&');  // "&-"
      i = end;
      continue;
    }
    // Modified base64 of UTF-16 ("," for "/").
    std::uint32_t bits = 0;
    int nbits = 0;
    std::vector<std::uint16_t> units;
    for (std::size_t k = i + 1; k < end; ++k) {
      const char d = name[k];
      int v = -1;
      if (d >= 'A' && d <= 'Z') v = d - 'A';
      else if (d >= 'a' && d <= 'z') v = d - 'a' + 26;
      else if (d >= '0' && d <= '9') v = d - '0' + 52;
      else if (d == '+') v = 62;
      else if (d == ',') v = 63;
      if (v < 0) return std::string(name);
      // Old bits run off the top of the 32, which does no harm: at most 21 are still needed at a
      // time and the mask below keeps 16. For "&AOk-" the values 0, 14 and 36 make 18 bits;
      // shifting out the last 2 leaves 0xE9. Bits left at the end of the run are padding and are
      // ignored.
      bits = (bits << 6) | static_cast<std::uint32_t>(v);
      nbits += 6;
      if (nbits >= 16) {
        nbits -= 16;
        units.push_back(static_cast<std::uint16_t>((bits >> nbits) & 0xFFFF));
      }
    }
    for (std::size_t k = 0; k < units.size(); ++k) {
      char32_t cp = units[k];
      if (cp >= 0xD800 && cp <= 0xDBFF && k + 1 < units.size() && units[k + 1] >= 0xDC00 && units[k + 1] <= 0xDFFF) {
        // A high and a low surrogate combine into one character: D83D DE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = U+1F600. A surrogate without its partner becomes U+FFFD below, since
        // UTF-8 cannot carry it.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (units[k + 1] - 0xDC00);
        ++k;
      } else if (cp >= 0xD800 && cp <= 0xDFFF) {
        cp = 0xFFFD;
      }
      append_utf8(out, cp);
    }
    i = end;
  }
  return out;
}

namespace {

// Whether `subject` starts with one of `prefixes` (ASCII letters in any case) followed by ":".
bool starts_with_prefix(std::string_view subject, std::initializer_list<std::string_view> prefixes) {
  while (!subject.empty() && (subject.front() == ' ' || subject.front() == '\t')) subject.remove_prefix(1);
  for (std::string_view p : prefixes) {
    if (subject.size() < p.size() + 1) continue;
    // The haystack is cut to the prefix's length, so a match can only be at 0 and the rest of the
    // subject is not searched.
    if (find_ascii_ci(subject.substr(0, p.size()), lower(p), 0) != 0) continue;
    std::string_view rest = subject.substr(p.size());
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    // Spaces before the colon are allowed, as in "Re : x". The colon itself is required: "Report:
    // x" leaves "port: x" after "re" and is not taken for a reply.
    if (!rest.empty() && rest.front() == ':') return true;
  }
  return false;
}

}  // namespace

std::string reply_subject(std::string_view subject) {
  // A subject already marked is returned as it is, so replies to replies do not stack prefixes. A
  // forward mark is not in this list: "Fwd: x" becomes "Re: Fwd: x".
  if (starts_with_prefix(subject, {"re", "ré", "aw", "sv", "réf"})) return std::string(subject);
  return "Re: " + std::string(subject);
}

std::string forward_subject(std::string_view subject) {
  if (starts_with_prefix(subject, {"fwd", "fw", "tr", "wg"})) return std::string(subject);
  return "Fwd: " + std::string(subject);
}

// The id is 32 hexadecimal digits from 16 random bytes, then "@" and the address's domain, without
// angle brackets. Uniqueness rests on the random part alone.
std::string new_message_id(std::string_view address) {
  std::string domain(
      address.substr(address.rfind('@') == std::string_view::npos ? address.size() : address.rfind('@') + 1));
  const bool sound = !domain.empty() && domain.size() < 200 &&
                     std::all_of(
                         domain.begin(), domain.end(),
                         [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-'; });
  // An address without "@", or a domain with other characters or too long, falls back to a name
  // under ".invalid", a top-level domain reserved never to exist.
  if (!sound) domain = "valtrix.invalid";
  unsigned char random[16];
  randombytes_buf(random, sizeof random);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : random) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 15]);
  }
  return id + "@" + domain;
}

namespace {

bool ends_cid_address(char c) {
  return c == '"' || c == '\'' || c == '>' || c == '<' || c == ')' || c == '(' ||
         std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string percent_decoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits are checked before std::stoi, which would throw on text that is not a number. A
    // "%" without two digits after it is copied as it is, and decoded text is not decoded again:
    // "%2540" gives "%40".
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string bare_content_id(std::string_view id) {
  id = vx::trim_white_space(id);
  // A Content-ID header has angle brackets while a cid: address has none, so they are removed to
  // make the two comparable.
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
  return std::string(id);
}

}  // namespace

std::string with_inline_pictures(std::string_view html, const std::vector<InlinePicture>& pictures,
                                 std::size_t budget) {
  std::map<std::string, std::string> address;
  std::size_t spent = 0;
  for (const auto& p : pictures) {
    const std::string type = lower(p.content_type);
    // Only these four bitmap types are embedded; a reference to a picture of another type stays in
    // the HTML as it was.
    if (type != "image/png" && type != "image/jpeg" && type != "image/gif" && type != "image/webp") continue;
    const std::string id = bare_content_id(p.content_id);
    // The first picture with a given id wins. The budget counts decoded bytes, while the base64
    // text takes about a third more. A picture that does not fit is passed over, and a smaller one
    // after it can still be taken.
    if (id.empty() || address.contains(id) || spent + p.data.size() > budget) continue;
    spent += p.data.size();
    address.emplace(id, "data:" + type + ";base64," + to_base64(p.data));
  }
  if (address.empty()) return std::string(html);
  std::string out;
  out.reserve(html.size() + spent * 4 / 3);
  std::size_t i = 0;
  while (i < html.size()) {
    const std::size_t at = find_ascii_ci(html, "cid:", i);
    if (at == std::string_view::npos) break;
    std::size_t end = at + 4;
    while (end < html.size() && !ends_cid_address(html[end])) ++end;
    out.append(html.substr(i, at - i));
    // The address in the HTML may be percent-encoded while the map's keys are bare ids:
    // "cid:a%40b" finds the picture "a@b". A reference without a picture is copied unchanged.
    auto found = address.find(percent_decoded(html.substr(at + 4, end - at - 4)));
    if (found != address.end()) out += found->second;
    else out.append(html.substr(at, end - at));
    i = end;
  }
  out.append(html.substr(i));
  return out;
}

// `address` serves only to give the new ids their domain. Text outside the replaced addresses is
// copied byte for byte, and each picture taken gets its own id, even when two are identical.
TakenPictures take_inline_pictures(std::string_view html, std::string_view address) {
  TakenPictures out;
  out.html.reserve(html.size());
  std::size_t i = 0;
  while (i < html.size()) {
    const std::size_t at = find_ascii_ci(html, "data:image/", i);
    if (at == std::string_view::npos) break;
    std::size_t sub = at + 11;
    while (sub < html.size() && std::isalpha(static_cast<unsigned char>(html[sub]))) ++sub;
    const std::string type = "image/" + lower(html.substr(at + 11, sub - at - 11));
    const bool known = type == "image/png" || type == "image/jpeg" || type == "image/gif" || type == "image/webp";
    // The window is exactly the 8 characters of ";base64,", so the marker must follow the type
    // directly; "data:image/png;name=x;base64," is left alone. Copying up to `sub` moves past this
    // match, so the loop always advances.
    if (!known || find_ascii_ci(html.substr(sub, 8), ";base64,", 0) != 0) {
      out.html.append(html.substr(i, sub - i));
      i = sub;
      continue;
    }
    std::size_t end = sub + 8;
    while (end < html.size() && (std::isalnum(static_cast<unsigned char>(html[end])) || html[end] == '+' ||
                                 html[end] == '/' || html[end] == '=')) {
      ++end;
    }
    auto bytes = from_base64(html.substr(sub + 8, end - sub - 8));
    // Data that does not decode, or decodes to nothing, stays in the HTML as it was, so no
    // reference is written without a picture behind it.
    if (!bytes || bytes->empty()) {
      out.html.append(html.substr(i, end - i));
      i = end;
      continue;
    }
    out.html.append(html.substr(i, at - i));
    const std::string id = new_message_id(address);
    out.html += "cid:" + id;
    out.pictures.push_back({id, type, std::move(*bytes)});
    i = end;
  }
  out.html.append(html.substr(i));
  return out;
}

}  // namespace vx::postel
