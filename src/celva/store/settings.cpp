/*
 * Stores, lists and removes JSON settings for two kinds of owner, sheets and spreadsheets, through
 * one set of steps. Each public function only picks an Owner, which carries the statements, the
 * message for an empty id and the lookup, and hands it to set_setting, list_settings or
 * delete_setting. All statements name the owner's id :owner, which lets the shared steps bind them
 * alike.
 */
#include "celva/store/settings.hpp"

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/expected.hpp"
#include "celva/checks.hpp"
#include "celva/store/spreadsheets.hpp"

namespace vx::celva {

namespace {

// Must stay above kSheet and kSpreadsheet: they call its list() while they are initialized, and
// that runs in the order of definition.
const auto kSettingRow =
    db::row_shape<SheetSetting>(db::col("key", &SheetSetting::key), db::col("value_json", &SheetSetting::value_json));

// The two owners share every step; only their table texts, messages and lookup differ.
struct Owner {
  std::string_view empty_id;
  std::string_view upsert;
  // Owns its text, unlike its neighbours, because it is formatted at startup and not a literal.
  std::string list;
  std::string_view remove;
  // Run before a write only; its error goes back to the caller as it is.
  Result<void> (*require)(TenantScopedConn&, std::string_view);
};

// The values follow the order of Owner's fields. Several are plain text, so two of them swapped
// would still compile. The conflict key includes the tenant, so an upsert replaces only the
// tenant's own setting.
const Owner kSheet{
    "empty sheet_id",
    "INSERT INTO celva_sheet_settings (tenant_id, sheet_id, key, value_json, updated_at, device_id) "
    "VALUES (:thex, :owner, :key, :value, :now, :device) ON CONFLICT (tenant_id, sheet_id, key) DO UPDATE SET "
    "value_json = excluded.value_json, updated_at = excluded.updated_at, device_id = excluded.device_id",
    fmt::format("SELECT {} FROM celva_sheet_settings WHERE tenant_id = :thex AND sheet_id = :owner ORDER BY key ASC",
                kSettingRow.list()),
    "DELETE FROM celva_sheet_settings WHERE tenant_id = :thex AND sheet_id = :owner AND key = :key",
    &require_sheet,
};

const Owner kSpreadsheet{
    "empty spreadsheet_id",
    "INSERT INTO celva_spreadsheet_settings (tenant_id, spreadsheet_id, key, value_json, updated_at, device_id) "
    "VALUES (:thex, :owner, :key, :value, :now, :device) ON CONFLICT (tenant_id, spreadsheet_id, key) DO UPDATE SET "
    "value_json = excluded.value_json, updated_at = excluded.updated_at, device_id = excluded.device_id",
    fmt::format("SELECT {} FROM celva_spreadsheet_settings WHERE tenant_id = :thex AND spreadsheet_id = :owner "
                "ORDER BY key ASC",
                kSettingRow.list()),
    "DELETE FROM celva_spreadsheet_settings WHERE tenant_id = :thex AND spreadsheet_id = :owner AND key = :key",
    &require_spreadsheet,
};

// Nothing is written until the id, key, value and owner have all passed. Writing a key again
// renews its time and device along with the value, even when the value is the same.
Result<void> set_setting(const Owner& o, TenantScopedConn& conn, std::string_view id, std::string_view key,
                         std::string_view value) {
  VX_CHECK(require_id(id, o.empty_id));
  VX_CHECK(validate_setting_key(key));
  VX_CHECK(validate_setting_value(value));
  VX_CHECK(o.require(conn, id));
  const std::int64_t now = now_epoch_ms();
  VX_TRY(std::string device, from_app<StoreError>(conn.device_id_hex()));
  VX_CHECK(from_app<StoreError>(
      conn.execute(o.upsert, {{":owner", id}, {":key", key}, {":value", value}, {":now", now}, {":device", device}})));
  return {};
}

Result<std::vector<SheetSetting>> list_settings(const Owner& o, TenantScopedConn& conn, std::string_view id) {
  VX_CHECK(require_id(id, o.empty_id));
  return from_app<StoreError>(conn.query_all(o.list, {{":owner", id}}, kSettingRow));
}

// The number of deleted rows is ignored, so removing a key twice succeeds both times; a malformed
// key is still refused.
Result<void> delete_setting(const Owner& o, TenantScopedConn& conn, std::string_view id, std::string_view key) {
  VX_CHECK(require_id(id, o.empty_id));
  VX_CHECK(validate_setting_key(key));
  VX_CHECK(from_app<StoreError>(conn.execute(o.remove, {{":owner", id}, {":key", key}})));
  return {};
}

}  // namespace

Result<void> set_sheet_setting(TenantScopedConn& conn, std::string_view sheet_id, std::string_view key,
                               std::string_view value_json) {
  return set_setting(kSheet, conn, sheet_id, key, value_json);
}
Result<void> set_spreadsheet_setting(TenantScopedConn& conn, std::string_view spreadsheet_id, std::string_view key,
                                     std::string_view value_json) {
  return set_setting(kSpreadsheet, conn, spreadsheet_id, key, value_json);
}
Result<std::vector<SheetSetting>> list_sheet_settings(TenantScopedConn& conn, std::string_view sheet_id) {
  return list_settings(kSheet, conn, sheet_id);
}
Result<std::vector<SheetSetting>> list_spreadsheet_settings(TenantScopedConn& conn, std::string_view spreadsheet_id) {
  return list_settings(kSpreadsheet, conn, spreadsheet_id);
}
Result<void> delete_sheet_setting(TenantScopedConn& conn, std::string_view sheet_id, std::string_view key) {
  return delete_setting(kSheet, conn, sheet_id, key);
}
Result<void> delete_spreadsheet_setting(TenantScopedConn& conn, std::string_view spreadsheet_id, std::string_view key) {
  return delete_setting(kSpreadsheet, conn, spreadsheet_id, key);
}

}  // namespace vx::celva
