#pragma once
// Full-text search over the tenant's live notes (title and plain text), best hit first.

#include <cstdint>
#include <string_view>
#include <vector>

#include "db/tenant.hpp"
#include "nuvra/records.hpp"
#include "nuvra/store/common.hpp"

namespace vx::nuvra {

inline constexpr std::int64_t kDefaultSearchLimit = 20;
inline constexpr std::int64_t kMaxSearchLimit = 100;
// Around each matched term of a snippet: two private-use characters the interface turns into marks.
inline constexpr std::string_view kHighlightStart = "\xEE\x80\x80";  // U+E000
inline constexpr std::string_view kHighlightEnd = "\xEE\x80\x81";    // U+E001

// The typed text becomes quoted words (prefix on the last one): nothing the user types reaches
// the engine as query syntax. A text without any letter or digit gives no hit and runs nothing.
// `limit` is brought into 1..100.
//
// Tags asked for (#océan, tag:océan; see split_search_terms) keep the notes holding all of them,
// letter case aside; the other words are then searched among those, or, with none, the notes come
// most recent first with the start of their text as the extract.
//
// Plans: the engine reads a note row for every match to apply the tenant filter; when the database
// holds no other tenant's note, the best hits are ranked and cut on the index alone instead. Both
// answer the same hits in the same order; Auto picks, the others are for the tests that show they
// agree.
enum class SearchPlan { Auto, Joined, IndexOnly };
Result<std::vector<NoteSearchHit>> search_notes(TenantScopedConn& conn, std::string_view typed, std::int64_t limit,
                                                SearchPlan plan = SearchPlan::Auto);

}  // namespace vx::nuvra
