// The replies written down in tests/cases/, each file's cases sent in order to a headless child of
// its own that nobody logged into. A file:
//
//   {"about": "what its cases show",
//    "cases": [{"what": "...", "cmd": "cmd_...", "args": {...}, "window": "aide",   (window optional)
//               "err": <the error's JSON form>  or  "ok": <the value>}, ...]}
//
// A reply is compared as written, member order included.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/files.hpp"
#include "support/headless_client.hpp"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> case_files() {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(fs::path(VALTRIX_SOURCE_DIR) / "tests" / "cases"))
    if (e.path().extension() == ".json") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(HeadlessCases, EveryWrittenReplyIsAnswered) {
  const auto files = case_files();
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    auto doc = parse_json(read_file(file));
    ASSERT_TRUE(doc && doc->is_object() && (*doc)["cases"].is_array()) << "not a case file";
    EXPECT_TRUE((*doc)["about"].is_string()) << "says nothing of what it shows";
    PrivateHome home;
    HeadlessClient client(home.env(), {}, (home.home / "stderr.log").string());
    for (const auto& c : (*doc)["cases"]) {
      SCOPED_TRACE(c.value("what", std::string("?")));
      ASSERT_TRUE(c.contains("cmd") && c.contains("args")) << write_json(c);
      ASSERT_NE(c.contains("ok"), c.contains("err")) << "one of ok and err: " << write_json(c);
      const bool ok = c.contains("ok");
      auto reply = client.call(c["cmd"].get<std::string>(), c["args"], c.value("window", std::string()));
      EXPECT_EQ(reply.ok, ok) << reply.raw;
      EXPECT_EQ(write_json(reply.value), write_json(c[ok ? "ok" : "err"]));
    }
  }
}

}  // namespace
}  // namespace vx::test
