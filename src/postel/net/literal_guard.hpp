#pragma once
// Watches the bytes an IMAP server sends and refuses a literal ({N} at the end of a line) larger
// than a bound, before the client reads or stores any of it. The bytes of an accepted literal are
// skipped, so a "{" inside message content is never taken for a literal header.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vx::postel {

inline constexpr std::uint64_t kMaxImapLiteral = 64ull * 1024 * 1024;

class LiteralGuard {
 public:
  explicit LiteralGuard(std::uint64_t max_literal = kMaxImapLiteral) : max_(max_literal) {}
  // Feeds the next bytes; false once a literal over the bound was announced (and from then on).
  bool feed(std::string_view bytes);
  bool tripped() const { return tripped_; }
  // The last whole line received outside literals, without its line end (at most 512 bytes).
  const std::string& last_line() const { return last_line_; }

 private:
  bool end_of_line();

  std::uint64_t max_;
  std::uint64_t literal_left_ = 0;
  std::string tail_;  // the end of the current line, enough to hold "{<20 digits>}\r"
  std::string line_;  // the start of the current line
  std::string last_line_;
  bool tripped_ = false;
};

}  // namespace vx::postel
