// The audit writer and the list and clear queries on a real encrypted database.

#include <gtest/gtest.h>

#include "mindro/store/audit.hpp"
#include "support/db_fixture.hpp"

namespace vx::mindro {
namespace {

// Writes audit rows through the store's writer and by plain SQL, then checks the stored columns
// and what the list and clear queries return. The helper below builds the entries given to
// insert_audit_row: a failed one gets an error kind, and the token counts and response size stay
// unset until a test fills them. Each test opens its own fixture database, so the row counts it
// expects are its own.
AuditEntry entry(std::string provider, bool ok = true) {
  AuditEntry e;
  e.provider = std::move(provider);
  e.model = "m";
  e.ok = ok;
  e.request_bytes = 12;
  e.duration_ms = 5;
  if (!ok) e.error_kind = "timeout";
  return e;
}

TEST(AuditStore, WriterFillsEveryColumn) {
  test::DbFixture db;
  auto conn = db.conn();
  AuditEntry e = entry("anthropic");
  e.response_bytes = 34;
  e.tokens_in = 7;
  e.tokens_out = 8;
  ASSERT_TRUE(insert_audit_row(conn, e, "chat"));
  ASSERT_TRUE(insert_audit_row(conn, entry("mcp", false), "tool"));
  auto raw = conn.query_all(
      "SELECT id, tenant_id, device_id, created_at, updated_at, outcome FROM mindro_audit_log ORDER BY outcome", {},
      [](const db::Row& r) { return std::tuple{r.text(0), r.text(1), r.text(2), r.int64(3), r.int64(4), r.text(5)}; });
  ASSERT_TRUE(raw);
  ASSERT_EQ(raw->size(), 2u);
  for (const auto& [id, tenant, device, created, updated, outcome] : *raw) {
    // The id is a UUID written as 32 lowercase hex digits without dashes; the version digit
    // follows the first 8 + 4 digits, hence index 12.
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(id[12], '7');  // version 7
    EXPECT_EQ(tenant, db.tenant_hex());
    EXPECT_EQ(device.size(), 32u);
    EXPECT_EQ(created, updated);
    EXPECT_GT(created, 0);
  }
  auto list = list_audit_log(conn, std::nullopt);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  // Rows are told apart by provider, not by position, because the two inserts may carry the same
  // time.
  for (const auto& r : *list) {
    if (r.provider == "mcp") {
      EXPECT_EQ(r.outcome, "error");
      EXPECT_EQ(r.error_kind, "timeout");
      // Values the entry never set come back as empty optionals, not as 0.
      EXPECT_EQ(r.tokens_in, std::nullopt);
      EXPECT_EQ(r.response_bytes, std::nullopt);
      EXPECT_EQ(r.task_type, "tool");
    } else {
      EXPECT_EQ(r.outcome, "ok");
      EXPECT_EQ(r.response_bytes, 34);
      EXPECT_EQ(r.tokens_in, 7);
      EXPECT_EQ(r.tokens_out, 8);
      EXPECT_EQ(r.request_bytes, 12);
      EXPECT_EQ(r.duration_ms, 5);
      EXPECT_EQ(r.error_kind, std::nullopt);
    }
  }
}

TEST(AuditStore, LimitsNewestFirstAndTenantIsolation) {
  test::DbFixture db;
  auto conn = db.conn();
  // 520 rows with distinct times, newest last written.
  for (int i = 0; i < 520; ++i) {
    // Plain SQL lets the test choose the times: row i gets 1000 + i, so row519, at 1519, is the
    // newest.
    ASSERT_TRUE(
        conn.execute("INSERT INTO mindro_audit_log (id, tenant_id, created_at, updated_at, provider, model, "
                     "task_type, request_bytes, duration_ms) VALUES (:id, :thex, :t, :t, 'anthropic', 'm', "
                     "'chat', 1, 1)",
                     {{":id", "row" + std::to_string(i)}, {":thex", db.tenant_hex()}, {":t", 1000 + i}}));
  }
  TenantContext other_ctx{db.pool(), TenantId{9, 9, 9}};
  auto other = other_ctx.conn();
  ASSERT_TRUE(other);
  ASSERT_TRUE(insert_audit_row(*other, entry("openrouter"), "chat"));

  struct Case {
    std::optional<std::int64_t> limit;
    std::size_t rows;
  };
  // No limit means 100 rows; 0 and -5 are raised to 1, and 10000 is cut to 500, which shows only
  // because 520 rows exist.
  for (auto c : {Case{std::nullopt, 100}, Case{0, 1}, Case{-5, 1}, Case{10000, 500}, Case{3, 3}}) {
    auto list = list_audit_log(conn, c.limit);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), c.rows) << c.limit.value_or(-999);
    EXPECT_EQ(list->front().id, "row519");
    for (const auto& r : *list) EXPECT_EQ(r.provider, "anthropic");
  }
  auto mine = list_audit_log(*other, std::nullopt);
  ASSERT_TRUE(mine);
  ASSERT_EQ(mine->size(), 1u);
  EXPECT_EQ(mine->front().provider, "openrouter");

  // Clearing is not bound by the 500-row list cap, and an already empty log gives 0 rather than an
  // error.
  EXPECT_EQ(clear_audit_log(conn).value(), 520u);
  EXPECT_EQ(clear_audit_log(conn).value(), 0u);
  EXPECT_EQ(list_audit_log(*other, std::nullopt).value().size(), 1u);
}

}  // namespace
}  // namespace vx::mindro
