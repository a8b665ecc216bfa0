#include "filra/store/search.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "base/assert.hpp"
#include "base/try.hpp"
#include "db/row_shape.hpp"
#include "filra/paths.hpp"
#include "filra/store/index.hpp"

namespace vx::filra {
namespace {

// A hit's columns as the row holds them, valid until the next step; the union's, named by its file
// branch, each branch writing its item type itself. Only the rows kept are read so.
struct HitInRow {
  EntryKind item_type = EntryKind::File;
  std::span<const std::uint8_t> id;
  std::string_view name;
  std::string_view canonical_path;
  std::optional<std::string_view> ext;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  std::string_view state;
  std::string_view name_highlighted;
  bool path_hit = false;
  bool text_hit = false;
  std::optional<std::string_view> snippet;
  std::optional<double> rank;
  std::optional<std::int64_t> text_row;
};

std::span<const std::uint8_t> id_bytes(db::RowReader& r, int i) { return r.blob_view(i); }

const auto kHitRow = db::row_shape<HitInRow>(
    db::enum_col("item_type", &HitInRow::item_type, "item type"), db::col("id", &HitInRow::id, id_bytes),
    db::col("name", &HitInRow::name), db::col("canonical_path", &HitInRow::canonical_path),
    db::col("ext", &HitInRow::ext), db::col("size", &HitInRow::size), db::col("mtime", &HitInRow::mtime),
    db::col("state", &HitInRow::state), db::col("name_highlighted", &HitInRow::name_highlighted),
    db::col("path_hit", &HitInRow::path_hit), db::col("text_hit", &HitInRow::text_hit),
    db::col("snippet", &HitInRow::snippet), db::col("match_rank", &HitInRow::rank),
    db::col("text_row", &HitInRow::text_row));

// The full-text table is the outer loop of each branch (CROSS JOIN keeps SQLite from reordering
// it): the match then runs once, and each hit reads its row by rowid. Left to itself the planner
// may walk the active files by their state index and run the whole match again for each of them.
// Which columns matched is read from the match's hits; a name or a folder's path is highlighted on
// the copy its row already holds (highlight_text), so the full-text table's own is not read, and
// only where the match found it: a name comes back longer than stored exactly when it did. The
// files whose text holds the words are quoted as they come, the first :quota of them only
// (quota_snippet): when the hits are fewer than that, as they mostly are, none is quoted later.
constexpr std::string_view kFileBranch =
    "SELECT 'file' AS item_type, mf.id, mf.name, mf.canonical_path, mf.ext, mf.size, mf.mtime, mf.state, "
    "CASE WHEN column_hit(filra_files_fts, 0) "
    "THEN highlight_text(filra_files_fts, 0, mf.name, char(57344), char(57345)) ELSE mf.name END "
    "AS name_highlighted, column_hit(filra_files_fts, 1) AS path_hit, "
    "column_hit(filra_files_fts, 3) AS text_hit, CASE WHEN column_hit(filra_files_fts, 3) "
    "THEN quota_snippet(filra_files_fts, 3, char(57344), char(57345), '…', 16, :quota) END AS snippet, "
    "rank AS match_rank, mf.rowid AS text_row "
    "FROM filra_files_fts CROSS JOIN filra_files mf ON mf.rowid = filra_files_fts.rowid "
    "WHERE filra_files_fts MATCH :match AND mf.tenant_id = :tenant AND mf.state = 'active'";
constexpr std::string_view kFolderBranch =
    "SELECT 'folder' AS item_type, mfo.id, '' AS name, mfo.canonical_path, NULL AS ext, 0 AS size, 0 AS mtime, "
    "'' AS state, highlight_text(filra_folders_fts, 0, mfo.canonical_path, char(57344), char(57345)) "
    "AS name_highlighted, 0 AS path_hit, 0 AS text_hit, NULL AS snippet, rank AS match_rank, "
    "NULL AS text_row "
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
constexpr int kNameColumn = 2;
constexpr int kMtimeColumn = 6;
constexpr int kHighlightedColumn = 8;
constexpr int kRankColumn = 12;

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

// A file's own name matched when the match marked it (it comes back longer than stored), a
// folder's when its last part holds a mark.
HitOrder order_of(bool folder, std::string_view name, std::string_view highlighted, std::optional<double> rank,
                  std::int64_t mtime, std::size_t met) {
  HitOrder o;
  if (folder) {
    const auto last = highlighted.find_last_of('/');
    o.own_name =
        highlighted.substr(last == std::string_view::npos ? 0 : last).find(kOpenMark) != std::string_view::npos;
  } else {
    o.own_name = highlighted.size() != name.size();
  }
  o.rank = rank;
  o.mtime = mtime;
  o.met = met;
  return o;
}

// The order of a row from its few columns alone, before the hit itself is read.
HitOrder order_of(const db::Row& row, std::size_t met) {
  VX_ASSERT(row.column_name(kItemTypeColumn) == "item_type" && row.column_name(kNameColumn) == "name" &&
            row.column_name(kMtimeColumn) == "mtime" && row.column_name(kHighlightedColumn) == "name_highlighted" &&
            row.column_name(kRankColumn) == "match_rank");
  return order_of(row.text_view(kItemTypeColumn) == "folder", row.text_view(kNameColumn),
                  row.text_view(kHighlightedColumn), row.opt_real(kRankColumn), row.int64(kMtimeColumn), met);
}

HitOrder order_of(const HitInRow& hit, std::size_t met) {
  return order_of(hit.item_type == EntryKind::Folder, hit.name, hit.name_highlighted, hit.rank, hit.mtime, met);
}

// The best `limit` hits of the rows stepped, as ORDER BY ... LIMIT would keep them, without
// sorting every row met: a row that would not be kept is left unread. The places of the kept ones
// live in a heap whose top is the worst of them; a hit pushed out leaves its slot to the next.
// A kept hit's texts are copied once into one buffer for all (a hit pushed out leaves its bytes
// there until the buffer is rewritten with the live ones only, once it holds twice as many), and
// made into the items only at the end, for the hits kept.
class TopHits {
 public:
  explicit TopHits(std::size_t limit) : limit_(limit) {
    // Room for the hits most searches keep, so that the buffers do not grow hit by hit.
    const std::size_t room = std::min<std::size_t>(limit, kRoomFor);
    heap_.reserve(room);
    stored_.reserve(room);
    texts_.reserve(room * kTextsPerHit);
  }

  Expected<void, AppError> add(const db::Row& row) {
    if (limit_ == 0) return {};
    const std::size_t met = met_++;
    if (heap_.size() < limit_) {
      VX_TRY(HitInRow hit, kHitRow.read(row));
      heap_.push_back({order_of(hit, met), stored_.size()});
      keep(hit, stored_.emplace_back());
    } else {
      // Full: a row no better than the worst kept is left unread.
      const HitOrder order = order_of(row, met);
      if (!order.before(heap_.front().order)) return {};
      VX_TRY(HitInRow hit, kHitRow.read(row));
      std::pop_heap(heap_.begin(), heap_.end());
      heap_.back().order = order;
      Stored& slot = stored_[heap_.back().slot];
      live_ -= slot.bytes();
      slot = {};
      keep(hit, slot);
    }
    std::push_heap(heap_.begin(), heap_.end());
    return {};
  }

  SearchHits take() && {
    std::sort_heap(heap_.begin(), heap_.end());
    SearchHits out;
    out.items.reserve(heap_.size());
    out.matches.reserve(heap_.size());
    for (const auto& k : heap_) {
      const Stored& h = stored_[k.slot];
      SearchItem& it = out.items.emplace_back();
      const std::string_view id = text(h.id);
      it.id = id_to_hex({reinterpret_cast<const std::uint8_t*>(id.data()), id.size()});
      it.item_type = h.item_type;
      it.name = text(h.name);
      it.canonical_path = text(h.canonical_path);
      if (h.ext) it.ext = std::string(text(*h.ext));
      it.size = h.size;
      it.mtime = h.mtime;
      it.state = text(h.state);
      it.name_highlighted = text(h.name_highlighted);
      it.rank = h.rank.value_or(std::nan(""));
      if (h.snippet) it.snippet = std::string(text(*h.snippet));
      out.matches.push_back(h.match);
    }
    return out;
  }

 private:
  // A text of a kept hit: where it lies in the buffer.
  struct Span {
    std::size_t at = 0;
    std::size_t size = 0;
  };
  struct Stored {
    EntryKind item_type = EntryKind::File;
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    std::optional<double> rank;
    HitMatch match;
    Span id, name, canonical_path, state, name_highlighted;
    std::optional<Span> ext, snippet;

    // f(span) for each of the hit's texts, of `self`, const or not.
    template <class S, class F>
    static void each_text(S& self, F&& f) {
      for (auto* s : {&self.id, &self.name, &self.canonical_path, &self.state, &self.name_highlighted}) f(*s);
      if (self.ext) f(*self.ext);
      if (self.snippet) f(*self.snippet);
    }
    std::size_t bytes() const {
      std::size_t n = 0;
      each_text(*this, [&](const Span& s) { n += s.size; });
      return n;
    }
  };
  struct Kept {
    HitOrder order;
    std::size_t slot = 0;
    bool operator<(const Kept& o) const { return order < o.order; }
  };

  std::string_view text(const Span& s) const { return std::string_view(texts_).substr(s.at, s.size); }

  Span put(std::string_view v) {
    Span s{texts_.size(), v.size()};
    texts_.append(v);
    live_ += v.size();
    return s;
  }

  void keep(const HitInRow& hit, Stored& slot) {
    // The buffer is rewritten before it grows past twice its live bytes (and some room).
    if (texts_.size() > 2 * live_ + kSlack) compact();
    slot.item_type = hit.item_type;
    slot.size = hit.size;
    slot.mtime = hit.mtime;
    slot.rank = hit.rank;
    slot.match = {hit.path_hit, hit.text_hit, hit.text_row};
    slot.id = put({reinterpret_cast<const char*>(hit.id.data()), hit.id.size()});
    slot.name = put(hit.name);
    slot.canonical_path = put(hit.canonical_path);
    slot.state = put(hit.state);
    slot.name_highlighted = put(hit.name_highlighted);
    if (hit.ext) slot.ext = put(*hit.ext);
    if (hit.snippet) slot.snippet = put(*hit.snippet);
  }

  void compact() {
    std::string live;
    live.reserve(2 * live_ + kSlack);
    for (auto& slot : stored_) {
      Stored::each_text(slot, [&](Span& s) {
        const std::size_t at = live.size();
        live.append(text(s));
        s.at = at;
      });
    }
    texts_.swap(live);
  }

  static constexpr std::size_t kSlack = 64 * 1024;
  static constexpr std::size_t kRoomFor = 256;
  static constexpr std::size_t kTextsPerHit = 192;  // a name and a path of some depth, twice
  std::size_t limit_;
  std::size_t met_ = 0;
  std::vector<Kept> heap_;
  std::vector<Stored> stored_;
  std::string texts_;
  std::size_t live_ = 0;  // the bytes of the kept hits' texts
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

Result<SearchHits> search_hits(TenantScopedConn& conn, std::string_view match, const SearchScope& scope,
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
