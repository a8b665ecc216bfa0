/*
 * Validates and stores links from a derived document to its origin, one row per tenant, kind and
 * document, and reads them back by kind. Writing and listing both pass the kind through
 * check_lineage_kind first, so an unknown kind is an error before any SQL runs. Reads go through
 * kLineageRow, which supplies the SELECT's column list as well as the mapping into LineageEntry.
 */
#include "auth/store/lineage.hpp"

#include <fmt/format.h>

#include "auth/keys/bip39.hpp"
#include "base/clock.hpp"
#include "base/try.hpp"
#include "db/row_shape.hpp"

namespace vx {
namespace {

// The conflict target needs a unique index on exactly these three columns. A repeated link also
// takes the new created_at, so it can change place in list_lineage's order.
constexpr std::string_view kUpsert =
    "INSERT INTO document_lineage (tenant_id, kind, document_id, origin_id, audience, created_at) "
    "VALUES (:thex, :kind, :doc, :origin, :audience, :now) "
    "ON CONFLICT (tenant_id, kind, document_id) DO UPDATE SET origin_id = excluded.origin_id, "
    "audience = excluded.audience, created_at = excluded.created_at";
inline const auto kLineageRow = db::row_shape<LineageEntry>(
    db::col("document_id", &LineageEntry::document_id), db::col("origin_id", &LineageEntry::origin_id),
    db::col("audience", &LineageEntry::audience), db::col("created_at", &LineageEntry::created_at));
// Built during static initialisation from kLineageRow, which must therefore stay defined above it.
const std::string kList = fmt::format(
    "SELECT {} FROM document_lineage WHERE tenant_id = :thex AND kind = :kind "
    "ORDER BY created_at ASC, document_id ASC",
    kLineageRow.list());

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "é" is C3 A9, of which only
// C3 counts, giving 1.
std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

Expected<void, AppError> check_lineage_kind(std::string_view kind) {
  for (auto k : kLineageKinds) {
    if (k == kind) return {};
  }
  // The kinds are spelled out by hand here, so a change to kLineageKinds must be repeated in this
  // text.
  return std::unexpected(AppError::invalid_input(
      fmt::format("lineage kind must be one of [\"scribo\", \"celva\", \"deck\"], got '{}'", kind)));
}

Expected<void, AppError> record_lineage(TenantScopedConn& conn, std::string_view kind, std::string_view document_id,
                                        std::string_view origin_id, std::string_view audience_in) {
  VX_CHECK(check_lineage_kind(kind));
  std::string audience = trim_unicode_white_space(audience_in);
  if (document_id.empty() || origin_id.empty()) return std::unexpected(AppError::invalid_input("empty document id"));
  if (document_id == origin_id)
    return std::unexpected(AppError::invalid_input("a document cannot be derived from itself"));
  // Measured after trimming, so surrounding white space neither uses up the limit nor makes a
  // blank audience pass.
  if (audience.empty() || scalar_count(audience) > 200) {
    return std::unexpected(AppError::invalid_input("audience is empty or too long"));
  }
  VX_CHECK(conn.execute(kUpsert, {{":kind", std::string(kind)},
                                  {":doc", std::string(document_id)},
                                  {":origin", std::string(origin_id)},
                                  {":audience", audience},
                                  {":now", now_epoch_ms()}}));
  return {};
}

Expected<std::vector<LineageEntry>, AppError> list_lineage(TenantScopedConn& conn, std::string_view kind) {
  VX_CHECK(check_lineage_kind(kind));
  return conn.query_all(kList, {{":kind", std::string(kind)}}, kLineageRow);
}

}  // namespace vx
