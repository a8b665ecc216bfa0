/*
 * Writes, lists and clears one tenant's rows in mindro_audit_log. The statements name :thex but
 * the calls here never pass it, so they rely on the tenant connection to bind it. Database
 * failures come back as MindroError through from_app. Inserting stores the task type exactly as
 * given, so a caller wanting the normalized form must run the normalizer first.
 */
#include "mindro/store/audit.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "base/try.hpp"
#include "db/row_shape.hpp"
#include "db/uuid.hpp"

namespace vx::mindro {

Result<void> insert_audit_row(TenantScopedConn& conn, const AuditEntry& e, std::string_view task_type) {
  const std::string id = new_uuid_v7_hex();
  const std::int64_t now = now_epoch_ms();
  // A failure to get the device id returns here, before any row is written.
  VX_TRY_AS(auto dev, conn.device_id_hex(), from_app<MindroError>);
  auto n = conn.execute(
      "INSERT INTO mindro_audit_log (id, tenant_id, device_id, created_at, updated_at, provider, model, task_type, "
      "outcome, request_bytes, response_bytes, tokens_in, tokens_out, duration_ms, error_kind) VALUES (:id, :thex, "
      ":dev, :now, :now, :prov, :model, :task, :outcome, :req, :resp, :ti, :to, :dur, :ek)",
      {{":id", id},
       {":dev", dev},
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
  VX_CHECK_AS(n, from_app<MindroError>);
  return {};
}

// Keeps ASCII letters (lowercased), digits, dot, underscore and hyphen, and drops every other
// byte: "My Task/1" gives "mytask1". The cap of 64 counts kept characters, not those read. Text
// with nothing to keep becomes "chat", so the result is never empty.
std::string normalize_task_type(std::string_view text) {
  std::string out;
  for (char c : vx::trim_white_space(text)) {
    if (out.size() >= 64) break;
    const bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!keep) continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (out.empty()) return "chat";
  return out;
}

namespace {

const auto kAuditRow = db::row_shape<AuditRecord>(
    db::col("id", &AuditRecord::id), db::col("created_at", &AuditRecord::created_at),
    db::col("provider", &AuditRecord::provider), db::col("model", &AuditRecord::model),
    db::col("task_type", &AuditRecord::task_type), db::col("outcome", &AuditRecord::outcome),
    db::col("request_bytes", &AuditRecord::request_bytes), db::col("response_bytes", &AuditRecord::response_bytes),
    db::col("tokens_in", &AuditRecord::tokens_in), db::col("tokens_out", &AuditRecord::tokens_out),
    db::col("duration_ms", &AuditRecord::duration_ms), db::col("error_kind", &AuditRecord::error_kind));
// Must stay below kAuditRow: its initializer calls list(), and globals in one source file are
// initialized in order of definition.
const std::string kAuditList = fmt::format(
    "SELECT {} FROM mindro_audit_log WHERE tenant_id = :thex ORDER BY created_at DESC LIMIT :lim", kAuditRow.list());

}  // namespace

// Absent gives 100; otherwise the value is forced into 1 to 500, so 0 or -5 gives 1 and 9999 gives
// 500.
std::int64_t audit_list_limit(std::optional<std::int64_t> limit) {
  if (!limit) return 100;
  return std::clamp<std::int64_t>(*limit, 1, 500);
}

Result<std::vector<AuditRecord>> list_audit_log(TenantScopedConn& conn, std::optional<std::int64_t> limit) {
  VX_TRY_AS(auto rows, conn.query_all(kAuditList, {{":lim", audit_list_limit(limit)}}, kAuditRow),
            from_app<MindroError>);
  return rows;
}

// Deletes the tenant's whole log, whatever the device, and returns the count from execute.
Result<std::uint64_t> clear_audit_log(TenantScopedConn& conn) {
  VX_TRY_AS(auto n, conn.execute("DELETE FROM mindro_audit_log WHERE tenant_id = :thex", {}), from_app<MindroError>);
  return n;
}

}  // namespace vx::mindro
