// Every dashboard statement stays within its time, memory and reply size, whatever the file or the
// SQL, and the application stays out of what the engine does: through the real executable, each
// case with its own logged-in process and the smallest file or statement that used to break it.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bi/engine/handles.hpp"
#include "bi/engine/session.hpp"
#include "scribo/scribo_session.hpp"

namespace vx::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kTimeout = "la requête a dépassé le délai maximal de 30 s et a été interrompue";
constexpr const char* kNotRead = "seules les requêtes de lecture (SELECT ou WITH) sont acceptées";

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// A field of /proc/<pid>/status, in kB.
long status_kb(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

int thread_count(int pid) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) ++n;
  return n;
}

// The engine processes the application started (only those that ended and were never reaped:
// `zombies`).
std::vector<int> engine_children(int pid, bool zombies = false) {
  std::vector<int> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid != pid || stat.substr(open + 1, close - open - 1) != "valtrix-analyti") continue;
    if (!zombies || state == 'Z') out.push_back(std::stoi(name));
  }
  return out;
}

// A Parquet file of one row holding a list nested `depth` deep: the engine's reader does about
// twice the work per level when the file is registered, and never looks at its interruption there.
std::string deep_parquet(const fs::path& dir, int depth) {
  const std::string path = (dir / fmt::format("profond{}.parquet", depth)).string();
  auto engine = bi::AnalyticsSession::open(bi::bi_engine_defaults());
  if (!engine) throw std::runtime_error(engine.error().message);
  bi::ResultHandle r;
  const std::string sql = fmt::format("COPY (SELECT {}1{} AS deep) TO '{}' (FORMAT parquet)", std::string(depth, '['),
                                      std::string(depth, ']'), path);
  if (duckdb_query(engine->connection(), sql.c_str(), r.out()) != DuckDBSuccess) throw std::runtime_error(r.error());
  return path;
}

struct Fixture {
  ScriboSession s;
  TempDir dir;
  int pid() { return s.client().pid(); }
  Json query(const Json& input, std::chrono::milliseconds timeout = 60s) {
    auto r = s.client().call("cmd_bi_query", {{"input", input}}, "", timeout);
    return r.ok ? r.value : Json{{"error", r.value}};
  }
  long send_query(const Json& input) { return s.client().send("cmd_bi_query", {{"input", input}}); }
  // "SELECT 3 AS n" answers, and quickly.
  void answers_at_once() {
    const auto t = Clock::now();
    Json r = query({{"sql", "SELECT 3 AS n"}}, 10s);
    EXPECT_EQ(r["rows"], Json::parse("[[3]]")) << write_json(r);
    EXPECT_LT(ms_since(t), 5000);
  }
  std::string grant(const std::string& path) {
    s.ok("cmd_fs_grant", {{"path", path}});
    return path;
  }
};

struct Case {
  const char* name;
  std::function<void(Fixture&)> run;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"DeepParquetTimesOutThenTheNextQueryRuns",
       [](Fixture& f) {
         const std::string deep = f.grant(deep_parquet(f.dir.path(), 60));
         const auto t = Clock::now();
         const long id = f.send_query({{"sources", {{"parquet", "deep", deep}}}, {"sql", "SELECT * FROM deep"}});
         auto r = f.s.client().wait(id, 40s);
         EXPECT_LT(ms_since(t), 35000);
         EXPECT_EQ(r.value, (Json{{"kind", "Timeout"}, {"message", kTimeout}})) << r.raw;
         f.answers_at_once();
       }},
      {"ManyDescriptionsOfAFileThatNeverReadsLeaveOtherCommandsAnswering",
       [](Fixture& f) {
         const std::string deep = f.grant(deep_parquet(f.dir.path(), 60));
         for (int i = 0; i < 130; ++i)
           f.s.client().send("cmd_bi_describe_source", {{"source", {"parquet", "deep", deep}}});
         std::this_thread::sleep_for(300ms);
         std::vector<double> took;
         for (int i = 0; i < 10; ++i) {
           const auto t = Clock::now();
           auto r = f.s.client().call("cmd_auth_get_profile", Json::object(), "", 5s);
           took.push_back(ms_since(t));
           EXPECT_TRUE(r.ok) << r.raw;
         }
         std::sort(took.begin(), took.end());
         EXPECT_LT(took[took.size() / 2], 100) << testing::PrintToString(took);
         EXPECT_LT(took.back(), 2000) << testing::PrintToString(took);
         f.answers_at_once();  // the queries' permits are not the descriptions'
       }},
      {"AHugeListStaysOutOfTheApplication",
       [](Fixture& f) {
         Json r = f.query({{"sql", "SELECT len(range(0, 100000000)) AS n"}}, 60s);
         EXPECT_TRUE(r.contains("rows") || r["error"]["kind"] == "Query") << write_json(r).substr(0, 300);
         EXPECT_LT(status_kb(f.pid(), "VmHWM"), 300 * 1024);
         f.answers_at_once();
       }},
      {"TwoLongTextResultsAtOnce",
       [](Fixture& f) {
         const Json input{{"sql", "SELECT repeat('a', 65536) AS s FROM range(200000)"}, {"max_rows", 1}};
         const long a = f.send_query(input), b = f.send_query(input);
         for (long id : {a, b}) {
           auto r = f.s.client().wait(id, 60s);
           EXPECT_TRUE(r.ok ? r.value["row_count"] == 1 : r.value["kind"] == "Query") << r.raw.substr(0, 300);
         }
         EXPECT_LT(status_kb(f.pid(), "VmHWM"), 300 * 1024);
       }},
      {"DynamicSqlLeavesNoThreadNorMemoryBehind",
       [](Fixture& f) {
         Json rows = Json::array();
         for (int i = 0; i < 2000; ++i) rows.push_back({i, fmt::format("ligne {}", i), i * 0.5, i % 2 == 0});
         const Json source{{"kind", "inline"}, {"name", "t"}, {"columns", {"a", "b", "c", "d"}}, {"rows", rows}};
         const std::string logs = f.dir / "journaux";
         fs::create_directories(logs);
         const Json input{{"sources", {source}},
                          {"sql",
                           "SELECT * FROM query('SELECT * FROM enable_' || 'logging(storage=''file'', "
                           "storage_path=''" +
                               logs + "'')')"}};
         f.query({{"sources", {source}}, {"sql", "SELECT count(*) AS n FROM t"}});  // everything started once
         std::this_thread::sleep_for(500ms);
         const int idle_threads = thread_count(f.pid());
         const long idle_rss = status_kb(f.pid(), "VmRSS");
         for (int i = 0; i < 20; ++i) {
           Json r = f.query(input);
           EXPECT_EQ(r,
                     (Json{{"error",
                            {{"kind", "InvalidInput"},
                             {"message", "la fonction « query » n'est pas autorisée dans une requête d'analyse"}}}}));
         }
         // Threads started for the calls end after a moment of idleness.
         int threads = thread_count(f.pid());
         for (int i = 0; i < 100 && threads > idle_threads; ++i) {
           std::this_thread::sleep_for(100ms);
           threads = thread_count(f.pid());
         }
         EXPECT_LE(threads, idle_threads);
         EXPECT_LT(status_kb(f.pid(), "VmRSS"), idle_rss + 32 * 1024);
         EXPECT_TRUE(fs::is_empty(logs));
         f.answers_at_once();
       }},
      {"ARowOfControlCharactersKeepsTheReplyBounded",
       [](Fixture& f) {
         std::string sql = "SELECT ";
         for (int i = 0; i < 6000; ++i) sql += i ? ",repeat(chr(1),65536)" : "repeat(chr(1),65536)";
         auto r = f.s.client().call("cmd_bi_query", {{"input", {{"sql", sql}}}}, "", 120s);
         ASSERT_TRUE(r.ok) << r.raw.substr(0, 300);
         EXPECT_LT(r.raw.size(), 40u << 20);
         EXPECT_EQ(r.value["row_count"], 1);
         EXPECT_EQ(r.value["truncated"], true);
         EXPECT_EQ(r.value["rows"][0].size(), 6000u);
         EXPECT_LT(status_kb(f.pid(), "VmHWM"), 300 * 1024);
       }},
      {"NumbersAndEmptyTextsKeepTheReplyBounded",
       [](Fixture& f) {
         // The budget counts 16 bytes for a number written in up to 24, and nothing for an empty
         // text written as two quotes and a comma: 50,000 such rows used to pass what the
         // application takes from its engine, and answered an error instead of the first rows.
         std::string numbers = "SELECT ", empty = "SELECT ";
         for (int i = 0; i < 42; ++i)
           numbers += fmt::format("{}-1.2345678901234567e-300 * (i + 1) AS c{}", i ? "," : "", i);
         for (int i = 0; i < 400; ++i) empty += fmt::format("{}'' AS c{}", i ? "," : "", i);
         for (const std::string& sql : {numbers + " FROM range(50000) t(i)", empty + " FROM range(50000)"}) {
           auto r = f.s.client().call("cmd_bi_query", {{"input", {{"sql", sql}, {"max_rows", 50000}}}}, "", 120s);
           ASSERT_TRUE(r.ok) << r.raw.substr(0, 300);
           EXPECT_EQ(r.value["truncated"], true);
           EXPECT_LT(r.value["row_count"], 50000);
           EXPECT_EQ(r.value["rows"].size(), r.value["row_count"]);
           EXPECT_LT(r.raw.size(), 42u << 20);
         }
         EXPECT_LT(status_kb(f.pid(), "VmHWM"), 300 * 1024);
       }},
      {"NoEngineChildIsLeftUnreaped",
       [](Fixture& f) {
         f.answers_at_once();
         // The child that answered ends; it is reaped once gone, not when the next one starts.
         std::vector<int> zombies = engine_children(f.pid(), true);
         for (int i = 0; i < 100 && !zombies.empty(); ++i) {
           std::this_thread::sleep_for(50ms);
           zombies = engine_children(f.pid(), true);
         }
         EXPECT_TRUE(zombies.empty()) << testing::PrintToString(zombies);
       }},
      {"StatementsThatChangeDataAreRefused",
       [](Fixture& f) {
         const Json source{{"kind", "inline"}, {"name", "t"}, {"columns", {"a"}}, {"rows", {{1}, {2}}}};
         for (const char* sql :
              {"WITH x AS (SELECT 1) DELETE FROM t", "WITH x AS (SELECT 1) DELETE FROM t RETURNING a",
               "WITH x AS (SELECT 1) UPDATE t SET a = 3", "WITH x AS (SELECT 1) INSERT INTO t VALUES (3)"}) {
           EXPECT_EQ(f.query({{"sources", {source}}, {"sql", sql}}),
                     (Json{{"error", {{"kind", "InvalidInput"}, {"message", kNotRead}}}}))
               << sql;
         }
         EXPECT_EQ(f.query({{"sources", {source}}, {"sql", "WITH x AS (SELECT 1) SELECT sum(a) AS s FROM t"}})["rows"],
                   Json::parse("[[3]]"));
       }},
      {"TheApplicationNeverMapsTheEngine",
       [](Fixture& f) {
         EXPECT_EQ(f.query({{"sql", "SELECT 42 AS x"}})["rows"], Json::parse("[[42]]"));
         const Json source{{"kind", "inline"}, {"name", "t"}, {"columns", {"a"}}, {"rows", {{1}}}};
         EXPECT_EQ(f.s.ok("cmd_bi_describe_source", {{"source", source}})["row_count"], 1);
         std::ifstream maps("/proc/" + std::to_string(f.pid()) + "/maps");
         const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
         ASSERT_NE(text.find("libc.so"), std::string::npos);
         EXPECT_EQ(text.find("libduckdb"), std::string::npos);
       }},
      {"AKilledEngineAnswersAnError",
       [](Fixture& f) {
         const long id =
             f.send_query({{"sql", "SELECT count(*) FROM range(100000000000000) t(i) WHERE hash(i) % 7 = 3"}});
         std::vector<int> children;
         for (int i = 0; i < 100 && children.size() < 2; ++i) {  // the one at work, and the warm one
           std::this_thread::sleep_for(50ms);
           children = engine_children(f.pid());
         }
         ASSERT_FALSE(children.empty());
         // A warm child killed before it took the request is replaced, the request run again:
         // the kill has to land while the statement runs.
         std::this_thread::sleep_for(2s);
         for (int child : children) ::kill(child, SIGKILL);
         const auto t = Clock::now();
         auto r = f.s.client().wait(id, 10s);
         EXPECT_LT(ms_since(t), 5000);
         EXPECT_EQ(r.value,
                   (Json{{"kind", "Query"}, {"message", "le moteur d'analyse s'est arrêté avant de répondre"}}))
             << r.raw;
         f.answers_at_once();
       }},
  };
  return all;
}

class Bounds : public ::testing::TestWithParam<Case> {};

TEST_P(Bounds, Hold) {
  Fixture f;
  GetParam().run(f);
}

INSTANTIATE_TEST_SUITE_P(Dashboards, Bounds, ::testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vx::test
