#pragma once
// Search of the index by the words of names and paths, files and folders in one ranked list.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/tenant.hpp"
#include "filra/frame.hpp"
#include "filra/records.hpp"
#include "filra/store/search.hpp"

namespace vx::filra {

inline constexpr std::int64_t kDefaultSearchLimit = 200;
inline constexpr std::int64_t kMaxSearchLimit = 1000;

// The words of a query that are searched; the ones after them are ignored. Each word is one more
// term of the full-text query, whose cost grows with the square of their number: no name or
// path needs more.
inline constexpr std::size_t kMaxSearchWords = 32;

// Words split at White_Space, each keeping only its letters and digits in place, each quoted with
// a prefix star: Plan (Q3) budget! gives "Plan"* "Q3"* "budget"*. Quoted, no word is ever read
// as query syntax (AND, OR, NOT and NEAR are words like any other). The first kMaxSearchWords
// words only. None without a word.
std::optional<std::string> search_match_expression(std::string_view query);

// 200 for none, zero or a negative value; at most 1000.
std::int64_t effective_search_limit(std::optional<std::int64_t> limit);

Result<std::vector<SearchItem>> search_items(TenantScopedConn& conn, std::string_view match, const SearchScope& scope,
                                             std::int64_t limit);

// The command's work: an empty list when the query holds no word.
Result<std::vector<SearchItem>> search(TenantScopedConn& conn, std::string_view query, const SearchScope& scope,
                                       std::optional<std::int64_t> limit);

}  // namespace vx::filra
