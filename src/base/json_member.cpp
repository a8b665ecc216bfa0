// Reading one member of a request line without building its value: the walk follows the syntax
// of the top-level object only (strings, brackets, commas), so it also works on a text that
// parse_json refuses for a fault elsewhere in it.

#include "base/json.hpp"

namespace vx {
namespace {

class MemberWalk {
 public:
  explicit MemberWalk(std::string_view text) : text_(text) {}

  // The value text of member `key`: the first one, or with `unique` the only one (nothing when
  // the key comes twice). The walk stops at the end of the object or at the first fault of
  // structure; what lies behind that fault is not looked at.
  std::optional<std::string_view> find(std::string_view key, bool unique) {
    ws();
    if (!at('{')) return std::nullopt;
    ++pos_;
    std::optional<std::string_view> found;
    while (true) {
      ws();
      if (!at('"')) break;
      const std::size_t key_start = pos_;
      if (!skip_string()) break;
      const std::string_view key_text = text_.substr(key_start, pos_ - key_start);
      ws();
      if (!at(':')) break;
      ++pos_;
      ws();
      const std::size_t value_start = pos_;
      if (!skip_value()) break;
      if (key_matches(key_text, key)) {
        if (found) return std::nullopt;
        found = text_.substr(value_start, pos_ - value_start);
        if (!unique) return found;
      }
      ws();
      if (!at(',')) break;
      ++pos_;
    }
    return found;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;

  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  void ws() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  // From the opening quote to just after the closing one. A raw control character or the end of
  // the text first is a fault of structure.
  bool skip_string() {
    for (++pos_; pos_ < text_.size(); ++pos_) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '\\') {
        ++pos_;
      } else if (c == '"') {
        ++pos_;
        return true;
      } else if (c < 0x20) {
        return false;
      }
    }
    return false;
  }

  // A string, an array or object whose brackets match (strings inside skipped whole), or a bare
  // word of number or literal characters. Iterative: no nesting depth costs stack.
  bool skip_value() {
    if (pos_ >= text_.size()) return false;
    const char first = text_[pos_];
    if (first == '"') return skip_string();
    if (first == '{' || first == '[') {
      std::string open;
      while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c == '"') {
          if (!skip_string()) return false;
          continue;
        }
        if (c == '{' || c == '[') {
          open.push_back(c);
        } else if (c == '}' || c == ']') {
          if (open.empty() || open.back() != (c == '}' ? '{' : '[')) return false;
          open.pop_back();
          if (open.empty()) {
            ++pos_;
            return true;
          }
        }
        ++pos_;
      }
      return false;
    }
    const std::size_t start = pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      const bool word = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' ||
                        c == '-' || c == '.';
      if (!word) break;
      ++pos_;
    }
    return pos_ > start;
  }

  // A key written with escapes ("i\u0064") is the key it reads as.
  static bool key_matches(std::string_view quoted, std::string_view key) {
    const std::string_view inner = quoted.substr(1, quoted.size() - 2);
    if (inner.find('\\') == std::string_view::npos) return inner == key;
    auto decoded = parse_json(quoted);
    return decoded && decoded->is_string() && decoded->get_ref<const std::string&>() == key;
  }
};

}  // namespace

std::optional<std::string_view> json_member_text(std::string_view text, std::string_view key) {
  return MemberWalk(text).find(key, false);
}

std::optional<std::string_view> json_readable_member_text(std::string_view text, std::string_view key) {
  auto found = MemberWalk(text).find(key, true);
  if (!found || !parse_json(*found)) return std::nullopt;
  return found;
}

}  // namespace vx
