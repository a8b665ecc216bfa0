#pragma once
// An in-process migrated database with a tenant, the note store on one connection, and the
// module's commands dispatched in-process against the same database.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/json.hpp"
#include "db/tenant.hpp"
#include "ipc/command.hpp"
#include "ipc/registry.hpp"
#include "nuvra/records.hpp"
#include "nuvra/store/notes.hpp"
#include "support/capture.hpp"
#include "support/db_fixture.hpp"

namespace vx::nuvra::test {

struct Reply {
  bool ok = false;
  Json value;
  std::string raw;
};

class NotesTest : public ::testing::Test {
 protected:
  NotesTest() : conn_(db_.conn()) {
    states_.manage(db_.holder());
    build_command_table(table_);
    table_.set_env({&states_, nullptr});
  }

  TenantScopedConn& conn() { return conn_; }
  vx::test::DbFixture& db() { return db_; }

  // Runs one command through the table, as the interface would.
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

  Note make(const std::string& title, const std::string& md = "", std::optional<std::string> text = std::nullopt) {
    auto n = create_note(conn_, NoteInput{title, md, std::move(text)});
    EXPECT_TRUE(n) << title << ": " << (n ? "" : n.error().message);
    return n ? *n : Note{};
  }

  std::int64_t count(const std::string& sql, const db::Params& params = {}) {
    db::Params p = params;
    p.emplace_back(":thex", conn_.tenant_hex());
    auto r = conn_.query_one(sql, p, [](const db::Row& row) { return row.int64(0); });
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().message);
    return r && *r ? **r : -1;
  }

  void exec(const std::string& sql, const db::Params& params = {}) {
    auto r = conn_.execute(sql, params);
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
  }

 private:
  vx::test::DbFixture db_;
  TenantScopedConn conn_;
  StateMap states_;
  CommandTable table_;
};

// `s` written `n` times over.
inline std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

inline Json store_error(const char* kind, const std::string& message) {
  return Json{{"kind", kind}, {"message", message}};
}

}  // namespace vx::nuvra::test
