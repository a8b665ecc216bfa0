/*
 * Lower-cases UTF-8 text by Unicode rules and carries malformed bytes through unchanged. Pure
 * ASCII is handled in place without ICU; other text is cut at each invalid sequence, and the valid
 * runs between go through UTF-16 and back. A run that ICU cannot convert is appended as it was.
 */
#include "base/lower.hpp"

#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

namespace vx {
namespace {

bool is_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Lower-cases one run of valid UTF-8.
void lower_valid_run(std::string_view run, std::string& out) {
  if (run.empty()) return;
  UErrorCode st = U_ZERO_ERROR;
  std::int32_t n16 = 0;
  u_strFromUTF8(nullptr, 0, &n16, run.data(), static_cast<std::int32_t>(run.size()), &st);
  // The sizing call reports an overflow by design, and ICU functions return at once when handed a
  // failed status, so it is reset.
  st = U_ZERO_ERROR;
  std::vector<UChar> src(static_cast<std::size_t>(n16) + 1);
  u_strFromUTF8(src.data(), n16 + 1, &n16, run.data(), static_cast<std::int32_t>(run.size()), &st);
  if (U_FAILURE(st)) {
    out.append(run);
    return;
  }
  // Lower-casing can lengthen text: U+0130 becomes two units, which fit in 1 * 3 + 4 = 7. Should
  // the guess fall short, nl holds the needed length for the retry.
  std::vector<UChar> low(static_cast<std::size_t>(n16) * 3 + 4);
  st = U_ZERO_ERROR;
  // The empty locale selects ICU's root rules, so the result does not depend on the machine's
  // language.
  std::int32_t nl = u_strToLower(low.data(), static_cast<std::int32_t>(low.size()), src.data(), n16, "", &st);
  if (st == U_BUFFER_OVERFLOW_ERROR) {
    low.resize(static_cast<std::size_t>(nl) + 1);
    st = U_ZERO_ERROR;
    nl = u_strToLower(low.data(), static_cast<std::int32_t>(low.size()), src.data(), n16, "", &st);
  }
  if (U_FAILURE(st)) {
    out.append(run);
    return;
  }
  std::int32_t n8 = 0;
  st = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &n8, low.data(), nl, &st);
  std::string buf(static_cast<std::size_t>(n8), '\0');
  st = U_ZERO_ERROR;
  u_strToUTF8(buf.data(), n8 + 1, &n8, low.data(), nl, &st);
  if (U_FAILURE(st) && st != U_STRING_NOT_TERMINATED_WARNING) {
    out.append(run);
    return;
  }
  out += buf;
}

}  // namespace

std::string to_lower_full(std::string_view s) {
  if (is_ascii(s)) {
    std::string out(s);
    for (auto& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  std::string out;
  out.reserve(s.size());
  std::size_t run_start = 0;
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(s.size());
  while (i < n) {
    std::int32_t at = i;
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);  // NOLINT(bugprone-inc-dec-in-conditions): ICU's macro steps the index as it reads
    // For "A\xFFB" this appends "a" and the byte 0xFF, then restarts the run at index 2; the call
    // after the loop adds "b".
    if (c < 0) {  // an invalid sequence: flush the run before it, keep its bytes
      lower_valid_run(s.substr(run_start, static_cast<std::size_t>(at) - run_start), out);
      out.append(s.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(i - at)));
      run_start = static_cast<std::size_t>(i);
    }
  }
  lower_valid_run(s.substr(run_start), out);
  return out;
}

}  // namespace vx
