#include "filra/store/search.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "base/assert.hpp"
#include "base/try.hpp"
#include "db/row_shape.hpp"
#include "filra/store/index.hpp"

namespace vx::filra {
namespace {

// FTS5's rank; a hit without one ranks as not a number.
double rank_column(db::RowReader& r, int i) { return r.opt_real(i).value_or(std::nan("")); }

// The columns of the union, named by its file branch; each branch writes its item type itself.
const auto kHitRow = db::row_shape<SearchHit>(
    db::enum_col("item_type", &SearchHit::item_type, "item type"), db::col("id", &SearchHit::id, hex_id_column),
    db::col("name", &SearchHit::name), db::col("canonical_path", &SearchHit::canonical_path),
    db::col("ext", &SearchHit::ext), db::col("size", &SearchHit::size), db::col("mtime", &SearchHit::mtime),
    db::col("state", &SearchHit::state), db::col("name_highlighted", &SearchHit::name_highlighted),
    db::col("path_hit", &SearchHit::path_hit), db::col("text_hit", &SearchHit::text_hit),
    db::col("snippet", &SearchHit::snippet), db::col("match_rank", &SearchHit::rank, rank_column),
    db::col("text_row", &SearchHit::text_row));

// The full-text table is the outer loop of each branch (CROSS JOIN keeps SQLite from reordering
// it): the match then runs once, and each hit reads its row by rowid. Left to itself the planner
// may walk the active files by their state index and run the whole match again for each of them.
// Which columns matched is read from the match's hits; a name or a folder's path is highlighted on
// the copy its row already holds (highlight_text), so the full-text table's own is not read. The
// files whose text holds the words are quoted as they come, the first :quota of them only
// (quota_snippet): when the hits are fewer than that, as they mostly are, none is quoted later.
constexpr std::string_view kFileBranch =
    "SELECT 'file' AS item_type, mf.id, mf.name, mf.canonical_path, mf.ext, mf.size, mf.mtime, mf.state, "
    "CASE WHEN column_hit(filra_files_fts, 0) "
    "THEN highlight_text(filra_files_fts, 0, mf.name, char(57344), char(57345)) ELSE mf.name END "
    "AS name_highlighted, column_hit(filra_files_fts, 1) AS path_hit, "
    "column_hit(filra_files_fts, 3) AS text_hit, CASE WHEN column_hit(filra_files_fts, 3) "
    "THEN quota_snippet(filra_files_fts, 3, char(57344), char(57345), '…', 16, :quota) END AS snippet, "
    "rank AS match_rank, mf.rowid AS text_row, column_hit(filra_files_fts, 0) AS name_hit "
    "FROM filra_files_fts CROSS JOIN filra_files mf ON mf.rowid = filra_files_fts.rowid "
    "WHERE filra_files_fts MATCH :match AND mf.tenant_id = :tenant AND mf.state = 'active'";
constexpr std::string_view kFolderBranch =
    "SELECT 'folder' AS item_type, mfo.id, '' AS name, mfo.canonical_path, NULL AS ext, 0 AS size, 0 AS mtime, "
    "'' AS state, highlight_text(filra_folders_fts, 0, mfo.canonical_path, char(57344), char(57345)) "
    "AS name_highlighted, 0 AS path_hit, 0 AS text_hit, NULL AS snippet, rank AS match_rank, "
    "NULL AS text_row, 0 AS name_hit "
    "FROM filra_folders_fts CROSS JOIN filra_folders mfo ON mfo.rowid = filra_folders_fts.rowid "
    "WHERE filra_folders_fts MATCH :match AND mfo.tenant_id = :tenant";
// The union of both branches, each narrowed by its scope's condition, in the order the match
// meets them; which hits are kept, and their order, is chosen as the rows come (TopHits). No
// query wraps it: reading a subquery's rows would copy each of their texts once more.
std::string union_of(std::string_view file_scope, std::string_view folder_scope) {
  return fmt::format("{}{} UNION ALL {}{}", kFileBranch, file_scope, kFolderBranch, folder_scope);
}
// The statements of the scopes whose text does not depend on the scope's value, made once.
const std::string kAllDisksSearch = union_of("", "");
const std::string kDiskSearch =
    union_of(" AND mf.disk_id = (SELECT id FROM filra_disks WHERE tenant_id = :tenant AND root_path = :root)",
             " AND mfo.disk_id = (SELECT id FROM filra_disks WHERE tenant_id = :tenant AND root_path = :root)");

// The quotations of the hits chosen, in one pass over the match: the rows asked for are picked by
// a plain filter (the unary plus keeps it from the full-text table, which would otherwise run the
// whole match again for each row), and only those rows are quoted.
struct RowSnippet {
  std::int64_t row = 0;
  std::optional<std::string> snippet;
};
constexpr std::string_view kSnippetsOfHits =
    "SELECT filra_files_fts.rowid, bounded_snippet(filra_files_fts, 3, char(57344), char(57345), '…', 16) "
    "FROM filra_files_fts CROSS JOIN filra_files mf ON mf.rowid = filra_files_fts.rowid "
    "WHERE filra_files_fts MATCH :match AND +filra_files_fts.rowid IN (SELECT value FROM json_each(:rows)) "
    "AND mf.tenant_id = :tenant";

Expected<RowSnippet, AppError> row_snippet(const db::Row& r) { return RowSnippet{r.int64(0), r.opt_text(1)}; }

// The columns the order is read from, before the hit itself is.
constexpr int kItemTypeColumn = 0;
constexpr int kMtimeColumn = 6;
constexpr int kHighlightedColumn = 8;
constexpr int kRankColumn = 12;
constexpr int kNameHitColumn = decltype(kHitRow)::size();

constexpr std::string_view kOpenMark = "\xEE\x80\x80";  // U+E000, highlight's opening mark

// Where a hit goes: those whose own name matched first (a file's name, or the last part of a
// folder's path), then by rank (a hit without one first), then the newest. `met` counts the rows as
// they came: among hits equal by the rest, the first met goes first.
struct HitOrder {
  bool own_name = false;
  std::optional<double> rank;
  std::int64_t mtime = 0;
  std::size_t met = 0;

  // Before `o` by everything but `met`.
  bool before(const HitOrder& o) const {
    if (own_name != o.own_name) return own_name;
    if (rank != o.rank) return !rank || (o.rank && *rank < *o.rank);
    return mtime > o.mtime;
  }
  bool operator<(const HitOrder& o) const { return before(o) || (!o.before(*this) && met < o.met); }
};

HitOrder order_of(const db::Row& row, std::size_t met) {
  VX_ASSERT(row.column_name(kItemTypeColumn) == "item_type" && row.column_name(kMtimeColumn) == "mtime" &&
            row.column_name(kHighlightedColumn) == "name_highlighted" && row.column_name(kRankColumn) == "match_rank" &&
            row.column_name(kNameHitColumn) == "name_hit");
  HitOrder o;
  if (row.text_view(kItemTypeColumn) == "folder") {
    const std::string_view hl = row.text_view(kHighlightedColumn);
    const auto last = hl.find_last_of('/');
    o.own_name = hl.substr(last == std::string_view::npos ? 0 : last).find(kOpenMark) != std::string_view::npos;
  } else {
    o.own_name = row.int64(kNameHitColumn) != 0;
  }
  o.rank = row.opt_real(kRankColumn);
  o.mtime = row.int64(kMtimeColumn);
  o.met = met;
  return o;
}

// The best `limit` hits of the rows stepped, as ORDER BY ... LIMIT would keep them, without
// sorting every row met: a row that would not be kept is left unread. The places of the kept ones
// live in a heap whose top is the worst of them; a hit pushed out leaves its slot to the next.
class TopHits {
 public:
  explicit TopHits(std::size_t limit) : limit_(limit) {}

  Expected<void, AppError> add(const db::Row& row) {
    const HitOrder order = order_of(row, met_++);
    const bool full = heap_.size() >= limit_;
    if (limit_ == 0 || (full && !order.before(heap_.front().order))) return {};
    VX_TRY(SearchHit hit, kHitRow.read(row));
    if (full) {
      std::pop_heap(heap_.begin(), heap_.end());
      heap_.back().order = order;
      hits_[heap_.back().slot] = std::move(hit);
    } else {
      heap_.push_back({order, hits_.size()});
      hits_.push_back(std::move(hit));
    }
    std::push_heap(heap_.begin(), heap_.end());
    return {};
  }

  std::vector<SearchHit> take() && {
    std::sort_heap(heap_.begin(), heap_.end());
    std::vector<SearchHit> out;
    out.reserve(heap_.size());
    for (const auto& k : heap_) out.push_back(std::move(hits_[k.slot]));
    return out;
  }

 private:
  struct Kept {
    HitOrder order;
    std::size_t slot = 0;
    bool operator<(const Kept& o) const { return order < o.order; }
  };
  std::size_t limit_;
  std::size_t met_ = 0;
  std::vector<Kept> heap_;
  std::vector<SearchHit> hits_;
};

}  // namespace

SearchStatement search_statement(std::string_view match, const SearchScope& scope, std::int64_t quota) {
  SearchStatement st;
  st.params = {{":match", std::string(match)}, {":quota", quota}};
  switch (scope.kind) {
    case SearchScope::Kind::AllDisks: st.shared = &kAllDisksSearch; break;
    case SearchScope::Kind::Disk:
      st.shared = &kDiskSearch;
      st.params.emplace_back(":root", scope.value.value_or(""));
      break;
    case SearchScope::Kind::FolderRecursive: {
      const std::string value = scope.value.value_or("");
      auto files = descendant_condition("mf.canonical_path", value, false);
      auto folders = descendant_condition("mfo.canonical_path", value, false);
      st.own = union_of(" AND " + files.sql, " AND " + folders.sql);
      for (auto& p : files.params) st.params.push_back(std::move(p));
      break;
    }
  }
  return st;
}

Result<std::vector<SearchHit>> search_hits(TenantScopedConn& conn, std::string_view match, const SearchScope& scope,
                                           std::int64_t limit, std::int64_t quota) {
  auto st = search_statement(match, scope, quota);
  TopHits top(static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)));
  VX_CHECK_AS(conn.query(st.sql(), st.params, [&](const db::Row& row) { return top.add(row); }), from_app<FilraError>);
  return std::move(top).take();
}

Result<std::unordered_map<std::int64_t, std::string>> hits_snippets(TenantScopedConn& conn, std::string_view match,
                                                                    const std::vector<std::int64_t>& rows) {
  std::unordered_map<std::int64_t, std::string> out;
  if (rows.empty()) return out;
  std::string ids = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) ids += (i ? "," : "") + std::to_string(rows[i]);
  ids += ']';
  VX_TRY(auto found, from_app<FilraError>(conn.query_all(
                         kSnippetsOfHits, {{":match", std::string(match)}, {":rows", ids}}, row_snippet)));
  for (auto& f : found) {
    if (f.snippet) out.emplace(f.row, std::move(*f.snippet));
  }
  return out;
}

}  // namespace vx::filra
