#pragma once
// The documents' full-text search: words of the title and plain text, accents and letter case
// aside, best hit first, each with the words around the match.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "db/errors.hpp"
#include "db/tenant.hpp"

namespace vx::scribo {

// Around each matched word of an extract: the two private-use marks the notes' search uses.
inline constexpr std::string_view kDocumentMarkStart = "\xEE\x80\x80";  // U+E000
inline constexpr std::string_view kDocumentMarkEnd = "\xEE\x80\x81";    // U+E001
inline constexpr std::int64_t kMaxDocumentTextHits = 100;

struct DocumentTextHit {
  std::string id;
  std::string title;
  // Some words of the plain text around the match (its start when only the title matched).
  std::string snippet;
  std::int64_t updated_at = 0;
  double rank = 0;  // lower is better
};

// Up to `limit` (brought into 1..100) live documents of the tenant whose title or text holds
// every word typed (the last ones as prefixes, see db/fts_query.hpp), best first. A text without
// a letter or digit runs nothing and finds nothing.
Expected<std::vector<DocumentTextHit>, StoreError> search_document_text(TenantScopedConn& conn, std::string_view typed,
                                                                        std::int64_t limit);

}  // namespace vx::scribo
