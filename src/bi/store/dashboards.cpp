/*
 * Stores a tenant's dashboards in bi_dashboards, checking each id, name and definition before a
 * statement runs. Writes validate first, then take the time and the device id, then execute; the
 * count of changed rows tells whether a live dashboard was there. Reads share one row shape, which
 * supplies both the column list of the SELECT and the mapping into BiDashboard. The parameter
 * lists built here leave out :thex, although each statement names it.
 */
#include "bi/store/dashboards.hpp"

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/json_syntax.hpp"
#include "base/text.hpp"
#include "bi/errors.hpp"
#include "bi/params.hpp"
#include "db/row_shape.hpp"
#include "db/store_kit.hpp"
#include "db/uuid.hpp"

namespace vx::bi {

namespace {

const auto kDashboardRow = db::row_shape<BiDashboard>(
    db::col("id", &BiDashboard::id), db::col("name", &BiDashboard::name),
    db::col("definition_json", &BiDashboard::definition_json), db::col("created_at", &BiDashboard::created_at),
    db::col("updated_at", &BiDashboard::updated_at));

// Must stay below kDashboardRow: constants of one file are initialised from top to bottom, and
// this one calls list() on it.
const std::string kFindOne = fmt::format(
    "SELECT {} FROM bi_dashboards WHERE tenant_id = :thex AND id = :id AND deleted_at IS NULL", kDashboardRow.list());
const std::string kList = fmt::format(
    "SELECT {} FROM bi_dashboards WHERE tenant_id = :thex AND deleted_at IS NULL ORDER BY updated_at DESC, id DESC",
    kDashboardRow.list());
constexpr std::string_view kInsert =
    "INSERT INTO bi_dashboards (tenant_id, id, name, definition_json, created_at, updated_at, deleted_at, device_id) "
    "VALUES (:thex, :id, :name, :definition, :now, :now, NULL, :device)";
// A null :name or :definition keeps the stored column, so one statement serves a patch of either
// field or of both.
constexpr std::string_view kUpdate =
    "UPDATE bi_dashboards SET name = COALESCE(:name, name), definition_json = COALESCE(:definition, definition_json), "
    "updated_at = :now, device_id = :device WHERE tenant_id = :thex AND id = :id AND deleted_at IS NULL";
// Keeps the row and stamps deleted_at. The filter on live rows makes a second deletion change
// nothing, which delete_dashboard reports as not found.
constexpr std::string_view kDelete =
    "UPDATE bi_dashboards SET deleted_at = :now, updated_at = :now, device_id = :device "
    "WHERE tenant_id = :thex AND id = :id AND deleted_at IS NULL";

BiError not_found(std::string_view id) { return BiError::not_found(fmt::format("dashboard {}", id)); }

}  // namespace

Expected<void, BiError> validate_dashboard_id(std::string_view id) {
  if (id.empty()) return std::unexpected(BiError::invalid_input("identifiant vide"));
  return {};
}

Expected<std::string, BiError> validate_dashboard_name(std::string_view name) {
  const std::string_view trimmed = vx::trim_white_space(name);
  if (trimmed.empty()) return std::unexpected(BiError::invalid_input("le nom du tableau de bord est vide"));
  // The limit counts Unicode scalars after trimming, not bytes: 200 times "é" is 400 bytes in
  // UTF-8 and still passes.
  if (vx::count_scalars(trimmed) > kMaxDashboardNameChars) {
    return std::unexpected(BiError::invalid_input(
        fmt::format("nom du tableau de bord trop long (maximum {} caractères)", kMaxDashboardNameChars)));
  }
  return std::string(trimmed);
}

// Checks run from cheap to costly: size, then syntax, then the parameters. The size test comes
// first so that an oversized text is never parsed.
Expected<void, BiError> validate_dashboard_definition(std::string_view text) {
  if (text.size() > kMaxDefinitionBytes) {
    return std::unexpected(BiError::invalid_input(
        fmt::format("définition trop volumineuse ({} octets, maximum {})", text.size(), kMaxDefinitionBytes)));
  }
  if (auto r = json_check_syntax(text); !r) {
    return std::unexpected(BiError::invalid_input("la définition n'est pas du JSON valide : " + r.error().message));
  }
  // A definition without "params" is accepted here; otherwise just that member is built and
  // decoded, and the rest has had its syntax checked only.
  const auto params_text = json_member_text(text, "params");
  if (!params_text) return {};
  auto params_json = parse_json(*params_text);
  if (!params_json) {
    return std::unexpected(BiError::invalid_input("les paramètres de la définition ne sont pas lisibles : " +
                                                  params_json.error().message));
  }
  auto params = Decoder<std::vector<BiParam>>::decode(*params_json);
  if (!params) {
    return std::unexpected(
        BiError::invalid_input("les paramètres de la définition ne sont pas lisibles : " + params.error()));
  }
  return check_params(*params);
}

Expected<BiDashboard, BiError> insert_dashboard(TenantScopedConn& conn, const BiDashboardInput& input) {
  VX_TRY(std::string name, validate_dashboard_name(input.name));
  VX_CHECK(validate_dashboard_definition(input.definition_json));
  BiDashboard d;
  d.id = new_uuid_v7_hex();
  // Both times take one clock reading, the same value bound to :now, so the record returned
  // matches the row without reading it back.
  d.created_at = d.updated_at = now_epoch_ms();
  VX_TRY(std::string device, from_app<BiError>(conn.device_id_hex()));
  VX_CHECK(from_app<BiError>(conn.execute(kInsert, {{":id", d.id},
                                                    {":name", name},
                                                    {":definition", input.definition_json},
                                                    {":now", d.created_at},
                                                    {":device", device}})));
  d.name = std::move(name);
  d.definition_json = input.definition_json;
  return d;
}

Expected<std::vector<BiDashboard>, BiError> list_dashboards(TenantScopedConn& conn) {
  return from_app<BiError>(conn.query_all(kList, {}, kDashboardRow));
}

Expected<std::optional<BiDashboard>, BiError> find_dashboard(TenantScopedConn& conn, std::string_view id) {
  VX_CHECK(validate_dashboard_id(id));
  return from_app<BiError>(conn.query_one(kFindOne, {{":id", id}}, kDashboardRow));
}

Expected<BiDashboard, BiError> update_dashboard(TenantScopedConn& conn, std::string_view id,
                                                const BiDashboardPatch& patch) {
  VX_CHECK(validate_dashboard_id(id));
  // Stays empty when the patch has no name, and is then bound as null, which kUpdate reads as
  // "keep".
  std::optional<std::string> name;
  if (patch.name) {
    VX_TRY(name, validate_dashboard_name(*patch.name));
  } else if (!patch.definition_json) {
    // Reached when neither field is given; without this, an empty patch would still move
    // updated_at and the dashboard's place in the list.
    return std::unexpected(BiError::invalid_input("aucune modification demandée"));
  }
  if (patch.definition_json) VX_CHECK(validate_dashboard_definition(*patch.definition_json));
  const std::int64_t now = now_epoch_ms();
  VX_TRY(std::string device, from_app<BiError>(conn.device_id_hex()));
  VX_TRY(
      std::uint64_t changed,
      from_app<BiError>(conn.execute(
          kUpdate,
          {{":id", id}, {":name", name}, {":definition", patch.definition_json}, {":now", now}, {":device", device}})));
  // No row changed means that the id is unknown to this tenant or its dashboard is already
  // deleted.
  if (changed == 0) return std::unexpected(not_found(id));
  // The patch may hold one field of two, so the full record has to come from the table. An empty
  // read is answered as not found too.
  VX_TRY(auto found, find_dashboard(conn, id));
  if (!found) return std::unexpected(not_found(id));
  return std::move(*found);
}

Expected<void, BiError> delete_dashboard(TenantScopedConn& conn, std::string_view id) {
  VX_CHECK(validate_dashboard_id(id));
  const std::int64_t now = now_epoch_ms();
  VX_TRY(std::string device, from_app<BiError>(conn.device_id_hex()));
  VX_TRY(std::uint64_t changed,
         from_app<BiError>(conn.execute(kDelete, {{":id", id}, {":now", now}, {":device", device}})));
  if (changed == 0) return std::unexpected(not_found(id));
  return {};
}

}  // namespace vx::bi
