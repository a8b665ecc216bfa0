/*
 * Stores the roots of the index, one row per tenant and path, and reads them back as IndexRoot.
 * Ids cross this interface as hex text but are blobs in the table: id_value turns them into blobs
 * on the way in, and kRootRow turns them into hex on the way out. The three reads share kRootRow,
 * so their columns match the fields they fill. Roots are looked up, paused and deleted by id, but
 * the result of a walk is recorded by path.
 */
#include "filra/store/roots.hpp"

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/try.hpp"
#include "db/row_shape.hpp"
#include "db/uuid.hpp"
#include "filra/paths.hpp"
#include "filra/store/index.hpp"

namespace vx::filra {
namespace {

// Must stay above the three statements below, which take their column list from it during static
// initialization.
const auto kRootRow =
    db::row_shape<IndexRoot>(db::col("id", &IndexRoot::id, hex_id_column), db::col("canonical_path", &IndexRoot::path),
                             db::col("cross_mounts", &IndexRoot::cross_mounts), db::col("paused", &IndexRoot::paused),
                             db::col("added_at", &IndexRoot::added_at), db::col("walked_at", &IndexRoot::walked_at),
                             db::col("folders", &IndexRoot::folders), db::col("files", &IndexRoot::files));
const std::string kList =
    fmt::format("SELECT {} FROM filra_index_roots WHERE tenant_id = :tenant ORDER BY canonical_path", kRootRow.list());
const std::string kById =
    fmt::format("SELECT {} FROM filra_index_roots WHERE tenant_id = :tenant AND id = :id", kRootRow.list());
const std::string kByPath = fmt::format(
    "SELECT {} FROM filra_index_roots WHERE tenant_id = :tenant AND canonical_path = :path", kRootRow.list());
// The columns not named here start at the table's defaults. A conflict changes no row, which is
// how insert_index_root learns that the path is taken.
constexpr std::string_view kInsert =
    "INSERT INTO filra_index_roots (id, tenant_id, canonical_path, cross_mounts, added_at) "
    "VALUES (:id, :tenant, :path, :cross, :now) ON CONFLICT(tenant_id, canonical_path) DO NOTHING";
constexpr std::string_view kDelete = "DELETE FROM filra_index_roots WHERE tenant_id = :tenant AND id = :id";
constexpr std::string_view kPause =
    "UPDATE filra_index_roots SET paused = :paused WHERE tenant_id = :tenant AND id = :id";
constexpr std::string_view kWalked =
    "UPDATE filra_index_roots SET walked_at = :now, folders = :folders, files = :files "
    "WHERE tenant_id = :tenant AND canonical_path = :path";

// An id given by the interface: 32 hex digits, else InvalidInput.
Result<db::Value> id_value(std::string_view hex) {
  auto id = uuid_from_hex(hex);
  if (!id) return fail(Kind::InvalidInput, "invalid id: " + std::string(hex));
  // Bound as a blob because SQLite never finds a text equal to a blob, so the hex itself would
  // match no row.
  return db::Value(db::Blob(id->begin(), id->end()));
}

}  // namespace

Result<std::vector<IndexRoot>> list_index_roots(TenantScopedConn& conn) {
  return from_app<FilraError>(conn.query_all(kList, {}, kRootRow));
}

Result<std::optional<IndexRoot>> index_root_by_id(TenantScopedConn& conn, std::string_view id_hex) {
  // A malformed id is an error, while a well-formed one without a row gives an empty result.
  VX_TRY(db::Value id, id_value(id_hex));
  return from_app<FilraError>(conn.query_one(kById, {{":id", id}}, kRootRow));
}

Result<IndexRoot> insert_index_root(TenantScopedConn& conn, const std::string& path, bool cross_mounts) {
  const auto id = new_uuid_v7();
  VX_TRY(auto added, from_app<FilraError>(conn.execute(kInsert, {{":id", db::Value(db::Blob(id.begin(), id.end()))},
                                                                 {":path", path},
                                                                 {":cross", cross_mounts ? 1 : 0},
                                                                 {":now", now_epoch_ms()}})));
  // The existing root stays as it was, its cross_mounts included, whatever this call asked for.
  if (added == 0) return fail(Kind::AlreadyExists, "already indexed: " + path);
  // Read back rather than built from the arguments, so the result also holds the values the table
  // filled in.
  VX_TRY(auto row, from_app<FilraError>(conn.query_one(kByPath, {{":path", path}}, kRootRow)));
  if (!row) return fail(Kind::Internal, "index root not stored: " + path);
  return std::move(*row);
}

Result<bool> delete_index_root(TenantScopedConn& conn, std::string_view id_hex) {
  VX_TRY(db::Value id, id_value(id_hex));
  VX_TRY(auto n, from_app<FilraError>(conn.execute(kDelete, {{":id", id}})));
  return n > 0;
}

Result<void> set_index_root_paused(TenantScopedConn& conn, std::string_view id_hex, bool paused) {
  VX_TRY(db::Value id, id_value(id_hex));
  VX_TRY(auto n, from_app<FilraError>(conn.execute(kPause, {{":id", id}, {":paused", paused ? 1 : 0}})));
  // SQLite counts the rows an update matches, changed or not, so pausing a paused root again still
  // succeeds; zero means no such id.
  if (n == 0) return fail(Kind::PathNotFound, "no indexed folder " + std::string(id_hex));
  return {};
}

Result<void> set_index_root_walked(TenantScopedConn& conn, std::string_view path, std::int64_t folders,
                                   std::int64_t files, std::int64_t now) {
  // The counts replace those of the last walk. A path that is no longer a root matches no row, and
  // that is not an error.
  VX_CHECK(from_app<FilraError>(
      conn.execute(kWalked, {{":path", path}, {":folders", folders}, {":files", files}, {":now", now}})));
  return {};
}

}  // namespace vx::filra
