#pragma once
// The audit log of calls that sent a user's data out: the single writer and the two commands'
// queries.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/tenant.hpp"
#include "mindro/cloud/cloud.hpp"
#include "mindro/records.hpp"

namespace vx::mindro {

struct AuditEntry {
  std::string provider;
  std::string model;
  bool ok = true;
  std::int64_t request_bytes = 0;
  std::optional<std::int64_t> response_bytes;
  std::optional<std::int64_t> tokens_in;
  std::optional<std::int64_t> tokens_out;
  std::int64_t duration_ms = 0;
  std::optional<std::string> error_kind;
};

// One row: a new UUIDv7 id, one clock reading for both times, the device id of the installation.
Result<void> insert_audit_row(TenantScopedConn& conn, const AuditEntry& entry, std::string_view task_type);

// Trimmed, only ASCII letters, digits, ".", "_" and "-" kept (at most 64), lower-cased; "chat"
// when nothing is left.
std::string normalize_task_type(std::string_view text);

// 100 when none, else clamped to 1..500.
std::int64_t audit_list_limit(std::optional<std::int64_t> limit);

Result<std::vector<AuditRecord>> list_audit_log(TenantScopedConn& conn, std::optional<std::int64_t> limit);
Result<std::uint64_t> clear_audit_log(TenantScopedConn& conn);

}  // namespace vx::mindro
