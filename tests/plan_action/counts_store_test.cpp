// Statistics and the counts by source on an in-process database, and two tenants of one
// database that never see each other's actions, tags, sources, numbers or counts.

#include <gtest/gtest.h>

#include "db/random.hpp"
#include "db/uuid.hpp"
#include "plan_action/actions_fixture.hpp"
#include "plan_action/store/by_source.hpp"
#include "plan_action/store/listing.hpp"
#include "plan_action/store/sources.hpp"
#include "plan_action/store/stats.hpp"
#include "plan_action/store/tags.hpp"

namespace vx::plan_action::test {
namespace {

// A fixed present, passed to the store, so that the edges of the week can be tested to the unit
// whatever the real clock says.
constexpr std::int64_t kNow = 1'000'000'000'000;

TEST_F(ActionsTest, StatsOfAnEmptyTenantNameEverything) {
  // With no action at all, each status and each priority is still named with a zero, so a caller
  // can read the keys without testing for them.
  EXPECT_EQ(a().ok("cmd_plan_action_get_stats"),
            (Json{{"by_status", {{"todo", 0}, {"in_progress", 0}, {"waiting", 0}, {"done", 0}, {"cancelled", 0}}},
                  {"by_priority", {{"critical", 0}, {"high", 0}, {"medium", 0}, {"low", 0}}},
                  {"overdue", 0},
                  {"due_this_week", 0},
                  {"orphan_count", 0},
                  {"total", 0}}));
}

TEST_F(ActionsTest, StatsWindowIncludesBothEndsOfTheWeek) {
  // Each action below sits on one side of a limit: due exactly now, exactly at the week's end, one
  // unit past it, one unit late. The finished ones have dates that would count if their status did
  // not exclude them.
  auto root = make("racine", std::nullopt, ActionPriority::Critical);
  make("due now", root.id, ActionPriority::High, kNow);
  make("due at week end", root.id, ActionPriority::High, kNow + kWeekMs);
  make("due after the week", std::nullopt, ActionPriority::Low, kNow + kWeekMs + 1);
  make("late", std::nullopt, ActionPriority::Low, kNow - 1, ActionStatus::Waiting);
  make("late but done", std::nullopt, ActionPriority::Medium, kNow - 1, ActionStatus::Done);
  make("late but cancelled", std::nullopt, ActionPriority::Medium, kNow - 5, ActionStatus::Cancelled);
  make("due this week but done", std::nullopt, ActionPriority::Medium, kNow + 1, ActionStatus::Done);
  auto gone = make("deleted and late", std::nullopt, ActionPriority::Critical, kNow - 1, ActionStatus::InProgress);
  // Deleted last, to show that a critical, late action in progress leaves no trace in the totals.
  ASSERT_TRUE(delete_action(conn(), gone.id));

  auto s = action_stats(conn(), kNow).value();
  EXPECT_EQ(s.total, 8u);
  EXPECT_EQ(s.by_status, (ActionStatusCounts{4, 0, 1, 2, 1}));
  // In the order critical, high, medium, low; the sum is again the total of 8.
  EXPECT_EQ(s.by_priority, (ActionPriorityCounts{1, 2, 3, 2}));
  // Only 'late' is overdue: the other past dates belong to done, cancelled or deleted actions, and
  // a date equal to now is not late yet.
  EXPECT_EQ(s.overdue, 1u);
  // 'due now' and 'due at week end', so both limits belong to the window. One unit later is out,
  // and so is the done action due at now plus one.
  EXPECT_EQ(s.due_this_week, 2u);
  // The count is of live actions without a parent: 8 minus the two children of the root. The root
  // is included although it has children.
  EXPECT_EQ(s.orphan_count, 6u);
}

TEST_F(ActionsTest, CountsBySourceIdsFollowLiveAnchorsOfLiveActions) {
  std::vector<Action> acts;
  for (int i = 0; i < 3; ++i) {
    acts.push_back(make("a" + std::to_string(i)));
    ASSERT_TRUE(add_source(conn(), {acts.back().id, "celva_sheet", "x", "X", "x", std::nullopt, true, 0}));
  }
  // The first action gets a second sheet, and then an anchor of another type with the same id 'x'.
  // The latter must not raise the sheet count, so type and id have to match together.
  ASSERT_TRUE(add_source(conn(), {acts[0].id, "celva_sheet", "y", "Y", "y", std::nullopt, true, 0}));
  ASSERT_TRUE(add_source(conn(), {acts[0].id, "scribo_doc", "x", "X", "x", std::nullopt, true, 0}));

  auto counts = [&] {
    return a().ok("cmd_plan_action_count_by_sources",
                  {{"sourceType", "celva_sheet"}, {"sourceIds", {"x", "x", "y", "z"}}});
  };
  // 'x' is asked for twice but appears once with its 3 actions, not 6; 'z' has no anchor and is
  // still answered, with 0.
  EXPECT_EQ(counts(), (Json{{"x", 3}, {"y", 1}, {"z", 0}}));
  // From 3 the count loses one for the deleted action, whose anchor is not removed by hand, then
  // one for the anchor taken off a live action.
  ASSERT_TRUE(delete_action(conn(), acts[1].id));
  EXPECT_EQ(counts()["x"], 2);
  ASSERT_TRUE(remove_source(conn(), acts[2].id, "celva_sheet", "x"));
  EXPECT_EQ(counts()["x"], 1);
  ASSERT_TRUE(mark_source_removed(conn(), acts[0].id, "celva_sheet", "x", kNow));
  EXPECT_EQ(counts()["x"], 1) << "an artefact flagged gone still counts";

  // With no ids the answer is an empty object even for an empty type; the type is refused only
  // when there is an id to count.
  EXPECT_EQ(a().ok("cmd_plan_action_count_by_sources", {{"sourceType", ""}, {"sourceIds", Json::array()}}),
            Json::object());
  EXPECT_EQ(a().err("cmd_plan_action_count_by_sources", {{"sourceType", ""}, {"sourceIds", {"x"}}}),
            action_error("InvalidInput", "source_type must not be empty"));
}

TEST_F(ActionsTest, ActionsBySourceComeMostRecentlyUpdatedFirst) {
  auto x = make("x");
  auto y = make("y");
  auto z = make("z");
  auto w = make("w");
  for (const auto& act : {x, y, z, w}) {
    ASSERT_TRUE(add_source(conn(), {act.id, "dayra_event", "e", "E", "e", std::nullopt, true, 0}));
  }
  // This action stays live but loses its anchor, so it must be missing from the list of three.
  ASSERT_TRUE(remove_source(conn(), w.id, "dayra_event", "e"));
  // The stamps are written by hand because four creates in a row may share a clock value. Two are
  // made equal on purpose, to bring the second sort key into play.
  exec("UPDATE actions SET updated_at = 10 WHERE id IN (?1, ?2)", {{"?1", x.id}, {"?2", z.id}});
  exec(
      "UPDATE actions SET updated_at = 20, recurrence_rule = 'FREQ=WEEKLY', tzid = 'Europe/Paris', "
      "reminder_minutes = 15 WHERE id = ?1",
      {{"?1", y.id}});
  auto listed = a().ok("cmd_plan_action_list_actions_by_source", {{"sourceType", "dayra_event"}, {"sourceId", "e"}});
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["id"], y.id);
  // Equal stamps fall back to the id in ascending order. The ids are not known in advance, so the
  // expected order is worked out with min and max.
  EXPECT_EQ(listed[1]["id"], std::min(x.id, z.id));
  EXPECT_EQ(listed[2]["id"], std::max(x.id, z.id));
  EXPECT_EQ(listed[0]["title"], "y");
  // Listed whole, as every other read gives an action: its repetition and reminder too.
  EXPECT_EQ(listed[0]["recurrence_rule"], "FREQ=WEEKLY");
  EXPECT_EQ(listed[0]["tzid"], "Europe/Paris");
  EXPECT_EQ(listed[0]["reminder_minutes"], 15);
  // A source that nobody is anchored to gives an empty list and not an error.
  EXPECT_EQ(a().ok("cmd_plan_action_list_actions_by_source", {{"sourceType", "dayra_event"}, {"sourceId", "f"}}),
            Json::array());
  // Either half of the key being empty is refused, with one message for both.
  for (const auto& [t, i] : std::vector<std::pair<std::string, std::string>>{{"", "e"}, {"dayra_event", ""}}) {
    EXPECT_EQ(a().err("cmd_plan_action_list_actions_by_source", {{"sourceType", t}, {"sourceId", i}}),
              action_error("InvalidInput", "source_type and source_id must not be empty"));
  }
}

// File-index rows of one tenant: a disk, then files and folders on it.
class FileIndex {
 public:
  // The statement runner is passed in because the fixture's exec is protected and out of reach for
  // a class that doesn't derive from it. The tenant is an explicit argument, so rows for either
  // tenant can be written through the first tenant's connection. The disk's random id also goes
  // into its root path, which keeps the paths of two disks apart.
  FileIndex(ActionsTest& t, const TenantId& tenant, std::function<void(const std::string&, const db::Params&)> exec)
      : exec_(std::move(exec)), tenant_(tenant) {
    fill_random(disk_);
    exec_(
        "INSERT INTO filra_disks (id, tenant_id, label, root_path, kind, last_seen, created_at) "
        "VALUES (?1, ?2, 'Disque', ?3, 'local', 0, 0)",
        {{"?1", db::Value(disk_)}, {"?2", db::Value(tenant_)}, {"?3", "/d" + hex_lower(disk_)}});
    (void)t;
  }
  // The id is stored as raw bytes but returned in lowercase hex, the form in which the anchors
  // below name a file.
  std::string file(const std::string& path, const std::string& state = "active") {
    Uuid id;
    fill_random(id);
    exec_(
        "INSERT INTO filra_files (id, tenant_id, disk_id, canonical_path, name, size, mtime, state, created_at) "
        "VALUES (?1, ?2, ?3, ?4, 'f', 0, 0, ?5, 0)",
        {{"?1", db::Value(id)}, {"?2", db::Value(tenant_)}, {"?3", db::Value(disk_)}, {"?4", path}, {"?5", state}});
    return hex_lower(id);
  }
  std::string folder(const std::string& path) {
    Uuid id;
    fill_random(id);
    exec_("INSERT INTO filra_folders (id, tenant_id, disk_id, canonical_path, created_at) VALUES (?1, ?2, ?3, ?4, 0)",
          {{"?1", db::Value(id)}, {"?2", db::Value(tenant_)}, {"?3", db::Value(disk_)}, {"?4", path}});
    return hex_lower(id);
  }

 private:
  // Declared, and so set, before the constructor body runs its first insert with it. The function
  // captures the running test, so an index must not outlive that test.
  std::function<void(const std::string&, const db::Params&)> exec_;
  TenantId tenant_;
  Uuid disk_{};
};

TEST_F(ActionsTest, PathCountsReadTheActiveFilesAndTheFoldersOfTheFileIndex) {
  auto run = [this](const std::string& sql, const db::Params& p) { exec(sql, p); };
  TenantId mine{};
  {
    // Turns the hex form back into the raw id for the inserts. The copy has no length check of its
    // own: the decoded bytes must fit into a TenantId.
    auto bytes = decode_hex(a().hex()).value();
    std::copy(bytes.begin(), bytes.end(), mine.begin());
  }
  FileIndex index(*this, mine, run);
  const std::string report = index.file("/home/u/Rapport.odt");
  const std::string orphan = index.file("/home/u/Vieux.odt", "orphan");
  const std::string docs = index.folder("/home/u/Documents");

  auto x = make("x");
  auto y = make("y");
  for (const auto& act : {x, y}) {
    ASSERT_TRUE(
        add_source(conn(), {act.id, "filra_file", report, "Rapport", "/home/u/Rapport.odt", std::nullopt, true, 0}));
  }
  ASSERT_TRUE(add_source(conn(), {x.id, "filra_file", orphan, "Vieux", "/home/u/Vieux.odt", std::nullopt, true, 0}));
  ASSERT_TRUE(
      add_source(conn(), {y.id, "filra_folder", docs, "Documents", "/home/u/Documents", std::nullopt, true, 0}));

  // One path is repeated, one differs from a real file only by a lowercase letter, one belongs to
  // a file that is not active and one to a folder.
  const Json paths{"/home/u/Rapport.odt", "/home/u/Vieux.odt", "/home/u/rapport.odt", "/home/u/Rapport.odt",
                   "/home/u/Documents"};
  auto by_paths = [&](const std::string& type) {
    return a().ok("cmd_plan_action_count_by_source_paths", {{"sourceType", type}, {"canonicalPaths", paths}});
  };
  // The report has two anchors and is asked for twice, yet gives 2 and not 4. The lowercase
  // spelling is another path and gets 0; the orphan file's anchor is not counted by path; a folder
  // is not found under the file type.
  EXPECT_EQ(
      by_paths("filra_file"),
      (Json{
          {"/home/u/Documents", 0}, {"/home/u/Rapport.odt", 2}, {"/home/u/Vieux.odt", 0}, {"/home/u/rapport.odt", 0}}));
  // The same path counts once the type is that of folders: the type decides which index table is
  // searched.
  EXPECT_EQ(by_paths("filra_folder")["/home/u/Documents"], 1);
  // A type that has no paths in the file index answers 0 for each path instead of failing.
  EXPECT_EQ(
      by_paths("celva_cell"),
      (Json{
          {"/home/u/Documents", 0}, {"/home/u/Rapport.odt", 0}, {"/home/u/Vieux.odt", 0}, {"/home/u/rapport.odt", 0}}));
  // The orphaned file still counts by its id.
  EXPECT_EQ(a().ok("cmd_plan_action_count_by_sources", {{"sourceType", "filra_file"}, {"sourceIds", {orphan}}}),
            (Json{{orphan, 1}}));
  // As with the ids, an empty list is answered before the type is looked at.
  EXPECT_EQ(a().ok("cmd_plan_action_count_by_source_paths", {{"sourceType", ""}, {"canonicalPaths", Json::array()}}),
            Json::object());
  EXPECT_EQ(a().err("cmd_plan_action_count_by_source_paths", {{"sourceType", ""}, {"canonicalPaths", paths}}),
            action_error("InvalidInput", "source_type must not be empty"));
}

TEST_F(ActionsTest, TwoTenantsOfOneDatabaseSeeOnlyTheirOwn) {
  // The other tenant's world: an action with a tag, a source, a file anchor and project data.
  auto theirs = b().ok("cmd_plan_action_create_action", {{"input", {{"title", "à eux"}, {"due_date", 1}}}});
  // Kept as Json so that it can go straight into the command arguments below.
  const Json tid = theirs["id"];
  ASSERT_TRUE(b().ok("cmd_plan_action_add_tag", {{"actionId", tid}, {"tag", "secret"}}).is_null());
  ASSERT_TRUE(b().ok("cmd_plan_action_add_source", {{"source",
                                                     {{"action_id", tid},
                                                      {"source_type", "nuvra_note"},
                                                      {"source_id", "n"},
                                                      {"source_label", "N"},
                                                      {"source_deep_link", "n"},
                                                      {"is_primary", true},
                                                      {"created_at", 0}}}})
                  .is_null());
  ASSERT_TRUE(b().ok("cmd_plan_action_upsert_project_metadata", {{"metadata", {{"action_id", tid}}}}).is_null());
  TenantId theirs_id{};
  {
    auto bytes = decode_hex(b().hex()).value();
    std::copy(bytes.begin(), bytes.end(), theirs_id.begin());
  }
  // These rows are written through the first tenant's connection; the tenant_id column alone makes
  // them the other tenant's.
  FileIndex their_index(*this, theirs_id, [this](const std::string& sql, const db::Params& p) { exec(sql, p); });
  const std::string their_file = their_index.file("/partage/f.txt");
  // conn() is bound to the first tenant, so an anchor on the other tenant's action has to go
  // through a connection of its own.
  auto bconn = b().conn();
  ASSERT_TRUE(add_source(
      bconn, {tid.get<std::string>(), "filra_file", their_file, "f", "/partage/f.txt", std::nullopt, true, 0}));

  // Mine, anchored to the same artefacts (a file row of my own at the same path).
  TenantId mine{};
  {
    auto bytes = decode_hex(a().hex()).value();
    std::copy(bytes.begin(), bytes.end(), mine.begin());
  }
  FileIndex my_index(*this, mine, [this](const std::string& sql, const db::Params& p) { exec(sql, p); });
  const std::string my_file = my_index.file("/partage/f.txt");
  auto own = make("à moi");
  ASSERT_TRUE(add_source(conn(), {own.id, "nuvra_note", "n", "N", "n", std::nullopt, true, 0}));
  // This anchor names the other tenant's file id, not my_file. If the count by path matched index
  // rows without looking at their tenant, it would find that file and answer 1.
  ASSERT_TRUE(add_source(conn(), {own.id, "filra_file", their_file, "f", "/partage/f.txt", std::nullopt, true, 0}));

  // Two wordings are in use: commands on the action itself say only that it was not found, while
  // those on its tags, sources and project data add this suffix. Both are the same for a foreign
  // id and a missing one.
  const Json not_theirs = action_error("NotFound", "action " + tid.get<std::string>() + " (cross-tenant or absent)");
  EXPECT_EQ(a().err("cmd_plan_action_read_action", {{"id", tid}}),
            action_error("NotFound", "action " + tid.get<std::string>()));
  EXPECT_EQ(a().err("cmd_plan_action_update_action", {{"id", tid}, {"patch", {{"title", "volé"}}}}),
            action_error("NotFound", "action " + tid.get<std::string>()));
  EXPECT_EQ(a().err("cmd_plan_action_delete_action", {{"id", tid}}),
            action_error("NotFound", "action " + tid.get<std::string>()));
  EXPECT_EQ(a().err("cmd_plan_action_list_tags_for_action", {{"actionId", tid}}), not_theirs);
  EXPECT_EQ(a().err("cmd_plan_action_add_tag", {{"actionId", tid}, {"tag", "x"}}), not_theirs);
  // The tag and the source named here do exist on the other side, so a refusal can only come from
  // the owner of the action.
  EXPECT_EQ(a().err("cmd_plan_action_remove_tag", {{"actionId", tid}, {"tag", "secret"}}), not_theirs);
  EXPECT_EQ(a().err("cmd_plan_action_list_sources_for_action", {{"actionId", tid}}), not_theirs);
  EXPECT_EQ(
      a().err("cmd_plan_action_remove_source", {{"actionId", tid}, {"sourceType", "nuvra_note"}, {"sourceId", "n"}}),
      not_theirs);
  EXPECT_EQ(a().err("cmd_plan_action_mark_source_removed",
                    {{"actionId", tid}, {"sourceType", "nuvra_note"}, {"sourceId", "n"}}),
            not_theirs);
  EXPECT_EQ(a().err("cmd_plan_action_read_project_metadata", {{"actionId", tid}}), not_theirs);
  EXPECT_EQ(a().err("cmd_plan_action_upsert_project_metadata", {{"metadata", {{"action_id", tid}}}}), not_theirs);
  // A foreign parent is treated as a missing one both when creating under it and when moving
  // there.
  EXPECT_EQ(a().err("cmd_plan_action_create_action", {{"input", {{"title", "sous"}, {"parent_id", tid}}}}),
            action_error("NotFound", "parent action " + tid.get<std::string>()));
  EXPECT_EQ(a().err("cmd_plan_action_update_action", {{"id", own.id}, {"patch", {{"parent_id", tid}}}}),
            action_error("NotFound", "parent action " + tid.get<std::string>()));

  auto page = a().ok("cmd_plan_action_list_actions", {{"request", Json::object()}});
  // Just the one action: the refused create above left nothing behind in this tenant.
  ASSERT_EQ(page["actions"].size(), 1u);
  EXPECT_EQ(page["actions"][0]["id"], own.id);
  // The other tenant's tag is a valid filter that matches nothing, so it gives an empty page and
  // not an error.
  EXPECT_EQ(a().ok("cmd_plan_action_list_actions", {{"request", {{"filter", {{"tags", {"secret"}}}}}}})["actions"],
            Json::array());
  EXPECT_EQ(a().ok("cmd_plan_action_list_all_tags"), Json::array());
  EXPECT_EQ(a().ok("cmd_plan_action_get_stats")["total"], 1);
  EXPECT_EQ(a().ok("cmd_plan_action_get_stats")["by_status"]["todo"], 1);
  // Both tenants anchor an action to the same note, and each counts 1, not 2.
  EXPECT_EQ(a().ok("cmd_plan_action_count_by_sources", {{"sourceType", "nuvra_note"}, {"sourceIds", {"n"}}}),
            (Json{{"n", 1}}));
  // Asked for several actions at once, the list does not fail on a foreign id as the single form
  // does: the id keeps its key, with no sources under it.
  EXPECT_EQ(a().ok("cmd_plan_action_list_sources_for_actions", {{"actionIds", {tid, own.id}}})[tid.get<std::string>()],
            Json::array());
  auto by_source = a().ok("cmd_plan_action_list_actions_by_source", {{"sourceType", "nuvra_note"}, {"sourceId", "n"}});
  ASSERT_EQ(by_source.size(), 1u);
  EXPECT_EQ(by_source[0]["id"], own.id);
  // My anchor names their file's id: their index row is not mine, so my path count stays 0; my
  // own file at the same path is not what my anchor names.
  EXPECT_EQ(a().ok("cmd_plan_action_count_by_source_paths",
                   {{"sourceType", "filra_file"}, {"canonicalPaths", {"/partage/f.txt"}}}),
            (Json{{"/partage/f.txt", 0}}));
  // Here the action, its anchor and the index row all belong to the asking tenant, so the same
  // path counts.
  EXPECT_EQ(b().ok("cmd_plan_action_count_by_source_paths",
                   {{"sourceType", "filra_file"}, {"canonicalPaths", {"/partage/f.txt"}}}),
            (Json{{"/partage/f.txt", 1}}));
  (void)my_file;

  // And the other way round.
  EXPECT_EQ(b().ok("cmd_plan_action_get_stats")["total"], 1);
  // Exactly the one tag: the refused attempts to add 'x' and to remove 'secret' changed nothing on
  // this side.
  EXPECT_EQ(b().ok("cmd_plan_action_list_all_tags"), (Json{"secret"}));
  EXPECT_EQ(b().ok("cmd_plan_action_count_by_sources", {{"sourceType", "nuvra_note"}, {"sourceIds", {"n"}}}),
            (Json{{"n", 1}}));
}

}  // namespace
}  // namespace vx::plan_action::test
