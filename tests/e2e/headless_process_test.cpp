// The real executable driven over its standard input and output.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/headless_client.hpp"

namespace vx::test {
namespace {

std::vector<std::string> isolated_env(const TempDir& dir) {
  return {"HOME=" + dir.path(), "XDG_DATA_HOME=" + dir.path() + "/data", "XDG_RUNTIME_DIR=" + dir.path() + "/run"};
}

// A refused line is answered with its own id whenever the id can still be read from it, so the
// caller knows which request failed; with null only when it cannot. The process goes on.
TEST(HeadlessProcess, MalformedLinesAreAnsweredWithTheirIdAndTheProcessGoesOn) {
  TempDir dir;
  HeadlessClient c(isolated_env(dir), {}, dir / "stderr.log");
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  struct Case {
    const char* what;
    std::string line;
    std::string id;  // as the reply must carry it
  };
  const std::vector<Case> cases = {
      {"not JSON", "this is not json", "null"},
      {"a repeated member after the id", R"({"id":41,"cmd":"cmd_auth_is_first_launch","args":{},"args":{}})", "41"},
      {"a lone surrogate after the id",
       R"({"id":"quarante-deux","cmd":"cmd_auth_is_first_launch","args":{"x":"x\ud800"}})", R"("quarante-deux")"},
      {"a lone surrogate before the id", R"({"cmd":"x\ud800","id":43})", "43"},
      {"a repeated member inside args", R"({"args":{"a":1,"a":2},"id":{"n":44},"cmd":"c"})", R"({"n":44})"},
      {"an id beyond 64 bits", R"({"id": 123456789012345678901234567890 ,"cmd":"c","cmd":"c"})",
       "123456789012345678901234567890"},
      {"nesting too deep", R"({"id":45,"cmd":"c","args":)" + deep + "}", "45"},
      {"cut off after the id", R"({"id":46,"cmd":)", "46"},
      {"trailing characters", R"({"id":47,"cmd":"c"} encore)", "47"},
      {"the id given twice", R"({"id":48,"id":49,"cmd":"c"})", "null"},
      {"an id that is itself refused", R"({"id":"\ud800","cmd":"c","cmd":"c"})", "null"},
      {"broken before the id", R"({"args":[},"id":50,"cmd":"c"})", "null"},
      {"a key that is not a string before the id", R"({args:1,"id":51})", "null"},
  };
  for (const auto& k : cases) {
    auto refused = parse_json(k.line);
    ASSERT_FALSE(refused) << k.what;
    std::string expected = "{\"id\":" + k.id + ",\"err\":";
    append_json_string(expected, "requête illisible : " + refused.error().message);
    expected += "}";
    c.send_raw(k.line);
    // The client keeps replies with a plain integer id for wait(); any other comes as a line.
    const bool integer = k.id.size() < 10 && k.id.find_first_not_of("0123456789") == std::string::npos;
    std::optional<std::string> line = integer ? std::optional(c.wait(std::stol(k.id), std::chrono::seconds(20)).raw)
                                              : c.read_line(std::chrono::seconds(20));
    ASSERT_TRUE(line.has_value()) << k.what;
    EXPECT_EQ(*line, expected) << k.what;
  }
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
