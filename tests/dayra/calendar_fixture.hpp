#pragma once
// An in-process migrated database with a tenant, the calendar's operations on one connection, and
// the module's commands dispatched in-process against the same database.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/json.hpp"
#include "dayra/dayra.hpp"
#include "db/tenant.hpp"
#include "platform/storage_state.hpp"
#include "support/db_fixture.hpp"
#include "support/module_commands.hpp"
#include "support/sql.hpp"

namespace vx::dayra::test {

using vx::test::Reply;

inline EventInput input(std::string title, std::int64_t starts, std::int64_t ends) {
  EventInput in;
  in.title = std::move(title);
  in.starts_at = starts;
  in.ends_at = ends;
  return in;
}

class CalendarTest : public ::testing::Test, protected vx::test::ModuleCommands {
 protected:
  CalendarTest() : conn_(db_.conn()) {
    states().manage(db_.holder());
    storage_->app_data_dir = db_.folder() / "app";
    storage_->data_dir = db_.folder() / "data";
    storage_->default_data_dir = db_.folder() / "data";
    std::filesystem::create_directories(storage_->data_dir);
    std::filesystem::create_directories(storage_->app_data_dir);
    std::filesystem::create_directories(user_dir());
    states().manage(storage_);
  }

  TenantScopedConn& conn() { return conn_; }
  const StorageState& storage() const { return *storage_; }
  // A folder of the user's own, outside the application's folders.
  std::filesystem::path user_dir() const { return db_.folder() / "user"; }
  vx::test::DbFixture& db() { return db_; }

  Event make(const EventInput& in) {
    auto e = create_event(conn_, in);
    EXPECT_TRUE(e) << in.title << ": " << (e ? "" : e.error().message);
    return e ? *e : Event{};
  }
  Event make(std::string title, std::int64_t starts, std::int64_t ends,
             std::optional<std::string> rule = std::nullopt) {
    auto in = input(std::move(title), starts, ends);
    in.recurrence_rule = std::move(rule);
    return make(in);
  }

  // Rows of dayra_events in the whole database (every tenant, deleted ones included).
  std::int64_t rows() { return vx::test::count(conn_, "SELECT count(*) FROM dayra_events"); }

  void exec(const std::string& sql, const db::Params& params = {}) { vx::test::exec(conn_, sql, params); }

 private:
  vx::test::DbFixture db_;
  TenantScopedConn conn_;
  std::shared_ptr<StorageState> storage_ = std::make_shared<StorageState>();
};

inline Json store_error(const char* kind, const std::string& message) {
  return Json{{"kind", kind}, {"message", message}};
}

}  // namespace vx::dayra::test
