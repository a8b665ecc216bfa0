// Tags, sources and project data of actions on an in-process database: their lifecycles, limits
// and NotFound texts.

#include <gtest/gtest.h>

#include "plan_action/actions_fixture.hpp"
#include "plan_action/store/sources.hpp"
#include "plan_action/store/tags.hpp"

namespace vx::plan_action::test {
namespace {

// The tests send commands through the fixture's client and check both the replies and the rows
// left in the database, calling the store functions directly where only the setup matters. They
// share one pattern: make an action, attach something to it, then remove, re-add or delete and
// look again. Removed links can be brought back, and deleting an action hides what hangs on it:
// single-action commands then answer NotFound, while commands over many actions leave it out or
// give it an empty list.
TEST_F(ActionsTest, TagLifecycleTrimsOnAddOnlyAndRevivesTheRow) {
  auto act = make("étiquetée");
  const Json id = act.id;
  EXPECT_TRUE(a().ok("cmd_plan_action_add_tag", {{"actionId", id}, {"tag", "  urgent  "}}).is_null());
  EXPECT_TRUE(a().ok("cmd_plan_action_add_tag", {{"actionId", id}, {"tag", "urgent"}}).is_null()) << "twice is fine";
  EXPECT_EQ(count("SELECT COUNT(*) FROM action_tags"), 1);
  // The stored tag is the trimmed one, so the padded text matches no row. The refusal quotes the
  // text as sent, which puts three spaces on either side of the word.
  EXPECT_EQ(a().err("cmd_plan_action_remove_tag", {{"actionId", id}, {"tag", "  urgent  "}}),
            action_error("NotFound", "tag   urgent   on action " + act.id))
      << "remove does not trim";
  EXPECT_TRUE(a().ok("cmd_plan_action_remove_tag", {{"actionId", id}, {"tag", "urgent"}}).is_null());
  // The first removal only marks the row as deleted, and a marked row no longer counts as present,
  // so removing twice is an error although adding twice is not.
  EXPECT_EQ(a().err("cmd_plan_action_remove_tag", {{"actionId", id}, {"tag", "urgent"}}),
            action_error("NotFound", "tag urgent on action " + act.id));
  EXPECT_EQ(a().ok("cmd_plan_action_list_tags_for_action", {{"actionId", id}}), Json::array());
  EXPECT_TRUE(a().ok("cmd_plan_action_add_tag", {{"actionId", id}, {"tag", "urgent"}}).is_null());
  EXPECT_EQ(count("SELECT COUNT(*) FROM action_tags WHERE deleted_at IS NULL"), 1) << "revived, not inserted";

  EXPECT_TRUE(a().ok("cmd_plan_action_add_tag", {{"actionId", id}, {"tag", "Urgent"}}).is_null());
  // Case matters, so these are two tags. They come in byte order, where capitals sort before small
  // letters.
  EXPECT_EQ(a().ok("cmd_plan_action_list_tags_for_action", {{"actionId", id}}), (Json{"Urgent", "urgent"}));
  EXPECT_EQ(get_action(conn(), act.id).value()->updated_at, act.updated_at) << "tags leave the action alone";
}

TEST_F(ActionsTest, TagLimitsAndTheActionCheck) {
  auto act = make("limites");
  // One character of two bytes: 50 of them are exactly 100 bytes and pass, 51 are 102 bytes and
  // are refused, so the limit counts bytes and not characters.
  const std::string two = "\xC3\xA9";
  struct Case {
    std::string tag;
    const char* error;
  };
  // The last case contains a no-break space, so trimming has to cover more than ASCII white space
  // before the emptiness check.
  for (const Case& c : std::vector<Case>{{repeat("t", 100), nullptr},
                                         {repeat("t", 101), "tag too long (max 100)"},
                                         {repeat(two, 50), nullptr},
                                         {repeat(two, 51), "tag too long (max 100)"},
                                         {" \u00A0\t", "tag must not be empty"}}) {
    auto r = a().call("cmd_plan_action_add_tag", {{"actionId", act.id}, {"tag", c.tag}});
    if (c.error) EXPECT_EQ(r.value, action_error("InvalidInput", c.error)) << c.tag.size();
    else EXPECT_TRUE(r.ok) << r.raw;
  }
  // The tag is checked before the action is looked at.
  EXPECT_EQ(a().err("cmd_plan_action_add_tag", {{"actionId", "absent"}, {"tag", ""}}),
            action_error("InvalidInput", "tag must not be empty"));
  const Json absent = action_error("NotFound", "action absent (cross-tenant or absent)");
  EXPECT_EQ(a().err("cmd_plan_action_add_tag", {{"actionId", "absent"}, {"tag", "x"}}), absent);
  EXPECT_EQ(a().err("cmd_plan_action_remove_tag", {{"actionId", "absent"}, {"tag", "x"}}), absent);
  EXPECT_EQ(a().err("cmd_plan_action_list_tags_for_action", {{"actionId", "absent"}}), absent);
}

TEST_F(ActionsTest, AllTagsComeOnceFromLiveActionsOnly) {
  auto x = make("x");
  auto y = make("y");
  // The tag commun sits on both actions and must be listed once. The tags seul and Zèbre hang on x
  // alone, so they show what deleting x takes away.
  for (const auto& [act, tag] : std::vector<std::pair<Action, std::string>>{
           {x, "commun"}, {y, "commun"}, {x, "seul"}, {y, "retiré"}, {x, "Zèbre"}}) {
    ASSERT_TRUE(add_tag(conn(), act.id, tag));
  }
  // Only y carried this tag, so it leaves the list although y itself stays live.
  ASSERT_TRUE(remove_tag(conn(), y.id, "retiré"));
  EXPECT_EQ(a().ok("cmd_plan_action_list_all_tags"), (Json{"Zèbre", "commun", "seul"}));
  // Once x is deleted its tags no longer count; commun survives because y still has it.
  ASSERT_TRUE(delete_action(conn(), x.id));
  EXPECT_EQ(a().ok("cmd_plan_action_list_all_tags"), (Json{"commun"}));
  EXPECT_EQ(a().err("cmd_plan_action_list_tags_for_action", {{"actionId", x.id}}),
            action_error("NotFound", "action " + x.id + " (cross-tenant or absent)"));
}

// Builds an anchor in its object form, using the source id as the deep link too. The defaults give
// a primary anchor that is not flagged as gone, and a created_at of 0 leaves the time to be
// stamped when it is stored.
Json source_json(const std::string& action_id, const std::string& sid, const std::string& label = "Libellé",
                 std::int64_t created_at = 0, const Json& removed = nullptr, bool primary = true) {
  return Json{{"action_id", action_id}, {"source_type", "scribo_doc"}, {"source_id", sid},
              {"source_label", label},  {"source_deep_link", sid},     {"source_removed_at", removed},
              {"is_primary", primary},  {"created_at", created_at}};
}

TEST_F(ActionsTest, SourceChecksComeInTheirOrderBeforeTheAction) {
  auto act = make("ancrée");
  struct Case {
    Json source;
    const char* error;
  };
  // These sources break several rules at once, and the one reported reveals the order. This one
  // has a label of 501 bytes, an empty id and an absent action, yet only the label is named. The
  // link length comes next, then the empty type or id, and the action last.
  Json long_label = source_json("absent", "", repeat("l", 501));
  Json long_link = source_json("absent", "");
  long_link["source_deep_link"] = repeat("k", 2001);
  Json empty_type = source_json("absent", "d");
  empty_type["source_type"] = "";
  // 250 characters of two bytes are exactly the 500 bytes allowed, so a byte count accepts this
  // label with nothing to spare.
  Json two_byte_label = source_json(act.id, "d1", repeat("\xC3\xA9", 250));
  Json exact_link = source_json(act.id, "d2");
  exact_link["source_deep_link"] = repeat("k", 2000);
  for (const Case& c : std::vector<Case>{{long_label, "source_label too long (max 500)"},
                                         {long_link, "source_deep_link too long (max 2000)"},
                                         {empty_type, "source_type and source_id must not be empty"},
                                         {source_json("absent", ""), "source_type and source_id must not be empty"},
                                         {two_byte_label, nullptr},
                                         {exact_link, nullptr}}) {
    auto r = a().call("cmd_plan_action_add_source", {{"source", c.source}});
    if (c.error) EXPECT_EQ(r.value, action_error("InvalidInput", c.error)) << c.source.dump().substr(0, 80);
    else EXPECT_TRUE(r.ok) << r.raw;
  }
  // Every field is acceptable here, so the check finally reaches the action and fails there.
  EXPECT_EQ(a().err("cmd_plan_action_add_source", {{"source", source_json("absent", "d")}}),
            action_error("NotFound", "action absent (cross-tenant or absent)"));
  // The array form of the eight values.
  EXPECT_TRUE(a().ok("cmd_plan_action_add_source",
                     {{"source", Json{act.id, "dayra_event", "e1", "Réunion", "e1", nullptr, false, 5}}})
                  .is_null());
  // Three rows are expected: the two accepted cases of the table and the array form just above.
  // Each of them must carry a device id.
  EXPECT_EQ(count("SELECT COUNT(*) FROM action_sources WHERE device_id IS NOT NULL"), 3);
}

TEST_F(ActionsTest, SourceLifecycleKeepsTheFirstCreationTime) {
  auto act = make("ancrée");
  const Json aid = act.id;
  ASSERT_TRUE(a().ok("cmd_plan_action_add_source", {{"source", source_json(act.id, "d1", "Un", 0)}}).is_null());
  ASSERT_TRUE(a().ok("cmd_plan_action_add_source", {{"source", source_json(act.id, "d2", "Deux", 1)}}).is_null());
  auto listed = a().ok("cmd_plan_action_list_sources_for_action", {{"actionId", aid}});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["source_id"], "d2") << "created_at 1 comes first";
  EXPECT_EQ(listed[0]["created_at"], 1);
  // Kept for the revival further down, which has to give back this time and not the one sent with
  // it.
  const std::int64_t stamped = listed[1]["created_at"].get<std::int64_t>();
  EXPECT_GT(stamped, 1) << "created_at 0 is stamped now";
  // The members are compared in the order they arrive, which is not alphabetical, so the field
  // order of the reply is checked as well as the names.
  std::vector<std::string> keys;
  for (auto& [k, v] : listed[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"action_id", "source_type", "source_id", "source_label", "source_deep_link",
                                            "source_removed_at", "is_primary", "created_at"}));

  // A live anchor is never overwritten.
  auto dup = a().err("cmd_plan_action_add_source", {{"source", source_json(act.id, "d1", "Autre")}});
  EXPECT_EQ(dup["kind"], "DatabaseError");
  EXPECT_NE(dup["message"].get<std::string>().find("UNIQUE"), std::string::npos) << dup.dump();

  const Json triple{{"actionId", aid}, {"sourceType", "scribo_doc"}, {"sourceId", "d1"}};
  const Json gone = action_error("NotFound", "source (scribo_doc,d1) on action " + act.id);
  EXPECT_TRUE(a().ok("cmd_plan_action_remove_source", triple).is_null());
  // After removal neither command finds the anchor: it can't be removed again, and it can't be
  // flagged as gone either.
  EXPECT_EQ(a().err("cmd_plan_action_remove_source", triple), gone);
  EXPECT_EQ(a().err("cmd_plan_action_mark_source_removed", triple), gone);
  // An empty type and id are refused as invalid input on add, but here they are just values that
  // match no row.
  EXPECT_EQ(a().err("cmd_plan_action_remove_source", {{"actionId", aid}, {"sourceType", ""}, {"sourceId", ""}}),
            action_error("NotFound", "source (,) on action " + act.id));

  // Revival: the new label, link, flag and removal time, the first created_at.
  ASSERT_TRUE(a().ok("cmd_plan_action_add_source", {{"source", source_json(act.id, "d1", "Revenu", 777, 12, false)}})
                  .is_null());
  listed = a().ok("cmd_plan_action_list_sources_for_action", {{"actionId", aid}});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1]["source_label"], "Revenu");
  // The revival sent 777, but the stamp of the first insert wins. Label, link, flag and removal
  // time are taken from the new anchor instead.
  EXPECT_EQ(listed[1]["created_at"], stamped);
  EXPECT_EQ(listed[1]["source_removed_at"], 12);
  EXPECT_EQ(listed[1]["is_primary"], false);

  // Flagging gone twice keeps the later time; the anchor stays listed.
  EXPECT_TRUE(a().ok("cmd_plan_action_mark_source_removed", triple).is_null());
  listed = a().ok("cmd_plan_action_list_sources_for_action", {{"actionId", aid}});
  // The command takes no time from the caller, so the flag is compared with the earlier stamp and
  // not with a fixed number. It replaces the 12 that came with the revival.
  const std::int64_t first_flag = listed[1]["source_removed_at"].get<std::int64_t>();
  EXPECT_GE(first_flag, stamped);
  // Set back to 5 so that the second flagging has to write again: if it left an existing time
  // alone, 5 would remain and the comparison below would fail.
  exec("UPDATE action_sources SET source_removed_at = 5 WHERE source_id = 'd1'");
  EXPECT_TRUE(a().ok("cmd_plan_action_mark_source_removed", triple).is_null());
  listed = a().ok("cmd_plan_action_list_sources_for_action", {{"actionId", aid}});
  EXPECT_GE(listed[1]["source_removed_at"].get<std::int64_t>(), first_flag);
}

TEST_F(ActionsTest, SourcesForManyActionsAreKeyedByTheDistinctIdsAsked) {
  auto x = make("x");
  auto y = make("y");
  auto z = make("z");
  // For x, s1 gets time 2 and s2 gets time 1, the reverse of their insertion order, so a list in
  // insertion order would fail the check that s2 comes first.
  ASSERT_TRUE(add_source(conn(), {x.id, "celva_sheet", "s1", "Feuille", "s1", std::nullopt, true, 2}));
  ASSERT_TRUE(add_source(conn(), {x.id, "celva_sheet", "s2", "Feuille 2", "s2", std::nullopt, true, 1}));
  ASSERT_TRUE(add_source(conn(), {y.id, "celva_sheet", "s1", "Feuille", "s1", std::nullopt, true, 3}));
  // The action z has an anchor but is not asked for, so it must not appear as a key in the reply.
  ASSERT_TRUE(add_source(conn(), {z.id, "celva_sheet", "s1", "Feuille", "s1", std::nullopt, true, 3}));
  ASSERT_TRUE(delete_action(conn(), y.id));

  EXPECT_EQ(a().ok("cmd_plan_action_list_sources_for_actions", {{"actionIds", Json::array()}}), Json::object());
  // Four ids with x given twice make three keys. Deleted and unknown ids get an empty list, so one
  // bad id does not fail the whole request.
  auto m = a().ok("cmd_plan_action_list_sources_for_actions", {{"actionIds", {x.id, x.id, y.id, "absent"}}});
  ASSERT_EQ(m.size(), 3u);
  ASSERT_EQ(m[x.id].size(), 2u);
  EXPECT_EQ(m[x.id][0]["source_id"], "s2");
  EXPECT_EQ(m[x.id][1]["source_id"], "s1");
  EXPECT_EQ(m[y.id], Json::array()) << "a deleted action answers an empty list";
  EXPECT_EQ(m["absent"], Json::array());
  EXPECT_EQ(a().err("cmd_plan_action_list_sources_for_action", {{"actionId", y.id}}),
            action_error("NotFound", "action " + y.id + " (cross-tenant or absent)"));
}

TEST_F(ActionsTest, ProjectMetadataIsReadNullWithoutARowAndReplacedWhole) {
  auto act = make("projet");
  const Json aid = act.id;
  // A live action without a metadata row is an ordinary case and reads as null, which differs from
  // the NotFound given for a deleted action at the end.
  EXPECT_TRUE(a().ok("cmd_plan_action_read_project_metadata", {{"actionId", aid}}).is_null());
  ASSERT_TRUE(a().ok("cmd_plan_action_upsert_project_metadata", {{"metadata", {{"action_id", aid}}}}).is_null());
  EXPECT_EQ(a().ok("cmd_plan_action_read_project_metadata", {{"actionId", aid}}), (Json{{"action_id", aid},
                                                                                        {"owner_user_id", nullptr},
                                                                                        {"project_start_date", nullptr},
                                                                                        {"project_end_date", nullptr},
                                                                                        {"archived_at", nullptr}}));
  ASSERT_TRUE(
      a().ok("cmd_plan_action_upsert_project_metadata",
             {{"metadata",
               {{"action_id", aid}, {"owner_user_id", "u1"}, {"project_start_date", 20}, {"project_end_date", 10}}}})
          .is_null());
  EXPECT_EQ(a().ok("cmd_plan_action_read_project_metadata", {{"actionId", aid}})["project_end_date"], 10)
      << "an end before the start is stored";
  // The array form holds five values in field order. The owner and the end date are null here, and
  // both read back as null although u1 and 10 were stored before, so an upsert replaces the row
  // and does not merge into it.
  ASSERT_TRUE(
      a().ok("cmd_plan_action_upsert_project_metadata", {{"metadata", Json{aid, nullptr, 1, nullptr, 3}}}).is_null());
  EXPECT_EQ(a().ok("cmd_plan_action_read_project_metadata", {{"actionId", aid}}), (Json{{"action_id", aid},
                                                                                        {"owner_user_id", nullptr},
                                                                                        {"project_start_date", 1},
                                                                                        {"project_end_date", nullptr},
                                                                                        {"archived_at", 3}}));

  // A statement that fails is an error, not "no metadata".
  exec("ALTER TABLE project_metadata RENAME COLUMN archived_at TO archived");
  auto broken = a().err("cmd_plan_action_read_project_metadata", {{"actionId", aid}});
  EXPECT_EQ(broken["kind"], "DatabaseError") << broken.dump();
  // Puts the column back, so that the refusals below come from the action check and not from a
  // table that no longer fits the statement.
  exec("ALTER TABLE project_metadata RENAME COLUMN archived TO archived_at");

  // The metadata was stored while the action was live. Deleting the action blocks both reading it
  // and writing it anew.
  ASSERT_TRUE(delete_action(conn(), act.id));
  const Json absent = action_error("NotFound", "action " + act.id + " (cross-tenant or absent)");
  EXPECT_EQ(a().err("cmd_plan_action_read_project_metadata", {{"actionId", aid}}), absent);
  EXPECT_EQ(a().err("cmd_plan_action_upsert_project_metadata", {{"metadata", {{"action_id", aid}}}}), absent);
}

}  // namespace
}  // namespace vx::plan_action::test
