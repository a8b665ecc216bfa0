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
#include "nuvra/records.hpp"
#include "nuvra/store/notes.hpp"
#include "support/db_fixture.hpp"
#include "support/module_commands.hpp"
#include "support/sql.hpp"

namespace vx::nuvra::test {

using vx::test::Reply;

class NotesTest : public ::testing::Test, protected vx::test::ModuleCommands {
 protected:
  NotesTest() : conn_(db_.conn()) { states().manage(db_.holder()); }

  TenantScopedConn& conn() { return conn_; }
  vx::test::DbFixture& db() { return db_; }

  // A note; given only a text, that text is its Markdown too (the core makes the plain copy).
  Note make(const std::string& title, const std::string& md = "", std::optional<std::string> text = std::nullopt) {
    auto n = create_note(conn_, NoteInput{title, md.empty() && text ? *text : md, std::move(text)});
    EXPECT_TRUE(n) << title << ": " << (n ? "" : n.error().message);
    return n ? *n : Note{};
  }

  // With the tenant bound as :thex.
  std::int64_t count(const std::string& sql, const db::Params& params = {}) {
    return vx::test::tenant_count(conn_, sql, params);
  }

  void exec(const std::string& sql, const db::Params& params = {}) { vx::test::exec(conn_, sql, params); }

 private:
  vx::test::DbFixture db_;
  TenantScopedConn conn_;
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
