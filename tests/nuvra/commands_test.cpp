// The commands as the interface calls them: argument decoding, JSON forms of the replies, the
// replay of repeated creates.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notes_fixture.hpp"

namespace vx::nuvra::test {
namespace {

using NoteCommands = NotesTest;

TEST_F(NoteCommands, NoteRepliesKeepTheirKeyOrder) {
  auto note = ok("cmd_nuvra_create_note", {{"input", {{"title", " Réunion "}}}});
  std::vector<std::string> keys;
  for (auto& [k, v] : note.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "content_md", "content_text", "color_id", "color_hex",
                                            "created_at", "updated_at", "deleted_at", "pinned"}));
  EXPECT_EQ(note["title"], "Réunion");
  EXPECT_EQ(note["content_md"], "") << "absent content_md is the empty text";
  EXPECT_EQ(note["content_text"], "") << "the core's plain text of no Markdown";
  EXPECT_EQ(note["pinned"], false);

  const std::string id = note["id"];
  EXPECT_EQ(ok("cmd_nuvra_get_note", {{"id", id}}), note);
  EXPECT_TRUE(ok("cmd_nuvra_get_note", {{"id", "inconnue"}}).is_null());
  EXPECT_EQ(ok("cmd_nuvra_list_notes", Json::object()), Json::array({note}));
  Json head = note;
  head.erase("content_md");
  head.erase("content_text");
  EXPECT_EQ(ok("cmd_nuvra_list_note_heads", Json::object()), Json::array({head}));
  auto patched = ok("cmd_nuvra_update_note", {{"id", id}, {"patch", {{"color_id", 2}, {"color_hex", "#00aaFF"}}}});
  EXPECT_EQ(patched["color_id"], 2);
  patched = ok("cmd_nuvra_update_note", {{"id", id}, {"patch", Json::array({nullptr, "md", nullptr, nullptr})}});
  EXPECT_EQ(patched["title"], "Réunion") << "null title in the array form counts as absent";
  EXPECT_EQ(patched["content_md"], "md");
  EXPECT_TRUE(patched["color_id"].is_null()) << "null clears";
  EXPECT_EQ(patched["color_hex"], "#00aaFF") << "missing trailing value counts as absent";
  EXPECT_TRUE(ok("cmd_nuvra_delete_note", {{"id", id}}).is_null());
  EXPECT_EQ(ok("cmd_nuvra_list_notes", {{"filterDeleted", true}}).size(), 1u);
  EXPECT_EQ(ok("cmd_nuvra_list_note_heads", {{"filterDeleted", true}}).size(), 1u);
  EXPECT_EQ(ok("cmd_nuvra_list_notes", {{"filterDeleted", nullptr}}), Json::array());
  EXPECT_EQ(ok("cmd_nuvra_restore_note", {{"id", id}})["deleted_at"], nullptr);
  EXPECT_EQ(ok("cmd_nuvra_set_pinned", {{"id", id}, {"pinned", true}})["pinned"], true);
}

TEST_F(NoteCommands, ErrorReplies) {
  struct Case {
    const char* cmd;
    Json args;
    Json error;
  };
  const std::vector<Case> cases = {
      {"cmd_nuvra_create_note",
       {{"input", {{"content_md", "x"}}}},
       "invalid args `input` for command `cmd_nuvra_create_note`: missing field `title`"},
      {"cmd_nuvra_create_note", Json::object(),
       "invalid args `input` for command `cmd_nuvra_create_note`: "
       "command cmd_nuvra_create_note missing required key input"},
      {"cmd_nuvra_create_note", {{"input", {{"title", "  "}}}}, store_error("InvalidInput", "title must not be empty")},
      {"cmd_nuvra_update_note",
       {{"id", "x"}, {"patch", {{"color_id", 1.5}}}},
       "invalid args `patch` for command `cmd_nuvra_update_note`: invalid type: floating point `1.5`, expected i64"},
      {"cmd_nuvra_update_note", {{"id", "absente"}, {"patch", Json::object()}}, store_error("NotFound", "absente")},
      {"cmd_nuvra_delete_note", {{"id", ""}}, store_error("InvalidInput", "empty id")},
      {"cmd_nuvra_search_notes",
       {{"query", "x"}, {"limit", "dix"}},
       "invalid args `limit` for command `cmd_nuvra_search_notes`: invalid type: string \"dix\", expected i64"},
      {"cmd_nuvra_list_neighbors",
       {{"noteId", "x"}, {"maxDepth", 1.5}},
       "invalid args `maxDepth` for command `cmd_nuvra_list_neighbors`: invalid type: floating point `1.5`, "
       "expected i64"},
      {"cmd_nuvra_create_bridge",
       {{"input", Json::array({"", "x", ""})}},
       store_error("InvalidInput", "empty note_id")},
      {"cmd_nuvra_list_backlinks", {{"noteId", "absente"}}, store_error("NotFound", "absente")},
      {"cmd_nuvra_add_tag", {{"noteId", "absente"}, {"tag", "t"}}, store_error("NotFound", "absente")},
  };
  for (const auto& c : cases) EXPECT_EQ(err(c.cmd, c.args), c.error) << c.cmd << " " << c.args.dump();
}

TEST_F(NoteCommands, RepeatedCreateWithOneRequestIdMakesOneNote) {
  const Json input{{"title", "Une fois"}, {"content_md", "[[Ailleurs]]"}};
  auto first = ok("cmd_nuvra_create_note", {{"input", input}, {"requestId", "req-replay-1"}});
  ok("cmd_nuvra_update_note", {{"id", first["id"]}, {"patch", {{"title", "Changée"}}}});
  auto second = ok("cmd_nuvra_create_note", {{"input", input}, {"requestId", "req-replay-1"}});
  EXPECT_EQ(second, first) << "the first note as it was created";
  EXPECT_EQ(count("SELECT count(*) FROM nuvra_notes WHERE tenant_id = :thex"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM nuvra_links WHERE tenant_id = :thex"), 1);

  auto other = ok("cmd_nuvra_create_note", {{"input", input}, {"requestId", "req-replay-2"}});
  EXPECT_NE(other["id"], first["id"]);
}

TEST_F(NoteCommands, MalformedRequestIdsAreIgnored) {
  const Json input{{"title", "Sans rejeu"}};
  for (const std::string& rid : {std::string("avec blanc"), std::string(65, 'a'), std::string("")}) {
    ok("cmd_nuvra_create_note", {{"input", input}, {"requestId", rid}});
    ok("cmd_nuvra_create_note", {{"input", input}, {"requestId", rid}});
  }
  EXPECT_EQ(count("SELECT count(*) FROM nuvra_notes WHERE tenant_id = :thex"), 6);
}

TEST_F(NoteCommands, FailedCreateIsNotRememberedForReplay) {
  auto refused = err("cmd_nuvra_create_note", {{"input", {{"title", ""}}}, {"requestId", "req-failed-1"}});
  EXPECT_EQ(refused, store_error("InvalidInput", "title must not be empty"));
  auto made = ok("cmd_nuvra_create_note", {{"input", {{"title", "Enfin"}}}, {"requestId", "req-failed-1"}});
  EXPECT_EQ(made["title"], "Enfin");
}

TEST_F(NoteCommands, ListRepliesOfTheOtherRecords) {
  auto a = ok("cmd_nuvra_create_note", {{"input", {{"title", "A"}}}});
  auto b = ok("cmd_nuvra_create_note", {{"input", {{"title", "B"}, {"content_md", "vers [[A]]"}}}});
  const std::string aid = a["id"], bid = b["id"];
  EXPECT_EQ(ok("cmd_nuvra_list_all_links"), Json::array({{{"source_note_id", bid}, {"target_note_id", aid}}}));
  auto back = ok("cmd_nuvra_list_backlinks", {{"noteId", aid}});
  ASSERT_EQ(back.size(), 1u);
  std::vector<std::string> keys;
  for (auto& [k, v] : back[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"link_id", "source_note_id", "source_title", "target_title", "context",
                                            "created_at"}));
  EXPECT_EQ(
      ok("cmd_nuvra_list_neighbors", {{"noteId", aid}}),
      Json::array(
          {{{"note_id", bid}, {"title", "B"}, {"depth", 1}, {"direction", "incoming"}, {"via_note_id", nullptr}}}));

  auto tag = ok("cmd_nuvra_add_tag", {{"noteId", aid}, {"tag", "idée"}});
  EXPECT_EQ(tag.size(), 4u);
  EXPECT_EQ(ok("cmd_nuvra_list_all_tags"), Json::array({"idée"}));
  EXPECT_EQ(ok("cmd_nuvra_list_all_note_tags"), Json::array({Json::array({aid, "idée"})}));
  EXPECT_TRUE(ok("cmd_nuvra_remove_tag", {{"noteId", aid}, {"tag", "absent"}}).is_null());
  auto alias = ok("cmd_nuvra_add_alias", {{"noteId", aid}, {"alias", "Alpha"}});
  EXPECT_EQ(ok("cmd_nuvra_list_aliases_for_note", {{"noteId", aid}}), Json::array({alias}));

  auto bridge = ok("cmd_nuvra_create_bridge",
                   {{"input", {{"note_id", aid}, {"artefact_kind", "dayra_event"}, {"artefact_ref", "evt-1"}}}});
  std::vector<std::string> bkeys;
  for (auto& [k, v] : bridge.items()) bkeys.push_back(k);
  EXPECT_EQ(bkeys, (std::vector<std::string>{"id", "note_id", "artefact_kind", "artefact_ref", "label", "created_at"}));
  auto linking =
      ok("cmd_nuvra_list_notes_linking_artefact", {{"artefactKind", "dayra_event"}, {"artefactRef", "evt-1"}});
  EXPECT_EQ(linking, Json::array({{{"bridge_id", bridge["id"]},
                                   {"note_id", aid},
                                   {"note_title", "A"},
                                   {"label", nullptr},
                                   {"created_at", bridge["created_at"]}}}));

  auto hits = ok("cmd_nuvra_search_notes", {{"query", "vers"}});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].size(), 12u);
  EXPECT_EQ(hits[0]["id"], bid);
  EXPECT_TRUE(hits[0]["rank"].is_number_float());
  EXPECT_EQ(ok("cmd_nuvra_search_notes", {{"query", "***"}, {"limit", nullptr}}), Json::array());
}

}  // namespace
}  // namespace vx::nuvra::test
