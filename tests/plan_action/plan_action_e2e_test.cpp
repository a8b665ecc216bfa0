// The task commands through the real executable and its headless transport: without a session,
// then logged in — the limits, replay, concurrent updates, paging 1,000 actions, the cursor
// refusals, tag and source lifecycles and the count maps. The tree's depth, arguments that do not
// decode and moments outside a calendar's years are replies written down in
// tests/cases/plan_action.json.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "scribo/scribo_session.hpp"

namespace vx::test {
namespace {

// These tests talk to the running program through a session's client, either one call at a time or
// by sending several requests before waiting for their replies, which is how they create
// concurrency. TasksSession covers single behaviours on a session its tests share. TasksPaging
// starts its own session once, creates 1,000 actions and remembers them in known_, so the expected
// order of each list can be computed here and compared with the pages received. Its tests rely on
// that data staying unchanged after the setup, so a test that modifies actions belongs in the
// other suite.
std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

Json err_json(const char* kind, const std::string& message) { return Json{{"kind", kind}, {"message", message}}; }

class TasksSession : public SharedScriboSession {
 protected:
  Json create(const Json& input) { return s().ok("cmd_plan_action_create_action", {{"input", input}}); }
};

TEST_F(TasksSession, LimitsAreCountedInBytes) {
  auto act = create({{"title", "support"}});
  const Json id = act["id"];
  // Characters of three and two bytes. 167 of the first make 501 bytes, one over the title limit,
  // although they are far fewer than 500 characters.
  const std::string e3 = "\xE2\x82\xAC", e2 = "\xC3\xA9";
  // The source id is built from both lengths, n-500-1 for example, so the accepted cases are
  // different anchors and don't collide on the same action.
  auto source = [&](const std::string& label, const std::string& link) {
    return Json{{"source",
                 {{"action_id", id},
                  {"source_type", "nuvra_note"},
                  {"source_id", "n-" + std::to_string(label.size()) + "-" + std::to_string(link.size())},
                  {"source_label", label},
                  {"source_deep_link", link},
                  {"is_primary", true},
                  {"created_at", 0}}}};
  };
  struct Case {
    const char* cmd;
    Json args;
    const char* refusal;  // null: accepted
  };
  // Creating trims the title before measuring it, so 500 letters between two spaces pass. Updating
  // measures the title as sent, so 500 letters followed by ten spaces are refused.
  const std::vector<Case> cases = {
      {"cmd_plan_action_create_action", {{"input", {{"title", repeat("a", 500)}}}}, nullptr},
      {"cmd_plan_action_create_action", {{"input", {{"title", repeat("a", 501)}}}}, "title too long (max 500)"},
      {"cmd_plan_action_create_action", {{"input", {{"title", repeat(e3, 167)}}}}, "title too long (max 500)"},
      {"cmd_plan_action_create_action", {{"input", {{"title", " " + repeat("a", 500) + " "}}}}, nullptr},
      {"cmd_plan_action_create_action", {{"input", {{"title", "\t \n"}}}}, "title must not be empty"},
      {"cmd_plan_action_create_action", {{"input", {{"title", "d"}, {"description", repeat("d", 50000)}}}}, nullptr},
      {"cmd_plan_action_create_action",
       {{"input", {{"title", "d"}, {"description", repeat("d", 50001)}}}},
       "description too long (max 50000)"},
      {"cmd_plan_action_update_action",
       {{"id", id}, {"patch", {{"title", repeat("a", 500) + repeat(" ", 10)}}}},
       "title too long (max 500)"},
      {"cmd_plan_action_add_tag", {{"actionId", id}, {"tag", repeat(e2, 50)}}, nullptr},
      {"cmd_plan_action_add_tag", {{"actionId", id}, {"tag", repeat(e2, 51)}}, "tag too long (max 100)"},
      {"cmd_plan_action_add_source", source(repeat(e2, 250), "l"), nullptr},
      {"cmd_plan_action_add_source", source(repeat("l", 501), "l"), "source_label too long (max 500)"},
      {"cmd_plan_action_add_source", source("l", repeat("k", 2000)), nullptr},
      {"cmd_plan_action_add_source", source("l", repeat("k", 2001)), "source_deep_link too long (max 2000)"},
  };
  for (const auto& c : cases) {
    auto r = s().call(c.cmd, c.args);
    // A refused case is compared on the whole error, kind and message; an accepted one only has to
    // succeed, whatever it returns.
    if (c.refusal) {
      EXPECT_EQ(r.value, err_json("InvalidInput", c.refusal)) << c.cmd << " " << r.raw.substr(0, 200);
    } else {
      EXPECT_TRUE(r.ok) << c.cmd << " " << r.raw.substr(0, 200);
    }
  }
}

TEST_F(TasksSession, TwoConcurrentCreatesWithOneRequestIdInsertOnce) {
  auto& c = s().client();
  const Json args{{"input", {{"title", "une seule fois"}}}, {"requestId", "abc-123_X"}};
  // Both requests are sent before either reply is awaited, so the second can arrive while the
  // first is still being handled.
  const long first = c.send("cmd_plan_action_create_action", args);
  const long second = c.send("cmd_plan_action_create_action", args);
  auto r1 = c.wait(first), r2 = c.wait(second);
  ASSERT_TRUE(r1.ok) << r1.raw;
  ASSERT_TRUE(r2.ok) << r2.raw;
  // The second caller gets the same action as the first, id and times included, and can't tell
  // from the reply that nothing new was created.
  EXPECT_EQ(r1.value, r2.value);
  EXPECT_EQ(s().ok("cmd_plan_action_list_actions_by_source", {{"sourceType", "x"}, {"sourceId", "y"}}), Json::array());
  // 200 is the largest page, and only this one is searched, so the check relies on the shared
  // session not holding so many actions that this one falls off the page.
  auto page = s().ok("cmd_plan_action_list_actions", {{"request", {{"limit", 200}}}});
  int same = 0;
  for (const auto& a : page["actions"]) same += a["title"] == "une seule fois";
  EXPECT_EQ(same, 1);
  EXPECT_TRUE(s().logged("cmd_plan_action_create_action : requête reçue deux fois, la création n'est pas refaite"));

  // A malformed request id is ignored: every call creates.
  const Json loose{{"input", {{"title", "deux fois"}}}, {"requestId", "a.b"}};
  // The dot makes the id malformed. Both calls still succeed and give two different actions, so a
  // bad id costs the protection against repeats but not the creation.
  EXPECT_NE(s().ok("cmd_plan_action_create_action", loose)["id"], s().ok("cmd_plan_action_create_action", loose)["id"]);
  EXPECT_TRUE(s().logged("cmd_plan_action_create_action : clé d'idempotence ignorée (format inattendu)"));

  // A failed first attempt stores nothing.
  EXPECT_FALSE(s().call("cmd_plan_action_create_action", {{"input", {{"title", " "}}}, {"requestId", "retry-1"}}).ok);
  // The same request id is sent again with a valid title. Had the refusal been remembered, this
  // call would repeat it instead of creating the action.
  EXPECT_EQ(
      s().ok("cmd_plan_action_create_action", {{"input", {{"title", "enfin"}}}, {"requestId", "retry-1"}})["title"],
      "enfin");
}

// Each update patches one field while the other two are still on their way. If an update wrote
// back a whole action read earlier, it would undo a neighbour's change. The five rounds give an
// unlucky timing more chances to appear.
TEST_F(TasksSession, TwoConcurrentUpdatesOfDifferentFieldsAreBothKept) {
  auto& c = s().client();
  for (int round = 0; round < 5; ++round) {
    auto act = create({{"title", "à modifier"}});
    const long t =
        c.send("cmd_plan_action_update_action", {{"id", act["id"]}, {"patch", {{"title", "nouveau titre"}}}});
    const long p = c.send("cmd_plan_action_update_action", {{"id", act["id"]}, {"patch", {{"priority", "critical"}}}});
    const long d = c.send("cmd_plan_action_update_action", {{"id", act["id"]}, {"patch", {{"due_date", 123}}}});
    // All three replies are awaited before reading, otherwise the read could overtake an update.
    for (long id : {t, p, d}) ASSERT_TRUE(c.wait(id).ok);
    auto now = s().ok("cmd_plan_action_read_action", {{"id", act["id"]}});
    EXPECT_EQ(now["title"], "nouveau titre");
    EXPECT_EQ(now["priority"], "critical");
    EXPECT_EQ(now["due_date"], 123);
  }
}

TEST_F(TasksSession, TagAndSourceLifecyclesAndCountMaps) {
  auto act = create({{"title", "ancrée"}});
  const Json id = act["id"];
  const std::string ids = id.get<std::string>();
  EXPECT_TRUE(s().ok("cmd_plan_action_add_tag", {{"actionId", id}, {"tag", "  urgent  "}}).is_null());
  // Add trimmed this text and stored urgent, whereas remove looks for it exactly as sent. The
  // message repeats it with its spaces.
  EXPECT_EQ(s().err("cmd_plan_action_remove_tag", {{"actionId", id}, {"tag", "  urgent  "}}),
            err_json("NotFound", "tag   urgent   on action " + ids));
  EXPECT_TRUE(s().ok("cmd_plan_action_remove_tag", {{"actionId", id}, {"tag", "urgent"}}).is_null());
  EXPECT_EQ(s().ok("cmd_plan_action_list_tags_for_action", {{"actionId", id}}), Json::array());
  // Adding again after a removal must bring the tag back once, without tripping over the row that
  // the removal left.
  EXPECT_TRUE(s().ok("cmd_plan_action_add_tag", {{"actionId", id}, {"tag", "urgent"}}).is_null());
  EXPECT_EQ(s().ok("cmd_plan_action_list_tags_for_action", {{"actionId", id}}), (Json{"urgent"}));

  const Json src{{"action_id", id},
                 {"source_type", "scribo_doc"},
                 {"source_id", "doc-1"},
                 {"source_label", "Chapitre"},
                 {"source_deep_link", "doc-1"},
                 {"is_primary", true},
                 {"created_at", 0}};
  const Json triple{{"actionId", id}, {"sourceType", "scribo_doc"}, {"sourceId", "doc-1"}};
  ASSERT_TRUE(s().ok("cmd_plan_action_add_source", {{"source", src}}).is_null());
  // The 0 sent above was replaced by a stamped time, which is kept here to compare with after the
  // revival.
  const auto created = s().ok("cmd_plan_action_list_sources_for_action", {{"actionId", id}})[0]["created_at"];
  // The anchor is live, so a second insert is refused by the database and changes nothing.
  EXPECT_EQ(s().err("cmd_plan_action_add_source", {{"source", src}})["kind"], "DatabaseError");
  EXPECT_TRUE(s().ok("cmd_plan_action_mark_source_removed", triple).is_null());
  EXPECT_TRUE(s().ok("cmd_plan_action_remove_source", triple).is_null());
  EXPECT_EQ(s().err("cmd_plan_action_remove_source", triple),
            err_json("NotFound", "source (scribo_doc,doc-1) on action " + ids));
  // Flagging only works on a live anchor: the same call succeeded above, before the removal.
  EXPECT_EQ(s().err("cmd_plan_action_mark_source_removed", triple),
            err_json("NotFound", "source (scribo_doc,doc-1) on action " + ids));
  // Added again after the removal with another label and another time, to show which of the two
  // the stored row takes over.
  Json revived = src;
  revived["source_label"] = "Chapitre 2";
  revived["created_at"] = 5;
  ASSERT_TRUE(s().ok("cmd_plan_action_add_source", {{"source", revived}}).is_null());
  auto listed = s().ok("cmd_plan_action_list_sources_for_action", {{"actionId", id}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["source_label"], "Chapitre 2");
  EXPECT_EQ(listed[0]["created_at"], created);
  // The anchor had been flagged as gone before it was removed. The new one says nothing about
  // that, and the old flag must not come back with the row.
  EXPECT_TRUE(listed[0]["source_removed_at"].is_null());

  // Each distinct id asked for becomes one key: doc-1 given twice is still counted once, and doc-2
  // without any anchor appears with 0 instead of being left out.
  EXPECT_EQ(s().ok("cmd_plan_action_count_by_sources",
                   {{"sourceType", "scribo_doc"}, {"sourceIds", {"doc-1", "doc-1", "doc-2"}}}),
            (Json{{"doc-1", 1}, {"doc-2", 0}}));
  // Paths follow the same rule as ids, one key for each distinct path and 0 where nothing is
  // anchored.
  EXPECT_EQ(s().ok("cmd_plan_action_count_by_source_paths",
                   {{"sourceType", "celva_cell"}, {"canonicalPaths", {"/a", "/b", "/a"}}}),
            (Json{{"/a", 0}, {"/b", 0}}));
  EXPECT_EQ(s().ok("cmd_plan_action_count_by_source_paths", {{"sourceType", "filra_file"}, {"canonicalPaths", {"/a"}}}),
            (Json{{"/a", 0}}));
  auto many = s().ok("cmd_plan_action_list_sources_for_actions", {{"actionIds", {id, id, "absent"}}});
  EXPECT_EQ(many.size(), 2u);
  EXPECT_EQ(many[ids].size(), 1u);
  EXPECT_EQ(many["absent"], Json::array());
  EXPECT_EQ(
      s().ok("cmd_plan_action_list_actions_by_source", {{"sourceType", "scribo_doc"}, {"sourceId", "doc-1"}})[0]["id"],
      id);
  // The array form of the metadata, its values in the order action, owner, start, end and archive
  // time.
  ASSERT_TRUE(
      s().ok("cmd_plan_action_upsert_project_metadata", {{"metadata", Json{id, "moi", 1, 2, nullptr}}}).is_null());
  EXPECT_EQ(s().ok("cmd_plan_action_read_project_metadata", {{"actionId", id}})["owner_user_id"], "moi");

  ASSERT_TRUE(s().ok("cmd_plan_action_delete_action", {{"id", id}}).is_null());
  // The anchor itself was not removed, but it hangs on a deleted action and so no longer counts.
  EXPECT_EQ(s().ok("cmd_plan_action_count_by_sources", {{"sourceType", "scribo_doc"}, {"sourceIds", {"doc-1"}}}),
            (Json{{"doc-1", 0}}));
  EXPECT_EQ(s().err("cmd_plan_action_list_sources_for_action", {{"actionId", id}}),
            err_json("NotFound", "action " + ids + " (cross-tenant or absent)"));
}

// ---- paging ----

struct Known {
  // The reply to the creation as received. It supplies the id and times that the program chose,
  // which the expected order needs.
  Json action;
  std::set<std::string> tags;
};

// The data is built once for the whole suite because creating it takes a thousand requests. The
// members are static for that reason, and the tests must only read.
class TasksPaging : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session_ = new ScriboSession();
    auto& c = session_->client();
    // Pipelined creates: many share their creation millisecond; priorities, statuses and due
    // dates take a few values each.
    for (int batch = 0; batch < 20; ++batch) {
      // Pairs each request with the number of its action, so a failed reply can be traced and all
      // fifty can be in flight before the first is awaited.
      std::vector<std::pair<long, int>> sent;
      for (int k = 0; k < 50; ++k) {
        const int i = batch * 50 + k;
        Json input{{"title", "action " + std::to_string(i)},
                   {"priority", std::vector<const char*>{"critical", "high", "medium", "low"}[i % 4]},
                   {"status", std::vector<const char*>{"todo", "in_progress", "waiting", "done", "cancelled"}[i % 5]}};
        // Every sixth action has no due date, and the rest share nine values from 0 to 8000.
        // Sorting by due date therefore meets both missing dates and many equal ones.
        if (i % 6 != 0) input["due_date"] = 1000 * (i % 9);
        sent.emplace_back(c.send("cmd_plan_action_create_action", {{"input", input}}), i);
      }
      for (auto [req, i] : sent) {
        auto r = c.wait(req);
        ASSERT_TRUE(r.ok) << r.raw;
        // Keyed by the id the program assigned, since that is what the pages return and what
        // breaks ties in the order.
        known_->emplace(r.value["id"].get<std::string>(), Known{r.value, {}});
      }
    }
    // Tags on a third and a fifth of them, one of which is removed again on some.
    std::vector<long> tagged;
    for (auto& [id, k] : *known_) {
      // The title starts with seven characters before the number, so the text from index 7 on is
      // the number that decided the other attributes.
      const int i = std::stoi(k.action["title"].get<std::string>().substr(7));
      if (i % 3 == 0) {
        tagged.push_back(c.send("cmd_plan_action_add_tag", {{"actionId", id}, {"tag", "rouge"}}));
        // Recorded when the request is sent; the wait after the loop confirms that each one
        // succeeded before a test relies on it.
        k.tags.insert("rouge");
      }
      if (i % 5 == 0) {
        tagged.push_back(c.send("cmd_plan_action_add_tag", {{"actionId", id}, {"tag", "bleu"}}));
        k.tags.insert("bleu");
      }
    }
    // All tags must be in place before the first test runs, or a tag filter could miss an action
    // that known_ already counts.
    for (long t : tagged) ASSERT_TRUE(c.wait(t).ok);
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }

  ScriboSession& s() { return *session_; }

  std::vector<std::string> page_through(Json request) {
    std::vector<std::string> ids;
    // The bound ends the loop if a cursor stops advancing: 1,000 actions at 50 a page need only 20
    // rounds.
    for (int n = 0; n < 100; ++n) {
      auto page = s().ok("cmd_plan_action_list_actions", {{"request", request}});
      // A refused request has already been reported by the call, so this only keeps the loop from
      // reading members that aren't there.
      if (!page.is_object()) break;
      for (const auto& a : page["actions"]) ids.push_back(a["id"].get<std::string>());
      EXPECT_LE(page["actions"].size(), 50u);
      if (!page["has_more"].get<bool>()) {
        EXPECT_TRUE(page["next_cursor"].is_null());
        break;
      }
      // A page that promises more must be full, so a short page can only be the last.
      EXPECT_EQ(page["actions"].size(), 50u);
      request["after"] = page["next_cursor"];
    }
    return ids;
  }

  // Valid only between the suite's setup and teardown, which is when s() may be used.
  inline static ScriboSession* session_ = nullptr;
  inline static std::map<std::string, Known>* known_ = new std::map<std::string, Known>();
};

// Repeats the order in which priorities are ranked, critical first. An unknown name throws from
// at() instead of sorting quietly in some wrong place.
std::int64_t rank(const Json& a) {
  static const std::map<std::string, std::int64_t> r{{"critical", 1}, {"high", 2}, {"medium", 3}, {"low", 4}};
  return r.at(a["priority"].get<std::string>());
}

TEST_F(TasksPaging, EachMatchExactlyOnceInOrderUnderEachSortAndFilter) {
  ASSERT_EQ(known_->size(), 1000u);
  // Checks the data before relying on it: if no two creation times were equal, sorting by creation
  // would never need the id to break a tie, and that rule would go untested.
  std::set<std::int64_t> created;
  for (const auto& [id, k] : *known_) created.insert(k.action["created_at"].get<std::int64_t>());
  EXPECT_LT(created.size(), 1000u) << "some actions share their creation time";

  using Pred = std::function<bool(const Known&)>;
  // Each filter stands next to a predicate that makes the same choice on known_. The priority list
  // writes critical as an object with a null member, a second accepted spelling beside the plain
  // string. No action here was given a parent, so roots and orphans both match everything.
  const std::vector<std::tuple<const char*, Json, Pred>> filters = {
      {"none", Json::object(), [](const Known&) { return true; }},
      {"open",
       {{"status", {"todo", "in_progress", "waiting"}}},
       [](const Known& k) { return k.action["status"] != "done" && k.action["status"] != "cancelled"; }},
      {"high", {{"priority", {"high", {{"critical", nullptr}}}}}, [](const Known& k) { return rank(k.action) <= 2; }},
      {"due window",
       {{"due_date_after", 1000}, {"due_date_before", 7000}},
       [](const Known& k) {
         // The bounds are exclusive: with dates in thousands, 2000 to 6000 remain. Undated actions
         // are left out before the comparison.
         return !k.action["due_date"].is_null() && k.action["due_date"] > 1000 && k.action["due_date"] < 7000;
       }},
      {"tags", {{"tags", {"rouge", "bleu"}}}, [](const Known& k) { return !k.tags.empty(); }},
      {"status and tag",
       {{"status", {"todo", "done"}}, {"tags", {"bleu"}}},
       [](const Known& k) {
         return (k.action["status"] == "todo" || k.action["status"] == "done") && k.tags.contains("bleu");
       }},
      {"roots", {{"parent_id", nullptr}}, [](const Known&) { return true; }},
      {"orphans", {{"orphan_only", true}}, [](const Known&) { return true; }},
  };
  const std::vector<std::string> sorts = {"priority_desc", "due_date_asc", "created_at_desc", "updated_at_desc"};
  for (const auto& sort : sorts) {
    for (const auto& [name, filter, keep] : filters) {
      SCOPED_TRACE(sort + " / " + name);
      std::vector<const Known*> want;
      for (const auto& [id, k] : *known_) {
        if (!keep(k)) continue;
        // This sort lists only dated actions, whatever the filter says, and the key below could
        // not read a number from a null date.
        if (sort == "due_date_asc" && k.action["due_date"].is_null()) continue;
        want.push_back(&k);
      }
      // The smaller key comes first in each sort. The two descending sorts negate their time,
      // which leaves ids ascending among equal times.
      auto key = [&](const Known* k) -> std::int64_t {
        if (sort == "priority_desc") return rank(k->action);
        if (sort == "due_date_asc") return k->action["due_date"].get<std::int64_t>();
        if (sort == "created_at_desc") return -k->action["created_at"].get<std::int64_t>();
        return -k->action["updated_at"].get<std::int64_t>();
      };
      std::ranges::sort(want, [&](const Known* x, const Known* y) {
        return std::pair(key(x), x->action["id"].get<std::string>()) <
               std::pair(key(y), y->action["id"].get<std::string>());
      });
      std::vector<std::string> want_ids;
      for (const Known* k : want) want_ids.push_back(k->action["id"].get<std::string>());
      // Guards against a comparison of two empty lists, which would pass without testing anything.
      ASSERT_FALSE(want_ids.empty());
      EXPECT_EQ(page_through(Json{{"filter", filter}, {"sort", sort}}), want_ids);
    }
  }
}

TEST_F(TasksPaging, CursorRefusalsAndPageSizes) {
  auto page = s().ok("cmd_plan_action_list_actions", {{"request", {{"sort", "created_at_desc"}}}});
  const Json cursor = page["next_cursor"];
  // There are 1,000 actions and a page holds 50, so a cursor must exist; the refusals below need a
  // real one.
  ASSERT_TRUE(cursor.is_string());
  const Json mismatch = err_json("InvalidCursor", "cursor sort does not match request sort");
  EXPECT_EQ(s().err("cmd_plan_action_list_actions", {{"request", {{"after", cursor}, {"sort", "updated_at_desc"}}}}),
            mismatch);
  // Leaving out the sort means priority_desc, so this cursor is refused just as it is under an
  // explicit different sort.
  EXPECT_EQ(s().err("cmd_plan_action_list_actions", {{"request", {{"after", cursor}}}}), mismatch);
  EXPECT_EQ(s().err("cmd_plan_action_list_actions", {{"request", {{"after", "zz"}}}}),
            err_json("InvalidCursor", "hex decode: Invalid character 'z' at position 0"));
  EXPECT_EQ(s().err("cmd_plan_action_list_actions", {{"request", {{"after", "abc"}}}}),
            err_json("InvalidCursor", "hex decode: Odd number of digits"));
  // An empty cursor is not taken as no cursor. It passes the first two decoding steps with nothing
  // in it and fails as JSON.
  auto empty = s().err("cmd_plan_action_list_actions", {{"request", {{"after", ""}}}});
  EXPECT_EQ(empty["kind"], "InvalidCursor");
  EXPECT_TRUE(empty["message"].get<std::string>().starts_with("json decode: ")) << empty.dump();
  // The first 13 characters are the name of the step with its colon and space; the detail after it
  // is covered by the cursor tests.
  EXPECT_EQ(
      s().err("cmd_plan_action_list_actions", {{"request", {{"after", "ff"}}}})["message"].get<std::string>().substr(
          0, 13),
      "utf8 decode: ");

  // Limits out of range are corrected, not refused: 0 becomes 1, and 1000 becomes 200.
  EXPECT_EQ(s().ok("cmd_plan_action_list_actions", {{"request", {{"limit", 0}}}})["actions"].size(), 1u);
  EXPECT_EQ(s().ok("cmd_plan_action_list_actions", {{"request", {{"limit", 1000}}}})["actions"].size(), 200u);
  auto first = s().ok("cmd_plan_action_list_actions", {{"request", Json::object()}});
  EXPECT_EQ(first["actions"].size(), 50u);
  EXPECT_EQ(first["actions"][0]["priority"], "critical");
  // Four nulls stand for four members left out, so the reply must equal that of the empty request,
  // cursor included.
  EXPECT_EQ(s().ok("cmd_plan_action_list_actions", {{"request", Json{nullptr, nullptr, nullptr, nullptr}}}), first)
      << "the array form of the request";
}

}  // namespace
}  // namespace vx::test
