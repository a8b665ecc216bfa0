// The paged list on an in-process database: 1,000 actions with many equal priorities, due dates
// and times, paged under each sort and filter and compared with the same selection made here on
// every row; then the edges of paging and the cursor refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "db/uuid.hpp"
#include "plan_action/actions_fixture.hpp"
#include "plan_action/cursor.hpp"
#include "plan_action/errors.hpp"
#include "plan_action/store/listing.hpp"
#include "plan_action/store/sources.hpp"
#include "plan_action/store/tags.hpp"

namespace vx::plan_action::test {
namespace {

// The store's paged list is checked against a second, simpler implementation. SetUp fills the
// database and then loads each live action with its tags and anchor state into rows_; expected()
// filters and sorts those rows in memory, while page_through() collects the ids that the store
// returns page by page. A test passes when both id lists are equal, so a missed, repeated or
// misplaced row shows up. SetUp has to finish changing the database before it takes the copy, and
// a test that changes data afterwards can no longer rely on expected().
struct Row {
  Action action;
  std::set<std::string> tags;
  bool anchored = false;  // live source ("nuvra_note", "n1")
};

// SetUp runs before each test, so one test may delete actions or tags without disturbing the next.
// All attributes are computed from the number i with different moduli, which mixes them and makes
// each failure repeatable.
class ListingTest : public ActionsTest {
 protected:
  void SetUp() override {
    std::vector<std::string> roots;
    {
      db::Transaction tx(conn().connection());
      for (int i = 0; i < 1000; ++i) {
        ActionInput in;
        in.title = "action " + std::to_string(i);
        // The casts reach all priorities and statuses only while their enumerators are numbered
        // from 0 without gaps, four of one and five of the other.
        in.priority = static_cast<ActionPriority>(i % 4);
        in.status = static_cast<ActionStatus>(i % 5);
        // Every seventh action has no due date. The others share thirteen values from 0 to 12000,
        // so equal dates are frequent.
        if (i % 7 != 0) in.due_date = (i % 13) * 1000;
        // Parents are taken from the actions numbered 0, 100, 200 and so on, which never get a
        // parent themselves, so the tree stays one level deep. While two roots exist, 103, 113 up
        // to 193 all go to roots[1], as 103 % 2 is 1.
        if (i % 10 == 3 && !roots.empty()) in.parent_id = roots[static_cast<std::size_t>(i) % roots.size()];
        auto a = create_action(conn(), in);
        ASSERT_TRUE(a) << a.error().message;
        if (i % 100 == 0) roots.push_back(a->id);
        if (i % 3 == 0) {
          ASSERT_TRUE(add_tag(conn(), a->id, "rouge"));
        }
        if (i % 5 == 0) {
          ASSERT_TRUE(add_tag(conn(), a->id, "bleu"));
        }
        // Every ninth action got the tag just above and loses it again, which leaves removed tag
        // rows for the filter to ignore.
        if (i % 9 == 0 && i % 3 == 0) {
          ASSERT_TRUE(remove_tag(conn(), a->id, "rouge"));
        }
        // Of the actions with a source, half lose it again: 1 and 9 do, 5 and 13 keep it. The
        // anchored filter must find only the second kind.
        if (i % 4 == 1) {
          ASSERT_TRUE(add_source(conn(), ActionSource{a->id, "nuvra_note", "n1", "Note", "n1", std::nullopt, true, 0}));
          if (i % 8 == 1) {
            ASSERT_TRUE(remove_source(conn(), a->id, "nuvra_note", "n1"));
          }
        }
      }
      ASSERT_TRUE(tx.commit());
    }
    // This is action 100, which has enough children for the tests on a single parent.
    root_ = roots[1];
    // Few distinct times, so that most actions share theirs with many others.
    exec(
        "UPDATE actions SET created_at = CAST(substr(title, 8) AS INTEGER) % 17, "
        "updated_at = CAST(substr(title, 8) AS INTEGER) % 11");
    // Actions 49, 99 and so on up to 999 are marked deleted, 20 in all, which leaves the 980 rows
    // asserted at the end.
    exec("UPDATE actions SET deleted_at = 1 WHERE CAST(substr(title, 8) AS INTEGER) % 50 = 49");

    // Read back from the table and not kept from create_action, because the updates above have
    // since changed the times.
    auto all =
        conn().query_all("SELECT " + kActionRow.list() + " FROM actions WHERE deleted_at IS NULL", {}, action_from_row);
    ASSERT_TRUE(all);
    for (auto& a : *all) {
      Row r{a, {}, false};
      auto tags = list_tags_for_action(conn(), a.id);
      ASSERT_TRUE(tags);
      r.tags = {tags->begin(), tags->end()};
      auto sources = list_sources_for_action(conn(), a.id);
      ASSERT_TRUE(sources);
      // No other source is created in this fixture, so having a live source at all means having
      // this one.
      r.anchored = !sources->empty();
      rows_.push_back(std::move(r));
    }
    ASSERT_EQ(rows_.size(), 980u);
  }

  // Every page of the request, following next_cursor; checks the page invariants on the way.
  std::vector<std::string> page_through(ListActionsRequest req, std::size_t* pages = nullptr) {
    std::vector<std::string> ids;
    std::size_t n = 0;
    for (;;) {
      auto page = list_actions(conn(), req);
      EXPECT_TRUE(page) << page.error().message;
      if (!page) break;
      ++n;
      for (const auto& a : page->actions) ids.push_back(a.id);
      EXPECT_EQ(page->has_more, page->next_cursor.has_value());
      if (!page->has_more) break;
      // Only the last page may be short: a page that announces more must be filled to the
      // effective limit, which page_size derives from the requested one.
      EXPECT_EQ(page->actions.size(), page_size(req.limit));
      req.after = page->next_cursor;
      // Stops a cursor that does not advance. Even with one action per page, 980 rows need fewer
      // pages than this.
      if (n > 2000) {
        ADD_FAILURE() << "paging does not end";
        break;
      }
    }
    if (pages) *pages = n;
    return ids;
  }

  // The same selection and order computed here.
  std::vector<std::string> expected(const ListActionsRequest& req) {
    const auto& f = req.filter;
    const ActionSort sort = req.sort.value_or(ActionSort::PriorityDesc);
    std::vector<const Row*> sel;
    for (const auto& r : rows_) {
      const Action& a = r.action;
      // A list that is present but empty filters nothing, the same as no list.
      if (f.status && !f.status->empty() && std::ranges::find(*f.status, a.status) == f.status->end()) continue;
      if (f.priority && !f.priority->empty() && std::ranges::find(*f.priority, a.priority) == f.priority->end())
        continue;
      // Both bounds are exclusive, and an action without a due date falls outside any window.
      if (f.due_date_before && !(a.due_date && *a.due_date < *f.due_date_before)) continue;
      if (f.due_date_after && !(a.due_date && *a.due_date > *f.due_date_after)) continue;
      // The patch type carries three states: untouched means no filter, clear means actions
      // without a parent, and set means the children of that one parent.
      if (f.parent_id.is_clear() && a.parent_id) continue;
      if (f.parent_id.is_set() && a.parent_id != f.parent_id.value) continue;
      if (f.tags && !f.tags->empty() &&
          std::ranges::none_of(*f.tags, [&](const std::string& t) { return r.tags.contains(t); }))
        continue;
      // Type and id only filter as a pair; one without the other is ignored.
      if (f.source_type && f.source_id && !r.anchored) continue;
      if (f.orphan_only.value_or(false) && a.parent_id) continue;
      // Sorting by due date drops undated actions, which is also what allows the key below to read
      // the date without a check.
      if (sort == ActionSort::DueDateAsc && !a.due_date) continue;
      sel.push_back(&r);
    }
    // Descending times are negated so that one ascending comparison serves each sort. Ids still
    // ascend among equal keys, which negating the whole pair would have reversed.
    auto key = [&](const Action& a) -> std::int64_t {
      switch (sort) {
        case ActionSort::PriorityDesc: return priority_rank(a.priority);
        case ActionSort::DueDateAsc: return *a.due_date;
        case ActionSort::CreatedAtDesc: return -a.created_at;
        case ActionSort::UpdatedAtDesc: return -a.updated_at;
      }
      return 0;
    };
    std::ranges::sort(sel, [&](const Row* x, const Row* y) {
      return std::pair(key(x->action), x->action.id) < std::pair(key(y->action), y->action.id);
    });
    std::vector<std::string> ids;
    for (const Row* r : sel) ids.push_back(r->action.id);
    return ids;
  }

  std::vector<Row> rows_;
  std::string root_;
};

TEST_F(ListingTest, EveryMatchOnceAndInOrderUnderEachSortAndFilter) {
  std::vector<std::pair<std::string, ListActionsFilter>> filters;
  filters.emplace_back("none", ListActionsFilter{});
  auto with = [&](const char* name, auto set) {
    ListActionsFilter f;
    set(f);
    filters.emplace_back(name, f);
  };
  with("closed", [](auto& f) { f.status = {ActionStatus::Done, ActionStatus::Cancelled}; });
  with("empty lists", [](auto& f) {
    f.status = std::vector<ActionStatus>{};
    f.priority = std::vector<ActionPriority>{};
    f.tags = std::vector<std::string>{};
  });
  with("critical or low", [](auto& f) { f.priority = {ActionPriority::Critical, ActionPriority::Low}; });
  with("due window", [](auto& f) {
    f.due_date_after = 2000;
    f.due_date_before = 9000;
  });
  with("roots", [](auto& f) { f.parent_id = Patch<std::string>::clear(); });
  with("children", [&](auto& f) { f.parent_id = Patch<std::string>::set(root_); });
  with("orphans", [](auto& f) { f.orphan_only = true; });
  with("either tag", [](auto& f) { f.tags = {"rouge", "bleu"}; });
  with("anchored", [](auto& f) {
    f.source_type = "nuvra_note";
    f.source_id = "n1";
  });
  with("type alone", [](auto& f) { f.source_type = "nuvra_note"; });
  with("status and tag", [](auto& f) {
    f.status = {ActionStatus::Todo, ActionStatus::InProgress, ActionStatus::Waiting};
    f.tags = {"bleu"};
  });

  for (ActionSort sort :
       {ActionSort::PriorityDesc, ActionSort::DueDateAsc, ActionSort::CreatedAtDesc, ActionSort::UpdatedAtDesc}) {
    for (const auto& [name, filter] : filters) {
      SCOPED_TRACE(std::string(to_text(sort)) + " / " + name);
      ListActionsRequest req;
      req.filter = filter;
      req.sort = sort;
      const auto want = expected(req);
      // An empty expectation would match an empty reply and prove nothing.
      ASSERT_FALSE(want.empty());
      std::size_t pages = 0;
      EXPECT_EQ(page_through(req, &pages), want);
      // Rounded up to whole pages: 980 matches give (980 + 49) / 50 = 20, and exactly 50 give 1,
      // so a full last page must not lead to an empty one.
      EXPECT_EQ(pages, std::max<std::size_t>(1, (want.size() + 49) / 50));
    }
  }
  // The two filters with a meaning of their own agree with each other.
  ListActionsRequest roots, orphans;
  roots.filter.parent_id = Patch<std::string>::clear();
  orphans.filter.orphan_only = true;
  EXPECT_EQ(page_through(roots), page_through(orphans));
}

TEST_F(ListingTest, PageSizesAndTheLastPage) {
  ListActionsRequest req;
  // A limit of 0 is raised to 1, so even this request returns something and paging can advance.
  req.limit = 0;
  auto one = list_actions(conn(), req).value();
  EXPECT_EQ(one.actions.size(), 1u);
  EXPECT_EQ(one.actions[0].id, expected(req)[0]) << "critical first, then the lowest id";
  req.limit = 1000;
  EXPECT_EQ(list_actions(conn(), req).value().actions.size(), 200u);
  req.limit.reset();
  EXPECT_EQ(list_actions(conn(), req).value().actions.size(), 50u);

  // Exactly a page of matches: no further page; one more: the next page holds it alone.
  ListActionsRequest children;
  children.filter.parent_id = Patch<std::string>::set(root_);
  const auto all = expected(children);
  ASSERT_GE(all.size(), 2u);
  children.limit = static_cast<std::uint32_t>(all.size());
  auto full = list_actions(conn(), children).value();
  EXPECT_EQ(full.actions.size(), all.size());
  EXPECT_FALSE(full.has_more);
  EXPECT_FALSE(full.next_cursor);
  // One less than the number of matches leaves a single action for the page after the cursor.
  children.limit = static_cast<std::uint32_t>(all.size() - 1);
  auto first = list_actions(conn(), children).value();
  EXPECT_TRUE(first.has_more);
  children.after = first.next_cursor;
  auto rest = list_actions(conn(), children).value();
  ASSERT_EQ(rest.actions.size(), 1u);
  EXPECT_EQ(rest.actions[0].id, all.back());
  EXPECT_FALSE(rest.has_more);

  ListActionsRequest none;
  none.filter.tags = {"inconnu"};
  auto empty = list_actions(conn(), none).value();
  EXPECT_TRUE(empty.actions.empty());
  EXPECT_FALSE(empty.has_more);
  EXPECT_FALSE(empty.next_cursor);
}

TEST_F(ListingTest, ARemovedTagOrSourceOrDeletedActionNoLongerMatches) {
  ListActionsRequest req;
  req.filter.tags = {"rouge"};
  // Taken before the changes, since the ids at positions 0 and 1 are then altered in two different
  // ways, one untagged and one deleted. Both must vanish, hence the difference of two.
  const auto before = page_through(req);
  ASSERT_FALSE(before.empty());
  ASSERT_TRUE(remove_tag(conn(), before[0], "rouge"));
  ASSERT_TRUE(delete_action(conn(), before[1]));
  auto after = page_through(req);
  EXPECT_EQ(after.size(), before.size() - 2);
  EXPECT_EQ(std::ranges::count(after, before[0]) + std::ranges::count(after, before[1]), 0);
}

TEST_F(ListingTest, CursorsAreRefusedWithTheirReason) {
  ListActionsRequest by_created;
  by_created.sort = ActionSort::CreatedAtDesc;
  const std::string cursor = list_actions(conn(), by_created).value().next_cursor.value();

  // Runs one list call that is expected to fail and returns its error. If the call succeeds, the
  // test is marked as failed and a default error is returned, so the comparisons after it can
  // still run.
  auto refused = [&](std::optional<ActionSort> sort, std::string after) {
    ListActionsRequest r;
    r.sort = sort;
    r.after = std::move(after);
    auto page = list_actions(conn(), r);
    EXPECT_FALSE(page);
    return page ? ActionError{} : page.error();
  };
  const auto mismatch = ActionError::invalid_cursor("cursor sort does not match request sort");
  EXPECT_EQ(refused(ActionSort::UpdatedAtDesc, cursor), mismatch);
  // Without a sort the request means priority_desc, so a cursor made under created_at_desc does
  // not fit it either.
  EXPECT_EQ(refused(std::nullopt, cursor), mismatch);
  EXPECT_EQ(refused(std::nullopt, "zz").message, "hex decode: Invalid character 'z' at position 0");
  EXPECT_EQ(refused(std::nullopt, "abc").message, "hex decode: Odd number of digits");
  auto empty = refused(std::nullopt, "");
  EXPECT_EQ(empty.kind, ActionError::Kind::InvalidCursor);
  EXPECT_TRUE(empty.message.starts_with("json decode: ")) << empty.message;

  // A string sort value counts as 0: under priority_desc every action ranks after it.
  ListActionsRequest r;
  r.limit = 200;
  // Priority ranks start at 1, so a position of 0 with an empty id lies before the first action.
  r.after = encode_cursor(Cursor{ActionSort::PriorityDesc, 0, ""});
  auto from_zero = list_actions(conn(), r).value();
  // If the quoted 3 were read as a number, the page would skip the critical and high actions and
  // differ from the one that starts at 0.
  const std::string text = R"({"sort":"priority_desc","last_sort_value":"3","last_id":""})";
  r.after = hex_lower(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  EXPECT_EQ(list_actions(conn(), r).value(), from_zero);
}

}  // namespace
}  // namespace vx::plan_action::test
