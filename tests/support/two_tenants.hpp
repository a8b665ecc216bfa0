#pragma once
// Two tenants of one database behind the commands linked into the test (dispatched in-process),
// and the check each module's tenant-isolation test runs with them:
//
//   vx::test::expect_isolated(populate, reads, foreign);
//
// Once from each side, in a fresh database: acting as one tenant, `populate` writes the module's
// records and names their ids; each read of `reads` is answered; the other tenant writes the same
// records (the same names, the same client-chosen keys); then every read answers the first tenant
// exactly what it answered before, and every read of `foreign`, asked with the other tenant's
// ids, answers what it answers for an id that is not there. In the arguments and the answers, a
// text "{name}" stands for the id `name` of the side the read is about; a key the client chooses
// (a lineage's document id) is written as it is, the same on both sides.
//
// The module's commands must be linked whole into the test (their registrations kept).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "db/tenant.hpp"
#include "ipc/replay_cache.hpp"
#include "ipc/states.hpp"
#include "platform/storage_state.hpp"
#include "support/db_fixture.hpp"
#include "support/module_commands.hpp"

namespace vx::test {

using Ids = std::map<std::string, std::string>;

class TwoTenants : public ModuleCommands {
 public:
  TwoTenants() {
    // A fresh database is a fresh session, and opening one empties the process's replay cache:
    // the second tenant's id is the same in every fixture, its request ids must not carry over.
    clear_idempotence_cache();
    states().manage(db_.holder());
    storage_->app_data_dir = db_.folder() / "app";
    storage_->data_dir = db_.folder() / "data";
    storage_->default_data_dir = db_.folder() / "data";
    std::filesystem::create_directories(storage_->app_data_dir);
    std::filesystem::create_directories(storage_->data_dir);
    states().manage(storage_);
  }

  // The tenant the commands act for from now on: the fixture's own, or the second one.
  void act_as(bool second) {
    second_ = second;
    auto installed = db_.holder()->install(second ? db_.other_context() : db_.context());
    ASSERT_TRUE(installed);
  }
  // A connection of the tenant the commands act for, for what a populate writes past them.
  TenantScopedConn conn() const { return second_ ? db_.other_conn() : db_.conn(); }
  DbFixture& db() { return db_; }
  const StorageState& storage() const { return *storage_; }

 private:
  DbFixture db_;
  bool second_ = false;
  std::shared_ptr<StorageState> storage_ = std::make_shared<StorageState>();
};

// `j` with every "{name}" inside its texts replaced by ids[name].
inline Json with_ids(Json j, const Ids& ids) {
  if (j.is_string()) {
    std::string s = j.get<std::string>();
    for (const auto& [name, id] : ids) {
      const std::string hole = "{" + name + "}";
      for (auto at = s.find(hole); at != std::string::npos; at = s.find(hole, at + id.size()))
        s.replace(at, hole.size(), id);
    }
    return Json(s);
  }
  if (j.is_array() || j.is_object()) {
    for (auto& v : j) v = with_ids(v, ids);
  }
  return j;
}

struct TenantRead {
  std::string cmd;
  Json args = Json::object();
};

struct ForeignRead {
  std::string cmd;
  Json args;
  Json answer;      // the value, or the error's JSON form when !ok
  bool ok = true;
};

// The answer of a read as one comparable text: "ok <value>" or "error <error>".
inline std::string answer_text(const Reply& r) { return (r.ok ? "ok " : "error ") + write_json(r.value); }

inline void expect_isolated(const std::function<Ids(TwoTenants&)>& populate, const std::vector<TenantRead>& reads,
                            const std::vector<ForeignRead>& foreign) {
  for (bool second : {false, true}) {
    SCOPED_TRACE(second ? "acting as the second tenant" : "acting as the fixture's tenant");
    TwoTenants t;
    t.act_as(second);
    const Ids mine = populate(t);
    std::vector<std::string> alone;
    for (const auto& r : reads) {
      auto reply = t.call(r.cmd, with_ids(r.args, mine));
      // A read refused alone would be refused together too and prove nothing.
      EXPECT_TRUE(reply.ok) << r.cmd << " " << write_json(r.args) << ": " << write_json(reply.value);
      alone.push_back(answer_text(reply));
    }

    t.act_as(!second);
    const Ids theirs = populate(t);
    for (const auto& [name, id] : mine) {
      auto other = theirs.find(name);
      if (other != theirs.end() && other->second == id)
        ADD_FAILURE() << name << " is the same on both sides: the reads could not tell them apart";
    }

    t.act_as(second);
    for (std::size_t i = 0; i < reads.size(); ++i) {
      const auto& r = reads[i];
      EXPECT_EQ(answer_text(t.call(r.cmd, with_ids(r.args, mine))), alone[i]) << r.cmd << " " << write_json(r.args);
    }
    for (const auto& f : foreign) {
      const Reply expected{f.ok, with_ids(f.answer, theirs), {}};
      EXPECT_EQ(answer_text(t.call(f.cmd, with_ids(f.args, theirs))), answer_text(expected))
          << f.cmd << " with the other tenant's " << write_json(f.args);
    }
  }
}

}  // namespace vx::test
