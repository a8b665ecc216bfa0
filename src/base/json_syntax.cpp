/*
 * Decides whether a text is one well-formed JSON value while keeping none of its content. A loop
 * in run() moves between three states: value() takes a scalar or opens a bracket, key() takes a
 * member name and its colon, and after_value() takes a comma or a closing bracket. Each hands over
 * through pos_, which the inherited scanner holds together with the error. The first fault ends
 * the loop, because a failing step returns false with err_ already filled.
 */
#include "base/json_syntax.hpp"

#include "base/json_scan.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace vx {
namespace {

class SyntaxChecker : detail::JsonScanner {
 public:
  explicit SyntaxChecker(std::string_view t) : JsonScanner(t) {}

  Expected<void, JsonError> run() {
    if (starts_with_byte_order_mark()) return fail_at("byte order mark is not allowed", 0);
    skip_ws();
    State state = State::Value;
    while (true) {
      switch (state) {
        case State::Value:
          if (!value(state)) return std::unexpected(err_);
          break;
        case State::Key:
          if (!key()) return std::unexpected(err_);
          state = State::Value;
          break;
        case State::AfterValue:
          skip_ws();
          if (open_.empty()) {
            if (pos_ < text_.size()) return fail_at("trailing characters", pos_);
            return {};
          }
          if (!after_value(state)) return std::unexpected(err_);
          break;
      }
    }
  }

 private:
  // Value: a value starts at pos_ (white space already skipped). Key: an object member starts after
  // '{' or ','. AfterValue: a value just ended; the innermost open bracket decides what may follow.
  enum class State { Value, Key, AfterValue };

  std::vector<bool> open_;  // the open brackets, innermost last: true for '{', false for '['

  bool value(State& next) {
    if (eof()) return set_error("EOF while parsing a value", pos_);
    char c = text_[pos_];
    switch (c) {
      case '{':
        ++pos_;
        skip_ws();
        if (eof()) return set_error("EOF while parsing an object", pos_);
        // An empty object ends here and never enters open_, so a '}' that key() meets can only
        // follow a comma.
        if (text_[pos_] == '}') {
          ++pos_;
          next = State::AfterValue;
          return true;
        }
        open_.push_back(true);
        next = State::Key;
        return true;
      case '[':
        ++pos_;
        skip_ws();
        if (eof()) return set_error("EOF while parsing a list", pos_);
        if (text_[pos_] == ']') {
          ++pos_;
          next = State::AfterValue;
          return true;
        }
        open_.push_back(false);
        next = State::Value;
        return true;
      case '"': next = State::AfterValue; return string();
      case 't': next = State::AfterValue; return scan_literal("true");
      case 'f': next = State::AfterValue; return scan_literal("false");
      case 'n': next = State::AfterValue; return scan_literal("null");
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          next = State::AfterValue;
          return number();
        }
        return set_error("expected value", pos_);
    }
  }

  bool key() {
    skip_ws();
    if (eof()) return set_error("EOF while parsing an object", pos_);
    if (text_[pos_] != '"') {
      if (text_[pos_] == '}') return set_error("trailing comma", pos_);
      return set_error("key must be a string", pos_);
    }
    if (!string()) return false;
    skip_ws();
    if (eof()) return set_error("EOF while parsing an object", pos_);
    if (text_[pos_] != ':') return set_error("expected `:`", pos_);
    ++pos_;
    skip_ws();
    return true;
  }

  // Needs a non-empty open_, since back() on an empty vector is undefined; run() tests that first.
  bool after_value(State& next) {
    bool in_object = open_.back();
    if (eof()) return set_error(in_object ? "EOF while parsing an object" : "EOF while parsing a list", pos_);
    char c = text_[pos_];
    if (c == ',') {
      ++pos_;
      if (in_object) {
        next = State::Key;
      } else {
        skip_ws();
        // `[1,]` is caught here, because value() would call the ']' "expected value"; the object
        // form `{"a":1,}` is caught in key(). A text that ends after the comma is left to value().
        if (!eof() && text_[pos_] == ']') return set_error("trailing comma", pos_);
        next = State::Value;
      }
      return true;
    }
    if (c == (in_object ? '}' : ']')) {
      ++pos_;
      open_.pop_back();
      next = State::AfterValue;
      return true;
    }
    return set_error(in_object ? "expected `,` or `}`" : "expected `,` or `]`", pos_);
  }

  // Stops at the first byte outside the grammar: `12x` passes here as 12, and the x is refused
  // after the value.
  bool number() {
    bool is_float;
    return scan_number(is_float);
  }

  // Skips whole 8-byte words of plain ASCII string content (no control character, quote, backslash
  // or byte of a multi-byte sequence); the bytes of the first other word are looked at one by one.
  void skip_plain_words() {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    // Subtracting 1 from a zero byte sets its top bit, and `& ~w` drops bytes that had it set
    // before. The XOR below turns a matching byte into zero: a quote gives 0x22 ^ 0x22 = 0. A
    // borrow can mark a higher byte wrongly, but only above a real match, so the answer for the
    // whole word holds.
    auto has_zero = [](std::uint64_t w) { return ((w - kOnes) & ~w & kHighs) != 0; };
    while (pos_ + 8 <= text_.size()) {
      std::uint64_t w;
      std::memcpy(&w, text_.data() + pos_, 8);
      bool special = (w & kHighs) != 0 || ((w - kOnes * 0x20) & ~w & kHighs) != 0 || has_zero(w ^ (kOnes * '"')) ||
                     has_zero(w ^ (kOnes * '\\'));
      if (special) return;
      pos_ += 8;
    }
  }

  bool string() {
    ++pos_;  // opening quote
    while (true) {
      skip_plain_words();
      while (pos_ < text_.size() && plain_string_byte(text_[pos_])) ++pos_;
      StringStop stop;
      // Required by string_stop but not read here: an escape is decoded only to validate it.
      std::uint32_t cp;
      if (!string_stop(stop, cp)) return false;
      if (stop == StringStop::Close) return true;
      if (stop == StringStop::Sequence) {
        const std::size_t len = utf8_sequence_length();
        if (len == 0) return false;
        pos_ += len;
      }
    }
  }
};

}  // namespace

Expected<void, JsonError> json_check_syntax(std::string_view text) { return SyntaxChecker(text).run(); }

}  // namespace vx
