#pragma once
// The pieces of a reply's row text written at a cursor: the caller makes room first, each writer
// answers the end of what it wrote.
#include <cstddef>
#include <string>

#include "base/assert.hpp"

namespace vx::bi {

// The room any number writer below needs at its cursor (it writes less, but may use it all).
inline constexpr std::size_t kMaxNumberTextBytes = 48;

// A finite double as the JSON writer has it: the shortest digits that read back as `d`, in fixed
// notation for decimal exponents -4..15 and in exponent notation outside ("1e16", "1.5e-5" is
// written "1.5e-05"), the exponent without '+', and ".0" after an integral value in fixed notation.
char* write_shortest_double(char* out, double d);

// A growing text written through a cursor: the first `length` bytes of `s` are the text so far,
// the rest is room. room() makes space for at least n more bytes at the end, commit() moves the
// end; finish() gives the string its written length.
class TextCursor {
 public:
  TextCursor(std::string& s, std::size_t length) : s_(s), length_(length) { VX_ASSERT(length <= s.size()); }
  TextCursor(const TextCursor&) = delete;
  TextCursor& operator=(const TextCursor&) = delete;

  char* room(std::size_t n) {
    if (s_.size() - length_ < n) grow(n);
    return s_.data() + length_;
  }
  // `end` lies in the room last made: a writer that went past it wrote over the string's end.
  void commit(const char* end) {
    VX_ASSERT(end >= s_.data() + length_ && end <= s_.data() + s_.size());
    length_ = static_cast<std::size_t>(end - s_.data());
  }
  std::size_t length() const { return length_; }
  // At least `total` bytes of room in all, so that the text is not moved again up to that length.
  void expect(std::size_t total);
  void finish() { s_.resize(length_); }

 private:
  void grow(std::size_t n);

  std::string& s_;
  std::size_t length_;
};

}  // namespace vx::bi
