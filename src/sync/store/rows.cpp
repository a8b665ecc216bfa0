/*
 * Reads rows of the synced tables out as JSON states and merges the states of other devices back
 * in, column by column. A state joins the row's values with the bookkeeping in sync_rows (its life
 * and birth clocks) and sync_fields (the clocks of single columns), and both directions use the
 * same short member names. A merge checks the state, compares its clocks with those kept here,
 * changes the table, then writes the clocks it took, within one savepoint a row. Batches read the
 * bookkeeping ahead, and must stop relying on it once a merge has written another row's. Tables
 * are reached through their TableShape, whose column order ties a statement's results to the
 * column names.
 */
#include "sync/store/rows.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "auth/auth.hpp"
#include "base/try.hpp"
#include "db/uuid.hpp"
#include "db/write_scope.hpp"
#include "sync/store/state.hpp"
#include "sync/store/unique_keys.hpp"

namespace vx::sync {

namespace {

// Compares by hlc first and by device on a tie, in the order of the members, so two devices
// looking at the same two clocks pick the same winner: (5, "a") < (5, "b") < (6, "a"). A default
// Clock, 0 with an empty device, sorts before a clock with a positive hlc and serves as "nothing
// known".
struct Clock {
  std::int64_t hlc = 0;
  std::string device;
  auto operator<=>(const Clock&) const = default;
};

std::string ident(std::string_view name) { return "\"" + std::string(name) + "\""; }

// JSON has fewer types than a database value, so two of them travel in an object of one member: a
// double as {"f": 1.5}, a blob as lower-case hex, bytes 01 ff giving {"x": "01ff"}. The wrapper
// keeps a double apart from an integer and a blob apart from a text. value_from_json must know the
// same forms.
Json value_to_json(const db::Value& v) {
  if (v.is_null()) return nullptr;
  if (const auto* i = v.as_int64()) return *i;
  if (const auto* d = v.as_double()) return Json{{"f", *d}};
  if (const auto* t = v.as_text()) return *t;
  return Json{{"x", hex_lower(*v.as_blob())}};
}

// The reverse of value_to_json, and strict: a bare fraction, a boolean, an array, an object with
// another member or hex that does not decode gives nothing, which merge_one turns into a refusal
// of the row. A null is a value of its own, not a missing one.
std::optional<db::Value> value_from_json(const Json& j) {
  if (j.is_null()) return db::Value(nullptr);
  if (j.is_number_integer()) return db::Value(j.get<std::int64_t>());
  if (j.is_string()) return db::Value(j.get<std::string>());
  if (j.is_object() && j.size() == 1) {
    // An integer under "f" is accepted too and becomes a double, so {"f": 2} gives 2.0.
    if (auto f = j.find("f"); f != j.end() && f->is_number()) return db::Value(f->get<double>());
    if (auto x = j.find("x"); x != j.end() && x->is_string()) {
      auto bytes = decode_hex(x->get<std::string>());
      if (!bytes) return std::nullopt;
      return db::Value(db::Blob(bytes->begin(), bytes->end()));
    }
  }
  return std::nullopt;
}

Json clock_json(const Clock& c) { return Json::array({c.hlc, c.device}); }

// Reads the first two members and lets more follow, so the same function serves a birth [hlc,
// device], a life [hlc, device, deleted] and a column's [hlc, device, base hlc, base device].
// Callers check the further members themselves.
std::optional<Clock> clock_from_json(const Json& j) {
  if (!j.is_array() || j.size() < 2 || !j[0].is_number_integer() || !j[1].is_string()) return std::nullopt;
  return Clock{j[0].get<std::int64_t>(), j[1].get<std::string>()};
}

AppError malformed(std::string what) { return AppError::invalid_input("Malformed row: " + std::move(what)); }

// "WHERE k1 IS :k0 AND ... AND tenant_id = :thex" and its parameters.
std::string where_of(const TableShape& shape) {
  // For a key of two columns a and b this gives WHERE "a" IS :k0 AND "b" IS :k1, then the tenant.
  // The numbering has to match key_params. IS is used because a null key part must find its row,
  // where = would match nothing.
  std::string out;
  for (std::size_t i = 0; i < shape.key.size(); ++i) {
    out += out.empty() ? " WHERE " : " AND ";
    out += fmt::format("{} IS :k{}", ident(shape.key[i]), i);
  }
  if (shape.has_tenant) {
    out += out.empty() ? " WHERE " : " AND ";
    out += shape.tenant_blob ? "tenant_id = :tenant" : "tenant_id = :thex";
  }
  return out;
}

// Binds the key parts alone; the tenant parameter of where_of comes from the tenant connection.
db::Params key_params(const std::vector<db::Value>& key) {
  db::Params out;
  for (std::size_t i = 0; i < key.size(); ++i) out.emplace_back(fmt::format(":k{}", i), key[i]);
  return out;
}

// `life` is the clock that decides between a deletion and a living row. `born` serves twice: it is
// the clock of each column that has none of its own, and it settles which of two rows stays when
// they meet in a UNIQUE index.
struct RowLife {
  Clock life;
  bool deleted = false;
  Clock born;
};

// An empty optional means sync has no record of the row, which differs from a record saying it is
// deleted.
Expected<std::optional<RowLife>, AppError> read_life(TenantScopedConn& conn, std::string_view table,
                                                     std::string_view key) {
  static constexpr std::string_view kSql =
      "SELECT hlc, device_id, deleted, born_hlc, born_device FROM sync_rows WHERE tenant_id = :thex AND tbl = :t AND "
      "pk = :k";
  return conn.query_one(kSql, {{":t", std::string(table)}, {":k", std::string(key)}}, [](const db::Row& r) {
    return RowLife{Clock{r.int64(0), r.text(1)}, r.int64(2) != 0, Clock{r.int64(3), r.text(4)}};
  });
}

// A column's clock and the clock of the value it replaced.
struct FieldClock {
  Clock clock;
  Clock base;
};

// A column missing from the result is not an error: it has not been given a clock since the row
// was born, and the caller uses the birth clock for it.
Expected<std::map<std::string, FieldClock>, AppError> read_field_clocks(TenantScopedConn& conn, std::string_view table,
                                                                        std::string_view key) {
  static constexpr std::string_view kSql =
      "SELECT col, hlc, device_id, base_hlc, base_device FROM sync_fields WHERE tenant_id = :thex AND tbl = :t AND "
      "pk = :k";
  std::map<std::string, FieldClock> out;
  VX_CHECK(conn.query(kSql, {{":t", std::string(table)}, {":k", std::string(key)}}, [&](const db::Row& r) {
    out[r.text(0)] = FieldClock{Clock{r.int64(1), r.text(2)}, Clock{r.int64(3), r.text(4)}};
  }));
  return out;
}

// The texts of a table's statements by its key, made once for all the rows of a merge.
struct TableSql {
  std::string select;  // every column
  std::string remove;
};

TableSql table_sql(const TableShape& shape) {
  // The select lists the columns in the order of shape.columns. read_values returns them by
  // position, and merge_one indexes them the same way, so the order must not change here alone.
  std::string cols;
  for (const auto& c : shape.columns) cols += (cols.empty() ? "" : ", ") + ident(c);
  return TableSql{fmt::format("SELECT {} FROM {}{}", cols, ident(shape.name), where_of(shape)),
                  fmt::format("DELETE FROM {}{}", ident(shape.name), where_of(shape))};
}

Expected<std::optional<std::vector<db::Value>>, AppError> read_values(TenantScopedConn& conn, const TableShape& shape,
                                                                      const std::vector<db::Value>& key,
                                                                      const TableSql& sql) {
  return conn.query_one(sql.select, key_params(key), [&](const db::Row& r) {
    std::vector<db::Value> out;
    for (int i = 0; i < static_cast<int>(shape.columns.size()); ++i) out.push_back(r.value(i));
    return out;
  });
}

// One row of sync's bookkeeping written (or replaced) by `sql`: its table and key, then its own values.
Expected<void, AppError> write_kept(TenantScopedConn& conn, std::string_view sql, std::string_view table,
                                    std::string_view key, std::initializer_list<db::Param> values) {
  // The parameters shared by the bookkeeping statements. :thex is used by them as well but is not
  // added here, since the tenant connection binds it.
  db::Params params{{":t", std::string(table)}, {":k", std::string(key)}};
  params.insert(params.end(), values.begin(), values.end());
  VX_CHECK(conn.execute(sql, params));
  return {};
}

// Replaces the stored life without comparing clocks. A caller that may hold an older one has to
// take the greater itself, as merge_one does with std::max.
Expected<void, AppError> write_life(TenantScopedConn& conn, std::string_view table, std::string_view key,
                                    const RowLife& life) {
  static constexpr std::string_view kSql =
      "INSERT INTO sync_rows (tenant_id, tbl, pk, hlc, device_id, deleted, born_hlc, born_device) VALUES (:thex, :t, "
      ":k, :h, :d, :del, :bh, :bd) ON CONFLICT (tbl, pk, tenant_id) DO UPDATE SET hlc = excluded.hlc, device_id = "
      "excluded.device_id, deleted = excluded.deleted, born_hlc = excluded.born_hlc, born_device = excluded.born_device";
  return write_kept(conn, kSql, table, key,
                    {{":h", life.life.hlc},
                     {":d", life.life.device},
                     {":del", life.deleted},
                     {":bh", life.born.hlc},
                     {":bd", life.born.device}});
}

Expected<void, AppError> write_field_clock(TenantScopedConn& conn, std::string_view table, std::string_view key,
                                           std::string_view col, const Clock& c, const Clock& base) {
  static constexpr std::string_view kSql =
      "INSERT INTO sync_fields (tenant_id, tbl, pk, col, hlc, device_id, base_hlc, base_device) VALUES (:thex, :t, "
      ":k, :c, :h, :d, :bh, :bd) ON CONFLICT (tbl, pk, col, tenant_id) DO UPDATE SET hlc = excluded.hlc, device_id = "
      "excluded.device_id, base_hlc = excluded.base_hlc, base_device = excluded.base_device";
  return write_kept(
      conn, kSql, table, key,
      {{":c", std::string(col)}, {":h", c.hlc}, {":d", c.device}, {":bh", base.hlc}, {":bd", base.device}});
}

Expected<void, AppError> clear_field_clocks(TenantScopedConn& conn, std::string_view table, std::string_view key) {
  VX_CHECK(conn.execute("DELETE FROM sync_fields WHERE tenant_id = :thex AND tbl = :t AND pk = :k",
                        {{":t", std::string(table)}, {":k", std::string(key)}}));
  return {};
}

// What became of a row met through a UNIQUE index beside the key.
enum class UniqueMeeting { Unresolved, OtherStays, OtherRemoved };

// Tells a refusal by the database's rules from a real failure by SQLite's message text, such as
// "UNIQUE constraint failed: ...". Foreign key, NOT NULL and CHECK refusals carry the same words,
// so a match does not prove that a UNIQUE index was met.
bool is_constraint_failure(const AppError& e) { return e.message.find("constraint failed") != std::string::npos; }

// The loser of a text edited on both sides, kept as a version "conflit — <device>"; the row is
// queued like a local write so the other side gets it too.
Expected<void, AppError> keep_conflict(TenantScopedConn& conn, const TableShape& shape, std::string_view key,
                                       const std::string& device_name, const db::Value& loser,
                                       const db::Value& loser_text, const Clock& loser_clock, std::int64_t at_ms) {
  // Both sides may meet the same pair of edits: the version's id follows from the losing edit, so
  // they keep one version between them.
  static constexpr std::string_view kInsert =
      "INSERT INTO sync_conflicts (id, tenant_id, tbl, pk, col, name, text_value, created_at) VALUES (:id, :thex, :t, "
      ":k, :c, :name, :text, :now) ON CONFLICT (id) DO NOTHING";
  static constexpr std::string_view kQueue = "INSERT INTO sync_outbox (tenant_id, tbl, pk) VALUES (:thex, :t, :k)";
  VX_TRY(const std::int64_t hlc, tick_clock(conn));
  VX_TRY(auto clock, read_clock(conn));
  // The losing edit's identity: table, key, column and clock. It holds nothing of the device doing
  // the merge, so each side hashes the same text and reaches the same id, and ON CONFLICT (id)
  // then drops the second copy.
  const std::string edit =
      fmt::format("{}\n{}\n{}\n{}\n{}", shape.name, key, shape.kept_text, loser_clock.hlc, loser_clock.device);
  const std::string id = blake3::to_hex(blake3::hash("conflict\n" + edit)).substr(0, 32);
  // The version's column is text, so numbers are written out. A null or a blob matches none of the
  // three cases and leaves the text empty.
  std::string text;
  if (const auto* t = loser.as_text()) text = *t;
  if (const auto* i = loser.as_int64()) text = std::to_string(*i);
  if (const auto* d = loser.as_double()) text = fmt::format("{}", *d);
  VX_TRY(auto kept, conn.execute(kInsert, {{":id", id},
                                           {":t", shape.name},
                                           {":k", std::string(key)},
                                           {":c", shape.kept_text},
                                           {":name", "conflit — " + device_name},
                                           {":text", text},
                                           {":now", at_ms}}));
  if (kept == 0) return {};  // kept already, here or by the other side
  const std::string ckey = quote_value(db::Value(id));
  // The new version counts as born now on this device: its life and its birth are the same fresh
  // clock, not the clock of the losing edit.
  const Clock self{hlc, clock ? clock->device : std::string()};
  VX_CHECK(write_life(conn, "sync_conflicts", ckey, RowLife{self, false, self}));
  VX_CHECK(conn.execute(kQueue, {{":t", std::string("sync_conflicts")}, {":k", ckey}}));
  if (shape.name != "scribo_documents") return {};

  // A document's version panel lists its snapshots: the other text is one of them, by its name.
  static constexpr std::string_view kVersion =
      "INSERT INTO scribo_document_snapshots (id, tenant_id, document_id, title, content_json, content_text, label, "
      "snapshot_at, kind) SELECT :id, :thex, id, title, :content, :text, :label, :now, 'manual' FROM scribo_documents "
      "WHERE id = :doc AND tenant_id = :thex ON CONFLICT (id) DO NOTHING";
  auto doc = parse_row_key(key);
  // The insert below needs the document's id, the one part of its key. It also selects from
  // scribo_documents, so a document that is not in the table yields no snapshot and n is 0.
  if (!doc || doc->size() != 1) return {};
  // The other prefix gives the snapshot an id different from the conflict's, though both come from
  // the same edit, and keeps it equal on both sides.
  const std::string vid = blake3::to_hex(blake3::hash("version\n" + edit)).substr(0, 32);
  VX_TRY(auto n, conn.execute(kVersion, {{":id", vid},
                                         {":content", text},
                                         {":text", loser_text},
                                         {":label", "conflit — " + device_name},
                                         {":now", at_ms},
                                         {":doc", (*doc)[0]}}));
  if (n == 0) return {};
  const std::string vkey = quote_value(db::Value(vid));
  VX_CHECK(write_life(conn, "scribo_document_snapshots", vkey, RowLife{self, false, self}));
  VX_CHECK(conn.execute(kQueue, {{":t", std::string("scribo_document_snapshots")}, {":k", vkey}}));
  return {};
}

// The lives and the field clocks of some of a table's rows, named in :keys (a JSON array).
constexpr std::string_view kLivesOfKeys =
    "SELECT pk, hlc, device_id, deleted, born_hlc, born_device FROM sync_rows WHERE tenant_id = :thex AND tbl = :t "
    "AND pk IN (SELECT value FROM json_each(:keys))";
// json_each turns one bound parameter into a row for each key, so the text of the statement stays
// the same whatever the number of keys.
constexpr std::string_view kClocksOfKeys =
    "SELECT pk, col, hlc, device_id, base_hlc, base_device FROM sync_fields WHERE tenant_id = :thex AND tbl = :t "
    "AND pk IN (SELECT value FROM json_each(:keys))";

// A row's field clocks as a state carries them, by column name.
template <class K>
Json clocks_json(std::map<K, std::map<std::string, Json>>& clocks, const K& key) {
  // The clocks are moved out of the map, so a key can be asked for once. A row without any gets an
  // empty object, which a reader takes as "every column dates from the birth".
  Json c = Json::object();
  if (auto it = clocks.find(key); it != clocks.end())
    for (auto& [col, clock] : it->second) c[col] = std::move(clock);
  return c;
}

}  // namespace

Expected<std::optional<Json>, AppError> read_row_state(TenantScopedConn& conn, const TableShape& shape,
                                                       std::string_view key) {
  VX_TRY(auto life, read_life(conn, shape.name, key));
  // Without a record in sync_rows there is nothing to send: a row has no state until its life has
  // been written, even if the table holds it.
  if (!life) return std::optional<Json>{};
  Json out = Json::object();
  out["t"] = shape.name;
  out["k"] = std::string(key);
  std::optional<std::vector<db::Value>> values;
  if (!life->deleted) {
    auto parsed = parse_row_key(key);
    // A stored key must split into as many parts as the table's key has columns, or the :k
    // parameters would not match the statement. A mismatch ends the read with an error.
    if (!parsed || parsed->size() != shape.key.size()) return std::unexpected(malformed("stored key"));
    VX_TRY(values, read_values(conn, shape, *parsed, table_sql(shape)));
  }
  // The third member is also true when the record says alive but the table no longer holds the
  // row. Such a row goes out as deleted with its recorded clock, and without "v" and "c".
  out["l"] = Json::array({life->life.hlc, life->life.device, life->deleted || !values});
  out["b"] = clock_json(life->born);
  if (values) {
    Json v = Json::object();
    for (std::size_t i = 0; i < shape.columns.size(); ++i) v[shape.columns[i]] = value_to_json((*values)[i]);
    out["v"] = std::move(v);
    // Only columns with a clock of their own are listed. With "b" [5, "a"] and "c" {"name": [9,
    // "b", 5, "a"]}, the name was changed at 9 over the value of 5, and the other columns date
    // from 5.
    VX_TRY(auto clocks, read_field_clocks(conn, shape.name, key));
    Json c = Json::object();
    for (const auto& [col, fc] : clocks)
      c[col] = Json::array({fc.clock.hlc, fc.clock.device, fc.base.hlc, fc.base.device});
    out["c"] = std::move(c);
  }
  return std::optional<Json>(std::move(out));
}

Expected<std::vector<Json>, AppError> read_row_states(TenantScopedConn& conn, const std::vector<TableShape>& shapes,
                                                      const std::vector<std::pair<std::string, std::string>>& rows) {
  // The lives and the field clocks of a table's rows in one read each; the values by the key.
  std::map<std::string, Json> keys_of;
  // Groups the keys by table, so that each table costs two bookkeeping reads however many of its
  // rows are asked for.
  for (const auto& [table, key] : rows) {
    auto [it, _] = keys_of.try_emplace(table, Json::array());
    it->second.push_back(key);
  }
  std::map<std::pair<std::string, std::string>, RowLife> lives;
  std::map<std::pair<std::string, std::string>, std::map<std::string, Json>> clocks;
  for (const auto& [table, keys] : keys_of) {
    const db::Params params{{":t", table}, {":keys", keys.dump()}};
    VX_CHECK(conn.query(kLivesOfKeys, params, [&](const db::Row& r) {
      lives[{table, r.text(0)}] = RowLife{Clock{r.int64(1), r.text(2)}, r.int64(3) != 0, Clock{r.int64(4), r.text(5)}};
    }));
    VX_CHECK(conn.query(kClocksOfKeys, params, [&](const db::Row& r) {
      clocks[{table, r.text(0)}][r.text(1)] = Json::array({r.int64(2), r.text(3), r.int64(4), r.text(5)});
    }));
  }
  std::vector<Json> out;
  out.reserve(rows.size());
  for (const auto& row_key : rows) {
    const TableShape* shape = find_shape(shapes, row_key.first);
    auto life = lives.find(row_key);
    // A row of a table that is not synced, or one without a recorded life, is left out. The result
    // keeps the order of `rows` but can be shorter, so it must not be matched to it by position.
    if (!shape || life == lives.end()) continue;
    std::optional<std::vector<db::Value>> values;
    if (!life->second.deleted) {
      auto parsed = parse_row_key(row_key.second);
      if (!parsed || parsed->size() != shape->key.size()) return std::unexpected(malformed("stored key"));
      VX_TRY(values, read_values(conn, *shape, *parsed, table_sql(*shape)));
    }
    Json state = Json::object();
    state["t"] = shape->name;
    state["k"] = row_key.second;
    state["l"] = Json::array({life->second.life.hlc, life->second.life.device, life->second.deleted || !values});
    state["b"] = clock_json(life->second.born);
    if (values) {
      Json v = Json::object();
      for (std::size_t i = 0; i < shape->columns.size(); ++i) v[shape->columns[i]] = value_to_json((*values)[i]);
      state["v"] = std::move(v);
      state["c"] = clocks_json(clocks, row_key);
    }
    out.push_back(std::move(state));
  }
  return out;
}

Expected<std::vector<Json>, AppError> read_all_row_states(TenantScopedConn& conn,
                                                          const std::vector<TableShape>& shapes) {
  std::vector<Json> out;
  // The visitor receives a reference to a state built for it alone, so moving out of it is fine.
  VX_CHECK(visit_all_row_states(conn, shapes, [&](Json& row) { out.push_back(std::move(row)); }));
  return out;
}

// The walk follows sync_rows, table by table in the order of `shapes` and by birth within a table.
// Rows of the table without a record there are not visited; records without a row are, as deleted.
// A table's values and clocks are held in memory until its walk ends.
Expected<void, AppError> visit_all_row_states(TenantScopedConn& conn, const std::vector<TableShape>& shapes,
                                              const std::function<void(Json&)>& visit) {
  // Three reads a table, not three a row: the lives, the values by their key, the field clocks.
  static constexpr std::string_view kLives =
      "SELECT pk, hlc, device_id, deleted, born_hlc, born_device FROM sync_rows WHERE tenant_id = :thex AND tbl = :t "
      "ORDER BY born_hlc, pk";
  static constexpr std::string_view kClocks =
      "SELECT pk, col, hlc, device_id, base_hlc, base_device FROM sync_fields WHERE tenant_id = :thex AND tbl = :t";
  for (const auto& shape : shapes) {
    std::map<std::string, Json> values;
    {
      std::string cols;
      for (const auto& c : shape.columns) cols += ", " + ident(c);
      // row_key_sql has the database build the key text, and it must equal what sync_rows keeps in
      // pk, since the values are looked up by it below. A difference would make a living row go
      // out as deleted. The key takes column 0, so the values start at 1.
      std::string sql = fmt::format("SELECT {}{} FROM {}", row_key_sql(shape, ""), cols, ident(shape.name));
      if (shape.has_tenant) sql += shape.tenant_blob ? " WHERE tenant_id = :tenant" : " WHERE tenant_id = :thex";
      VX_CHECK(conn.query(sql, db::Params{}, [&](const db::Row& r) {
        Json v = Json::object();
        for (std::size_t i = 0; i < shape.columns.size(); ++i)
          v[shape.columns[i]] = value_to_json(r.value(static_cast<int>(i) + 1));
        values.emplace(r.text(0), std::move(v));
      }));
    }
    std::map<std::string, std::map<std::string, Json>> clocks;
    VX_CHECK(conn.query(kClocks, {{":t", shape.name}}, [&](const db::Row& r) {
      clocks[r.text(0)][r.text(1)] = Json::array({r.int64(2), r.text(3), r.int64(4), r.text(5)});
    }));
    VX_CHECK(conn.query(kLives, {{":t", shape.name}}, [&](const db::Row& r) {
      std::string key = r.text(0);
      const bool deleted = r.int64(3) != 0;
      // A record marked deleted ignores a row still found under its key: the record decides.
      auto v = deleted ? values.end() : values.find(key);
      Json row = Json::object();
      row["t"] = shape.name;
      row["k"] = key;
      row["l"] = Json::array({r.int64(1), r.text(2), deleted || v == values.end()});
      row["b"] = Json::array({r.int64(4), r.text(5)});
      if (v != values.end()) {
        row["v"] = std::move(v->second);
        row["c"] = clocks_json(clocks, key);
      }
      visit(row);
    }));
  }
  return {};
}

namespace {

// What sync knows here of a row (its life and field clocks), read with the other rows of a batch.
struct KnownRow {
  std::optional<RowLife> life;
  std::map<std::string, FieldClock> clocks;
};

// Merges one row. `known` is its bookkeeping read beforehand, or null to read it now; `sql` the
// texts of its table's statements, or null to make them. `touched_others` is set when the merge
// wrote the bookkeeping of another row (a row met through a UNIQUE index, a conflict kept), which
// then no longer matches what was read beforehand.
Expected<MergeOutcome, AppError> merge_one(TenantScopedConn& conn, const std::vector<TableShape>& shapes,
                                           const Json& row, const MergeContext& ctx, KnownRow* known,
                                           const TableSql* sql, bool& touched_others) {
  // The checks come before any write. A malformed row is an error, which ends a whole merge_rows,
  // while a row the database's constraints refuse is reported as `skipped` and the merge goes on.
  if (!row.is_object()) return std::unexpected(malformed("not an object"));
  auto t = row.find("t");
  auto k = row.find("k");
  auto l = row.find("l");
  auto b = row.find("b");
  if (t == row.end() || !t->is_string() || k == row.end() || !k->is_string() || l == row.end() || b == row.end())
    return std::unexpected(malformed("missing member"));
  const TableShape* shape = find_shape(shapes, t->get<std::string>());
  if (!shape) return std::unexpected(malformed("table not synced here"));
  const std::string key = k->get<std::string>();
  auto key_values = parse_row_key(key);
  if (!key_values || key_values->size() != shape->key.size()) return std::unexpected(malformed("key"));
  if (!l->is_array() || l->size() != 3 || !(*l)[2].is_boolean()) return std::unexpected(malformed("life"));
  auto remote_life = clock_from_json(*l);
  auto remote_born = clock_from_json(*b);
  if (!remote_life || !remote_born) return std::unexpected(malformed("clock"));
  const bool remote_deleted = (*l)[2].get<bool>();

  MergeOutcome outcome;
  // Gathers the highest hlc overall and for each device, before it is known whether the row wins,
  // so a losing or skipped row counts too. Clocks (7, "a"), (5, "a") and (6, "b") give max_hlc 7,
  // with 7 for "a" and 6 for "b".
  auto note_clock = [&](const Clock& c) {
    outcome.max_hlc = std::max(outcome.max_hlc, c.hlc);
    auto& m = outcome.clocks[c.device];
    m = std::max(m, c.hlc);
  };
  note_clock(*remote_life);
  note_clock(*remote_born);

  // The remote values and their clocks, for the columns this database has.
  struct RemoteField {
    db::Value value;
    Clock clock;
    Clock base;
  };
  std::map<std::string, RemoteField> remote;
  if (!remote_deleted) {
    auto v = row.find("v");
    if (v == row.end() || !v->is_object()) return std::unexpected(malformed("values"));
    const Json* c = nullptr;
    if (auto ci = row.find("c"); ci != row.end()) {
      if (!ci->is_object()) return std::unexpected(malformed("clocks"));
      c = &*ci;
    }
    // Walks this database's columns, not the sent ones. A sent column unknown here is ignored, and
    // one the sender lacks stays out of `remote`, so an update keeps the local value and an insert
    // leaves it to the table's default.
    for (const auto& col : shape->columns) {
      auto it = v->find(col);
      if (it == v->end()) continue;
      auto value = value_from_json(*it);
      if (!value) return std::unexpected(malformed("value of " + col));
      // Without a clock of its own the value dates from the row's birth. The base stays the zero
      // clock unless all four members came, and then says nothing of what the edit was made over.
      Clock clock = *remote_born;
      Clock base;
      if (c) {
        if (auto ct = c->find(col); ct != c->end()) {
          auto parsed = clock_from_json(*ct);
          if (!parsed) return std::unexpected(malformed("clock of " + col));
          clock = *parsed;
          if (ct->size() == 4 && (*ct)[2].is_number_integer() && (*ct)[3].is_string())
            base = Clock{(*ct)[2].get<std::int64_t>(), (*ct)[3].get<std::string>()};
        }
      }
      note_clock(clock);
      remote.emplace(col, RemoteField{std::move(*value), clock, base});
    }
  }

  std::optional<TableSql> own_sql;
  // own_sql is declared outside this branch because `sql` points into it until the function ends.
  if (!sql) sql = &own_sql.emplace(table_sql(*shape));
  std::optional<RowLife> local_life;
  std::map<std::string, FieldClock> local_clocks;
  // Moves out of `known`, so one entry serves one merge.
  if (known) {
    local_life = std::move(known->life);
    local_clocks = std::move(known->clocks);
  } else {
    VX_TRY(local_life, read_life(conn, shape->name, key));
    VX_TRY(local_clocks, read_field_clocks(conn, shape->name, key));
  }
  // The values are read at this point even when the bookkeeping came from a batch, since rows
  // merged earlier may have changed or removed this one.
  VX_TRY(auto local_values, read_values(conn, *shape, *key_values, *sql));
  // A local row without a record gets the zero clock, so sent clocks with a positive hlc are newer
  // than its values. The comparison of lives is strict: the same state merged a second time is not
  // newer.
  const Clock local_born = local_life ? local_life->born : Clock{};
  const bool remote_life_newer = !local_life || local_life->life < *remote_life;

  // One savepoint per row: a row this database's constraints refuse is left out alone.
  VX_TRY(auto scope, db::WriteScope::open(conn.connection()));
  // True means the statement ran and false that a constraint refused it, which the caller may
  // still resolve. Any other failure goes up as an error.
  auto run = [&](const std::string& sql, const db::Params& params) -> Expected<bool, AppError> {
    auto r = conn.execute(sql, params);
    if (r) return true;
    if (is_constraint_failure(r.error())) return false;
    return std::unexpected(r.error());
  };

  // A row meeting another of this database's rows through a UNIQUE index beside the key: the same
  // tag, alias or range added (or renamed into) on both sides under two ids. The row born first
  // stays, here as on the other side, which meets the same pair; the other is marked dead without
  // a write queued for it.
  auto keep_first_born = [&](const std::vector<std::pair<std::string, db::Value>>& values,
                             const Clock& born) -> Expected<UniqueMeeting, AppError> {
    VX_TRY(auto met, unique_collisions(conn, *shape, values));
    // On an update the row itself can be among those met. It is no rival, so its own key goes
    // first.
    std::erase(met, key);
    // With no other row met, the refusal came from something else, such as a foreign key. With
    // several, removing one would not be enough.
    if (met.size() != 1) return UniqueMeeting::Unresolved;
    VX_TRY(auto mine, read_life(conn, shape->name, met[0]));
    const RowLife other = mine.value_or(RowLife{});
    // Say the row merged was born at (5, "a") and the one here at (8, "b"): the one here goes. On
    // the other device the row born at 8 arrives and meets the one born at 5; 8 < 5 is false, so
    // the arriving row gives way and both keep the same one. A row without a record counts as born
    // at zero and stays.
    if (!(born < other.born)) return UniqueMeeting::OtherStays;
    const auto other_key = parse_row_key(met[0]);
    if (!other_key) return std::unexpected(malformed("stored key"));
    VX_TRY(const bool gone, run(sql->remove, key_params(*other_key)));
    if (!gone) return UniqueMeeting::Unresolved;
    touched_others = true;
    // The dead row keeps its own life clock. A fresh one would outrank changes made to it
    // elsewhere.
    VX_CHECK(write_life(conn, shape->name, met[0], RowLife{other.life, true, other.born}));
    return UniqueMeeting::OtherRemoved;
  };
  // The row ended dead here (its life written with `life`), the savepoint kept.
  auto end_dead = [&](const RowLife& life, bool changed) -> Expected<MergeOutcome, AppError> {
    VX_CHECK(write_life(conn, shape->name, key, life));
    VX_CHECK(scope.commit());
    outcome.changed = changed;
    return outcome;
  };
  // A statement a UNIQUE index refused goes again once the row it met is gone.
  auto again_if_removed = [&](UniqueMeeting kept, const std::string& statement, const db::Params& params,
                              bool& ok) -> Expected<void, AppError> {
    // In the other cases `ok` keeps the false of the first try, which the caller turns into
    // `skipped`.
    if (kept == UniqueMeeting::OtherRemoved) {
      VX_TRY(ok, run(statement, params));
    }
    return {};
  };

  if (remote_deleted) {
    if (!remote_life_newer) return outcome;  // an older delete loses to the edits made since
    if (local_values) {
      VX_TRY(bool ok, run(sql->remove, key_params(*key_values)));
      if (!ok) {
        outcome.skipped = true;
        return outcome;
      }
      outcome.changed = true;
    }
    // Written even when the row was never here, so that its insertion arriving late is recognised.
    // After a deletion at 9, a state with life 5 finds a dead record that is not older and is
    // dropped. A birth already known here is kept.
    VX_CHECK(write_life(conn, shape->name, key, RowLife{*remote_life, true, local_life ? local_born : *remote_born}));
    VX_CHECK(scope.commit());
    return outcome;
  }

  // A dead record stops the insert unless the sent life is newer, in which case the row comes
  // back. A record that says alive while the table has no row does not stop it.
  if (!local_values) {
    // Absent here: deleted later than the remote edits, or never seen.
    if (local_life && local_life->deleted && !remote_life_newer) return outcome;
    std::string cols, vals;
    db::Params params;
    if (shape->has_tenant) {
      cols = "tenant_id";
      vals = shape->tenant_blob ? "(:tenant)" : "(:thex)";  // bound by the tenant connection
    }
    std::size_t i = 0;
    // For a table with a tenant and columns id and name this builds INSERT INTO "tags" (tenant_id,
    // "id", "name") VALUES ((:thex), :v0, :v1). The parsed key is not used here, so the key
    // columns have to come among the sent values like the others.
    for (const auto& [col, vc] : remote) {
      cols += (cols.empty() ? "" : ", ") + ident(col);
      vals += (vals.empty() ? "" : ", ") + fmt::format(":v{}", i);
      params.emplace_back(fmt::format(":v{}", i++), vc.value);
    }
    const std::string insert = fmt::format("INSERT INTO {} ({}) VALUES ({})", ident(shape->name), cols, vals);
    VX_TRY(bool ok, run(insert, params));
    if (!ok) {
      // The same thing added on both sides under two ids (a UNIQUE index beside the key).
      std::vector<std::pair<std::string, db::Value>> values;
      for (const auto& [col, vc] : remote) values.emplace_back(col, vc.value);
      VX_TRY(const auto kept, keep_first_born(values, *remote_born));
      // The arriving row is recorded as dead though it never entered the table, so a state of it
      // with the same or an older life is dropped next time. Nothing in the table moved, hence
      // `changed` is false.
      if (kept == UniqueMeeting::OtherStays) return end_dead(RowLife{*remote_life, true, *remote_born}, false);
      VX_CHECK(again_if_removed(kept, insert, params, ok));
      if (!ok) {
        outcome.skipped = true;
        return outcome;
      }
    }
    // A deletion leaves the row's clocks in sync_fields. Left there, they would attach to the new
    // values of columns for which no clock is written below.
    VX_CHECK(clear_field_clocks(conn, shape->name, key));
    // A clock equal to the birth is not stored, as a missing one means just that. With birth (5,
    // "a"), name at (9, "b") and colour at (5, "a"), only name gets a record.
    for (const auto& [col, vc] : remote)
      if (vc.clock != *remote_born) VX_CHECK(write_field_clock(conn, shape->name, key, col, vc.clock, vc.base));
    // The greater life is kept because a record marked alive may hold a newer clock than the one
    // sent.
    VX_CHECK(write_life(conn, shape->name, key,
                        RowLife{std::max(*remote_life, local_life ? local_life->life : Clock{}), false, *remote_born}));
    VX_CHECK(scope.commit());
    outcome.changed = true;
    return outcome;
  }

  // Both sides have the row: each field to the newer clock.
  std::string sets;
  db::Params params = key_params(*key_values);
  std::vector<std::pair<std::string, const RemoteField*>> taken;
  for (std::size_t ci = 0; ci < shape->columns.size(); ++ci) {
    const auto& col = shape->columns[ci];
    auto it = remote.find(col);
    if (it == remote.end()) continue;
    const RemoteField& rf = it->second;
    const db::Value& value = rf.value;
    const Clock& rclock = rf.clock;
    auto lc = local_clocks.find(col);
    // A column without a record here dates from the local birth and has no known base.
    const FieldClock local = lc != local_clocks.end() ? lc->second : FieldClock{local_born, Clock{}};
    const Clock& lclock = local.clock;
    const db::Value& local_value = (*local_values)[ci];
    // Two different clocks from one device are successive edits by the same hand, so only edits by
    // two devices can be a conflict.
    if (col == shape->kept_text && value != local_value && lclock != rclock && lclock.device != rclock.device) {
      // Edited on both sides: neither edit was made over the other's value, and this one is new here.
      auto seen = ctx.seen.find(rclock.device);
      const bool unseen = seen == ctx.seen.end() || rclock.hlc > seen->second;
      // Say both had the text of (5, "a"), then "a" wrote at 8 and "b" at 9, each with base (5,
      // "a"). Merging b's edit on a, neither base is the other's clock, so a's text is kept as a
      // version. Had "b" received the edit of 8 first, its base would be (8, "a"), equal to the
      // local clock, and 9 would simply replace 8.
      if (unseen && rf.base != lclock && local.base != rclock) {
        const bool remote_wins = lclock < rclock;
        // Falls back to the first eight characters of the device's id when no name, or an empty
        // one, is known.
        auto name_of = [&](const std::string& dev) {
          auto n = ctx.names.find(dev);
          return n != ctx.names.end() && !n->second.empty() ? n->second : dev.substr(0, 8);
        };
        // The plain text beside a document's content, from the same side.
        db::Value loser_text;
        if (auto tc = std::find(shape->columns.begin(), shape->columns.end(), "content_text");
            tc != shape->columns.end()) {
          const auto at = static_cast<std::size_t>(tc - shape->columns.begin());
          auto rt = remote.find("content_text");
          loser_text = remote_wins ? (*local_values)[at] : (rt != remote.end() ? rt->second.value : db::Value());
        }
        const Clock& loser = remote_wins ? lclock : rclock;
        touched_others = true;
        // The time comes from the newer of the two clocks, not from this machine, so both sides
        // date the version alike. The shift drops the low 16 bits and leaves milliseconds:
        // 65536000 >> 16 is 1000. The local text must be handed over now, before the update below
        // replaces it.
        VX_CHECK(keep_conflict(conn, *shape, key, loser.device == ctx.self ? ctx.self_name : name_of(loser.device),
                               remote_wins ? local_value : value, loser_text, loser,
                               std::max(lclock, rclock).hlc >> 16));
        ++outcome.conflicts;
      }
    }
    // On a tie the local value stays, so merging a state again writes nothing for its columns.
    if (!(lclock < rclock)) continue;
    // An equal value needs no update, but its column still goes into `taken`: the newer clock has
    // to be stored, or a later comparison would use the old one.
    if (value != local_value) {
      const std::string p = fmt::format(":v{}", ci);
      sets += (sets.empty() ? "" : ", ") + ident(col) + " = " + p;
      params.emplace_back(p, value);
    }
    taken.emplace_back(col, &rf);
  }
  if (!sets.empty()) {
    const std::string update = fmt::format("UPDATE {} SET {}{}", ident(shape->name), sets, where_of(*shape));
    VX_TRY(bool ok, run(update, params));
    if (!ok) {
      // Edited into a value another row holds in a UNIQUE index (a tag renamed to one the other
      // side added): merged by the key as an insert is.
      std::vector<std::pair<std::string, db::Value>> values;
      // Collisions are looked for with the row as the update would leave it: the values taken from
      // the other side, and the local ones elsewhere. An index over several columns may mix both.
      for (std::size_t ci = 0; ci < shape->columns.size(); ++ci) {
        auto it =
            std::find_if(taken.begin(), taken.end(), [&](const auto& f) { return f.first == shape->columns[ci]; });
        values.emplace_back(shape->columns[ci], it != taken.end() ? it->second->value : (*local_values)[ci]);
      }
      VX_TRY(const auto kept, keep_first_born(values, local_born));
      if (kept == UniqueMeeting::OtherStays) {
        // This row is the later one: gone here as it goes on the other side.
        VX_TRY(const bool gone, run(sql->remove, key_params(*key_values)));
        // If the removal is refused too, `ok` is still false and the row ends as skipped below.
        if (gone)
          return end_dead(RowLife{std::max(*remote_life, local_life ? local_life->life : Clock{}), true, local_born},
                          true);
      }
      VX_CHECK(again_if_removed(kept, update, params, ok));
    }
    if (!ok) {
      outcome.skipped = true;
      return outcome;
    }
    outcome.changed = true;
  }
  // The clocks are written only once the values are in. The sender's base is stored with each, so
  // that a later merge can tell whether this edit was made over another.
  for (const auto& [col, field] : taken)
    VX_CHECK(write_field_clock(conn, shape->name, key, col, field->clock, field->base));
  // An older sent life does not hold back its columns, which were judged by their own clocks
  // above; it just leaves the stored life alone.
  if (remote_life_newer)
    VX_CHECK(write_life(conn, shape->name, key, RowLife{*remote_life, false, local_life ? local_born : *remote_born}));
  VX_CHECK(scope.commit());
  return outcome;
}

}  // namespace

Expected<MergeOutcome, AppError> merge_row(TenantScopedConn& conn, const std::vector<TableShape>& shapes,
                                           const Json& row, const MergeContext& ctx) {
  // Nothing was read ahead for other rows, so the flag is dropped. The two nulls make merge_one
  // read the bookkeeping and build the statements itself.
  bool touched_others = false;
  return merge_one(conn, shapes, row, ctx, nullptr, nullptr, touched_others);
}

Expected<void, AppError> merge_rows(TenantScopedConn& conn, const std::vector<TableShape>& shapes, const Json& rows,
                                    const MergeContext& ctx, const std::function<void(const MergeOutcome&)>& each) {
  if (!rows.is_array()) return std::unexpected(malformed("rows"));
  // Kept across the batches. A std::map does not move its entries when it grows, so the pointers
  // handed to merge_one stay valid.
  std::map<const TableShape*, TableSql> sql_of;
  // The table and key a row names, or nothing for a row merge_one refuses.
  auto named = [&](const Json& row) -> std::optional<std::pair<const TableShape*, std::string>> {
    if (!row.is_object()) return std::nullopt;
    auto t = row.find("t");
    auto k = row.find("k");
    if (t == row.end() || !t->is_string() || k == row.end() || !k->is_string()) return std::nullopt;
    const TableShape* shape = find_shape(shapes, t->get_ref<const std::string&>());
    if (!shape) return std::nullopt;
    return std::pair{shape, k->get<std::string>()};
  };
  for (std::size_t start = 0; start < rows.size(); start += kMergeBatch) {
    const std::size_t end = std::min(rows.size(), start + kMergeBatch);
    // The bookkeeping of the batch's rows, a table at a time. A key named twice in the batch is
    // read when its turn comes, since the first merge of it changes what the second must see.
    std::map<std::pair<const TableShape*, std::string>, KnownRow> known;
    std::map<std::pair<const TableShape*, std::string>, int> times;
    std::map<const TableShape*, Json> keys_of;
    // The count goes through the whole batch before any row is merged, so even the first of two
    // rows with the same key shows a count of 2 and both read for themselves. The key is asked for
    // once.
    for (std::size_t i = start; i < end; ++i)
      if (auto n = named(rows[i]); n && ++times[*n] == 1) {
        auto [it, _] = keys_of.try_emplace(n->first, Json::array());
        it->second.push_back(n->second);
      }
    for (const auto& [shape, keys] : keys_of) {
      sql_of.try_emplace(shape, table_sql(*shape));
      const db::Params params{{":t", shape->name}, {":keys", keys.dump()}};
      VX_CHECK(conn.query(kLivesOfKeys, params, [&](const db::Row& r) {
        known[{shape, r.text(0)}].life =
            RowLife{Clock{r.int64(1), r.text(2)}, r.int64(3) != 0, Clock{r.int64(4), r.text(5)}};
      }));
      VX_CHECK(conn.query(kClocksOfKeys, params, [&](const db::Row& r) {
        known[{shape, r.text(0)}].clocks[r.text(1)] =
            FieldClock{Clock{r.int64(2), r.text(3)}, Clock{r.int64(4), r.text(5)}};
      }));
    }
    // Once a merge has written another row's bookkeeping, the rest of the batch reads its own, as
    // any entry of `known` may be out of date. The next batch reads afresh and starts from false.
    bool stale = false;
    for (std::size_t i = start; i < end; ++i) {
      const auto n = named(rows[i]);
      // Stands for "read, and nothing found", which spares a second read, while a null `pre` means
      // "not read". It is made anew for each row because merge_one moves out of what it gets.
      KnownRow none;
      KnownRow* pre = nullptr;
      const TableSql* sql = nullptr;
      if (n) {
        sql = &sql_of.at(n->first);
        if (!stale && times[*n] == 1) {
          auto it = known.find(*n);
          pre = it != known.end() ? &it->second : &none;
        }
      }
      bool touched_others = false;
      // An error ends the merge here, when the rows before it have already been merged and
      // reported through `each`. Skipped rows and rows that changed nothing are reported as well,
      // in the order of `rows`.
      VX_TRY(auto out, merge_one(conn, shapes, rows[i], ctx, pre, sql, touched_others));
      stale = stale || touched_others;
      each(out);
    }
  }
  return {};
}

}  // namespace vx::sync
