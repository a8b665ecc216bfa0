#pragma once
// bounded_snippet(): FTS5's snippet() over one column, computed from the column's first hits only.
//
// snippet() scores a window at every hit of the column against every other hit, so its cost grows
// with the square of the hits: one indexed text holding a word a hundred thousand times holds a
// query for minutes. bounded_snippet takes the same arguments (table, column, opening and closing
// marks, ellipsis, tokens) and gives the same text whenever the column holds at most
// kSnippetHitsRead hits; past that, the window is the best among the first kSnippetHitsRead, and
// the column is read only as far as that window and those hits reach. A column below 0 is refused.

#include "base/error.hpp"
#include "base/expected.hpp"
#include "db/sqlite.hpp"

namespace vx::db {

// The hits of a column a snippet looks at.
inline constexpr int kSnippetHitsRead = 64;
// The longest window a snippet shows, in tokens; a longer one asked for is cut to this.
inline constexpr int kSnippetMaxTokens = 64;

// Registers bounded_snippet on `conn` (its FTS5 module); column_hit(column): 1 when a phrase
// of the match is in that column of the row (what highlight() would mark there), read from the
// match's hits alone; and highlight_text(column, text, open, close): highlight()'s text for a
// `text` that is the column's own, handed in so the stored row is not read (other text gets the
// marks at the column's token places); quota_snippet(column, open, close, ellipsis, tokens,
// quota): bounded_snippet's text for the first `quota` rows of the match asking for it, NULL past
// them. Db when the engine has none.
Expected<void, AppError> register_bounded_snippet(Connection& conn);

}  // namespace vx::db
