#include "base/json.hpp"

#include "base/json_scan.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <functional>
#include <vector>

#include <fmt/format.h>

namespace vx {
namespace {

// The members of one object being read. The object's own insert looks for the key in every member
// before it (the ordered map is a vector), which makes a large object quadratic to read, and its
// constant keys are copied whenever that vector grows. Members are gathered in a vector of their
// own and moved into the object once, at its end; the duplicate check scans only small objects, an
// open-addressing table of (hash, member index) taking over past a few members.
class ObjectMembers {
 public:
  static constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);

  // The index of member `key`, or kAbsent (then `append` may add it).
  std::size_t find(const std::string& key) {
    if (items_.size() < kLinearLimit) {
      for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].first == key) return i;
      }
      return kAbsent;
    }
    if (slots_.empty()) {
      grow(kLinearLimit * 4);
    }
    std::size_t h = std::hash<std::string>{}(key);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.index == 0) {
        pending_hash_ = h;
        return kAbsent;
      }
      if (s.hash == h && items_[s.index - 1].first == key) return s.index - 1;
    }
  }

  void replace(std::size_t index, Json value) { items_[index].second = std::move(value); }

  // Appends the member `find` has just looked for in vain.
  void append(std::string key, Json value) {
    items_.emplace_back(std::move(key), std::move(value));
    if (slots_.empty()) return;
    if (items_.size() * 2 > slots_.size()) {
      grow(slots_.size() * 2);  // re-places every member, the new one included
    } else {
      place(pending_hash_, items_.size());
    }
  }

  // Moves the members, in their order, into `obj` (an empty object).
  void move_into(Json::object_t& obj) {
    auto& vec = static_cast<Json::object_t::Container&>(obj);
    vec.reserve(items_.size());
    for (auto& [k, v] : items_) vec.emplace_back(std::move(k), std::move(v));
  }

 private:
  static constexpr std::size_t kLinearLimit = 16;

  struct Slot {
    std::size_t hash = 0;
    std::size_t index = 0;  // member index + 1; 0: free
  };

  void place(std::size_t h, std::size_t index) {
    std::size_t i = h & mask_;
    while (slots_[i].index != 0) i = (i + 1) & mask_;
    slots_[i] = Slot{h, index};
  }

  void grow(std::size_t size) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(size, Slot{});
    mask_ = size - 1;
    if (old.empty()) {
      for (std::size_t i = 0; i < items_.size(); ++i) place(std::hash<std::string>{}(items_[i].first), i + 1);
      return;
    }
    for (const Slot& s : old) {
      if (s.index != 0) place(s.hash, s.index);
    }
    if (items_.size() > 0) place(pending_hash_, items_.size());
  }

  std::vector<std::pair<std::string, Json>> items_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t pending_hash_ = 0;
};

class Parser : detail::JsonScanner {
 public:
  Parser(std::string_view t, const JsonReadOptions& options) : JsonScanner(t), options_(options) {}

  Expected<Json, JsonError> run() {
    if (starts_with_byte_order_mark()) return fail_at("byte order mark is not allowed", 0);
    skip_ws();
    Json v;
    if (!parse_value(v, 0)) return std::unexpected(err_);
    skip_ws();
    if (pos_ < text_.size()) return fail_at("trailing characters", pos_);
    return v;
  }

 private:
  JsonReadOptions options_;

  bool parse_value(Json& out, std::size_t depth) {
    if (eof()) return set_error("EOF while parsing a value", pos_);
    char c = text_[pos_];
    switch (c) {
      case '{': return parse_object(out, depth + 1);
      case '[': return parse_array(out, depth + 1);
      case '"': {
        std::string s;
        if (!parse_string(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't': return parse_literal("true", Json(true), out);
      case 'f': return parse_literal("false", Json(false), out);
      case 'n': return parse_literal("null", Json(nullptr), out);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return parse_number(out);
        return set_error("expected value", pos_);
    }
  }

  bool parse_literal(std::string_view word, Json value, Json& out) {
    if (!scan_literal(word)) return false;
    out = std::move(value);
    return true;
  }

  bool parse_number(Json& out) {
    const std::size_t start = pos_;
    const bool neg = text_[pos_] == '-';
    bool is_float;
    if (!scan_number(is_float)) return false;
    std::string_view num = text_.substr(start, pos_ - start);
    if (!is_float) {
      if (neg) {
        std::int64_t v = 0;
        auto r = std::from_chars(num.data(), num.data() + num.size(), v);
        if (r.ec == std::errc() && r.ptr == num.data() + num.size()) {
          out = v;
          return true;
        }
      } else {
        std::uint64_t v = 0;
        auto r = std::from_chars(num.data(), num.data() + num.size(), v);
        if (r.ec == std::errc() && r.ptr == num.data() + num.size()) {
          out = v;
          return true;
        }
      }
      // Too large for 64 bits: read as a double, like other JSON readers do.
    }
    double d = 0;
    auto r = std::from_chars(num.data(), num.data() + num.size(), d);
    if (r.ec == std::errc::result_out_of_range || !std::isfinite(d)) {
      return set_error("number out of range", start);
    }
    if (r.ec != std::errc()) return set_error("invalid number", start);
    out = d;
    return true;
  }

  static void append_utf8(std::string& s, std::uint32_t cp) {
    if (cp < 0x80) {
      s.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Validates one UTF-8 sequence starting at pos_ and appends it.
  bool copy_utf8(std::string& s) {
    const std::size_t len = utf8_sequence_length();
    if (len == 0) return false;
    s.append(text_.substr(pos_, len));
    pos_ += len;
    return true;
  }

  bool parse_string(std::string& s) {
    ++pos_;  // opening quote
    while (true) {
      // Plain ASCII runs are copied in one go.
      std::size_t run = pos_;
      while (run < text_.size() && plain_string_byte(text_[run])) ++run;
      if (run > pos_) {
        s.append(text_.data() + pos_, run - pos_);
        pos_ = run;
      }
      StringStop stop;
      std::uint32_t cp;
      if (!string_stop(stop, cp)) return false;
      if (stop == StringStop::Close) return true;
      if (stop == StringStop::Escape) {
        append_utf8(s, cp);
      } else if (!copy_utf8(s)) {
        return false;
      }
    }
  }

  bool parse_object(Json& out, std::size_t depth) {
    if (depth > options_.max_depth) return set_error("recursion limit exceeded", pos_);
    ++pos_;
    out = Json::object();
    ObjectMembers members;
    skip_ws();
    if (eof()) return set_error("EOF while parsing an object", pos_);
    if (text_[pos_] == '}') {
      ++pos_;
      return true;
    }
    while (true) {
      skip_ws();
      if (eof()) return set_error("EOF while parsing an object", pos_);
      if (text_[pos_] != '"') {
        if (text_[pos_] == '}') return set_error("trailing comma", pos_);
        return set_error("key must be a string", pos_);
      }
      std::string key;
      if (!parse_string(key)) return false;
      const std::size_t existing = members.find(key);
      if (existing != ObjectMembers::kAbsent && !options_.last_member_wins) {
        return set_error(fmt::format("duplicate field `{}`", key), pos_ - 1);
      }
      skip_ws();
      if (eof()) return set_error("EOF while parsing an object", pos_);
      if (text_[pos_] != ':') return set_error("expected `:`", pos_);
      ++pos_;
      skip_ws();
      Json v;
      if (!parse_value(v, depth)) return false;
      if (existing != ObjectMembers::kAbsent) {
        members.replace(existing, std::move(v));
      } else {
        members.append(std::move(key), std::move(v));
      }
      skip_ws();
      if (eof()) return set_error("EOF while parsing an object", pos_);
      if (text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (text_[pos_] == '}') {
        ++pos_;
        members.move_into(out.get_ref<Json::object_t&>());
        return true;
      }
      return set_error("expected `,` or `}`", pos_);
    }
  }

  bool parse_array(Json& out, std::size_t depth) {
    if (depth > options_.max_depth) return set_error("recursion limit exceeded", pos_);
    ++pos_;
    out = Json::array();
    skip_ws();
    if (eof()) return set_error("EOF while parsing a list", pos_);
    if (text_[pos_] == ']') {
      ++pos_;
      return true;
    }
    while (true) {
      skip_ws();
      if (!eof() && text_[pos_] == ']') return set_error("trailing comma", pos_);
      Json v;
      if (!parse_value(v, depth)) return false;
      out.push_back(std::move(v));
      skip_ws();
      if (eof()) return set_error("EOF while parsing a list", pos_);
      if (text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (text_[pos_] == ']') {
        ++pos_;
        return true;
      }
      return set_error("expected `,` or `]`", pos_);
    }
  }
};

void append_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  out += shortest_double_text(d);
}

void write_value(std::string& out, const Json& v, int indent, int level) {
  auto newline = [&](int lvl) {
    if (indent < 0) return;
    out.push_back('\n');
    out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(lvl), ' ');
  };
  switch (v.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += fmt::format("{}", v.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: out += fmt::format("{}", v.get<std::uint64_t>()); break;
    case Json::value_t::number_float: append_double(out, v.get<double>()); break;
    case Json::value_t::string: append_json_string(out, v.get_ref<const std::string&>()); break;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        newline(level + 1);
        write_value(out, e, indent, level + 1);
      }
      if (!v.empty()) newline(level);
      out.push_back(']');
      break;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        newline(level + 1);
        append_json_string(out, it.key());
        out.push_back(':');
        if (indent >= 0) out.push_back(' ');
        write_value(out, it.value(), indent, level + 1);
      }
      if (!v.empty()) newline(level);
      out.push_back('}');
      break;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded: out += "null"; break;
  }
}

}  // namespace

Expected<Json, JsonError> parse_json(std::string_view text) { return Parser(text, JsonReadOptions{}).run(); }

Expected<Json, JsonError> parse_json(std::string_view text, const JsonReadOptions& options) {
  return Parser(text, options).run();
}

std::string shortest_double_text(double d) {
  std::string s = fmt::format("{}", d);
  // fmt gives the shortest round-trip digits; write exponents without '+' and keep a decimal point
  // on integral values so a float reads back as a float ("inf" and "nan" are left as they are).
  if (auto e = s.find("e+"); e != std::string::npos) s.erase(e + 1, 1);
  if (s.find_first_of(".eni") == std::string::npos) s += ".0";
  return s;
}

namespace {

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

#if defined(__SSE2__)
// Bit k set when byte k of the 16 at `p` needs an escape.
int escape_mask(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hit =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                   _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v));
  return _mm_movemask_epi8(hit);
}
#endif

// Writes the escape sequence of `c` (one that needs_escape) at `out` and answers its end: at most
// 6 bytes.
char* write_escape(char* out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  *out++ = '\\';
  switch (c) {
    case '"': *out++ = '"'; break;
    case '\\': *out++ = '\\'; break;
    case '\b': *out++ = 'b'; break;
    case '\t': *out++ = 't'; break;
    case '\n': *out++ = 'n'; break;
    case '\f': *out++ = 'f'; break;
    case '\r': *out++ = 'r'; break;
    default:
      *out++ = 'u';
      *out++ = '0';
      *out++ = '0';
      *out++ = kHex[c >> 4];
      *out++ = kHex[c & 0xF];
  }
  return out;
}

// The first position from `i` on whose 16- or 8-byte word may hold a byte that needs an escape
// (below U+0020, '"' or '\\'); the caller looks at the bytes one by one from there.
std::size_t skip_plain_words(std::string_view s, std::size_t i) {
#if defined(__SSE2__)
  while (i + 16 <= s.size()) {
    if (int mask = escape_mask(s.data() + i)) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    i += 16;
  }
#endif
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t w) { return ((w - kOnes) & ~w & kHighs) != 0; };
  while (i + 8 <= s.size()) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    bool below_space = ((w - kOnes * 0x20) & ~w & kHighs) != 0;
    if (below_space || has_zero(w ^ (kOnes * '"')) || has_zero(w ^ (kOnes * '\\'))) break;
    i += 8;
  }
  return i;
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  // One allocation for a long text instead of a series of doublings, with room left for the few
  // members that usually follow it.
  if (s.size() > 4096) out.reserve(out.size() + s.size() + 4096);
  out.push_back('"');
  std::size_t run = 0;  // start of the pending run of characters that need no escape
  std::size_t i = 0;
  while (true) {
    i = skip_plain_words(s, i);
    if (i >= s.size()) break;
    auto c = static_cast<unsigned char>(s[i]);
    if (!needs_escape(c)) {
      ++i;
      continue;
    }
    out.append(s.data() + run, i - run);
    run = i + 1;
    ++i;
    char escape[6];
    out.append(escape, write_escape(escape, c));
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

namespace {

// Copies n <= 16 bytes with a few fixed-size moves instead of a call.
void copy_short(char* to, const char* from, std::size_t n) {
  if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

// The first position from `i` on of a byte that needs an escape, or s.size(): whole words, then the
// last few bytes as one word padded with spaces.
std::size_t next_escape(std::string_view s, std::size_t i) {
  i = skip_plain_words(s, i);
  const std::size_t left = s.size() - i;
  if (left == 0) return i;
  if (left > 16) {
    while (i < s.size() && !needs_escape(static_cast<unsigned char>(s[i]))) ++i;
    return i;
  }
  char tail[16];
  std::memset(tail, ' ', sizeof tail);
  copy_short(tail, s.data() + i, left);
#if defined(__SSE2__)
  if (int mask = escape_mask(tail)) return i + static_cast<std::size_t>(__builtin_ctz(mask));
#else
  for (std::size_t k = 0; k < left; ++k) {
    if (needs_escape(static_cast<unsigned char>(tail[k]))) return i + k;
  }
#endif
  return s.size();
}

}  // namespace

char* write_json_string(char* out, std::string_view s) {
  *out++ = '"';
  std::size_t i = 0;
  while (true) {
    const std::size_t j = next_escape(s, i);
    if (j - i <= 16) {
      copy_short(out, s.data() + i, j - i);
    } else {
      std::memcpy(out, s.data() + i, j - i);
    }
    out += j - i;
    if (j >= s.size()) break;
    out = write_escape(out, static_cast<unsigned char>(s[j]));
    i = j + 1;
  }
  *out++ = '"';
  return out;
}

void wipe_string(std::string& s) {
  if (s.capacity() > 0) explicit_bzero(s.data(), s.capacity());
  s.clear();
}

void wipe_json_strings(Json& value) {
  switch (value.type()) {
    case Json::value_t::string: wipe_string(value.get_ref<std::string&>()); break;
    case Json::value_t::array:
    case Json::value_t::object:
      for (auto& e : value) wipe_json_strings(e);
      break;
    default: break;
  }
}

void write_json_to(std::string& out, const Json& value) { write_value(out, value, -1, 0); }

std::string write_json(const Json& value) {
  std::string out;
  write_value(out, value, -1, 0);
  return out;
}

std::size_t json_text_bound(const Json& value) {
  // An escape takes at most six bytes per input byte; a number at most 32 characters.
  switch (value.type()) {
    case Json::value_t::string: return 6 * value.get_ref<const std::string&>().size() + 2;
    case Json::value_t::array: {
      std::size_t n = 2;
      for (const auto& e : value) n += json_text_bound(e) + 1;
      return n;
    }
    case Json::value_t::object: {
      std::size_t n = 2;
      for (auto it = value.begin(); it != value.end(); ++it) n += 6 * it.key().size() + 4 + json_text_bound(it.value());
      return n;
    }
    default: return 32;
  }
}

std::string write_json_pretty(const Json& value) {
  std::string out;
  write_value(out, value, 2, 0);
  return out;
}

}  // namespace vx
