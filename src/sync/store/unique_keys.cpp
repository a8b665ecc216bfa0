/*
 * Finds local rows that would clash with a remote row by letting SQLite evaluate each unique index
 * on both. The indexes are listed first, as expression text plus an optional predicate, taken from
 * the CREATE statement or, for a table constraint, from its columns. One query per index then
 * compares those expressions on the stored rows with the same expressions on a one-row derived
 * table built from the remote values. The matching keys are gathered without duplicates.
 */
#include "sync/store/unique_keys.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

#include <fmt/format.h>

#include "base/try.hpp"

namespace vx::sync {

namespace {

std::string ident(std::string_view name) { return "\"" + std::string(name) + "\""; }

struct UniqueIndex {
  std::string exprs;  // the indexed expressions, comma-separated
  std::string where;  // a partial index's predicate, or empty
};

// Only the text is folded to upper case, so `word` must be passed in upper case already.
std::size_t find_word(std::string_view text, std::string_view word) {
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    bool same = true;
    for (std::size_t j = 0; j < word.size() && same; ++j) {
      same = std::toupper(static_cast<unsigned char>(text[i + j])) == word[j];
    }
    if (same) return i;
  }
  return std::string_view::npos;
}

// "CREATE UNIQUE INDEX name ON table (exprs) [WHERE pred]": the expressions and the predicate.
std::optional<UniqueIndex> read_index_sql(std::string_view sql) {
  const std::size_t on = find_word(sql, " ON ");
  if (on == std::string_view::npos) return std::nullopt;
  const std::size_t open = sql.find('(', on);
  if (open == std::string_view::npos) return std::nullopt;
  // Depth counting finds the parenthesis that closes the list, not the first one met: in
  // "(lower(name), kind)" depth goes 1, 2, 1, 0, and the text kept is "lower(name), kind".
  int depth = 0;
  std::size_t close = std::string_view::npos;
  for (std::size_t i = open; i < sql.size() && close == std::string_view::npos; ++i) {
    if (sql[i] == '(') ++depth;
    if (sql[i] == ')' && --depth == 0) close = i;
  }
  if (close == std::string_view::npos) return std::nullopt;
  UniqueIndex out{std::string(sql.substr(open + 1, close - open - 1)), {}};
  std::string_view rest = sql.substr(close + 1);
  if (const std::size_t w = find_word(rest, "WHERE"); w != std::string_view::npos) {
    out.where = std::string(rest.substr(w + 5));
  }
  return out;
}

// The primary key's own index is left out (origin 'pk'), since a row with the same key is the same
// row and not a collision.
Expected<std::vector<UniqueIndex>, AppError> unique_indexes(TenantScopedConn& conn, const std::string& table) {
  static constexpr std::string_view kIndexes =
      "SELECT il.name, m.sql FROM pragma_index_list(:t) il LEFT JOIN sqlite_master m ON m.type = 'index' AND "
      "m.name = il.name WHERE il.\"unique\" = 1 AND il.origin <> 'pk' ORDER BY il.name";
  static constexpr std::string_view kColumns = "SELECT name FROM pragma_index_info(:i) ORDER BY seqno";
  VX_TRY(auto listed, conn.query_all(kIndexes, {{":t", table}},
                                     [](const db::Row& r) { return std::pair{r.text(0), r.opt_text(1)}; }));
  std::vector<UniqueIndex> out;
  for (const auto& [name, sql] : listed) {
    if (sql) {
      if (auto index = read_index_sql(*sql)) out.push_back(std::move(*index));
      continue;
    }
    // A UNIQUE constraint of the table itself: plain columns.
    VX_TRY(auto cols, conn.query_all(kColumns, {{":i", name}}, [](const db::Row& r) { return r.text(0); }));
    // SQLite keeps no CREATE text for a constraint's index, so the list is rebuilt from the column
    // names in seqno order, as "a", "b".
    UniqueIndex index;
    for (const auto& c : cols) index.exprs += (index.exprs.empty() ? "" : ", ") + ident(c);
    if (!index.exprs.empty()) out.push_back(std::move(index));
  }
  return out;
}

}  // namespace

Expected<std::vector<std::string>, AppError> unique_collisions(
    TenantScopedConn& conn, const TableShape& shape, const std::vector<std::pair<std::string, db::Value>>& row) {
  VX_TRY(auto indexes, unique_indexes(conn, shape.name));
  // The remote row as a derived table of its own, every column named (tenant_id as this one's).
  // The tenant as the tenant connection binds it (its 16 bytes or its hex, as the table keeps it).
  std::string remote;
  std::string this_tenant;
  if (shape.has_tenant) {
    remote = shape.tenant_blob ? ":tenant AS tenant_id" : ":thex AS tenant_id";
    this_tenant = shape.tenant_blob ? "tenant_id = :tenant AND " : "tenant_id = :thex AND ";
  }
  db::Params params;
  // Each column must be named here, even one `row` lacks (it gets a default Value): inside the
  // subquery a name missing from the derived table would resolve to the stored row outside it.
  for (const auto& col : shape.columns) {
    const std::string p = fmt::format(":u{}", params.size());
    remote += (remote.empty() ? "" : ", ") + p + " AS " + ident(col);
    db::Value v;
    for (const auto& [name, value] : row)
      if (name == col) v = value;
    params.emplace_back(p, std::move(v));
  }
  std::string keys;
  for (const auto& k : shape.key) keys += (keys.empty() ? "" : ", ") + ident(k);
  std::vector<std::string> out;
  for (const auto& index : indexes) {
    const std::string pred = index.where.empty() ? std::string() : "(" + index.where + ") AND ";
    // A NULL in an indexed expression makes the comparison NULL, so nothing matches, just as a
    // UNIQUE index lets NULLs repeat. A remote row outside a partial index's predicate leaves the
    // subquery empty, which also compares as NULL.
    const std::string sql = fmt::format("SELECT {} FROM {} WHERE {}{}({}) = (SELECT {} FROM (SELECT {}){})", keys,
                                        ident(shape.name), this_tenant, pred, index.exprs, index.exprs, remote,
                                        index.where.empty() ? std::string() : " WHERE " + index.where);
    VX_CHECK(conn.query(sql, params, [&](const db::Row& r) {
      std::string key;
      for (std::size_t i = 0; i < shape.key.size(); ++i)
        key += (i > 0 ? "," : "") + quote_value(r.value(static_cast<int>(i)));
      // A row that clashes through two indexes is returned once.
      if (std::find(out.begin(), out.end(), key) == out.end()) out.push_back(std::move(key));
    }));
  }
  return out;
}

}  // namespace vx::sync
