/*
 * Follows a byte stream cut into pieces of any size, switching between gathering a line and
 * skipping the bytes of a literal. At each LF, end_of_line reads the literal header from the kept
 * tail and sets how many bytes feed skips next. A refusal is permanent.
 */
#include "postel/net/literal_guard.hpp"

namespace vx::postel {

bool LiteralGuard::end_of_line() {
  // The line ended with "{digits}" or "{digits+}" followed by CR (the LF is not kept).
  std::string_view t = tail_;
  if (!t.empty() && t.back() == '\r') t.remove_suffix(1);
  if (t.empty() || t.back() != '}') return true;
  t.remove_suffix(1);
  if (!t.empty() && t.back() == '+') t.remove_suffix(1);
  std::size_t digits = 0;
  while (digits < t.size() && t[t.size() - 1 - digits] >= '0' && t[t.size() - 1 - digits] <= '9') ++digits;
  if (digits == 0 || digits == t.size() || t[t.size() - 1 - digits] != '{') return true;
  // Nineteen nines stay below 2^64, so the sum cannot wrap; a longer number is refused even when
  // its leading digits are zeros.
  if (digits > 19) return false;
  std::uint64_t n = 0;
  for (char c : t.substr(t.size() - digits)) n = n * 10 + static_cast<std::uint64_t>(c - '0');
  if (n > max_) return false;
  literal_left_ = n;
  return true;
}

bool LiteralGuard::feed(std::string_view bytes) {
  if (tripped_) return false;
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (literal_left_ > 0) {
      std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(literal_left_, bytes.size() - i));
      literal_left_ -= skip;
      i += skip;
      continue;
    }
    char c = bytes[i++];
    if (c == '\n') {
      if (!end_of_line()) {
        tripped_ = true;
        return false;
      }
      tail_.clear();
      // A line that announces a literal is not whole yet; {0} leaves nothing to skip, so its line
      // counts as whole.
      if (literal_left_ == 0) {
        if (!line_.empty() && line_.back() == '\r') line_.pop_back();
        last_line_ = std::move(line_);
      }
      line_.clear();
      continue;
    }
    if (line_.size() < 512) line_.push_back(c);
    tail_.push_back(c);
    if (tail_.size() > 32) tail_.erase(0, tail_.size() - 32);
  }
  return true;
}

}  // namespace vx::postel
