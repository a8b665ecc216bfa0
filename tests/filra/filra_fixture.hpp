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
#include "filra/transfer.hpp"
#include "ipc/command.hpp"
#include "ipc/registry.hpp"
#include "platform/storage_state.hpp"
#include "support/capture.hpp"
#include "support/db_fixture.hpp"

namespace vx::filra::test {

struct Reply {
  bool ok = false;
  Json value;
  std::string raw;
};

class FilraTest : public ::testing::Test {
 protected:
  FilraTest() : conn_(db_.conn()) {
    states_.manage(db_.holder());
    storage_->data_dir = db_.folder() / "donnees";
    storage_->app_data_dir = db_.folder() / "application";
    storage_->default_data_dir = db_.folder() / "defaut";
    std::filesystem::create_directories(storage_->data_dir);
    std::filesystem::create_directories(storage_->app_data_dir);
    std::filesystem::create_directories(storage_->default_data_dir);
    states_.manage(storage_);
    states_.manage(std::make_shared<ContentIndexer>(db_.holder(), storage_, nullptr));
    states_.manage(std::make_shared<TransferJobs>());
    build_command_table(table_);
    table_.set_env({&states_, nullptr});
  }

  TenantScopedConn& conn() { return conn_; }
  vx::test::DbFixture& db() { return db_; }
  const StorageState& storage() const { return *storage_; }

  Reply call(const std::string& cmd, const Json& args = Json::object()) {
    auto cap = std::make_shared<vx::test::Capture>();
    Call c;
    c.cmd = cmd;
    c.payload = args;
    c.responder = cap;
    if (!table_.handle(std::move(c))) return {false, nullptr, "<unknown command>"};
    auto [ok, json] = cap->wait_for(std::chrono::seconds(30)).value_or(std::pair<bool, std::string>{false, ""});
    auto parsed = parse_json(json);
    return {ok, parsed ? *parsed : Json(json), json};
  }
  Json ok(const std::string& cmd, const Json& args = Json::object()) {
    auto r = call(cmd, args);
    EXPECT_TRUE(r.ok) << cmd << ": " << r.raw;
    return r.value;
  }
  Json err(const std::string& cmd, const Json& args = Json::object()) {
    auto r = call(cmd, args);
    EXPECT_FALSE(r.ok) << cmd << " succeeded: " << r.raw.substr(0, 300);
    return r.value;
  }

  // One integer read with the tenant bound as ?1.
  std::int64_t count(const std::string& sql, db::Params params = {}) {
    with_tenant(sql, params);
    auto r = conn_.query_one(sql, params, [](const db::Row& row) { return row.int64(0); });
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().message);
    return r && *r ? **r : -1;
  }
  std::optional<std::string> text(const std::string& sql, db::Params params = {}) {
    with_tenant(sql, params);
    auto r = conn_.query_one(sql, params, [](const db::Row& row) { return row.opt_text(0); });
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().message);
    return r && *r ? **r : std::nullopt;
  }
  std::string hex(const std::string& sql, db::Params params = {}) {
    with_tenant(sql, params);
    auto r = conn_.query_one(sql, params, [](const db::Row& row) { return hex_lower(row.blob(0)); });
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().message);
    return r && *r ? **r : std::string();
  }
  void exec(const std::string& sql, db::Params params = {}) {
    with_tenant(sql, params);
    auto r = conn_.execute(sql, params);
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
  }

  // ?1 is the tenant id when the statement names it.
  void with_tenant(const std::string& sql, db::Params& params) {
    if (sql.find("?1") != std::string::npos) params.insert(params.begin(), {"?1", db::Value(conn_.tenant_id())});
  }

 private:
  vx::test::DbFixture db_;
  TenantScopedConn conn_;
  std::shared_ptr<StorageState> storage_ = std::make_shared<StorageState>();
  StateMap states_;
  CommandTable table_;
};

inline Json filra_error(const char* kind, const std::string& message) {
  return Json{{"kind", kind}, {"message", message}};
}

}  // namespace vx::filra::test
