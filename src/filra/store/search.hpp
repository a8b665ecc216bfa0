#pragma once
// The search statements: files and folders matched by the words of their names and paths in one
// ranked union, and the quotations of the hits kept.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/tenant.hpp"
#include "filra/frame.hpp"
#include "filra/records.hpp"

namespace vx::filra {

// The one statement of a search: files and folders in one union, the scope in both halves, in the
// order the match meets them; the tenant is named, for the tenant connection that runs it. The
// first `quota` files matched by the text inside them are quoted as the match meets them. The
// search keeps the best `limit` of its rows (search_hits).
struct SearchStatement {
  std::string_view sql() const { return shared ? std::string_view(*shared) : std::string_view(own); }
  const std::string* shared = nullptr;  // a statement made once, for the scopes without a value
  std::string own;                      // else the statement made for this one
  db::Params params;
};
SearchStatement search_statement(std::string_view match, const SearchScope& scope, std::int64_t quota);

// What the match found of a hit besides its item: whether it found a file's path, and the text
// inside it; `text_row` names a file's row of the full-text table.
struct HitMatch {
  bool path_hit = false;
  bool text_hit = false;
  std::optional<std::int64_t> text_row;
};
// The best hits, best first, as the index holds them, and what the match found of each, at the
// same place: a folder's name is empty; parent paths, categories and a folder's matched field are
// not yet set; a file's quotation neither when the quota was spent before the match met it
// (hits_snippets gives it then).
struct SearchHits {
  std::vector<SearchItem> items;
  std::vector<HitMatch> matches;
};
Result<SearchHits> search_hits(TenantScopedConn& conn, std::string_view match, const SearchScope& scope,
                               std::int64_t limit, std::int64_t quota);

// The words around the match inside each file of `rows` (bounded_snippet: its first hits only),
// highlighted, by row, in one pass over the match. A row no longer matched is absent.
Result<std::unordered_map<std::int64_t, std::string>> hits_snippets(TenantScopedConn& conn, std::string_view match,
                                                                    const std::vector<std::int64_t>& rows);

}  // namespace vx::filra
