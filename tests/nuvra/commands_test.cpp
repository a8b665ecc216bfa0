// The replay of repeated creates, as the interface calls the commands, with the rows it leaves.
// The replies' JSON forms and the error replies are written down in tests/cases/nuvra.json.

#include <gtest/gtest.h>

#include <string>

#include "notes_fixture.hpp"

namespace vx::nuvra::test {
namespace {

using NoteCommands = NotesTest;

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

}  // namespace
}  // namespace vx::nuvra::test
