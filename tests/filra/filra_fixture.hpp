/*
 * Lets a test run a module command and then check the rows it left, through SQL helpers on the
 * same database. The constructor prepares the storage folders and registers the states for command
 * dispatch before a test body starts. Each SQL helper passes its parameters through with_tenant
 * before it runs the statement.
 */
#pragma once
// An in-process migrated database (its tenant holds the seeded exclusion patterns), one
// connection on it, and the module's commands dispatched in-process against the same database.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/json.hpp"
#include "db/tenant.hpp"
#include "db/uuid.hpp"
#include "filra/content_index.hpp"
#include "filra/search.hpp"
#include "filra/transfer.hpp"
#include "platform/storage_state.hpp"
#include "support/db_fixture.hpp"
#include "support/module_commands.hpp"
#include "support/sql.hpp"

namespace vx::filra::test {

using vx::test::Reply;

class FilraTest : public ::testing::Test, protected vx::test::ModuleCommands {
 protected:
  FilraTest() : conn_(db_.conn()) {
    states().manage(db_.holder());
    storage_->data_dir = db_.folder() / "donnees";
    storage_->app_data_dir = db_.folder() / "application";
    storage_->default_data_dir = db_.folder() / "defaut";
    std::filesystem::create_directories(storage_->data_dir);
    std::filesystem::create_directories(storage_->app_data_dir);
    std::filesystem::create_directories(storage_->default_data_dir);
    // This same pointer also goes to the indexer and backs storage(), so its paths are filled in
    // and the folders created first.
    states().manage(storage_);
    states().manage(std::make_shared<ContentIndexer>(db_.holder(), storage_, nullptr));
    states().manage(std::make_shared<TransferJobs>());
    states().manage(std::make_shared<SearchChannels>());
  }

  TenantScopedConn& conn() { return conn_; }
  vx::test::DbFixture& db() { return db_; }
  const StorageState& storage() const { return *storage_; }

  // One integer read with the tenant bound as ?1.
  std::int64_t count(const std::string& sql, db::Params params = {}) {
    // Replaces params in place, so it has to come before the statement runs.
    with_tenant(sql, params);
    return vx::test::count(conn_, sql, params);
  }
  // No row, a NULL column and a failed query all give nullopt; only the failed query also fails
  // the test.
  std::optional<std::string> text(const std::string& sql, db::Params params = {}) {
    with_tenant(sql, params);
    auto r = conn_.query_one(sql, params, [](const db::Row& row) { return row.opt_text(0); });
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().message);
    return r && *r ? **r : std::nullopt;
  }
  // A missing row gives an empty string without failing the test, so a test that needs the row
  // must compare with a non-empty value.
  std::string hex(const std::string& sql, db::Params params = {}) {
    with_tenant(sql, params);
    auto r = conn_.query_one(sql, params, [](const db::Row& row) { return hex_lower(row.blob(0)); });
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().message);
    return r && *r ? **r : std::string();
  }
  void exec(const std::string& sql, db::Params params = {}) {
    with_tenant(sql, params);
    vx::test::exec(conn_, sql, params);
  }

  // ?1 is the tenant id when the statement names it.
  void with_tenant(const std::string& sql, db::Params& params) {
    params = vx::test::bound_if_named(sql, std::move(params), "?1", db::Value(conn_.tenant_id()));
  }

 private:
  // Members are built in declaration order and conn_ is opened from db_, so db_ must stay above
  // it; it is also destroyed after it.
  vx::test::DbFixture db_;
  TenantScopedConn conn_;
  std::shared_ptr<StorageState> storage_ = std::make_shared<StorageState>();
};

// Builds the whole error value for an equality check, so the message must match to the letter.
inline Json filra_error(const char* kind, const std::string& message) {
  return Json{{"kind", kind}, {"message", message}};
}

}  // namespace vx::filra::test
