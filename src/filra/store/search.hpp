#pragma once
// The search statements: files and folders matched by the words of their names and paths in one
// ranked union, and the quotation of one file's text for a hit kept.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/tenant.hpp"
#include "filra/frame.hpp"
#include "filra/records.hpp"

namespace vx::filra {

// The one statement of a search: files and folders in one ranked union, the scope in both halves;
// the tenant is named, for the tenant connection that runs it.
struct SearchStatement {
  std::string sql;
  db::Params params;
};
SearchStatement search_statement(std::string_view match, const SearchScope& scope, std::int64_t limit);

// A hit as the index holds it: a folder's name is empty, its parent path, category and matched
// field not yet set. `text_row` names a file's row of the full-text table.
struct SearchHit : SearchItem {
  std::optional<std::int64_t> text_row;
};
Result<std::vector<SearchHit>> search_hits(TenantScopedConn& conn, std::string_view match, const SearchScope& scope,
                                           std::int64_t limit);

// The words around the match inside one file (bounded_snippet: its first hits only) and its path,
// both highlighted; none for a file no longer matched.
struct HitTexts {
  std::optional<std::string> snippet;
  std::optional<std::string> path_highlighted;
};
Result<std::optional<HitTexts>> hit_texts(TenantScopedConn& conn, std::string_view match, std::int64_t text_row);
// The path alone, for a hit whose quotation is given up.
Result<std::optional<HitTexts>> hit_path(TenantScopedConn& conn, std::string_view match, std::int64_t text_row);

}  // namespace vx::filra
