// The priority of the application's children. The content indexer runs at the lowest priority and
// so does the text reader it starts; a child started after it for something else (the dashboards'
// engine) keeps the program's own, whichever thread started the first child of the process.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "filra_session.hpp"
#include "pdf_fixture.hpp"

namespace vx::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Child {
  std::string name;
  int nice = 0;
};

// The running children of `pid` by pid: their program's name and nice value (/proc/<pid>/stat).
std::map<int, Child> children_of(int pid) {
  std::map<int, Child> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    // From the state on: state ppid ... priority (18th) nice (19th), i.e. indexes 0, 1 and 16.
    if (fields.size() < 17 || fields[0] == "Z" || std::stoi(fields[1]) != pid) continue;
    out[std::stoi(name)] = Child{stat.substr(open + 1, close - open - 1), std::stoi(fields[16])};
  }
  return out;
}

// The nice values of the children named `name`, once there is one and each has `want` (a child
// just started may not have set its own yet), or as they are after 30 s.
std::vector<int> nice_of(int pid, const std::string& name, int want) {
  std::vector<int> seen;
  for (const auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
    seen.clear();
    for (const auto& [child, c] : children_of(pid)) {
      if (c.name == name) seen.push_back(c.nice);
    }
    if (!seen.empty() && std::all_of(seen.begin(), seen.end(), [&](int n) { return n == want; })) break;
    std::this_thread::sleep_for(20ms);
  }
  return seen;
}

TEST(ChildPriority, TheIndexersTextReaderRunsLowAndALaterEngineDoesNot) {
  const int own = ::getpriority(PRIO_PROCESS, 0);
  if (own >= 19) GTEST_SKIP() << "the test runs at the lowest priority already";
  FilraSession s;
  TempDir docs;
  const fs::path folder = fs::canonical(docs.path());
  for (int i = 0; i < 40; ++i) {
    write_file(folder / ("doc-" + std::to_string(i) + ".pdf"), make_text_pdf({{"Page", "mot" + std::to_string(i)}}));
  }
  // The first child of the process: the text reader, started by the indexer's thread.
  ASSERT_TRUE(s.call("cmd_filra_scan_folder", {{"path", folder.string()}}).ok);
  EXPECT_EQ(nice_of(s.client().pid(), "valtrix-text", 19), std::vector<int>{19});
  // Then the dashboards' engine: the child that answers and the one kept ready.
  const Reply q = s.call("cmd_bi_query", {{"input", {{"sql", "SELECT 1 AS n"}}}});
  ASSERT_TRUE(q.ok) << q.raw;
  const std::vector<int> engines = nice_of(s.client().pid(), "valtrix-analyti", own);
  ASSERT_FALSE(engines.empty());
  for (int n : engines) EXPECT_EQ(n, own);
}

}  // namespace
}  // namespace vx::test
