/*
 * Turns vCard text into contacts, writes contacts back as vCard, and folds text for search.
 * Reading unfolds the physical lines under the caller's limits, parses each into name, parameters
 * and value, gathers the lines of an outermost card, and fills a contact when its END comes. Lines
 * with no field of their own, and N or ORG lines richer than the fields, travel raw in `extra`.
 * The writer emits the known properties first, asks `extra` whether it already holds N or ORG, and
 * then puts the raw lines back. Both directions share the same conventions for kinds, preference
 * and member uids.
 */
#include "carnet/vcard.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/lower.hpp"
#include "base/text.hpp"

namespace vx::carnet {

namespace {

// One content line: [group.]NAME;PARAM=a,b;…:value, its name in capitals.
struct Line {
  // Without its group: "item1.EMAIL" gives EMAIL. The group stays in `raw`.
  std::string name;
  std::vector<std::pair<std::string, std::vector<std::string>>> params;  // names in capitals
  std::string value;
  // The unfolded line before any decoding, so that `extra` can give it back unchanged.
  std::string raw;

  // Gathers the values across repeats of a parameter: "TYPE=home;TYPE=work" and "TYPE=home,work"
  // both give home and work. `n` must be in capitals, as the stored names are.
  std::vector<std::string> param(std::string_view n) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : params) {
      if (k == n) out.insert(out.end(), v.begin(), v.end());
    }
    return out;
  }
};

// Touches only a to z, whatever the locale, so the bytes of a UTF-8 sequence pass unchanged.
std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// -1 for what is not a hexadecimal digit; quoted_printable tests for it before it computes a byte.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes "=C3=A9" into the two bytes of "é". An '=' without two hexadecimal digits after it is
// kept as it stands. Line-ending '=' signs were already joined away by read_vcards.
std::string quoted_printable(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '=' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The line's name, parameters and value; none when it has no colon outside quotes.
std::optional<Line> parse_line(std::string raw) {
  // `s` looks into `raw`, so `raw` may be moved into the result only once the value has been
  // copied out.
  Line l;
  std::size_t i = 0;
  const std::string_view s = raw;
  auto name_end = s.find_first_of(";:");
  if (name_end == std::string_view::npos) return std::nullopt;
  std::string_view name = s.substr(0, name_end);
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(dot + 1);
  l.name = upper_ascii(vx::trim_white_space(name));
  i = name_end;
  // Each turn starts on a ';' and leaves `i` on the next ';', on the ':' before the value, or at
  // the end of the line.
  while (i < s.size() && s[i] == ';') {
    ++i;
    std::size_t k = i;
    while (k < s.size() && s[k] != '=' && s[k] != ';' && s[k] != ':') ++k;
    std::string pname = upper_ascii(vx::trim_white_space(s.substr(i, k - i)));
    std::vector<std::string> values;
    if (k < s.size() && s[k] == '=') {
      ++k;
      std::string cur;
      bool quoted = false;
      for (; k < s.size(); ++k) {
        const char c = s[k];
        // Quotes are dropped, but a comma, semicolon or colon between them belongs to the value.
        // An unclosed quote therefore swallows the colon, and the line is refused below.
        if (c == '"') {
          quoted = !quoted;
        } else if (!quoted && (c == ',' || c == ';' || c == ':')) {
          if (c != ',') break;
          values.push_back(std::move(cur));
          cur.clear();
        } else {
          cur += c;
        }
      }
      values.push_back(std::move(cur));
    } else {
      // vCard 2.1: a bare value is a type.
      values.push_back(pname);
      // "TEL;CELL:…" thus reads like "TEL;TYPE=CELL:…".
      pname = "TYPE";
    }
    l.params.emplace_back(std::move(pname), std::move(values));
    i = k;
  }
  if (i >= s.size() || s[i] != ':') return std::nullopt;
  l.value = std::string(s.substr(i + 1));
  // Decoded before any unescaping or splitting, which work on the plain text. Only `value`
  // changes; `raw` keeps the encoded form that matches its ENCODING parameter.
  for (const auto& e : l.param("ENCODING")) {
    if (upper_ascii(e) == "QUOTED-PRINTABLE") l.value = quoted_printable(l.value);
  }
  l.raw = std::move(raw);
  return l;
}

// "\n" and "\N" become a line break; before another character the backslash just goes, so "\,"
// gives ",". A lone backslash at the end is kept.
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char n = s[++i];
      out += n == 'n' || n == 'N' ? '\n' : n;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The components of a structured value (N, ORG), split at the unescaped ';'.
std::vector<std::string> components(std::string_view s) {
  std::vector<std::string> out;
  std::size_t from = 0;
  // Runs one step past the last character so that the end closes a component as a ';' does:
  // "Dupont;Jean;;;" gives Dupont, Jean and three empty ones.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] == '\\') {
      // Steps over the escaped character, so "A\;B" stays one component; unescape removes the
      // backslash afterwards.
      ++i;
      continue;
    }
    if (i == s.size() || s[i] == ';') {
      out.push_back(unescape(s.substr(from, i - from)));
      from = i + 1;
    }
  }
  return out;
}

// An address or number with its kinds: lower case, "pref" and "internet" taken apart.
ContactValue value_of(const Line& l, std::string value) {
  // With "TYPE=HOME,pref,home" the type becomes "home" and `pref` is set. The kinds are joined by
  // commas, the form types_param splits again when writing.
  ContactValue v;
  v.value = vx::trimmed(value);
  std::vector<std::string> types;
  for (std::string t : l.param("TYPE")) {
    t = vx::ascii_lower(vx::trim_white_space(t));
    if (t == "pref") v.pref = true;
    else if (!t.empty() && t != "internet" && std::find(types.begin(), types.end(), t) == types.end())
      types.push_back(t);
  }
  // The presence of the version 4 parameter is enough; its rank is not kept.
  if (!l.param("PREF").empty()) v.pref = true;
  for (const auto& t : types) v.type += (v.type.empty() ? "" : ",") + t;
  return v;
}

// Brings UID and MEMBER to the same bare form, so that a group's members can be matched with the
// uids of cards. write_vcard puts the prefix back on members.
std::string member_uid(std::string_view v) {
  v = vx::trim_white_space(v);
  for (std::string_view prefix : {"urn:uuid:", "URN:UUID:"}) {
    if (v.starts_with(prefix)) return std::string(v.substr(prefix.size()));
  }
  return std::string(v);
}

// The properties of one card into `card`.
void fill(Card& card, const std::vector<Line>& lines) {
  Contact& c = card.contact;
  for (const Line& l : lines) {
    const std::string& n = l.name;
    // The writer makes its own VERSION and PRODID; kept in `extra`, these would come out twice.
    if (n == "VERSION" || n == "PRODID" || n == "REV") continue;
    if (n == "UID") c.uid = member_uid(unescape(l.value));
    else if (n == "FN") c.full_name = vx::trimmed(unescape(l.value));
    else if (n == "N") {
      auto parts = components(l.value);
      if (!parts.empty()) c.family_name = vx::trimmed(parts[0]);
      // The start of the search below is capped at the number of parts, since an N may have fewer
      // than two and the iterator must not pass the end.
      if (parts.size() > 1) c.given_name = vx::trimmed(parts[1]);
      // Additional names, prefixes and suffixes: the card keeps them as read.
      if (std::any_of(parts.begin() + std::min<std::size_t>(2, parts.size()), parts.end(),
                      [](const std::string& p) { return !p.empty(); }))
        card.extra.push_back(l.raw);
    } else if (n == "EMAIL") {
      ContactValue v = value_of(l, unescape(l.value));
      if (!v.value.empty()) c.emails.push_back(std::move(v));
    } else if (n == "TEL") {
      std::string number = unescape(l.value);
      // Version 4 allows a telephone number as a URI: "tel:+33-1" is kept as "+33-1".
      if (number.starts_with("tel:")) number.erase(0, 4);
      ContactValue v = value_of(l, number);
      if (!v.value.empty()) c.phones.push_back(std::move(v));
    } else if (n == "ORG") {
      auto parts = components(l.value);
      // An organisation with units, such as "Acme;Ventes", has no field to hold its parts. The
      // whole line is kept and `organization` stays as it was, so the units survive the way back.
      if (parts.size() > 1) card.extra.push_back(l.raw);
      else if (!parts.empty()) c.organization = vx::trimmed(parts[0]);
    } else if (n == "TITLE") c.title = unescape(l.value);
    else if (n == "NOTE") c.note = unescape(l.value);
    else if (n == "BDAY") c.birthday = vx::trimmed(l.value);
    else if (n == "KIND" || n == "X-ADDRESSBOOKSERVER-KIND") {
      if (vx::ascii_lower(vx::trim_white_space(l.value)) == "group") c.kind = "group";
    } else if (n == "MEMBER" || n == "X-ADDRESSBOOKSERVER-MEMBER") {
      c.members.push_back(member_uid(l.value));
    } else {
      card.extra.push_back(l.raw);
    }
  }
  // A card without a formatted name is named by its name, then its first address.
  if (c.full_name.empty()) c.full_name = vx::trimmed(c.given_name + (c.given_name.empty() ? "" : " ") + c.family_name);
  // These fallbacks run after the loop because properties come in any order: FN or EMAIL may
  // follow N.
  if (c.full_name.empty() && !c.emails.empty()) c.full_name = c.emails.front().value;
  if (c.full_name.empty() && !c.organization.empty()) c.full_name = c.organization;
}

}  // namespace

Expected<ReadCards, std::string> read_vcards(std::string_view text, const VcardLimits& limits) {
  if (text.size() > limits.max_bytes)
    return std::unexpected(fmt::format("fichier trop grand (au plus {} Mo)", limits.max_bytes / (1024 * 1024)));
  // Left in place, the byte order mark would stick to the first name, and that BEGIN would not be
  // recognised.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (!vx::is_valid_utf8(text)) return std::unexpected(std::string("le texte n'est pas en UTF-8"));

  // The physical lines unfolded (a line that starts with a space or a tab goes on the one before;
  // a quoted-printable line ending in "=" goes on with the next).
  std::vector<std::string> lines;
  std::size_t physical = 0;
  bool soft_break = false;
  for (std::size_t at = 0; at < text.size();) {
    // Counts lines before unfolding, blank ones included, so the numbers in the messages match the
    // text as received.
    if (++physical > limits.max_lines) return std::unexpected(fmt::format("plus de {} lignes", limits.max_lines));
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!lines.empty() && (soft_break || (!line.empty() && (line[0] == ' ' || line[0] == '\t')))) {
      // Only the one character that marks the fold goes; further spaces are content. After a soft
      // break nothing is removed at the front, but the '=' that ended the line before is.
      if (!soft_break) line.remove_prefix(1);
      if (soft_break) lines.back().pop_back();
      // Checked on the joined length, before appending: many short continuations could otherwise
      // build a line past the bound.
      if (lines.back().size() + line.size() > limits.max_line_bytes)
        return std::unexpected(fmt::format("ligne {} trop longue", physical));
      lines.back() += line;
    } else if (!line.empty()) {
      if (line.size() > limits.max_line_bytes) return std::unexpected(fmt::format("ligne {} trop longue", physical));
      lines.emplace_back(line);
    }
    // The encoding must be named before the first colon: base64 data may also end in '=', and
    // joining the next line to it would swallow a property.
    soft_break =
        !lines.empty() && lines.back().ends_with('=') &&
        upper_ascii(lines.back().substr(0, lines.back().find(':'))).find("QUOTED-PRINTABLE") != std::string::npos;
  }

  ReadCards out;
  std::size_t depth = 0;
  std::vector<Line> props;
  // Refuses the current card only; the cards after it are still read. Faults in nested cards leave
  // it alone.
  bool broken = false;
  for (std::string& raw : lines) {
    auto l = parse_line(std::move(raw));
    if (!l) {
      if (depth == 1) broken = true;
      continue;
    }
    const bool begin = l->name == "BEGIN" && upper_ascii(vx::trim_white_space(l->value)) == "VCARD";
    const bool end = l->name == "END" && upper_ascii(vx::trim_white_space(l->value)) == "VCARD";
    if (begin) {
      if (++depth > limits.max_depth) return std::unexpected(std::string("cartes imbriquées trop profondément"));
      if (depth == 1) {
        props.clear();
        broken = false;
      }
      continue;
    }
    if (end) {
      // An END with no card open is ignored; otherwise `depth`, being unsigned, would wrap around.
      if (depth == 0) continue;
      if (--depth > 0) continue;
      // Refused cards count too, so a text full of bad cards cannot grow the error list without
      // bound.
      if (out.cards.size() + out.errors.size() >= limits.max_cards)
        return std::unexpected(fmt::format("plus de {} cartes", limits.max_cards));
      // The place among all outermost cards closed so far: with two read and one refused before
      // it, this is card 4.
      const std::size_t number = out.cards.size() + out.errors.size() + 1;
      Card card;
      std::string why;
      if (broken) {
        why = "ligne illisible";
      } else {
        fill(card, props);
        if (card.contact.full_name.empty() && card.contact.emails.empty()) why = "carte sans nom ni adresse";
      }
      if (why.empty()) out.cards.push_back(std::move(card));
      else out.errors.push_back(fmt::format("carte {} : {}", number, why));
      continue;
    }
    if (depth != 1) continue;  // outside a card, or inside a card held by another
    if (props.size() >= limits.max_properties) {
      broken = true;
      continue;
    }
    props.push_back(std::move(*l));
  }
  if (out.cards.empty() && out.errors.empty()) return std::unexpected(std::string("aucune carte de visite (vCard)"));
  return out;
}

namespace {

// A text value escaped: backslash, comma, semicolon and line break.
std::string escape_text(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\r') continue;
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    if (c == '\\' || c == ',' || c == ';') out += '\\';
    out += c;
  }
  return out;
}

// The line folded at 75 octets, never inside a UTF-8 sequence, with CRLF.
void add_line(std::string& out, std::string_view line) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < line.size();) {
    std::size_t n = vx::utf8_sequence_at(line, i);
    // A zero length is taken as one byte, so that the loop always advances.
    if (n == 0) n = 1;
    if (width + n > 75) {
      out += "\r\n ";
      // The space that opens a continuation counts: it leaves 74 octets. A line of 100 ASCII
      // characters goes out as 75, then a space and 25. A two-byte character met at width 74 moves
      // whole to the next line.
      width = 1;
    }
    out.append(line.substr(i, n));
    width += n;
    i += n;
  }
  out += "\r\n";
}

// For a preferred "work" e-mail, version 3 gives ";TYPE=INTERNET,WORK,PREF" and version 4
// ";TYPE=work;PREF=1". value_of takes INTERNET and PREF out on reading, so they do not pile up
// over round trips.
std::string types_param(const ContactValue& v, bool email, VcardVersion version) {
  std::vector<std::string> types;
  if (email && version == VcardVersion::V3) types.emplace_back("INTERNET");
  std::string_view rest = v.type;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string t = vx::trimmed(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    // A type is a word: anything else would break the line.
    if (t.empty() || t.find_first_of(";:,\"\\") != std::string::npos) continue;
    types.push_back(version == VcardVersion::V3 ? upper_ascii(t) : vx::ascii_lower(t));
  }
  if (v.pref && version == VcardVersion::V3) types.emplace_back("PREF");
  std::string out;
  if (!types.empty()) {
    out = ";TYPE=";
    for (std::size_t i = 0; i < types.size(); ++i) out += (i ? "," : "") + types[i];
  }
  if (v.pref && version == VcardVersion::V4) out += ";PREF=1";
  return out;
}

// Parses each line rather than comparing its start, so a group or parameters do not hide the name:
// "item1.ORG;X=1:…" counts as ORG.
bool extra_has(const std::vector<std::string>& extra, std::string_view name) {
  for (const auto& raw : extra) {
    auto l = parse_line(raw);
    if (l && l->name == name) return true;
  }
  return false;
}

}  // namespace

std::string write_vcard(const Contact& c, const std::vector<std::string>& extra, VcardVersion version) {
  const bool v3 = version == VcardVersion::V3;
  std::string out;
  add_line(out, "BEGIN:VCARD");
  add_line(out, v3 ? "VERSION:3.0" : "VERSION:4.0");
  add_line(out, "PRODID:-//Valtrix//Carnet//FR");
  if (!c.uid.empty()) add_line(out, "UID:" + escape_text(c.uid));
  if (c.kind == "group") add_line(out, v3 ? "X-ADDRESSBOOKSERVER-KIND:group" : "KIND:group");
  add_line(out, "FN:" + escape_text(c.full_name));
  // A kept N line stands in for the one built here, so the card has a single N. Without one, N is
  // written even when both names are empty, as version 3 requires the property.
  if (!extra_has(extra, "N"))
    add_line(out, "N:" + escape_text(c.family_name) + ";" + escape_text(c.given_name) + ";;;");
  if (!c.organization.empty() && !extra_has(extra, "ORG")) add_line(out, "ORG:" + escape_text(c.organization));
  if (!c.title.empty()) add_line(out, "TITLE:" + escape_text(c.title));
  for (const auto& e : c.emails) add_line(out, "EMAIL" + types_param(e, true, version) + ":" + escape_text(e.value));
  for (const auto& p : c.phones) add_line(out, "TEL" + types_param(p, false, version) + ":" + escape_text(p.value));
  // Not escaped, because fill does not unescape it either.
  if (!c.birthday.empty()) add_line(out, "BDAY:" + c.birthday);
  if (!c.note.empty()) add_line(out, "NOTE:" + escape_text(c.note));
  for (const auto& m : c.members)
    add_line(out, std::string(v3 ? "X-ADDRESSBOOKSERVER-MEMBER" : "MEMBER") + ":urn:uuid:" + m);
  for (const auto& raw : extra) {
    // A line kept as read holds no line break (the reader unfolded it); one that would is left out.
    if (raw.find_first_of("\r\n") == std::string::npos) add_line(out, raw);
  }
  add_line(out, "END:VCARD");
  return out;
}

std::string fold_for_search(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
  if (U_FAILURE(status)) return vx::to_lower_full(s);
  // UTF-16 for ICU, U+FFFD for what is not UTF-8.
  std::int32_t n16 = 0;
  const auto n8 = static_cast<std::int32_t>(s.size());
  // The first call only measures: with no buffer ICU reports an overflow and sets `n16`. The
  // status must be cleared before the second call, since ICU functions do nothing when handed a
  // failure.
  u_strFromUTF8WithSub(nullptr, 0, &n16, s.data(), n8, 0xFFFD, nullptr, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) status = U_ZERO_ERROR;
  std::vector<UChar> text(static_cast<std::size_t>(n16) + 1);
  u_strFromUTF8WithSub(text.data(), n16 + 1, &n16, s.data(), n8, 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return vx::to_lower_full(s);
  std::vector<UChar> decomposed(static_cast<std::size_t>(n16) * 3 + 16);
  std::int32_t n =
      unorm2_normalize(nfd, text.data(), n16, decomposed.data(), static_cast<std::int32_t>(decomposed.size()), &status);
  // The buffer was a guess; on overflow `n` holds the length needed, and the second try uses
  // exactly that.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    decomposed.resize(static_cast<std::size_t>(n));
    status = U_ZERO_ERROR;
    n = unorm2_normalize(nfd, text.data(), n16, decomposed.data(), n, &status);
  }
  // When ICU fails, the text is still put in lower case, with its accents.
  if (U_FAILURE(status)) return vx::to_lower_full(s);
  // The decomposed text without its combining marks, back in UTF-8.
  std::string bare;
  bare.reserve(s.size());
  for (std::int32_t i = 0; i < n;) {
    UChar32 ch = 0;
    U16_NEXT(decomposed.data(), i, n, ch);  // NOLINT(bugprone-inc-dec-in-conditions): ICU's macro steps the index
    // NFD splits "É" into "E" and a combining acute, and only the latter is dropped. Letters that
    // have no decomposition, such as "ø", stay as they are.
    if (u_charType(ch) == U_NON_SPACING_MARK) continue;
    char unit[U8_MAX_LENGTH];
    std::int32_t len = 0;
    U8_APPEND_UNSAFE(unit, len, ch);
    bare.append(unit, static_cast<std::size_t>(len));
  }
  return vx::to_lower_full(bare);
}

}  // namespace vx::carnet
