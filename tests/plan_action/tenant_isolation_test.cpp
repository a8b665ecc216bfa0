// Two tenants in one database hold the same tasks (titles, priorities, due dates, tags, a source),
// and one task of the other tenant names this tenant's root as its parent: the list under each of
// the four sorts and every filter, read page by page, answers this tenant exactly what it answered
// before the other tenant's tasks existed. Run once from each side.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "plan_action/records.hpp"
#include "plan_action/store/actions.hpp"
#include "plan_action/store/listing.hpp"
#include "plan_action/store/sources.hpp"
#include "plan_action/store/tags.hpp"
#include "support/db_fixture.hpp"

namespace vx::plan_action {
namespace {

// The root's id.
std::string populate(TenantScopedConn& c) {
  auto make = [&](const char* title, ActionPriority p, std::optional<std::int64_t> due, ActionStatus st,
                  std::optional<std::string> parent = std::nullopt) {
    ActionInput in;
    in.title = title;
    in.priority = p;
    in.due_date = due;
    in.status = st;
    in.parent_id = std::move(parent);
    auto a = create_action(c, in);
    EXPECT_TRUE(a) << title << ": " << (a ? "" : a.error().message);
    return a ? a->id : std::string();
  };
  const auto root = make("racine", ActionPriority::Critical, 5000, ActionStatus::Todo);
  const auto child = make("enfant", ActionPriority::High, 1000, ActionStatus::InProgress, root);
  make("libre", ActionPriority::Medium, std::nullopt, ActionStatus::Done);
  const auto low = make("basse", ActionPriority::Low, 3000, ActionStatus::Waiting);
  const auto cancelled = make("annulée", ActionPriority::Low, 3000, ActionStatus::Cancelled);
  const auto gone = make("supprimée", ActionPriority::Critical, 10, ActionStatus::Todo);
  EXPECT_TRUE(add_tag(c, child, "rouge"));
  EXPECT_TRUE(add_tag(c, low, "rouge"));
  EXPECT_TRUE(add_tag(c, cancelled, "bleu"));
  EXPECT_TRUE((add_source(c, ActionSource{child, "nuvra_note", "n1", "Note", "n1", std::nullopt, true, 0})));
  EXPECT_TRUE(delete_action(c, gone));
  return root;
}

// Every page of one sort and filter, two tasks a page: the ids in order, or the failure.
std::string all_pages(TenantScopedConn& c, ActionSort sort, const ListActionsFilter& filter) {
  std::string out;
  ListActionsRequest req;
  req.filter = filter;
  req.sort = sort;
  req.limit = 2;
  for (int page = 0; page < 20; ++page) {
    auto r = list_actions(c, req);
    if (!r) return out + "error: " + r.error().message;
    for (const auto& a : r->actions) out += a.title + " " + a.id + "\n";
    if (!r->has_more) return out;
    req.after = r->next_cursor;
  }
  return out + "more than 20 pages";
}

using Filter = std::function<void(ListActionsFilter&, const std::string& root)>;

TEST(TasksTenantIsolation, EverySortAndFilterListsOnlyTheTenantsOwnTasks) {
  const std::vector<std::pair<const char*, Filter>> filters = {
      {"no filter", [](auto&, const auto&) {}},
      {"status", [](auto& f, const auto&) { f.status = {ActionStatus::Todo, ActionStatus::Done}; }},
      {"priority", [](auto& f, const auto&) { f.priority = {ActionPriority::Low, ActionPriority::High}; }},
      {"due before", [](auto& f, const auto&) { f.due_date_before = 4000; }},
      {"due after", [](auto& f, const auto&) { f.due_date_after = 2000; }},
      {"children of the root", [](auto& f, const auto& root) { f.parent_id = Patch<std::string>::set(root); }},
      {"top level", [](auto& f, const auto&) { f.parent_id = Patch<std::string>::clear(); }},
      {"tag", [](auto& f, const auto&) { f.tags = {"rouge", "bleu"}; }},
      {"source",
       [](auto& f, const auto&) {
         f.source_type = "nuvra_note";
         f.source_id = "n1";
       }},
      {"orphans", [](auto& f, const auto&) { f.orphan_only = true; }},
  };
  const std::pair<const char*, ActionSort> sorts[] = {{"priority", ActionSort::PriorityDesc},
                                                      {"due date", ActionSort::DueDateAsc},
                                                      {"creation", ActionSort::CreatedAtDesc},
                                                      {"last change", ActionSort::UpdatedAtDesc}};
  for (bool first_side : {true, false}) {
    SCOPED_TRACE(first_side ? "the fixture's tenant" : "the second tenant");
    test::DbFixture db;
    auto mine = first_side ? db.conn() : db.other_conn();
    auto theirs = first_side ? db.other_conn() : db.conn();
    const std::string root = populate(mine);
    auto read_all = [&] {
      std::vector<std::string> out;
      for (const auto& [_, sort] : sorts) {
        for (const auto& [__, filter] : filters) {
          ListActionsFilter f;
          filter(f, root);
          out.push_back(all_pages(mine, sort, f));
        }
      }
      return out;
    };
    const auto alone = read_all();
    EXPECT_NE(alone.front().find("racine"), std::string::npos) << alone.front();

    populate(theirs);
    // One of theirs under this tenant's root: only a list that forgets its tenant shows it there.
    auto moved =
        theirs.connection().execute("UPDATE actions SET parent_id = :root WHERE tenant_id = :t AND title = 'libre'",
                                    {{":root", root}, {":t", theirs.tenant_hex()}});
    ASSERT_TRUE(moved) << moved.error().message;

    const auto together = read_all();
    std::size_t i = 0;
    for (const auto& [sort_name, _] : sorts) {
      for (const auto& [filter_name, __] : filters) {
        EXPECT_EQ(together[i], alone[i]) << sort_name << " sort, " << filter_name;
        ++i;
      }
    }
  }
}

}  // namespace
}  // namespace vx::plan_action
