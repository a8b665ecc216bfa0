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

// The one statement of a search: files and folders in one ranked union, the scope in both halves;
// the tenant is named, for the tenant connection that runs it.
struct SearchStatement {
  std::string sql;
  db::Params params;
};
SearchStatement search_statement(std::string_view match, const SearchScope& scope, std::int64_t limit);

// A hit as the index holds it: a folder's name is empty, a file's highlighted name too (hits_texts
// gives it), its parent path, category and matched field not yet set. `text_row` names a file's
// row of the full-text table.
struct SearchHit : SearchItem {
  std::optional<std::int64_t> text_row;
};
Result<std::vector<SearchHit>> search_hits(TenantScopedConn& conn, std::string_view match, const SearchScope& scope,
                                           std::int64_t limit);

// The words around the match inside each file of `rows` (bounded_snippet: its first hits only),
// whether its path matched, and its name highlighted, by row, in one pass over the match; the
// quotation and the name are absent where the match found nothing in them, the quotation too when
// not `quoting`. A row no longer matched is absent.
struct HitTexts {
  std::optional<std::string> snippet;
  bool path_hit = false;
  std::optional<std::string> name_highlighted;
};
Result<std::unordered_map<std::int64_t, HitTexts>> hits_texts(TenantScopedConn& conn, std::string_view match,
                                                              const std::vector<std::int64_t>& rows, bool quoting);

}  // namespace vx::filra
