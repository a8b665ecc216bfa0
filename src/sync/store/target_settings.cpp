/*
 * Keeps the sync target as one JSON object in a single app_settings row. Writing upserts the whole
 * object; reading rebuilds the struct field by field and gives a default to a field that is
 * missing or of the wrong type. No row at all reads as an empty optional, while a failed query or
 * text that is not a JSON object comes back as an error.
 */
#include "sync/store/target_settings.hpp"

#include "base/clock.hpp"
#include "base/json.hpp"

namespace vx::sync {

namespace {

constexpr std::string_view kKey = "sync_target";

std::string text_of(const Json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Expected<std::optional<TargetSettings>, SyncError> read_target_settings(TenantScopedConn& conn) {
  auto stored = conn.query_one("SELECT value_json FROM app_settings WHERE key = ?1", {{"?1", std::string(kKey)}},
                               [](const db::Row& r) { return r.text(0); });
  if (!stored) return std::unexpected(SyncError::database(stored.error().display()));
  if (!*stored) return std::optional<TargetSettings>{};
  auto j = parse_json(**stored);
  if (!j || !j->is_object()) return std::unexpected(SyncError::internal("réglage de synchronisation illisible"));
  TargetSettings s;
  s.kind = text_of(*j, "kind");
  s.folder = text_of(*j, "folder");
  s.address = text_of(*j, "address");
  s.user = text_of(*j, "user");
  const auto enabled = j->find("enabled");
  // Off only when the stored value is the boolean false: a missing key, or the string "false",
  // reads as enabled.
  s.enabled = enabled == j->end() || !enabled->is_boolean() || enabled->get<bool>();
  const auto at = j->find("updatedAt");
  s.updated_at = at != j->end() && at->is_number_integer() ? at->get<std::int64_t>() : 0;
  return std::optional<TargetSettings>(std::move(s));
}

Expected<void, SyncError> write_target_settings(TenantScopedConn& conn, const TargetSettings& settings) {
  // One clock reading serves both the JSON's updatedAt and the updated_at column, so the two
  // agree; the caller's settings.updated_at is not used.
  const std::int64_t now = now_epoch_ms();
  const Json value = {{"kind", settings.kind}, {"folder", settings.folder},   {"address", settings.address},
                      {"user", settings.user}, {"enabled", settings.enabled}, {"updatedAt", now}};
  auto n = conn.execute(
      "INSERT INTO app_settings (key, value_json, updated_at) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(key) DO UPDATE SET value_json = excluded.value_json, updated_at = excluded.updated_at",
      {{"?1", std::string(kKey)}, {"?2", value.dump()}, {"?3", now}});
  if (!n) return std::unexpected(SyncError::database(n.error().display()));
  return {};
}

std::string sync_password_id(const TenantId& tenant) { return "sync-" + tenant_hex(tenant); }
std::string sync_password_id(const TenantContext& ctx) { return sync_password_id(ctx.tenant_id); }

}  // namespace vx::sync
