/*
 * Stores whole spreadsheets as payload text and writes them back. Taking a snapshot opens the
 * spreadsheet, gathers its sheets, cells, formats and settings, and inserts the resulting text
 * with a new id and time; the automatic form first compares the content with the latest stored
 * payload. Restoring parses the text, then deletes and reinserts the sheets and what belongs to
 * them in one write scope, after saving what the payload lacks or the delete would take along. The
 * statements name :thex, but calls on the tenant scoped connection pass no value for it; only the
 * positional inserts, run on the inner connection, bind the tenant themselves.
 */
#include "celva/store/snapshots.hpp"

#include <array>
#include <set>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/expected.hpp"
#include "celva/checks.hpp"
#include "celva/payload.hpp"
#include "celva/store/cells.hpp"
#include "celva/store/named_ranges.hpp"
#include "celva/store/settings.hpp"
#include "celva/store/spreadsheets.hpp"
#include "db/errors.hpp"
#include "db/row_shape.hpp"
#include "db/rows.hpp"
#include "db/snapshot_rules.hpp"
#include "db/uuid.hpp"

namespace vx::celva {

namespace {

// The shape supplies both the SELECT list and the reader, so the two keep the same columns in the
// same order. kInsertSnapshot spells its columns out by hand, so a new column has to be added
// there as well.
const auto kSnapshotRow = db::row_shape<SpreadsheetSnapshot>(
    db::col("id", &SpreadsheetSnapshot::id), db::col("spreadsheet_id", &SpreadsheetSnapshot::spreadsheet_id),
    db::col("name", &SpreadsheetSnapshot::name), db::col("payload_json", &SpreadsheetSnapshot::payload_json),
    db::col("label", &SpreadsheetSnapshot::label), db::col("snapshot_at", &SpreadsheetSnapshot::snapshot_at),
    db::col("kind", &SpreadsheetSnapshot::kind));

const std::string kSelectSnapshot =
    fmt::format("SELECT {} FROM celva_spreadsheet_snapshots WHERE tenant_id = :thex AND id = :id", kSnapshotRow.list());
// Snapshots of one millisecond come newest first by id (ids increase within a millisecond), so
// the list, the latest payload and the latest label agree on which one is the latest.
const std::string kListSnapshots = fmt::format(
    "SELECT {} FROM celva_spreadsheet_snapshots WHERE tenant_id = :thex AND spreadsheet_id = :sid "
    "ORDER BY snapshot_at DESC, id DESC",
    kSnapshotRow.list());
// Looks at every kind of snapshot, variants included. auto_snapshot compares against this one
// payload, so the order here decides what counts as unchanged.
constexpr std::string_view kLatestPayload =
    "SELECT payload_json FROM celva_spreadsheet_snapshots WHERE tenant_id = :thex AND spreadsheet_id = :sid "
    "ORDER BY snapshot_at DESC, id DESC LIMIT 1";
constexpr std::string_view kInsertSnapshot =
    "INSERT INTO celva_spreadsheet_snapshots (id, tenant_id, spreadsheet_id, name, payload_json, label, "
    "snapshot_at, kind) VALUES (:id, :thex, :sid, :name, :payload, :label, :at, :kind)";
// versions counts every kind but 'variant', so a manual snapshot is in both versions and
// milestones: two 'auto', one 'manual' and one 'variant' give versions 3, milestones 1, variants
// 1. last_milestone is the newest label among the manual snapshots that have one, and null when
// there is none. last_at looks at all kinds.
const auto kSummaryRow = db::row_shape<SpreadsheetSnapshotSummary>(
    db::col("spreadsheet_id", &SpreadsheetSnapshotSummary::spreadsheet_id),
    db::col("SUM(CASE WHEN s.kind <> 'variant' THEN 1 ELSE 0 END) AS versions", &SpreadsheetSnapshotSummary::versions),
    db::col("SUM(CASE WHEN s.kind = 'manual' THEN 1 ELSE 0 END) AS milestones",
            &SpreadsheetSnapshotSummary::milestones),
    db::col("SUM(CASE WHEN s.kind = 'variant' THEN 1 ELSE 0 END) AS variants", &SpreadsheetSnapshotSummary::variants),
    db::col("(SELECT m.label FROM celva_spreadsheet_snapshots m WHERE m.tenant_id = s.tenant_id AND "
            "m.spreadsheet_id = s.spreadsheet_id AND m.kind = 'manual' AND m.label IS NOT NULL "
            "ORDER BY m.snapshot_at DESC, m.id DESC LIMIT 1) AS last_milestone",
            &SpreadsheetSnapshotSummary::last_milestone),
    db::col("MAX(s.snapshot_at) AS last_at", &SpreadsheetSnapshotSummary::last_at));
// The alias s has to match the one used in the expressions of kSummaryRow; the subquery for
// last_milestone is tied to its group through it.
const std::string kSummaries =
    fmt::format("SELECT {} FROM celva_spreadsheet_snapshots s WHERE s.tenant_id = :thex GROUP BY s.spreadsheet_id",
                kSummaryRow.list("s"));
// The kind changes in one direction only. Labelling an 'auto' snapshot makes it 'manual', and
// clearing that label later leaves it 'manual'; a 'variant' stays a 'variant' with or without a
// label.
constexpr std::string_view kRename =
    "UPDATE celva_spreadsheet_snapshots SET label = :lbl, "
    "kind = CASE WHEN :lbl IS NOT NULL AND kind = 'auto' THEN 'manual' ELSE kind END "
    "WHERE id = :id AND tenant_id = :thex";
constexpr std::string_view kDelete = "DELETE FROM celva_spreadsheet_snapshots WHERE tenant_id = :thex AND id = :id";

// Restore.
constexpr std::string_view kDeleteCurrentCells =
    "DELETE FROM celva_cells WHERE tenant_id = :thex AND sheet_id IN "
    "(SELECT id FROM celva_sheets WHERE spreadsheet_id = :sid AND tenant_id = :thex)";
// Has to run after kDeleteCurrentCells, whose subquery finds the cells through the sheet rows:
// with the sheets gone first it would match nothing.
constexpr std::string_view kDeleteCurrentSheets =
    "DELETE FROM celva_sheets WHERE tenant_id = :thex AND spreadsheet_id = :sid";
constexpr std::string_view kInsertSheet =
    "INSERT INTO celva_sheets (id, spreadsheet_id, tenant_id, name, order_index, row_count, col_count, color_id, "
    "color_hex, created_at, updated_at) VALUES (:id, :sid, :thex, :name, :oi, :rc, :cc, :col, :hex, :ca, :ua)";
// Prepared once and run for each cell. The array built in restore_spreadsheet_snapshot must follow
// ?1 to ?9 exactly; swapped values, such as row and col, would still compile and land in the wrong
// columns.
constexpr const char* kInsertCell =
    "INSERT INTO celva_cells (sheet_id, tenant_id, row, col, value, formatted_value, data_type, created_at, "
    "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
// The same rule of order holds for ?1 to ?12. The color ids come before the hex colors, each time
// text first and background second.
constexpr const char* kInsertFormat =
    "INSERT INTO celva_cell_metadata (sheet_id, tenant_id, row, col, color_id, bg_color_id, color_hex, "
    "bg_color_hex, font_weight, font_style, text_align, number_format) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
    "?10, ?11, ?12)";
// Here :sid is the id of the sheet, while the other statements of this file use :sid for the
// spreadsheet.
constexpr std::string_view kInsertSheetSetting =
    "INSERT INTO celva_sheet_settings (tenant_id, sheet_id, key, value_json, updated_at, device_id) "
    "VALUES (:thex, :sid, :key, :value, :ua, :device)";
constexpr std::string_view kDeleteSpreadsheetSettings =
    "DELETE FROM celva_spreadsheet_settings WHERE tenant_id = :thex AND spreadsheet_id = :sid";
// Takes only the name from the payload's spreadsheet record; a field such as the description keeps
// the value it has in the table.
constexpr std::string_view kRestoreSpreadsheet =
    "UPDATE celva_spreadsheets SET name = :name, updated_at = :ua WHERE tenant_id = :thex AND id = :sid";
// Ranges scoped to a sheet go with it by cascade; those of the sheets a restore brings back are
// put back as they were.
const std::string kSheetRanges = fmt::format(
    "SELECT {} FROM celva_named_ranges WHERE tenant_id = :thex AND spreadsheet_id = :sid AND sheet_id IS NOT NULL",
    kNamedRangeRow.list());
// Writes the id and both times back as they were read, so a range that comes through a restore
// keeps its identity and its age.
constexpr std::string_view kInsertRange =
    "INSERT INTO celva_named_ranges (id, tenant_id, spreadsheet_id, sheet_id, name, range_ref, description, "
    "created_at, updated_at) VALUES (:id, :thex, :sid, :sheet, :name, :ref, :description, :ca, :ua)";

Expected<SpreadsheetSnapshotSummary, AppError> summary_from_row(const db::Row& row) { return kSummaryRow.read(row); }

Expected<SpreadsheetSnapshot, AppError> snapshot_from_row(const db::Row& row) { return kSnapshotRow.read(row); }

// An empty optional means that the spreadsheet has no snapshot yet, which auto_snapshot takes as a
// reason to store one; a failed query is an error instead.
Result<std::optional<std::string>> latest_payload(TenantScopedConn& conn, std::string_view spreadsheet_id) {
  return from_app<StoreError>(
      conn.query_one(kLatestPayload, {{":sid", spreadsheet_id}}, [](const db::Row& r) { return r.try_text(0); }));
}

// Runs a prepared statement once for a row of values. A bind error skips the run and is carried in
// ran, so both kinds of failure leave through the one check at the end.
template <std::size_t N>
Result<void> run_positional(db::Statement& st, const std::array<db::Value, N>& values) {
  auto bound = st.bind_positional(values);
  auto ran = bound ? st.run_no_rows() : Expected<std::uint64_t, AppError>(std::unexpect, bound.error());
  // The reset comes before the check, so the statement is ready for its next use even when this
  // run failed.
  st.reset();
  VX_CHECK(from_app<StoreError>(std::move(ran)));
  return {};
}

}  // namespace

// Asks twice for each sheet, first formats, then settings. Of a setting only the sheet id, key and
// value are kept; its stored time and device are not, so a restore stamps both anew. An empty
// sheet list gives two empty vectors.
Result<std::pair<std::vector<CellMetadata>, std::vector<SnapshotSheetSetting>>> collect_sheet_metadata_and_settings(
    TenantScopedConn& conn, const std::vector<Sheet>& sheets) {
  std::pair<std::vector<CellMetadata>, std::vector<SnapshotSheetSetting>> out;
  for (const auto& sheet : sheets) {
    VX_TRY(std::vector<CellMetadata> formats, get_cell_metadata(conn, sheet.id, std::nullopt));
    out.first.insert(out.first.end(), std::make_move_iterator(formats.begin()), std::make_move_iterator(formats.end()));
    VX_TRY(std::vector<SheetSetting> settings, list_sheet_settings(conn, sheet.id));
    for (auto& s : settings) out.second.push_back({sheet.id, std::move(s.key), std::move(s.value_json)});
  }
  return out;
}

Result<std::pair<std::string, std::string>> build_snapshot_payload(TenantScopedConn& conn,
                                                                   std::string_view spreadsheet_id) {
  // The opening and every read in one transaction: the payload shows one moment.
  VX_TRY(WriteScope scope, from_app<StoreError>(WriteScope::open(conn.connection())));
  // This call also writes the opening stamp, so the transaction is not a pure read and needs the
  // commit below: without it the payload would carry a last_opened_at that the table does not
  // have.
  VX_TRY(std::optional<OpenedSpreadsheet> opened, get_spreadsheet(conn, spreadsheet_id));
  if (!opened) return std::unexpected(StoreError::not_found(std::string(spreadsheet_id)));
  SnapshotPayload p;
  p.spreadsheet = std::move(opened->spreadsheet);
  VX_TRY(p.sheets, list_sheets(conn, spreadsheet_id));
  // Cells of all sheets go into one flat list, in the order of p.sheets. Each cell names its
  // sheet, so a restore can tell them apart.
  for (const auto& sheet : p.sheets) {
    VX_TRY(std::vector<Cell> cells, list_cells(conn, sheet.id, std::nullopt));
    p.cells.insert(p.cells.end(), std::make_move_iterator(cells.begin()), std::make_move_iterator(cells.end()));
  }
  VX_TRY(auto collected, collect_sheet_metadata_and_settings(conn, p.sheets));
  p.cell_metadata = std::move(collected.first);
  p.sheet_settings = std::move(collected.second);
  VX_TRY(p.spreadsheet_settings, list_spreadsheet_settings(conn, spreadsheet_id));
  VX_CHECK(from_app<StoreError>(scope.commit()));
  return std::pair{p.spreadsheet.name, write_snapshot_payload(p)};
}

// The id and the kind are checked before the payload is built, so bad input does not even stamp
// the spreadsheet as opened. The insert runs after the payload's transaction has ended, and
// snapshot_at is the time just after that read.
Result<SpreadsheetSnapshot> create_spreadsheet_snapshot(TenantScopedConn& conn, const SpreadsheetSnapshotInput& input) {
  VX_CHECK(require_id(input.spreadsheet_id, "empty spreadsheet_id"));
  VX_TRY(std::string kind, db::resolve_snapshot_kind(input.kind));
  VX_TRY(auto built, build_snapshot_payload(conn, input.spreadsheet_id));
  SpreadsheetSnapshot s;
  s.id = new_uuid_v7_hex();
  s.snapshot_at = now_epoch_ms();
  s.spreadsheet_id = input.spreadsheet_id;
  s.name = std::move(built.first);
  s.payload_json = std::move(built.second);
  s.label = input.label;
  s.kind = std::move(kind);
  VX_CHECK(from_app<StoreError>(conn.execute(kInsertSnapshot, {{":id", s.id},
                                                               {":sid", s.spreadsheet_id},
                                                               {":name", s.name},
                                                               {":payload", s.payload_json},
                                                               {":label", s.label},
                                                               {":at", s.snapshot_at},
                                                               {":kind", s.kind}})));
  return s;
}

// With no stored snapshot the comparison is skipped and one is taken at once. Otherwise the
// payload is built for the comparison and, when it differs, built again by
// create_spreadsheet_snapshot, so the stored text comes from the second read.
Result<std::optional<SpreadsheetSnapshot>> auto_snapshot(TenantScopedConn& conn, std::string_view spreadsheet_id) {
  VX_CHECK(require_id(spreadsheet_id, "empty spreadsheet_id"));
  VX_TRY(std::optional<std::string> stored, latest_payload(conn, spreadsheet_id));
  if (stored) {
    VX_TRY(auto current, build_snapshot_payload(conn, spreadsheet_id));
    // The spreadsheet record has to be left out because building a payload itself renews
    // last_opened_at in it, and two payloads would hardly ever be equal. It follows that renaming
    // the spreadsheet alone brings no new snapshot, while a changed cell value does.
    auto before = payload_without_spreadsheet(*stored);
    auto now = payload_without_spreadsheet(current.second);
    // The snapshot is skipped only when both texts could be reduced and are equal as JSON values.
    // If either cannot be reduced, a new one is taken, so an unreadable stored payload does not
    // hold up later snapshots.
    if (before && now && json_values_equal(*before, *now)) return std::optional<SpreadsheetSnapshot>();
  }
  VX_TRY(
      SpreadsheetSnapshot created,
      create_spreadsheet_snapshot(conn, SpreadsheetSnapshotInput{std::string(spreadsheet_id), std::nullopt, "auto"}));
  return std::optional<SpreadsheetSnapshot>(std::move(created));
}

Result<std::vector<SpreadsheetSnapshot>> list_spreadsheet_snapshots(TenantScopedConn& conn,
                                                                    std::string_view spreadsheet_id) {
  VX_CHECK(require_id(spreadsheet_id, "empty spreadsheet_id"));
  return from_app<StoreError>(conn.query_all(kListSnapshots, {{":sid", spreadsheet_id}}, snapshot_from_row));
}

Result<std::vector<SpreadsheetSnapshotSummary>> spreadsheet_snapshot_summaries(TenantScopedConn& conn) {
  return from_app<StoreError>(conn.query_all(kSummaries, {}, summary_from_row));
}

// The label is judged before the update runs. The update matches on id and tenant together, so a
// snapshot of another tenant gives the same NotFound as an unknown id.
Result<void> rename_spreadsheet_snapshot(TenantScopedConn& conn, std::string_view id,
                                         const std::optional<std::string>& label) {
  VX_CHECK(require_id(id, "empty id"));
  VX_TRY(std::optional<std::string> stored, db::rename_label(label));
  VX_TRY(std::uint64_t changed, from_app<StoreError>(conn.execute(kRename, {{":lbl", stored}, {":id", id}})));
  if (changed == 0) return std::unexpected(StoreError::not_found(fmt::format("snapshot {}", id)));
  return {};
}

Result<void> delete_spreadsheet_snapshot(TenantScopedConn& conn, std::string_view id) {
  VX_CHECK(from_app<StoreError>(conn.execute(kDelete, {{":id", id}})));
  return {};
}

// Opens no scope of its own, so a caller that needs all or nothing must already hold a WriteScope.
// restore_spreadsheet_snapshot does: there an entry that is refused also undoes the delete and the
// entries set before it.
Result<void> replace_spreadsheet_settings(TenantScopedConn& conn, std::string_view spreadsheet_id,
                                          const std::vector<SheetSetting>& settings) {
  VX_CHECK(from_app<StoreError>(conn.execute(kDeleteSpreadsheetSettings, {{":sid", spreadsheet_id}})));
  for (const auto& s : settings) VX_CHECK(set_spreadsheet_setting(conn, spreadsheet_id, s.key, s.value_json));
  return {};
}

// The order of steps matters: parse the payload, make sure the spreadsheet exists, save what the
// deletes would take, delete, insert the sheets and then what refers to them. An error inside the
// scope returns before the commit, so the state from before the restore stays.
Result<Spreadsheet> restore_spreadsheet_snapshot(TenantScopedConn& conn, std::string_view snapshot_id) {
  VX_CHECK(require_id(snapshot_id, "empty snapshot_id"));
  // Needed by the two positional inserts, which do not go through the tenant scoped calls.
  const std::string thex = conn.tenant_hex();
  VX_TRY(std::optional<SpreadsheetSnapshot> row,
         from_app<StoreError>(conn.query_one(kSelectSnapshot, {{":id", snapshot_id}}, snapshot_from_row)));
  if (!row) return std::unexpected(StoreError::not_found(std::string(snapshot_id)));
  // The payload is read whole before anything is stamped or written.
  VX_TRY(SnapshotPayload payload, read_snapshot_payload(row->payload_json));
  // The snapshot row names the spreadsheet; the payload's own ids never redirect the restore.
  const std::string& sid = row->spreadsheet_id;

  // The opened record is not used: the call makes sure that the spreadsheet still exists, since a
  // restore updates its row and never creates it. sid refers into row, so row must stay unmoved
  // until the end.
  VX_TRY(std::optional<OpenedSpreadsheet> opened, get_spreadsheet(conn, sid));
  if (!opened) return std::unexpected(StoreError::not_found(sid));
  // One time for the whole restore: sheets, cells, sheet settings and the spreadsheet row all get
  // the same updated_at.
  const std::int64_t now = now_epoch_ms();
  VX_TRY(std::string device, from_app<StoreError>(conn.device_id_hex()));

  {
    // IMMEDIATE: the restore reads the current state before it writes.
    VX_TRY(WriteScope scope, from_app<StoreError>(WriteScope::open(conn.connection())));
    std::vector<CellMetadata> formats;
    std::vector<SnapshotSheetSetting> sheet_settings;
    // A payload may lack formats or sheet settings. The current ones are then collected before the
    // deletes and put back for the sheets that return. A field that is present but empty is
    // different and restores to none. If only the settings are missing, both are collected and the
    // formats are replaced just below.
    if (!payload.cell_metadata || !payload.sheet_settings) {
      VX_TRY(std::vector<Sheet> current, list_sheets(conn, sid));
      VX_TRY(auto collected, collect_sheet_metadata_and_settings(conn, current));
      formats = std::move(collected.first);
      sheet_settings = std::move(collected.second);
    }
    if (payload.cell_metadata) formats = std::move(*payload.cell_metadata);
    if (payload.sheet_settings) sheet_settings = std::move(*payload.sheet_settings);
    VX_TRY(std::vector<NamedRange> ranges,
           from_app<StoreError>(conn.query_all(kSheetRanges, {{":sid", sid}}, named_range_from_row)));

    // The sheets that will exist afterwards. Ranges, formats and sheet settings are held against
    // this set, since some may come from the current state. If the spreadsheet now has sheets A
    // and B and the snapshot holds A and C, rows saved from B are dropped and those of A are put
    // back.
    std::set<std::string, std::less<>> ids;
    for (const auto& s : payload.sheets) ids.insert(s.id);

    VX_CHECK(from_app<StoreError>(conn.execute(kDeleteCurrentCells, {{":sid", sid}})));
    VX_CHECK(from_app<StoreError>(conn.execute(kDeleteCurrentSheets, {{":sid", sid}})));
    // Sheets return under their old ids, which is what lets cells, formats, settings and ranges
    // refer to them again, so they have to go in first. created_at is kept.
    for (const auto& s : payload.sheets) {
      VX_CHECK(from_app<StoreError>(conn.execute(kInsertSheet, {{":id", s.id},
                                                                {":sid", sid},
                                                                {":name", s.name},
                                                                {":oi", s.order_index},
                                                                {":rc", s.row_count},
                                                                {":cc", s.col_count},
                                                                {":col", s.color_id},
                                                                {":hex", s.color_hex},
                                                                {":ca", s.created_at},
                                                                {":ua", now}})));
    }
    for (const auto& r : ranges) {
      // The query already asks for ranges with a sheet; the first test keeps the dereference valid
      // whatever the query returns.
      if (!r.sheet_id || !ids.contains(*r.sheet_id)) continue;
      VX_CHECK(from_app<StoreError>(conn.execute(kInsertRange, {{":id", r.id},
                                                                {":sid", sid},
                                                                {":sheet", r.sheet_id},
                                                                {":name", r.name},
                                                                {":ref", r.range_ref},
                                                                {":description", r.description},
                                                                {":ca", r.created_at},
                                                                {":ua", r.updated_at}})));
    }
    {
      // The braces end the life of each cached statement before the next one is prepared and
      // before the commit.
      VX_TRY(db::CachedStatement insert, from_app<StoreError>(conn.connection().prepare_cached(kInsertCell)));
      for (const auto& c : payload.cells) {
        VX_CHECK(run_positional(*insert, std::array<db::Value, 9>{c.sheet_id, thex, c.row, c.col, c.value,
                                                                  c.formatted_value, c.data_type, c.created_at, now}));
      }
    }
    {
      VX_TRY(db::CachedStatement insert, from_app<StoreError>(conn.connection().prepare_cached(kInsertFormat)));
      for (const auto& m : formats) {
        if (!ids.contains(m.sheet_id)) continue;
        VX_CHECK(run_positional(
            *insert,
            std::array<db::Value, 12>{m.sheet_id, thex, m.row, m.col, m.color_id, m.bg_color_id, m.color_hex,
                                      m.bg_color_hex, m.font_weight, m.font_style, m.text_align, m.number_format}));
      }
    }
    for (const auto& s : sheet_settings) {
      if (!ids.contains(s.sheet_id)) continue;
      VX_CHECK(from_app<StoreError>(conn.execute(
          kInsertSheetSetting,
          {{":sid", s.sheet_id}, {":key", s.key}, {":value", s.value_json}, {":ua", now}, {":device", device}})));
    }
    // A payload without spreadsheet settings leaves the current ones alone, while an empty list
    // clears them all.
    if (payload.spreadsheet_settings) VX_CHECK(replace_spreadsheet_settings(conn, sid, *payload.spreadsheet_settings));
    VX_CHECK(from_app<StoreError>(
        conn.execute(kRestoreSpreadsheet, {{":name", payload.spreadsheet.name}, {":ua", now}, {":sid", sid}})));
    VX_CHECK(from_app<StoreError>(scope.commit()));
  }

  // Read again after the commit, with a fresh opening stamp. An error from here on no longer
  // undoes the restore.
  VX_TRY(std::optional<OpenedSpreadsheet> reopened, get_spreadsheet(conn, sid));
  if (!reopened) return std::unexpected(StoreError::not_found(sid));
  return std::move(reopened->spreadsheet);
}

}  // namespace vx::celva
