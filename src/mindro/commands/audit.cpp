/*
 * Writes, lists and clears the rows of mindro_audit_log, one row per recorded model call. Every
 * statement filters or fills tenant_id through :thex, which no binding list here supplies, so it
 * is left to TenantScopedConn. Database failures come back as MindroError through from_app.
 */
#include "mindro/commands/audit.hpp"

#include <algorithm>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "db/uuid.hpp"

namespace vx::mindro {

Result<void> insert_audit_row(TenantScopedConn& conn, const AuditEntry& e, std::string_view task_type) {
  const std::string id = new_uuid_v7_hex();
  // Read once and bound to both created_at and updated_at, so a new row has two equal times.
  const std::int64_t now = now_epoch_ms();
  // A missing device id ends the call before the INSERT, so no row is written without one.
  auto dev = conn.device_id_hex();
  if (!dev) return std::unexpected(from_app<MindroError>(dev.error()));
  auto n = conn.execute(
      "INSERT INTO mindro_audit_log (id, tenant_id, device_id, created_at, updated_at, provider, model, task_type, "
      "outcome, request_bytes, response_bytes, tokens_in, tokens_out, duration_ms, error_kind) VALUES (:id, :thex, "
      ":dev, :now, :now, :prov, :model, :task, :outcome, :req, :resp, :ti, :to, :dur, :ek)",
      {{":id", id},
       {":dev", *dev},
       {":now", now},
       {":prov", e.provider},
       {":model", e.model},
       {":task", std::string(task_type)},
       {":outcome", std::string(e.ok ? "ok" : "error")},
       {":req", e.request_bytes},
       {":resp", e.response_bytes},
       {":ti", e.tokens_in},
       {":to", e.tokens_out},
       {":dur", e.duration_ms},
       {":ek", e.error_kind}});
  if (!n) return std::unexpected(from_app<MindroError>(n.error()));
  return {};
}

// Reduces free text to a short ASCII label: " Chat Message#1 " becomes "chatmessage1", and text
// with nothing usable becomes "chat".
std::string normalize_task_type(std::string_view text) {
  std::string out;
  for (char c : vx::trim_white_space(text)) {
    // The cap counts kept characters, not input, so dropped ones use up none of the 64.
    if (out.size() >= 64) break;
    const bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!keep) continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (out.empty()) return "chat";
  return out;
}

// No limit gives 100; 0 or a negative one gives 1, and 9999 gives 500.
std::int64_t audit_list_limit(std::optional<std::int64_t> limit) {
  if (!limit) return 100;
  return std::clamp<std::int64_t>(*limit, 1, 500);
}

Result<std::vector<AuditRecord>> list_audit_log(TenantScopedConn& conn, std::optional<std::int64_t> limit) {
  auto rows = conn.query_all(
      "SELECT id, created_at, provider, model, task_type, outcome, request_bytes, response_bytes, tokens_in, "
      "tokens_out, duration_ms, error_kind FROM mindro_audit_log WHERE tenant_id = :thex ORDER BY created_at DESC "
      "LIMIT :lim",
      {{":lim", audit_list_limit(limit)}}, [](const db::Row& r) {
        // The indexes follow the column order of the SELECT, so both must change together. The
        // optional columns are those a failed or unmetered call leaves empty.
        AuditRecord a;
        a.id = r.text(0);
        a.created_at = r.int64(1);
        a.provider = r.text(2);
        a.model = r.text(3);
        a.task_type = r.text(4);
        a.outcome = r.text(5);
        a.request_bytes = r.int64(6);
        a.response_bytes = r.opt_int64(7);
        a.tokens_in = r.opt_int64(8);
        a.tokens_out = r.opt_int64(9);
        a.duration_ms = r.int64(10);
        a.error_kind = r.opt_text(11);
        return a;
      });
  if (!rows) return std::unexpected(from_app<MindroError>(rows.error()));
  return std::move(*rows);
}

Result<std::uint64_t> clear_audit_log(TenantScopedConn& conn) {
  auto n = conn.execute("DELETE FROM mindro_audit_log WHERE tenant_id = :thex", {});
  if (!n) return std::unexpected(from_app<MindroError>(n.error()));
  return *n;
}

}  // namespace vx::mindro
