// A call keeps the tenant it started with: once the holder holds another tenant (a logout then
// another user's login), the later steps answer SessionRequired and write nothing.

#include <gtest/gtest.h>

#include "mindro/chat/chat.hpp"
#include "mindro/errors.hpp"
#include "support/db_fixture.hpp"
#include "support/sql.hpp"

namespace vx::mindro {
namespace {

TEST(SessionGuard, AnotherTenantInTheHolderWritesNothing) {
  test::DbFixture db;
  const TenantId first = db.tenant_id();
  AuditEntry entry;
  entry.provider = "anthropic";
  entry.model = "m";

  ASSERT_TRUE(same_tenant(*db.holder(), first));
  ASSERT_TRUE(audit_after_call(*db.holder(), first, entry, "chat"));

  TenantId other = first;
  other[0] ^= 0xff;
  ASSERT_TRUE(db.holder()->install(TenantContext{db.pool(), other}));
  EXPECT_EQ(same_tenant(*db.holder(), first).error(), MindroError::session_required());
  EXPECT_EQ(audit_after_call(*db.holder(), first, entry, "chat").error(), MindroError::session_required());

  ASSERT_TRUE(db.holder()->clear());
  EXPECT_EQ(same_tenant(*db.holder(), first).error().kind, MindroError::Kind::SessionRequired);
  EXPECT_EQ(audit_after_call(*db.holder(), first, entry, "chat").error().kind, MindroError::Kind::SessionRequired);

  auto conn = db.conn();
  // Only the row written while the first tenant was current.
  EXPECT_EQ(vx::test::count(conn, "SELECT count(*) FROM mindro_audit_log"), 1);
}

// An audit table that cannot take the row does not cost the user the answer: the step only warns.
TEST(SessionGuard, UnwritableAuditLogOnlyWarns) {
  test::DbFixture db;
  {
    auto conn = db.conn();
    ASSERT_TRUE(conn.execute("DROP TABLE mindro_audit_log"));
  }
  AuditEntry entry;
  entry.provider = "openrouter";
  entry.model = "m";
  EXPECT_TRUE(audit_after_call(*db.holder(), db.tenant_id(), entry, "chat"));
}

}  // namespace
}  // namespace vx::mindro
