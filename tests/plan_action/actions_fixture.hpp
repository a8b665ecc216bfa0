/*
 * Tests reach the same tables by two routes: store functions called with conn(), and commands
 * dispatched by name through a() or b(), so what one route writes can be checked through the
 * other. Both sides start from one database context and differ only in tenant id, which lets
 * isolation be tested inside a single database. The helpers that create, count and execute all run
 * on the first tenant's connection.
 */
#pragma once
// An in-process migrated database with its tenant, the action store on one connection, the
// module's commands dispatched in-process, and a second tenant of the same database.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/json.hpp"
#include "db/random.hpp"
#include "db/tenant.hpp"
#include "plan_action/records.hpp"
#include "plan_action/store/actions.hpp"
#include "support/db_fixture.hpp"
#include "support/module_commands.hpp"
#include "support/sql.hpp"

namespace vx::plan_action::test {

using vx::test::Reply;

// One tenant's view of the database: its holder and the command table answering for it.
class TenantSide : public vx::test::ModuleCommands {
 public:
  explicit TenantSide(TenantContext ctx) : ctx_(ctx), holder_(std::make_shared<TenantContextHolder>()) {
    EXPECT_TRUE(holder_->install(ctx));
    states().manage(holder_);
  }

  // A failed open becomes an exception, because the return type has no room for the error.
  TenantScopedConn conn() const {
    auto c = ctx_.conn();
    if (!c) throw std::runtime_error(c.error().message);
    return std::move(*c);
  }
  std::string hex() const { return ctx_.tenant_hex(); }

 private:
  TenantContext ctx_;
  std::shared_ptr<TenantContextHolder> holder_;
};

// Only the tenant id is redrawn; the rest of the copy still points at the same database.
inline TenantContext other_tenant(const TenantContext& first) {
  TenantContext ctx = first;
  fill_random(ctx.tenant_id);
  return ctx;
}

class ActionsTest : public ::testing::Test {
 protected:
  ActionsTest() : a_(db_.context()), b_(other_tenant(db_.context())), conn_(db_.conn()) {}

  TenantScopedConn& conn() { return conn_; }
  TenantSide& a() { return a_; }
  TenantSide& b() { return b_; }

  // The expectation is not fatal: after a refused create the test goes on with a default Action,
  // so later failures may only follow from this one.
  Action make(const std::string& title, std::optional<std::string> parent = std::nullopt,
              ActionPriority priority = ActionPriority::Medium, std::optional<std::int64_t> due = std::nullopt,
              ActionStatus status = ActionStatus::Todo) {
    ActionInput in;
    in.title = title;
    in.parent_id = std::move(parent);
    in.priority = priority;
    in.due_date = due;
    in.status = status;
    auto r = create_action(conn_, in);
    EXPECT_TRUE(r) << title << ": " << (r ? "" : r.error().message);
    return r ? *r : Action{};
  }

  // The SQL runs as written, so deleted rows and the other tenant's rows count unless the
  // statement excludes them.
  std::int64_t count(const std::string& sql, const db::Params& params = {}) {
    return vx::test::count(conn_.connection(), sql, params);
  }
  void exec(const std::string& sql, const db::Params& params = {}) { vx::test::exec(conn_.connection(), sql, params); }

 private:
  // Must stay the first member: members are built in declaration order, and the two sides and the
  // connection are all made from it.
  vx::test::DbFixture db_;
  TenantSide a_;
  TenantSide b_;
  TenantScopedConn conn_;
};

inline std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

inline Json action_error(const char* kind, const std::string& message) {
  return Json{{"kind", kind}, {"message", message}};
}

}  // namespace vx::plan_action::test
