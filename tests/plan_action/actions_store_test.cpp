// Actions on an in-process database: the limits, the tree, the merge of a patch, the delete with
// its orphans, and the two transactions that keep concurrent writers from losing each other's work.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/text.hpp"
#include "plan_action/actions_fixture.hpp"
#include "plan_action/errors.hpp"
#include "plan_action/store/actions.hpp"

namespace vx::plan_action::test {
namespace {

using Kind = ActionError::Kind;

TEST_F(ActionsTest, CreateLimitsCountTrimmedBytes) {
  struct Case {
    std::string title;
    std::optional<std::string> description;
    std::optional<std::string> error;  // none: accepted
  };
  const std::string e3 = "\xE2\x82\xAC";  // three bytes
  // The limits are in bytes after trimming. 167 signs of three bytes make 501, one too many,
  // though they are far fewer than 500 characters. Two spaces, 500 letters, a space and a newline
  // are 503 bytes as sent but 500 once trimmed, so they pass. The ideographic space U+3000 is
  // trimmed like the ASCII blanks. The last case breaks both limits and shows that the title is
  // checked first.
  const std::vector<Case> cases = {
      {" \t \u3000", std::nullopt, "title must not be empty"},
      {repeat("a", 500), std::nullopt, std::nullopt},
      {repeat("a", 501), std::nullopt, "title too long (max 500)"},
      {repeat(e3, 167), std::nullopt, "title too long (max 500)"},
      {"  " + repeat("a", 500) + " \n", std::nullopt, std::nullopt},
      {"t", repeat("d", 50000), std::nullopt},
      {"t", repeat("d", 50001), "description too long (max 50000)"},
      {"", repeat("d", 50001), "title must not be empty"},
  };
  for (const auto& c : cases) {
    ActionInput in;
    in.title = c.title;
    in.description = c.description;
    auto r = create_action(conn(), in);
    if (!c.error) {
      ASSERT_TRUE(r) << c.title.size() << ": " << r.error().message;
      EXPECT_EQ(r->title, vx::trimmed(c.title));
      // The action that create returns must equal the one read back, so nothing in the answer may
      // differ from what was stored.
      EXPECT_EQ(get_action(conn(), r->id).value(), *r);
    } else {
      ASSERT_FALSE(r) << c.title.size();
      EXPECT_EQ(r.error(), ActionError::invalid_input(*c.error));
    }
  }
  // The three accepted cases are the plain 500 letters, the padded 500 letters and the description
  // of 50000; a refused create leaves no row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM actions"), 3);
}

TEST_F(ActionsTest, AFreshRootAsTheInterfaceSeesIt) {
  auto act = a().ok("cmd_plan_action_create_action",
                    {{"input", {{"title", " Rapport "}, {"description", ""}, {"status", "done"}, {"depth", 2}}}});
  ASSERT_TRUE(act.is_object());
  std::vector<std::string> keys;
  for (auto& [k, v] : act.items()) keys.push_back(k);
  // Compared as a sequence, so the order of the fields in the reply is fixed along with their
  // names.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "tenant_id", "parent_id", "title", "description", "status",
                                            "priority", "due_date", "depth", "created_at", "updated_at", "completed_at",
                                            "recurrence_rule", "tzid", "reminder_minutes"}));
  EXPECT_EQ(act["title"], "Rapport");
  EXPECT_EQ(act["description"], "");  // an empty description is kept, not dropped
  EXPECT_EQ(act["status"], "done");
  EXPECT_EQ(act["priority"], "medium");
  EXPECT_TRUE(act["parent_id"].is_null());
  EXPECT_EQ(act["depth"], 0);  // the input's depth is ignored
  EXPECT_TRUE(act["completed_at"].is_null());  // not derived from the status
  EXPECT_EQ(act["created_at"], act["updated_at"]);
  EXPECT_EQ(act["tenant_id"], a().hex());
  EXPECT_EQ(a().ok("cmd_plan_action_read_action", {{"id", act["id"]}}), act);
  // Checked in the table because the reply cannot show it: the empty description is stored as ''
  // and not as NULL, and the row carries a device id that the reply leaves out.
  EXPECT_EQ(count("SELECT COUNT(*) FROM actions WHERE description = '' AND device_id IS NOT NULL"), 1);
}

TEST_F(ActionsTest, DepthFollowsTheParentAndStopsAtTwo) {
  auto root = make("racine");
  auto child = make("enfant", root.id);
  auto grandchild = make("petit-enfant", child.id);
  EXPECT_EQ(child.depth, 1);
  EXPECT_EQ(grandchild.depth, 2);
  // Depth is the parent's plus one: root 0, child 1, grandchild 2. A child of the grandchild would
  // be at 3 and is refused.
  EXPECT_EQ(a().err("cmd_plan_action_create_action", {{"input", {{"title", "trop"}, {"parent_id", grandchild.id}}}}),
            (Json{{"kind", "MaxDepthExceeded"}}));

  // A parent that was deleted and an id that never existed get the same answer, so a new action
  // can't be hung under a deleted one.
  ASSERT_TRUE(delete_action(conn(), root.id));
  for (const std::string& gone : {root.id, std::string("absent")}) {
    EXPECT_EQ(a().err("cmd_plan_action_create_action", {{"input", {{"title", "x"}, {"parent_id", gone}}}}),
              action_error("NotFound", "parent action " + gone));
  }
  // The deleted root is still a row, so it counts beside the child and the grandchild; none of the
  // refused creates added one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM actions"), 3);
}

TEST_F(ActionsTest, UpdateMergesThreeStatesAndMeasuresTheTitleAsSent) {
  auto parent = make("parent");
  ActionInput in;
  in.title = "tâche";
  in.description = "texte";
  in.parent_id = parent.id;
  in.due_date = 42;
  auto act = create_action(conn(), in).value();
  const std::string id = act.id;

  // Empty patch: everything kept, updated_at moves.
  auto same = a().ok("cmd_plan_action_update_action", {{"id", id}, {"patch", Json::object()}});
  EXPECT_EQ(same["title"], "tâche");
  EXPECT_EQ(same["due_date"], 42);
  // Not strictly greater: the create and the update can fall on the same clock value.
  EXPECT_GE(same["updated_at"].get<std::int64_t>(), act.updated_at);
  EXPECT_EQ(same["created_at"], act.created_at);

  // 510 bytes as sent: refused here, accepted by create.
  const std::string padded = repeat("a", 500) + repeat(" ", 10);
  EXPECT_EQ(a().err("cmd_plan_action_update_action", {{"id", id}, {"patch", {{"title", padded}}}}),
            action_error("InvalidInput", "title too long (max 500)"));
  EXPECT_TRUE(a().ok("cmd_plan_action_create_action", {{"input", {{"title", padded}}}}).is_object());
  EXPECT_EQ(a().err("cmd_plan_action_update_action", {{"id", id}, {"patch", {{"title", "  "}}}}),
            action_error("InvalidInput", "title must not be empty"));
  EXPECT_EQ(a().err("cmd_plan_action_update_action", {{"id", id}, {"patch", {{"description", repeat("d", 50001)}}}}),
            action_error("InvalidInput", "description too long (max 50000)"));

  // A patch field has three states: absent keeps the stored value, null clears it, and a value
  // replaces it. Here due_date and parent_id are cleared, the description is absent, and the title
  // is trimmed before it is stored.
  auto changed = a().ok("cmd_plan_action_update_action", {{"id", id},
                                                          {"patch",
                                                           {{"title", " nouveau "},
                                                            {"due_date", nullptr},
                                                            {"parent_id", nullptr},
                                                            {"status", "done"},
                                                            {"priority", "high"}}}});
  EXPECT_EQ(changed["title"], "nouveau");
  EXPECT_TRUE(changed["due_date"].is_null());
  EXPECT_TRUE(changed["parent_id"].is_null());
  EXPECT_EQ(changed["depth"], 1);  // depth stays as created
  EXPECT_EQ(changed["status"], "done");
  EXPECT_TRUE(changed["completed_at"].is_null());  // a status change leaves completed_at alone
  EXPECT_EQ(changed["description"], "texte");      // absent: kept
  EXPECT_EQ(a().ok("cmd_plan_action_read_action", {{"id", id}}), changed);

  // The two fields left alone above now change: null clears the description, and completed_at
  // takes a value because the patch names it.
  auto cleared =
      a().ok("cmd_plan_action_update_action", {{"id", id}, {"patch", {{"description", nullptr}, {"completed_at", 7}}}});
  EXPECT_TRUE(cleared["description"].is_null());
  EXPECT_EQ(cleared["completed_at"], 7);
}

TEST_F(ActionsTest, ANewParentMustBeALiveActionOfTheTenantOutsideTheOwnSubtree) {
  auto root = make("racine");
  auto child = make("enfant", root.id);
  auto grandchild = make("petit-enfant", child.id);
  auto other_root = make("autre");
  auto deleted = make("supprimée");
  ASSERT_TRUE(delete_action(conn(), deleted.id));
  auto foreign = b().ok("cmd_plan_action_create_action", {{"input", {{"title", "ailleurs"}}}});

  // Hands back the whole reply instead of expecting success or failure, since the moves below need
  // both.
  auto move_to = [&](const std::string& id, const std::string& parent) {
    return a().call("cmd_plan_action_update_action", {{"id", id}, {"patch", {{"parent_id", parent}}}});
  };
  const std::string cycle = "parent_id must not be the action itself or one of its descendants";
  // The action itself, its child and its grandchild are tried in turn: the check has to follow the
  // chain of parents all the way, not just compare one level.
  EXPECT_EQ(move_to(root.id, root.id).value, action_error("InvalidInput", cycle));
  EXPECT_EQ(move_to(root.id, child.id).value, action_error("InvalidInput", cycle));
  EXPECT_EQ(move_to(root.id, grandchild.id).value, action_error("InvalidInput", cycle));
  // Deleted, belonging to another tenant and never created all give the same NotFound, so the
  // caller can't learn from the answer that another tenant's id exists.
  EXPECT_EQ(move_to(root.id, deleted.id).value, action_error("NotFound", "parent action " + deleted.id));
  EXPECT_EQ(move_to(root.id, foreign["id"]).value,
            action_error("NotFound", "parent action " + foreign["id"].get<std::string>()));
  EXPECT_EQ(move_to(root.id, "absent").value, action_error("NotFound", "parent action absent"));
  // An unchanged updated_at shows that the six refused moves did not touch the row.
  EXPECT_EQ(get_action(conn(), root.id).value()->updated_at, root.updated_at) << "nothing written";

  // Moving a subtree elsewhere is fine, and the depths stay as created.
  auto moved = move_to(child.id, other_root.id);
  ASSERT_TRUE(moved.ok) << moved.raw;
  EXPECT_EQ(moved.value["parent_id"], other_root.id);
  EXPECT_EQ(moved.value["depth"], 1);
  // The chain is now autre, enfant, petit-enfant, with the old root outside it, so the move that
  // was a cycle above is allowed. The check reads the tree as it stands. The grandchild's depth of
  // 2, which stops a create beneath it, does not stop a move.
  EXPECT_TRUE(move_to(root.id, grandchild.id).ok) << "no longer its descendant";
}

TEST_F(ActionsTest, DeleteOrphansDirectLiveChildrenOnly) {
  auto root = make("racine");
  auto c1 = make("enfant 1", root.id);
  auto c2 = make("enfant 2", root.id);
  auto gone = make("enfant supprimé", root.id);
  auto grandchild = make("petit-enfant", c1.id);
  // Deleted before the root, so that it is no longer live when the root's children are detached.
  ASSERT_TRUE(delete_action(conn(), gone.id));

  EXPECT_TRUE(a().ok("cmd_plan_action_delete_action", {{"id", root.id}}).is_null());
  // The delete only stamps deleted_at; the row stays and can still be found by SQL.
  EXPECT_EQ(count("SELECT COUNT(*) FROM actions WHERE id = ?1 AND deleted_at IS NOT NULL", {{"?1", root.id}}), 1);
  for (const auto& c : {c1, c2}) {
    auto now = get_action(conn(), c.id).value();
    // value() opens the result and leaves an optional, which is empty when no live action has the
    // id; it must be checked before it is dereferenced.
    ASSERT_TRUE(now);
    EXPECT_FALSE(now->parent_id);
    // The children have become roots but keep depth 1, since detaching does not recompute it.
    EXPECT_EQ(now->depth, 1);
  }
  // The grandchild's own parent is still live, so neither its parent nor its depth changes.
  auto gc = get_action(conn(), grandchild.id).value();
  EXPECT_EQ(gc->parent_id, c1.id);
  EXPECT_EQ(gc->depth, 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM actions WHERE id = ?1 AND parent_id = ?2", {{"?1", gone.id}, {"?2", root.id}}),
            1)
      << "an already deleted child keeps its parent";

  // Once deleted, the action is absent for delete, read and update alike; a second delete is an
  // error and not a silent success.
  const Json not_found = action_error("NotFound", "action " + root.id);
  EXPECT_EQ(a().err("cmd_plan_action_delete_action", {{"id", root.id}}), not_found);
  EXPECT_EQ(a().err("cmd_plan_action_read_action", {{"id", root.id}}), not_found);
  EXPECT_EQ(a().err("cmd_plan_action_update_action", {{"id", root.id}, {"patch", Json::object()}}), not_found);
}

TEST_F(ActionsTest, AFailedOrphaningLeavesTheParentLive) {
  auto root = make("racine");
  auto child = make("enfant", root.id);
  // A guard that refuses the detaching of children makes the second statement fail.
  exec(
      "CREATE TRIGGER refuse_orphan BEFORE UPDATE OF parent_id ON actions WHEN NEW.parent_id IS NULL "
      "BEGIN SELECT RAISE(ABORT, 'orphaning refused'); END");
  // RAISE(ABORT) undoes only the statement that failed. The mark already set on the root would
  // stay if the delete did not run both statements in one transaction and roll it back.
  auto r = a().err("cmd_plan_action_delete_action", {{"id", root.id}});
  EXPECT_EQ(r["kind"], "DatabaseError");
  // The database's own text reaches the caller inside the error message.
  EXPECT_NE(r["message"].get<std::string>().find("orphaning refused"), std::string::npos);
  EXPECT_TRUE(get_action(conn(), root.id).value()) << "the delete was rolled back";
  EXPECT_EQ(get_action(conn(), child.id).value()->parent_id, root.id);
}

TEST_F(ActionsTest, ConcurrentUpdatesOfDifferentFieldsAreBothKept) {
  // How the two threads interleave is left to chance, so several rounds give a lost update more
  // occasions to show.
  for (int round = 0; round < 10; ++round) {
    auto act = make("course " + std::to_string(round));
    std::vector<std::thread> threads;
    // Sized before the threads start: each one writes its own element, and the vector never
    // reallocates under them.
    std::vector<Reply> replies(2);
    // The threads only store their replies. The assertions wait for the test's own thread, because
    // a fatal assertion inside the lambda would leave just the lambda.
    threads.emplace_back([&] {
      replies[0] = a().call("cmd_plan_action_update_action", {{"id", act.id}, {"patch", {{"title", "titre"}}}});
    });
    threads.emplace_back([&] {
      replies[1] = a().call("cmd_plan_action_update_action", {{"id", act.id}, {"patch", {{"due_date", 99}}}});
    });
    // Both lambdas hold act and replies by reference, so the threads must end before the replies
    // are read and before the round's variables go away.
    for (auto& t : threads) t.join();
    ASSERT_TRUE(replies[0].ok) << replies[0].raw;
    ASSERT_TRUE(replies[1].ok) << replies[1].raw;
    auto now = get_action(conn(), act.id).value().value();
    // If an update read the action, merged its patch and wrote it back without holding off the
    // other writer, the later write would restore the old value of the other field. Seeing both
    // 'titre' and 99 rules that out.
    EXPECT_EQ(now.title, "titre");
    EXPECT_EQ(now.due_date, 99);
  }
}

TEST_F(ActionsTest, AStoredNameOutsideTheEnumerationsFailsTheRead) {
  auto act = make("abîmée");
  // Turns off the CHECK constraints so that a value outside the enumeration can be stored at all.
  // The setting belongs to the connection, which is the one exec and the reads below share.
  exec("PRAGMA ignore_check_constraints = ON");
  exec("UPDATE actions SET status = 'paused' WHERE id = ?1", {{"?1", act.id}});
  auto r = get_action(conn(), act.id);
  ASSERT_FALSE(r);
  // An unknown name fails the read and is quoted in the message; it is not replaced by a default
  // status.
  EXPECT_EQ(r.error().kind, Kind::DatabaseError);
  EXPECT_NE(r.error().message.find("invalid status value: paused"), std::string::npos) << r.error().message;
  // The status is made valid again first, so that the priority alone causes the second failure.
  exec("UPDATE actions SET status = 'todo', priority = 'urgent' WHERE id = ?1", {{"?1", act.id}});
  r = get_action(conn(), act.id);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("invalid priority value: urgent"), std::string::npos) << r.error().message;
}

}  // namespace
}  // namespace vx::plan_action::test
