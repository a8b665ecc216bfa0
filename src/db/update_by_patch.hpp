#pragma once
// One update-by-patch of a tenant row, read, merged and written in one write scope (BEGIN
// IMMEDIATE, or a savepoint inside the caller's transaction): two patches of different fields
// made at once both stay.
//
//   return db::update_by_patch<Entity>(conn, kUpdate, id,
//       [&] { return get_entity(conn, id); },                     // expected<optional<T>, E>
//       [&](Entity& e) { apply_patch(e.name, patch.name); ... },  // the merge
//       [](const Entity& e) -> db::Params { return {{":name", e.name}, ...}; },
//       [&] { return not_found(id); });                           // E of a missing row
//
// The merged row gets updated_at = now; the statement is run with the row's own values followed by
// :now, :dev (the device id), :id and :thex. A missing row, or a statement that changes none, is
// the missing() error and nothing is written. Returns the row as written.

#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/expected.hpp"
#include "base/try.hpp"
#include "db/sqlite.hpp"
#include "db/tenant.hpp"
#include "db/write_scope.hpp"

namespace vx::db {

template <class T, class Load, class Merge, class Fields, class Missing>
auto update_by_patch(TenantScopedConn& conn, std::string_view update_sql, std::string_view id, Load load, Merge merge,
                     Fields fields, Missing missing) -> Expected<T, decltype(missing())> {
  using E = decltype(missing());
  VX_TRY_AS(auto scope, WriteScope::open(conn.connection()), from_app<E>);
  VX_TRY(auto current, load());
  if (!current) return std::unexpected(missing());
  T row = std::move(*current);
  merge(row);
  row.updated_at = now_epoch_ms();
  VX_TRY_AS(auto dev, conn.device_id_hex(), from_app<E>);
  Params params = fields(std::as_const(row));
  params.insert(params.end(), {{":now", row.updated_at}, {":dev", dev}, {":id", id}});
  VX_TRY_AS(auto changed, conn.execute(update_sql, params), from_app<E>);
  if (changed == 0) return std::unexpected(missing());
  VX_CHECK_AS(scope.commit(), from_app<E>);
  return row;
}

}  // namespace vx::db
