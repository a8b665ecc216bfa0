/*
 * Keeps the row and column maps of a sheet in the database, one packed blob per axis, and carries
 * records between the keys they are stored under and the positions a user sees. load_layout
 * decodes the stored rows into axis maps and leaves the identity for an axis without a row;
 * save_layout_axis writes one axis back. SheetLayout::keys goes from position to key, while
 * positions and place_records go the other way. encode and decode must agree on the byte layout,
 * or layouts already stored stop loading.
 */
#include "celva/store/layout.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "base/try.hpp"
#include "db/errors.hpp"

namespace vx::celva {

namespace {

constexpr std::string_view kLoad =
    "SELECT axis, extents FROM celva_sheet_layouts WHERE sheet_id = :sid AND tenant_id = :thex";
// The conflict key leaves out the tenant, so the closing WHERE keeps the upsert from rewriting a
// row that carries another tenant's id.
constexpr std::string_view kSave =
    "INSERT INTO celva_sheet_layouts (sheet_id, tenant_id, axis, extents, updated_at) VALUES (:sid, :thex, :axis, "
    ":extents, :now) ON CONFLICT (sheet_id, axis) DO UPDATE SET extents = excluded.extents, "
    "updated_at = excluded.updated_at WHERE tenant_id = :thex";
constexpr std::string_view kDrop =
    "DELETE FROM celva_sheet_layouts WHERE sheet_id = :sid AND tenant_id = :thex AND axis = :axis";

// A stored axis holds at most this many extents: compaction keeps far below it.
constexpr std::size_t kMaxStoredExtents = 4096;
// Three 64-bit words per extent: first_position, count and first_key, in that order.
constexpr std::size_t kTripleBytes = 24;

std::string_view axis_text(StructuralAxis a) { return a == StructuralAxis::Row ? "row" : "col"; }

// Each word goes out lowest byte first, whatever the machine's own order: 258 (0x0102) becomes 02
// 01 and six zero bytes.
db::Blob encode(const std::vector<Extent>& extents) {
  db::Blob out;
  out.reserve(extents.size() * kTripleBytes);
  for (const Extent& e : extents) {
    for (const std::int64_t v : {e.first_position, e.count, e.first_key}) {
      const auto u = static_cast<std::uint64_t>(v);
      for (int b = 0; b < 8; ++b) out.push_back(static_cast<std::uint8_t>(u >> (8 * b)));
    }
  }
  return out;
}

// The size is checked before anything is read, so word() stays inside the blob: 48 bytes give two
// extents, 50 are refused. Whether the extents form a valid map is left to AxisMap::from_extents.
Result<std::vector<Extent>> decode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % kTripleBytes != 0 || bytes.size() / kTripleBytes > kMaxStoredExtents)
    return std::unexpected(StoreError::internal("stored sheet layout: bad size"));
  std::vector<Extent> out(bytes.size() / kTripleBytes);
  auto word = [&](std::size_t at) {
    std::uint64_t u = 0;
    for (int b = 7; b >= 0; --b) u = (u << 8) | bytes[at + static_cast<std::size_t>(b)];
    return static_cast<std::int64_t>(u);
  };
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = {word(i * kTripleBytes), word(i * kTripleBytes + 8), word(i * kTripleBytes + 16)};
  }
  return out;
}

// A position's key on one axis: itself on the identity (whatever its size), else the map's.
std::optional<std::int64_t> key_on(const AxisMap& m, std::int64_t position) {
  if (m.is_identity()) return position;
  return m.key_of(position);
}

std::optional<std::int64_t> position_on(const AxisMap& m, std::int64_t key) {
  if (m.is_identity()) return key;
  return m.position_of(key);
}

template <class T>
void place(const SheetLayout& layout, std::vector<T>& records) {
  if (layout.identity()) return;
  std::erase_if(records, [&](T& r) {
    auto at = layout.positions(r.row, r.col);
    if (!at) return true;
    r.row = at->first;
    r.col = at->second;
    return false;
  });
  // Once an axis has been moved, the order of keys is no longer the order of positions, so the
  // order of the query is of no use here.
  std::sort(records.begin(), records.end(),
            [](const T& a, const T& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
}

}  // namespace

Result<std::pair<std::int64_t, std::int64_t>> SheetLayout::keys(std::int64_t row, std::int64_t col) const {
  auto r = key_on(rows, row);
  auto c = key_on(cols, col);
  // One axis may be the identity and accept any position while the other refuses; a single refusal
  // fails the pair.
  if (!r || !c) {
    return std::unexpected(
        StoreError::invalid_input("row and col must be below 2^61 on a sheet whose rows or columns were moved"));
  }
  return std::pair{*r, *c};
}

std::optional<std::pair<std::int64_t, std::int64_t>> SheetLayout::positions(std::int64_t row_key,
                                                                            std::int64_t col_key) const {
  auto r = position_on(rows, row_key);
  auto c = position_on(cols, col_key);
  if (!r || !c) return std::nullopt;
  return std::pair{*r, *c};
}

Result<SheetLayout> load_layout(TenantScopedConn& conn, std::string_view sheet_id) {
  struct Stored {
    std::string axis;
    db::Blob extents;
  };
  VX_TRY(std::vector<Stored> rows,
         from_app<StoreError>(conn.query_all(kLoad, {{":sid", sheet_id}},
                                             [](const db::Row& r) { return Stored{r.text(0), r.blob(1)}; })));
  SheetLayout layout;
  for (const Stored& s : rows) {
    VX_TRY(std::vector<Extent> extents, decode(s.extents));
    VX_TRY(AxisMap map, AxisMap::from_extents(std::move(extents)));
    if (s.axis == "row") {
      layout.rows = std::move(map);
    } else {
      layout.cols = std::move(map);
    }
  }
  return layout;
}

Result<void> save_layout_axis(TenantScopedConn& conn, std::string_view sheet_id, StructuralAxis axis,
                              const AxisMap& map, std::int64_t now) {
  const std::vector<Extent> stored = map.stored();
  // No stored extents means the identity. Deleting the row is enough, because load_layout starts
  // both axes there.
  if (stored.empty()) {
    VX_CHECK(from_app<StoreError>(conn.execute(kDrop, {{":sid", sheet_id}, {":axis", axis_text(axis)}})));
    return {};
  }
  VX_CHECK(from_app<StoreError>(conn.execute(
      kSave, {{":sid", sheet_id}, {":axis", axis_text(axis)}, {":extents", encode(stored)}, {":now", now}})));
  return {};
}

Result<const SheetLayout*> LayoutCache::of(std::string_view sheet_id) {
  auto it = loaded_.find(sheet_id);
  if (it == loaded_.end()) {
    VX_TRY(SheetLayout layout, load_layout(conn_, sheet_id));
    it = loaded_.emplace(std::string(sheet_id), std::move(layout)).first;
  }
  // Map nodes do not move when other sheets are added, so the pointer holds as long as the cache
  // does. A layout saved after its first load is not seen through this cache.
  return &it->second;
}

void place_records(const SheetLayout& layout, std::vector<Cell>& cells) { place(layout, cells); }

void place_records(const SheetLayout& layout, std::vector<CellMetadata>& formats) { place(layout, formats); }

}  // namespace vx::celva
