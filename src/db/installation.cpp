/*
 * Keeps the installation id in a single app_settings row, as a JSON string of hex digits that
 * decode_id_setting reads back. Creation is read, insert if absent, read again, while regeneration
 * overwrites whatever is there. A stored value that cannot be decoded is returned as an error, so
 * get_or_create_installation_id does not replace it.
 */
#include "db/installation.hpp"

#include "base/clock.hpp"
#include "base/try.hpp"
#include "db/id_setting.hpp"
#include "db/uuid.hpp"

namespace vx {

namespace {
constexpr std::string_view kKey = "installation_id";
}

Expected<std::optional<InstallationId>, AppError> read_installation_id(db::Connection& conn) {
  VX_TRY(auto stored, conn.query_one("SELECT value_json FROM app_settings WHERE key = ?1", {{"?1", kKey}},
                                     [](const db::Row& r) { return r.try_text(0); }));
  // No row is a normal answer, distinct from an error: it is what lets the caller create the id.
  if (!stored) return std::optional<InstallationId>();
  VX_TRY(auto id, db_detail::decode_id_setting("app_settings.installation_id", "attendu 32 chars", *stored));
  return std::optional<InstallationId>(id);
}

Expected<InstallationId, AppError> get_or_create_installation_id(db::Connection& conn) {
  VX_TRY(auto first, read_installation_id(conn));
  if (first) return *first;

  // The quotes make the hex a JSON string, the only kind decode_id_setting accepts.
  std::string value = "\"" + hex_lower(new_uuid_v7()) + "\"";
  VX_CHECK(conn.execute("INSERT OR IGNORE INTO app_settings (key, value_json, updated_at) VALUES (?1, ?2, ?3)",
                        {{"?1", kKey}, {"?2", value}, {"?3", now_epoch_ms()}}));

  // Another writer may have stored its id first; its id wins and both callers read it.
  VX_TRY(auto again, read_installation_id(conn));
  if (!again) return std::unexpected(AppError::db("app_settings.installation_id absent après seed"));
  return *again;
}

Expected<InstallationId, AppError> regenerate_installation_id(db::Connection& conn) {
  Uuid id = new_uuid_v7();
  std::string value = "\"" + hex_lower(id) + "\"";
  // The upsert replaces an existing id in one statement, without decoding it first, so it also
  // works over an unreadable value.
  VX_CHECK(
      conn.execute("INSERT INTO app_settings (key, value_json, updated_at) VALUES (?1, ?2, ?3) "
                   "ON CONFLICT(key) DO UPDATE SET value_json = excluded.value_json, updated_at = excluded.updated_at",
                   {{"?1", kKey}, {"?2", value}, {"?3", now_epoch_ms()}}));
  return id;
}

}  // namespace vx
