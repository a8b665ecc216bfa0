#pragma once
// The lexical ground the strict reader and the syntax check share: one position in the text, the
// error in the reader's form (line and column as it counts them), white space, literals, the
// number grammar, what ends a string's plain run (its end, an escape, a UTF-8 sequence), \u
// escapes and UTF-8 sequences. The two accept and refuse the same texts with the same messages
// because they scan them here. Only the two JSON sources include this header.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include <fmt/format.h>

#include "base/json.hpp"

namespace vx::detail {

class JsonScanner {
 protected:
  explicit JsonScanner(std::string_view t) : text_(t) {}

  std::string_view text_;
  std::size_t pos_ = 0;
  JsonError err_;

  bool eof() const { return pos_ >= text_.size(); }

  bool starts_with_byte_order_mark() const {
    return text_.size() >= 3 && static_cast<unsigned char>(text_[0]) == 0xEF &&
           static_cast<unsigned char>(text_[1]) == 0xBB && static_cast<unsigned char>(text_[2]) == 0xBF;
  }

  void skip_ws() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') ++pos_;
      else break;
    }
  }

  // Line and column: bytes on the line before the fault, plus one when the fault is a character
  // rather than the end of the text. Always false, so a failing step can return it.
  bool set_error(std::string_view msg, std::size_t at) {
    std::size_t line = 1, col = 0;
    std::size_t end = std::min(at, text_.size());
    for (std::size_t i = 0; i < end; ++i) {
      if (text_[i] == '\n') {
        ++line;
        col = 0;
      } else {
        ++col;
      }
    }
    if (at < text_.size()) ++col;  // column of the offending character
    err_.line = line;
    err_.column = col;
    err_.message = fmt::format("{} at line {} column {}", msg, line, col);
    return false;
  }

  std::unexpected<JsonError> fail_at(std::string_view msg, std::size_t at) {
    set_error(msg, at);
    return std::unexpected(err_);
  }

  // `word` (true, false, null) at pos_, which moves past it.
  bool scan_literal(std::string_view word) {
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (pos_ + i >= text_.size()) return set_error("EOF while parsing a value", text_.size());
      if (text_[pos_ + i] != word[i]) return set_error("expected ident", pos_ + i);
    }
    pos_ += word.size();
    return true;
  }

  bool digit() const { return !eof() && text_[pos_] >= '0' && text_[pos_] <= '9'; }

  // A number at pos_ (a '-' or a digit stands there), which moves past it; `is_float` tells
  // whether it has a fraction or an exponent. Only the grammar: the value is the reader's.
  bool scan_number(bool& is_float) {
    is_float = false;
    if (text_[pos_] == '-') ++pos_;
    if (eof()) return set_error("EOF while parsing a value", pos_);
    if (text_[pos_] == '0') {
      ++pos_;
      if (digit()) return set_error("invalid number", pos_);
    } else if (text_[pos_] >= '1' && text_[pos_] <= '9') {
      while (digit()) ++pos_;
    } else {
      return set_error("invalid number", pos_);
    }
    if (!eof() && text_[pos_] == '.') {
      is_float = true;
      ++pos_;
      if (eof()) return set_error("EOF while parsing a value", pos_);
      if (!digit()) return set_error("invalid number", pos_);
      while (digit()) ++pos_;
    }
    if (!eof() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      is_float = true;
      ++pos_;
      if (!eof() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (eof()) return set_error("EOF while parsing a value", pos_);
      if (!digit()) return set_error("invalid number", pos_);
      while (digit()) ++pos_;
    }
    return true;
  }

  // A byte a string holds as it is: printable ASCII but the quote and the backslash.
  static bool plain_string_byte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b < 0x80 && b != '"' && b != '\\';
  }

  // What stops a string's run of plain bytes at pos_: its closing quote (passed), an escape (passed,
  // the code point it stands for in `cp`), or the first byte of a UTF-8 sequence (not passed, for
  // the caller to check); false with the error set for a control character, a bad escape or the
  // end of the text.
  enum class StringStop { Close, Escape, Sequence };
  bool string_stop(StringStop& stop, std::uint32_t& cp) {
    if (eof()) return set_error("EOF while parsing a string", pos_);
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      stop = StringStop::Close;
      return true;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      return set_error("control character (\\u0000-\\u001F) found while parsing a string", pos_);
    }
    if (c != '\\') {
      stop = StringStop::Sequence;
      return true;
    }
    ++pos_;
    if (eof()) return set_error("EOF while parsing a string", pos_);
    switch (text_[pos_++]) {
      case '"': cp = '"'; break;
      case '\\': cp = '\\'; break;
      case '/': cp = '/'; break;
      case 'b': cp = '\b'; break;
      case 'f': cp = '\f'; break;
      case 'n': cp = '\n'; break;
      case 'r': cp = '\r'; break;
      case 't': cp = '\t'; break;
      case 'u':
        if (!read_unicode_escape(cp)) return false;
        break;
      default: return set_error("invalid escape", pos_ - 1);
    }
    stop = StringStop::Escape;
    return true;
  }

  // The four hexadecimal digits of a \u escape at pos_, which moves past them.
  bool read_hex4(std::uint32_t& v) {
    v = 0;
    for (int i = 0; i < 4; ++i) {
      if (eof()) return set_error("EOF while parsing a string", pos_);
      char c = text_[pos_];
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return set_error("invalid escape", pos_);
      v = v * 16 + static_cast<std::uint32_t>(d);
      ++pos_;
    }
    return true;
  }

  // The code point of a \u escape whose four digits start at pos_, a surrogate pair joined
  // into one; pos_ moves past it. A lone surrogate of either half is refused.
  bool read_unicode_escape(std::uint32_t& cp) {
    if (!read_hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return set_error("lone leading surrogate in hex escape", pos_ - 1);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
        return set_error("unexpected end of hex escape", pos_);
      }
      pos_ += 2;
      std::uint32_t lo;
      if (!read_hex4(lo)) return false;
      if (lo < 0xDC00 || lo > 0xDFFF) return set_error("lone leading surrogate in hex escape", pos_ - 1);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
    }
    return true;
  }

  // The length of the valid UTF-8 sequence at pos_ (pos_ unchanged), or 0 with the error set:
  // no overlong form, no surrogate, nothing above U+10FFFF.
  std::size_t utf8_sequence_length() {
    auto b0 = static_cast<unsigned char>(text_[pos_]);
    int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || pos_ + len > text_.size()) return set_error("invalid unicode code point", pos_), 0;
    std::uint32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (int i = 1; i < len; ++i) {
      auto b = static_cast<unsigned char>(text_[pos_ + i]);
      if ((b & 0xC0) != 0x80) return set_error("invalid unicode code point", pos_), 0;
      cp = (cp << 6) | (b & 0x3F);
    }
    bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return set_error("invalid unicode code point", pos_), 0;
    }
    return static_cast<std::size_t>(len);
  }
};

}  // namespace vx::detail
