#pragma once
// The full-text query of a typed search, for the stores whose index has no query rules of its own.
// Nothing typed reaches the engine as query syntax: the words are the runs of letters and digits
// (everything else parts them), each one quoted, so AND, OR, NEAR and a stray quote or star are
// words like any other.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vx::db {

// The words after these are ignored: no title or cell needs more, and each one more is one more
// term the engine intersects.
inline constexpr std::size_t kMaxQueryWords = 16;

// "w1"* "w2"* ...: every word a quoted prefix, all of them required, so the hits narrow as the
// user types. None when the text holds no letter or digit (the caller then runs nothing).
std::optional<std::string> fts_prefix_query(std::string_view typed);

}  // namespace vx::db
