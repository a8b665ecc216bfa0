#pragma once
// The tasks' full-text search: words of the title and description, accents and letter case aside,
// best hit first.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plan_action/store/common.hpp"

namespace vx::plan_action {

inline constexpr std::int64_t kMaxActionTextHits = 100;

struct ActionTextHit {
  std::string id;
  std::string title;
  // Words of the description around the match, marked with U+E000 and U+E001 (empty when the task
  // has none).
  std::string snippet;
  std::string status;
  std::optional<std::int64_t> due_date;
  double rank = 0;  // lower is better
};

// Up to `limit` (brought into 1..100) live tasks of the tenant whose title or description holds
// every word typed (each word a prefix, see db/fts_query.hpp), best first, the open ones before
// the done and cancelled ones. A text without a letter or digit finds nothing.
Result<std::vector<ActionTextHit>> search_action_text(TenantScopedConn& conn, std::string_view typed,
                                                      std::int64_t limit);

}  // namespace vx::plan_action
