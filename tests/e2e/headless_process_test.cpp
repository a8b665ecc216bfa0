// The real executable driven over its standard input and output.
#include <gtest/gtest.h>

#include "support/headless_client.hpp"

namespace vx::test {
namespace {

std::vector<std::string> isolated_env(const TempDir& dir) {
  return {"HOME=" + dir.path(), "XDG_DATA_HOME=" + dir.path() + "/data", "XDG_RUNTIME_DIR=" + dir.path() + "/run"};
}

TEST(HeadlessProcess, ShellLevelAnswers) {
  TempDir dir;
  HeadlessClient c(isolated_env(dir), {}, dir / "stderr.log");
  struct Case {
    std::string cmd;
    Json args;
    std::string window;
    std::string raw_err;
  };
  std::vector<Case> cases = {
      {"cmd_does_not_exist", Json::object(), "", R"x("Command cmd_does_not_exist not found")x"},
      {"CMD_SCRIBO_GET_DOCUMENT", Json::object(), "", R"x("Command CMD_SCRIBO_GET_DOCUMENT not found")x"},
      {"cmd_scribo_get_document", {{"id", "x"}}, "aide", R"x("commande refusée depuis la fenêtre d'aide")x"},
      {"cmd_does_not_exist", Json::object(), "aide", R"x("commande refusée depuis la fenêtre d'aide")x"},
      {"cmd_scribo_get_document", Json::object(), "",
       R"x("invalid args `id` for command `cmd_scribo_get_document`: command cmd_scribo_get_document missing required key id")x"},
      {"cmd_scribo_get_document", {{"id", "x"}}, "", R"x({"kind":"SessionRequired"})x"},
      {"cmd_lineage_list", {{"kind", "document"}}, "",
       R"x({"kind":"PermissionDenied","message":"no active tenant context (login required)"})x"},
  };
  for (const auto& k : cases) {
    auto r = c.call(k.cmd, k.args, k.window);
    EXPECT_FALSE(r.ok) << k.cmd;
    EXPECT_EQ(write_json(r.value), k.raw_err) << k.cmd << " " << write_json(k.args);
  }
}

TEST(HeadlessProcess, MalformedLinesAreAnsweredAndTheProcessGoesOn) {
  TempDir dir;
  HeadlessClient c(isolated_env(dir), {}, dir / "stderr.log");
  c.send_raw("this is not json");
  auto line = c.read_line(std::chrono::seconds(20));
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line, R"x({"id":null,"err":"requête illisible : expected ident at line 1 column 2"})x");
  auto r = c.call("cmd_auth_is_first_launch");
  EXPECT_TRUE(r.ok) << r.raw;
}

TEST(HeadlessProcess, EndOfInputWaitsForPendingRepliesThenExitsCleanly) {
  TempDir dir;
  HeadlessClient c(isolated_env(dir), {}, dir / "stderr.log");
  std::vector<long> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(c.send("cmd_auth_is_first_launch"));
  EXPECT_EQ(c.finish(), 0);
  for (long id : ids) EXPECT_TRUE(c.wait(id, std::chrono::seconds(1)).ok);
}

}  // namespace
}  // namespace vx::test
