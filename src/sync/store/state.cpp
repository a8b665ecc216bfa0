/*
 * Reads and writes sync's own bookkeeping for one tenant: the local clock, how far each other
 * device has been applied, the pending segment, the outbox, open conflicts and a few settings.
 * create_clock has to run before the clock can tick or a snapshot can be noted, since those steps
 * update its row. Local writes reach the outbox through the capture triggers; read_outbox takes a
 * batch and reports its last seq, and drop_outbox_through removes entries up to such a mark.
 * begin_applying and end_applying bracket a merge, and the row between them silences the triggers.
 */
#include "sync/store/state.hpp"

#include <algorithm>
#include <map>
#include <tuple>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/try.hpp"
#include "celva/celva.hpp"
#include "sync/store/schema.hpp"

namespace vx::sync {

Expected<std::optional<ClockRow>, AppError> read_clock(TenantScopedConn& conn) {
  static constexpr std::string_view kSql = "SELECT device_id, device_name, hlc FROM sync_clock WHERE tenant_id = :thex";
  return conn.query_one(kSql, db::Params{},
                        [](const db::Row& r) { return ClockRow{r.text(0), r.text(1), r.int64(2)}; });
}

// Starts the clock at 0, which the first tick lifts to the present time. If the tenant has a clock
// already, its device id, name and hlc all stay as they are and the call still succeeds.
Expected<void, AppError> create_clock(TenantScopedConn& conn, std::string_view device, std::string_view device_name,
                                      std::int64_t now_ms) {
  static constexpr std::string_view kSql =
      "INSERT INTO sync_clock (tenant_id, device_id, device_name, hlc, set_up_at) VALUES (:thex, :dev, :name, 0, :now) "
      "ON CONFLICT (tenant_id) DO NOTHING";
  VX_CHECK(conn.execute(kSql, {{":dev", std::string(device)}, {":name", std::string(device_name)}, {":now", now_ms}}));
  return {};
}

// Raises the local clock to one seen elsewhere, so that the next local write sorts after it. With
// the clock at 500, observing 900 makes it 900 and the next tick gives at least 901; observing 300
// changes nothing.
Expected<void, AppError> observe_clock(TenantScopedConn& conn, std::int64_t hlc) {
  static constexpr std::string_view kSql = "UPDATE sync_clock SET hlc = max(hlc, :h) WHERE tenant_id = :thex";
  VX_CHECK(conn.execute(kSql, {{":h", hlc}}));
  return {};
}

Expected<std::int64_t, AppError> tick_clock(TenantScopedConn& conn) {
  VX_CHECK(conn.execute(kClockTick));
  VX_TRY(auto clock, read_clock(conn));
  // An UPDATE that matches no row is no error in SQL, so a missing clock shows up only here, on
  // reading back.
  if (!clock) return std::unexpected(AppError::db("sync clock absent"));
  return clock->hlc;
}

Expected<std::vector<Applied>, AppError> read_applied(TenantScopedConn& conn) {
  static constexpr std::string_view kSql =
      "SELECT device_id, seq, chain, hlc_seen, name FROM sync_applied WHERE tenant_id = :thex ORDER BY device_id";
  return conn.query_all(kSql, db::Params{}, [](const db::Row& r) {
    return Applied{r.text(0), r.int64(1), r.text(2), r.int64(3), r.text(4)};
  });
}

// seq and chain are overwritten as given, even by a lower seq, while hlc_seen can only rise. An
// empty name keeps the stored one, so a caller that does not know the device's name does not erase
// it.
Expected<void, AppError> write_applied(TenantScopedConn& conn, const Applied& a) {
  static constexpr std::string_view kSql =
      "INSERT INTO sync_applied (tenant_id, device_id, seq, chain, hlc_seen, name) VALUES (:thex, :dev, :seq, :chain, "
      ":seen, :name) ON CONFLICT (tenant_id, device_id) DO UPDATE SET seq = excluded.seq, chain = excluded.chain, "
      "hlc_seen = max(hlc_seen, excluded.hlc_seen), name = CASE WHEN excluded.name = '' THEN name ELSE excluded.name END";
  VX_CHECK(conn.execute(
      kSql, {{":dev", a.device}, {":seq", a.seq}, {":chain", a.chain}, {":seen", a.hlc_seen}, {":name", a.name}}));
  return {};
}

// Notes a device's clock without claiming that anything of it was applied. A device not yet listed
// starts at seq 0 with a chain of 64 zeros, and one already listed keeps its seq, chain and name.
Expected<void, AppError> raise_seen(TenantScopedConn& conn, std::string_view device, std::int64_t hlc) {
  static constexpr std::string_view kSql =
      "INSERT INTO sync_applied (tenant_id, device_id, seq, chain, hlc_seen) VALUES (:thex, :dev, 0, :chain, :seen) "
      "ON CONFLICT (tenant_id, device_id) DO UPDATE SET hlc_seen = max(hlc_seen, excluded.hlc_seen)";
  VX_CHECK(conn.execute(kSql, {{":dev", std::string(device)}, {":chain", std::string(64, '0')}, {":seen", hlc}}));
  return {};
}

Expected<std::optional<Pending>, AppError> read_pending(TenantScopedConn& conn) {
  static constexpr std::string_view kSql =
      "SELECT seq, name, bytes, chain, outbox_max, snapshot FROM sync_pending WHERE tenant_id = :thex";
  return conn.query_one(kSql, db::Params{}, [](const db::Row& r) {
    auto blob = r.blob(2);
    return Pending{r.int64(0), r.text(1),  std::string(blob.begin(), blob.end()),
                   r.text(3),  r.int64(4), r.int64(5) != 0};
  });
}

// A plain insert, with no clause to replace an earlier entry. read_pending takes one row for the
// tenant, so clear_pending goes before a new write.
Expected<void, AppError> write_pending(TenantScopedConn& conn, const Pending& p) {
  static constexpr std::string_view kSql =
      "INSERT INTO sync_pending (tenant_id, seq, name, bytes, chain, outbox_max, snapshot) VALUES (:thex, :seq, :name, "
      ":bytes, :chain, :max, :snap)";
  // The bytes are held in a string but can be any binary data; converting them stores a BLOB
  // instead of text, which is what read_pending reads back.
  db::Blob bytes(p.bytes.begin(), p.bytes.end());
  VX_CHECK(conn.execute(kSql, {{":seq", p.seq},
                               {":name", p.name},
                               {":bytes", bytes},
                               {":chain", p.chain},
                               {":max", p.outbox_max},
                               {":snap", p.snapshot}}));
  return {};
}

Expected<void, AppError> clear_pending(TenantScopedConn& conn) {
  VX_CHECK(conn.execute("DELETE FROM sync_pending WHERE tenant_id = :thex"));
  return {};
}

// The limit counts outbox entries, not distinct rows. With entries 4, 5, 7 and 9, where 4 and 7
// name the same row, a limit of 3 gives through = 7 and two rows: the one first queued at 4, then
// the one at 5.
Expected<OutboxBatch, AppError> read_outbox(TenantScopedConn& conn, std::int64_t limit) {
  static constexpr std::string_view kLast =
      "SELECT max(seq) FROM (SELECT seq FROM sync_outbox WHERE tenant_id = :thex ORDER BY seq LIMIT :n)";
  static constexpr std::string_view kRows =
      "SELECT tbl, pk FROM sync_outbox WHERE tenant_id = :thex AND seq <= :last GROUP BY tbl, pk ORDER BY min(seq)";
  OutboxBatch out;
  VX_TRY(auto last, conn.query_one(kLast, {{":n", limit}}, [](const db::Row& r) { return r.opt_int64(0); }));
  // max() over no entries still returns one row, holding null, so an empty outbox shows as the
  // inner optional being empty. The batch is then returned without rows.
  if (!last || !*last) return out;
  out.through = **last;
  VX_TRY(out.rows, conn.query_all(kRows, {{":last", out.through}}, [](const db::Row& r) {
    return std::pair<std::string, std::string>{r.text(0), r.text(1)};
  }));
  return out;
}

// Entries with a higher seq stay, even for a row that was in the batch, so a write queued after
// the batch was read is still sent later.
Expected<void, AppError> drop_outbox_through(TenantScopedConn& conn, std::int64_t seq) {
  VX_CHECK(conn.execute("DELETE FROM sync_outbox WHERE tenant_id = :thex AND seq <= :s", {{":s", seq}}));
  return {};
}

// Counts distinct rows: one written five times since the last send counts once.
Expected<std::int64_t, AppError> count_outbox_rows(TenantScopedConn& conn) {
  static constexpr std::string_view kSql =
      "SELECT count(*) FROM (SELECT 1 FROM sync_outbox WHERE tenant_id = :thex GROUP BY tbl, pk)";
  VX_TRY(auto n, conn.query_one(kSql, db::Params{}, [](const db::Row& r) { return r.int64(0); }));
  return n.value_or(0);
}

Expected<std::int64_t, AppError> outbox_last_seq(TenantScopedConn& conn) {
  VX_TRY(auto n, conn.query_one("SELECT coalesce(max(seq), 0) FROM sync_outbox WHERE tenant_id = :thex", db::Params{},
                                [](const db::Row& r) { return r.int64(0); }));
  return n.value_or(0);
}

// Tombstones are counted too, since a deleted row keeps its entry in sync_rows.
Expected<std::int64_t, AppError> count_known_rows(TenantScopedConn& conn) {
  VX_TRY(auto n, conn.query_one("SELECT count(*) FROM sync_rows WHERE tenant_id = :thex", db::Params{},
                                [](const db::Row& r) { return r.int64(0); }));
  return n.value_or(0);
}

// A conflict whose kept text is null is listed with an empty text. The id breaks ties between
// equal times, so the order is stable from call to call.
Expected<std::vector<Conflict>, AppError> list_conflicts(TenantScopedConn& conn) {
  static constexpr std::string_view kSql =
      "SELECT id, tbl, pk, col, name, coalesce(text_value, ''), created_at FROM sync_conflicts WHERE tenant_id = "
      ":thex AND dismissed = 0 ORDER BY created_at, id";
  return conn.query_all(kSql, db::Params{}, [](const db::Row& r) {
    return Conflict{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.text(5), r.int64(6)};
  });
}

Expected<std::uint64_t, AppError> dismiss_conflict_row(TenantScopedConn& conn, std::string_view id) {
  // Only an open one: settled already (here, or on the other machine first) counts as none.
  return conn.execute("UPDATE sync_conflicts SET dismissed = 1 WHERE tenant_id = :thex AND id = :id AND dismissed = 0",
                      {{":id", std::string(id)}});
}

// Starts from the tenant's open conflicts and keeps those on cells of this spreadsheet that can
// still be shown. Each stored key is parsed, matched to a sheet, turned into a position by the
// sheet's layout and joined with the cell's present value.
Expected<std::vector<CellConflictRow>, AppError> list_cell_conflicts(TenantScopedConn& conn,
                                                                     std::string_view spreadsheet_id) {
  static constexpr std::string_view kSheets =
      "SELECT id, name, order_index FROM celva_sheets WHERE tenant_id = :thex AND spreadsheet_id = :s";
  static constexpr std::string_view kCell =
      "SELECT value FROM celva_cells WHERE tenant_id = :thex AND sheet_id = :s AND row = :r AND col = :c";
  struct Sheet {
    std::string name;
    std::int64_t order = 0;
  };
  std::map<std::string, Sheet> sheets;
  VX_CHECK(conn.query(kSheets, {{":s", std::string(spreadsheet_id)}},
                      [&](const db::Row& r) { sheets[r.text(0)] = Sheet{r.text(1), r.int64(2)}; }));
  VX_TRY(auto all, list_conflicts(conn));
  std::map<std::string, celva::SheetLayout> layouts;
  std::vector<CellConflictRow> out;
  for (auto& c : all) {
    if (c.table != "celva_cells") continue;
    // The cell's key as sync stores it: sheet, row, column.
    const auto key = parse_row_key(c.row);
    // The key must be a text and two integers; anything else is skipped, so one odd entry does not
    // fail the whole list.
    if (!key || key->size() != 3 || !(*key)[0].as_text() || !(*key)[1].as_int64() || !(*key)[2].as_int64()) continue;
    auto sheet = sheets.find(*(*key)[0].as_text());
    // Only this spreadsheet's sheets were loaded, so a conflict on another spreadsheet, or on a
    // deleted sheet, drops out here.
    if (sheet == sheets.end()) continue;
    // The key is the cell's row and column keys; where the sheet shows it depends on its layout
    // (rows or columns inserted or deleted since). A cell whose row or column is gone is not shown.
    auto layout = layouts.find(sheet->first);
    // A layout is loaded once per sheet, on its first conflict, and reused for the rest. A failed
    // load ends the whole listing with an error.
    if (layout == layouts.end()) {
      VX_TRY_AS(auto loaded, celva::load_layout(conn, sheet->first),
                [](const StoreError& e) { return AppError::internal(e.message); });
      layout = layouts.emplace(sheet->first, std::move(loaded)).first;
    }
    const std::int64_t row_key = *(*key)[1].as_int64();
    const std::int64_t col_key = *(*key)[2].as_int64();
    const auto at = layout->second.positions(row_key, col_key);
    if (!at) continue;
    // The conflict is moved out of the list here, so c must not be read below. The key's values
    // are copies and remain usable.
    CellConflictRow row{std::move(c), sheet->first, sheet->second.name, at->first, at->second, std::nullopt};
    // Looks the cell up by its stored keys, not by the position just found. After a row is
    // inserted above, the two differ and the position would name another cell.
    VX_TRY(auto now, conn.query_one(kCell, {{":s", row.sheet_id}, {":r", row_key}, {":c", col_key}},
                                    [](const db::Row& r) { return r.opt_text(0); }));
    // Both a missing cell and one whose value is null leave current empty.
    if (now) row.current = std::move(*now);
    out.push_back(std::move(row));
  }
  // Orders by sheet, then row, column and age, using the positions shown. Every sheet_id came from
  // the sheets map, so the lookups here add no entries.
  std::sort(out.begin(), out.end(), [&](const CellConflictRow& a, const CellConflictRow& b) {
    return std::tuple(sheets[a.sheet_id].order, a.row, a.col, a.conflict.created_at) <
           std::tuple(sheets[b.sheet_id].order, b.row, b.col, b.conflict.created_at);
  });
  return out;
}

// The mark is a table row, not a variable, so it follows the transaction: a rollback removes it.
// If it were committed without end_applying, local writes would go on uncaptured. The triggers
// test for any row, whichever tenant set it.
Expected<void, AppError> begin_applying(TenantScopedConn& conn) {
  VX_CHECK(conn.execute("INSERT OR IGNORE INTO sync_applying (tenant_id) VALUES (:thex)"));
  return {};
}

Expected<void, AppError> end_applying(TenantScopedConn& conn) {
  VX_CHECK(conn.execute("DELETE FROM sync_applying WHERE tenant_id = :thex"));
  return {};
}

}  // namespace vx::sync

namespace vx::sync {

// Without a clock row this gives a default OwnSnapshot, not an error.
Expected<OwnSnapshot, AppError> read_own_snapshot(TenantScopedConn& conn) {
  static constexpr std::string_view kSql =
      "SELECT snapshot_name, snapshot_seq, snapshot_total FROM sync_clock WHERE tenant_id = :thex";
  VX_TRY(auto s, conn.query_one(kSql, db::Params{},
                                [](const db::Row& r) { return OwnSnapshot{r.text(0), r.int64(1), r.int64(2)}; }));
  return s.value_or(OwnSnapshot{});
}

// The snapshot lives in the clock's row, and an UPDATE creates none, so create_clock has to have
// run for the values to be kept.
Expected<void, AppError> write_own_snapshot(TenantScopedConn& conn, const OwnSnapshot& s) {
  static constexpr std::string_view kSql =
      "UPDATE sync_clock SET snapshot_name = :n, snapshot_seq = :s, snapshot_total = :t WHERE tenant_id = :thex";
  VX_CHECK(conn.execute(kSql, {{":n", s.name}, {":s", s.seq}, {":t", s.total}}));
  return {};
}

Expected<std::optional<std::string>, AppError> read_envelope_mark(TenantScopedConn& conn) {
  static constexpr std::string_view kSql = "SELECT value_json FROM app_settings WHERE key = 'sync_envelope'";
  VX_TRY(auto v, conn.query_one(kSql, db::Params{}, [](const db::Row& r) { return r.text(0); }));
  if (!v) return std::optional<std::string>{};
  auto j = parse_json(*v);
  // A value that is not a JSON string counts as no mark, the same as an absent setting, so the
  // caller sees one case for both.
  if (!j || !j->is_string()) return std::optional<std::string>{};
  return std::optional<std::string>(j->get<std::string>());
}

Expected<void, AppError> write_envelope_mark(TenantScopedConn& conn, std::string_view digest_hex) {
  static constexpr std::string_view kSql =
      "INSERT INTO app_settings (key, value_json, updated_at) VALUES ('sync_envelope', :v, :at) "
      "ON CONFLICT(key) DO UPDATE SET value_json = excluded.value_json, updated_at = excluded.updated_at";
  VX_CHECK(conn.execute(kSql, {{":v", Json(std::string(digest_hex)).dump()}, {":at", now_epoch_ms()}}));
  return {};
}

// The setting holds JSON, so the id is stored inside double quotes. They are added by hand without
// escaping, which fits hex digits but not arbitrary text.
Expected<void, AppError> adopt_account_id(db::Connection& conn, std::string_view tenant_hex) {
  static constexpr std::string_view kSql = "UPDATE app_settings SET value_json = :v WHERE key = 'tenant_id'";
  VX_TRY(auto n, conn.execute(kSql, {{":v", "\"" + std::string(tenant_hex) + "\""}}));
  // The setting must exist beforehand: it is updated, not created, and a count other than one is
  // reported as an error.
  if (n != 1) return std::unexpected(AppError::db("app_settings.tenant_id absent"));
  return {};
}

}  // namespace vx::sync
