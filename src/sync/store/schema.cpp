/*
 * Turns the live database schema into TableShape values and, from each shape, writes the SQL that
 * records local writes for sync. A captured write moves sync_clock on, stamps the row in sync_rows
 * (and, for an update, its changed columns in sync_fields) and queues the row's key in
 * sync_outbox. The key is text, made inside SQL by quote() and in C++ by quote_value, and
 * parse_row_key turns it back into values, so the three have to agree on one format. load_shapes
 * comes first, since its result feeds install_capture and stamp_existing_rows. While sync_applying
 * holds a row the triggers stay silent, so merged rows are not captured as local writes.
 */
#include "sync/store/schema.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>

#include "base/try.hpp"
#include "db/uuid.hpp"
#include "sync/tables.hpp"

namespace vx::sync {

namespace {

// Quotes a name for use as an SQL identifier. An inner double quote is doubled, so a"b becomes
// "a""b".
std::string ident(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Quotes text as an SQL string literal by doubling inner single quotes: it's becomes 'it''s'.
// quote_value uses it for keys too, so its result has to match what SQLite's quote() gives for
// text.
std::string literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

// quote(P.k1) || ',' || quote(P.k2); '' for a table keyed by its tenant alone.
std::string key_expr(const TableShape& shape, std::string_view prefix) {
  if (shape.key.empty()) return "''";
  std::string out;
  for (std::size_t i = 0; i < shape.key.size(); ++i) {
    if (i > 0) out += " || ',' || ";
    out += fmt::format("quote({}{})", prefix, ident(shape.key[i]));
  }
  return out;
}

// The bare name, not yet quoted. capture_triggers creates under it and install_capture looks it up
// in sqlite_master, so both must take it from here.
std::string trigger_name(const TableShape& shape, std::string_view what) {
  return fmt::format("sync_capture_{}_{}", shape.name, what);
}

}  // namespace

std::string row_key_sql(const TableShape& shape, std::string_view prefix) { return key_expr(shape, prefix); }

Expected<std::vector<TableShape>, AppError> load_shapes(db::Connection& conn) {
  std::vector<TableShape> out;
  for (const auto& table : synced_tables()) {
    struct Column {
      std::string name, type;
      std::int64_t pk;
    };
    VX_TRY(auto cols, conn.query_all("SELECT name, type, pk FROM pragma_table_info(:t)", {{":t", table.name}},
                                     [](const db::Row& r) { return Column{r.text(0), r.text(1), r.int64(2)}; }));
    if (cols.empty()) continue;
    TableShape shape;
    shape.name = std::string(table.name);
    shape.kept_text = std::string(table.kept_text);
    std::vector<std::pair<std::int64_t, std::string>> key;
    for (const auto& c : cols) {
      // The tenant column is noted by its flags and kept out of both columns and key, because the
      // sync tables carry the tenant in a column of their own.
      if (c.name == "tenant_id") {
        shape.has_tenant = true;
        shape.tenant_blob = c.type == "BLOB";
        continue;
      }
      shape.columns.push_back(c.name);
      if (c.pk > 0) key.emplace_back(c.pk, c.name);
    }
    // pk is the column's 1-based place in the primary key, which can differ from table order. With
    // PRIMARY KEY (tenant_id, b, a) the pairs are (2, b) and (3, a), so the key is b, a even if a
    // is declared first.
    std::sort(key.begin(), key.end());
    for (auto& [_, name] : key) shape.key.push_back(std::move(name));
    out.push_back(std::move(shape));
  }
  return out;
}

// The pointer looks into the caller's vector and is good until that vector is changed or
// destroyed. An unknown name gives null.
const TableShape* find_shape(const std::vector<TableShape>& shapes, std::string_view name) {
  for (const auto& s : shapes)
    if (s.name == name) return &s;
  return nullptr;
}

std::string quote_value(const db::Value& v) {
  if (v.is_null()) return "NULL";
  if (const auto* i = v.as_int64()) return std::to_string(*i);
  if (const auto* d = v.as_double()) return fmt::format("{:.15g}", *d);
  if (const auto* t = v.as_text()) return literal(*t);
  // Null, integer, real and text have been ruled out by now, so the value is a blob and the
  // pointer can be followed.
  const auto* b = v.as_blob();
  std::string hex = hex_lower(*b);
  // quote() writes blobs with uppercase hex and keys are compared as text, so the byte 0xab has to
  // come out as X'AB', not X'ab'.
  for (auto& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return "X'" + hex + "'";
}

// Walks the key one value at a time, each followed by a comma or the end. For example
// 'it''s',5,X'0A' gives the text it's, the integer 5 and a one-byte blob. An empty key is valid
// and gives no values: it belongs to a table keyed by its tenant alone.
std::optional<std::vector<db::Value>> parse_row_key(std::string_view key) {
  std::vector<db::Value> out;
  if (key.empty()) return out;
  std::size_t i = 0;
  while (true) {
    // Reached with nothing left when the key ends in a comma, as in "1,", which is refused because
    // a value must follow.
    if (i >= key.size()) return std::nullopt;
    if (key.substr(i, 4) == "NULL") {
      out.emplace_back(nullptr);
      i += 4;
    } else if (key[i] == '\'') {
      std::string text;
      ++i;
      while (true) {
        if (i >= key.size()) return std::nullopt;
        // A doubled quote stands for one quote inside the text, and a single one closes it. Commas
        // in the text are therefore kept and do not split the key.
        if (key[i] == '\'') {
          if (i + 1 < key.size() && key[i + 1] == '\'') {
            text.push_back('\'');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        text.push_back(key[i++]);
      }
      out.emplace_back(std::move(text));
    } else if (key[i] == 'X' && i + 1 < key.size() && key[i + 1] == '\'') {
      auto end = key.find('\'', i + 2);
      if (end == std::string_view::npos) return std::nullopt;
      auto bytes = decode_hex(key.substr(i + 2, end - i - 2));
      if (!bytes) return std::nullopt;
      out.emplace_back(db::Blob(bytes->begin(), bytes->end()));
      i = end + 1;
    } else {
      auto end = key.find(',', i);
      auto num = key.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
      std::int64_t n = 0;
      auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), n);
      // The integer counts only if the whole piece was consumed. "1.5" stops at the dot, and a
      // number too large for 64 bits fails, so both are tried as a real next.
      if (ec == std::errc() && p == num.data() + num.size()) {
        out.emplace_back(n);
      } else {
        double d = 0;
        auto [pd, ecd] = std::from_chars(num.data(), num.data() + num.size(), d);
        if (ecd != std::errc() || pd != num.data() + num.size() || num.empty()) return std::nullopt;
        out.emplace_back(d);
      }
      i += num.size();
    }
    if (i == key.size()) return out;
    if (key[i] != ',') return std::nullopt;
    ++i;
  }
}

std::vector<std::string> capture_triggers(const TableShape& shape) {
  const std::string t = ident(shape.name);
  const std::string tl = literal(shape.name);
  const std::string applying = "NOT EXISTS (SELECT 1 FROM sync_applying)";
  const std::string row_upsert =
      " ON CONFLICT (tbl, pk, tenant_id) DO UPDATE SET hlc = excluded.hlc, device_id = excluded.device_id, "
      "deleted = excluded.deleted";

  // The tick comes first because the later statements read hlc back from sync_clock, and so share
  // one new clock value. They also select from sync_clock, so without a clock row nothing is
  // recorded.
  std::string ins = fmt::format("CREATE TRIGGER {} AFTER INSERT ON {} WHEN {} BEGIN {}; ",
                                ident(trigger_name(shape, "insert")), t, applying, kClockTick);
  // A key inserted again after a delete starts a new life. Column clocks left from the earlier one
  // would otherwise outrank the new birth.
  ins += fmt::format("DELETE FROM sync_fields WHERE tbl = {} AND pk = {}; ", tl, key_expr(shape, "NEW."));
  // On conflict this statement also replaces born_hlc and born_device, which the update and delete
  // triggers leave alone. WHERE true keeps SQLite from reading ON CONFLICT as a join condition of
  // the SELECT.
  ins += fmt::format(
      "INSERT INTO sync_rows (tenant_id, tbl, pk, hlc, device_id, deleted, born_hlc, born_device) SELECT tenant_id, "
      "{}, {}, hlc, device_id, 0, hlc, device_id FROM sync_clock WHERE true{}, born_hlc = excluded.born_hlc, "
      "born_device = excluded.born_device; ",
      tl, key_expr(shape, "NEW."), row_upsert);
  ins += fmt::format("INSERT INTO sync_outbox (tenant_id, tbl, pk) SELECT tenant_id, {}, {} FROM sync_clock; END", tl,
                     key_expr(shape, "NEW."));

  std::string changed;
  std::string changed_cols;
  for (const auto& c : shape.columns) {
    // IS NOT compares nulls as values, so a change from null to 5 counts and null to null does
    // not; with <> both would be missed.
    const std::string differs = fmt::format("NEW.{0} IS NOT OLD.{0}", ident(c));
    if (!changed.empty()) {
      changed += " OR ";
      changed_cols += " UNION ALL ";
    }
    changed += differs;
    changed_cols += fmt::format("SELECT {} AS col WHERE {}", literal(c), differs);
  }
  // An update that alters no value does not fire. Column clocks are written before sync_rows. A
  // column born at clock 100 and changed at 200 gets hlc 200, base 100; a change at 300 then gives
  // hlc 300, base 200.
  std::string upd = fmt::format("CREATE TRIGGER {} AFTER UPDATE ON {} WHEN {} AND ({}) BEGIN {}; ",
                                ident(trigger_name(shape, "update")), t, applying, changed, kClockTick);
  // Each changed column takes the clock, and keeps the one it had (its own, or the row's birth)
  // as its base.
  upd += fmt::format(
      "INSERT INTO sync_fields (tenant_id, tbl, pk, col, hlc, device_id, base_hlc, base_device) SELECT c.tenant_id, "
      "{0}, {1}, x.col, c.hlc, c.device_id, coalesce(f.hlc, r.born_hlc, 0), coalesce(f.device_id, r.born_device, '') "
      "FROM sync_clock c CROSS JOIN ({2}) x LEFT JOIN sync_rows r ON r.tbl = {0} AND r.pk = {1} AND r.tenant_id = "
      "c.tenant_id LEFT JOIN sync_fields f ON f.tbl = {0} AND f.pk = {1} AND f.col = x.col AND f.tenant_id = "
      "c.tenant_id WHERE true ON CONFLICT (tbl, pk, col, tenant_id) DO UPDATE SET hlc = excluded.hlc, device_id = "
      "excluded.device_id, base_hlc = excluded.base_hlc, base_device = excluded.base_device; ",
      tl, key_expr(shape, "NEW."), changed_cols);
  // A row whose key changed: the old key dies, the new one is born.
  upd += fmt::format(
      "INSERT INTO sync_rows (tenant_id, tbl, pk, hlc, device_id, deleted, born_hlc, born_device) SELECT tenant_id, "
      "{0}, {1}, hlc, device_id, 1, hlc, device_id FROM sync_clock WHERE {1} IS NOT {2}{3}; ",
      tl, key_expr(shape, "OLD."), key_expr(shape, "NEW."), row_upsert);
  // The old key is queued only when the key changed, so that its tombstone is sent as well as the
  // new row.
  upd += fmt::format(
      "INSERT INTO sync_outbox (tenant_id, tbl, pk) SELECT tenant_id, {0}, {1} FROM sync_clock WHERE {1} IS NOT {2}; ",
      tl, key_expr(shape, "OLD."), key_expr(shape, "NEW."));
  // The birth values take effect only for a key not yet in sync_rows. On conflict the row's clock
  // moves on and its birth stays, as the base of columns not changed since.
  upd += fmt::format(
      "INSERT INTO sync_rows (tenant_id, tbl, pk, hlc, device_id, deleted, born_hlc, born_device) SELECT tenant_id, "
      "{}, {}, hlc, device_id, 0, hlc, device_id FROM sync_clock WHERE true{}; ",
      tl, key_expr(shape, "NEW."), row_upsert);
  upd += fmt::format("INSERT INTO sync_outbox (tenant_id, tbl, pk) SELECT tenant_id, {}, {} FROM sync_clock; END", tl,
                     key_expr(shape, "NEW."));

  std::string del = fmt::format("CREATE TRIGGER {} AFTER DELETE ON {} WHEN {} BEGIN {}; ",
                                ident(trigger_name(shape, "delete")), t, applying, kClockTick);
  del += fmt::format(
      "INSERT INTO sync_rows (tenant_id, tbl, pk, hlc, device_id, deleted, born_hlc, born_device) SELECT tenant_id, "
      "{}, {}, hlc, device_id, 1, hlc, device_id FROM sync_clock WHERE true{}; ",
      tl, key_expr(shape, "OLD."), row_upsert);
  del += fmt::format("INSERT INTO sync_outbox (tenant_id, tbl, pk) SELECT tenant_id, {}, {} FROM sync_clock; END", tl,
                     key_expr(shape, "OLD."));
  // install_capture pairs these with its names by position, so the order has to stay insert,
  // update, delete.
  return {ins, upd, del};
}

Expected<void, AppError> install_capture(db::Connection& conn, const std::vector<TableShape>& shapes) {
  for (const auto& shape : shapes) {
    const auto triggers = capture_triggers(shape);
    const std::string_view whats[] = {"insert", "update", "delete"};
    for (std::size_t i = 0; i < triggers.size(); ++i) {
      const std::string name = trigger_name(shape, whats[i]);
      VX_TRY(auto stored, conn.query_one("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = :n",
                                         {{":n", name}}, [](const db::Row& r) { return r.text(0); }));
      // SQLite keeps the text of the CREATE statement, so equal text means the trigger is current.
      // A new column, or any change of wording in capture_triggers, makes the text differ and the
      // trigger is replaced.
      if (stored && *stored == triggers[i]) continue;
      if (stored) VX_CHECK(conn.execute_batch("DROP TRIGGER " + ident(name)));
      VX_CHECK(conn.execute_batch(triggers[i]));
    }
  }
  return {};
}

Expected<void, AppError> stamp_existing_rows(TenantScopedConn& conn, const std::vector<TableShape>& shapes) {
  for (const auto& shape : shapes) {
    // One tick for each table: the rows stamped in this pass share a clock within their table, and
    // later tables get a higher one.
    VX_CHECK(conn.execute(kClockTick));
    const std::string key = key_expr(shape, "t.");
    // A row sync knows already keeps its clock and birth through DO NOTHING, though the next
    // statement queues it all the same.
    VX_CHECK(conn.execute(
        fmt::format("INSERT INTO sync_rows (tenant_id, tbl, pk, hlc, device_id, deleted, born_hlc, born_device) SELECT "
                    "c.tenant_id, {0}, {1}, c.hlc, c.device_id, 0, c.hlc, c.device_id FROM {2} t, sync_clock c "
                    "WHERE c.tenant_id = :thex ON CONFLICT DO NOTHING",
                    literal(shape.name), key, ident(shape.name))));
    VX_CHECK(conn.execute(fmt::format("INSERT INTO sync_outbox (tenant_id, tbl, pk) SELECT :thex, {0}, {1} FROM {2} t",
                                      literal(shape.name), key, ident(shape.name))));
  }
  return {};
}

}  // namespace vx::sync
