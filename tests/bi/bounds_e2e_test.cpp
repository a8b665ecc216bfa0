// Every dashboard statement stays within its time, memory and reply size, whatever the file or the
// SQL, and the application stays out of what the engine does: through the real executable, each
// case with its own logged-in process and the smallest file or statement that used to break it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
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

// A process's state letter as /proc tells it; 'X' once it is gone.
char process_state(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 'X' : stat[close + 2];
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

// When a process started, in clock ticks since the system's start.
unsigned long long start_ticks(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && rest >> field; ++i) {
    if (i == 22) return std::stoull(field);
  }
  return 0;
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
  // The engine children still running, the oldest first, once there are `n` of them.
  std::vector<int> running_children(std::size_t n) {
    std::vector<int> running;
    for (int i = 0; i < 200 && running.size() != n; ++i) {
      running.clear();
      for (int child : engine_children(pid())) {
        if (process_state(child) != 'Z') running.push_back(child);
      }
      if (running.size() != n) std::this_thread::sleep_for(25ms);
    }
    std::sort(running.begin(), running.end(), [](int a, int b) { return start_ticks(a) < start_ticks(b); });
    return running;
  }
  // After one statement: the child that answered it, kept for the session's next one, and the warm
  // child started meanwhile, the newest.
  int the_kept() {
    auto running = running_children(2);
    return running.size() == 2 ? running[0] : -1;
  }
  std::vector<int> the_spare() {
    auto running = running_children(2);
    return running.size() == 2 ? std::vector<int>{running[1]} : running;
  }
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
      {"QueriesWaitingWithLargeInlineSourcesHoldLittle",
       [](Fixture& f) {
         f.answers_at_once();
         std::this_thread::sleep_for(500ms);
         const long idle = status_kb(f.pid(), "VmRSS");
         // Both permits taken until the time-out.
         const Json endless{{"sql", "SELECT count(*) FROM range(100000000000000) t(i) WHERE hash(i) % 7 = 3"}};
         std::vector<long> busy = {f.send_query(endless), f.send_query(endless)};
         // Five queries of four sources of 500,000 cells each (1000 columns, 500 rows) wait.
         std::string rows = "[";
         for (int r = 0; r < 500; ++r) {
           rows += r ? ",[" : "[";
           for (int c = 0; c < 1000; ++c) rows += c ? ",7" : "7";
           rows += "]";
         }
         rows += "]";
         Json columns = Json::array();
         for (int c = 0; c < 1000; ++c) columns.push_back(fmt::format("c{}", c));
         std::string sources = "[";
         for (int k = 0; k < 4; ++k) {
           sources += fmt::format(R"({}{{"kind":"inline","name":"t{}","columns":{},"rows":{}}})", k ? "," : "", k,
                                  write_json(columns), rows);
         }
         sources += "]";
         const Json input{{"sql", "SELECT count(*) AS n FROM t3"}, {"sources", Json::parse(sources)}};
         std::vector<long> waiting;
         for (int q = 0; q < 5; ++q) waiting.push_back(f.send_query(input));
         std::this_thread::sleep_for(4s);
         const long held = status_kb(f.pid(), "VmRSS") - idle;
         // Their rows arrive as some 4 MB of text each, which is what each holds (with the
         // allocator's own slack, which does not grow with the queries); held as decoded values,
         // five held over 300 MB.
         EXPECT_LT(held, 180 * 1024) << held << " kB held by five waiting queries";
         for (long id : busy) f.s.client().wait(id, 60s);
         for (long id : waiting) {
           auto r = f.s.client().wait(id, 120s);
           EXPECT_EQ(r.value["rows"], Json::parse("[[500]]")) << r.raw.substr(0, 300);
         }
         // Released once they are done (over 250 MB stayed).
         std::this_thread::sleep_for(500ms);
         EXPECT_LT(status_kb(f.pid(), "VmRSS") - idle, 130 * 1024);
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
      {"ASessionsNextStatementRunsInTheChildThatHoldsItsTables",
       [](Fixture& f) {
         write_file(f.dir / "ventes.csv", "region,montant\nnord,10\nsud,5\n");
         const std::string ventes = f.grant(f.dir / "ventes.csv");
         const Json sources{{"csv", "ventes", ventes}};
         Json r = f.query({{"sources", sources}, {"sql", "SELECT sum(montant) AS s FROM ventes"}});
         EXPECT_EQ(r["rows"], Json::parse("[[15]]")) << write_json(r);
         const int kept = f.the_kept();
         ASSERT_GT(kept, 0);
         const std::vector<int> before = f.running_children(2);
         r = f.query({{"sources", sources}, {"sql", "SELECT count(*) AS n FROM ventes WHERE region = 'nord'"}});
         EXPECT_EQ(r["rows"], Json::parse("[[1]]")) << write_json(r);
         // Answered by the kept child: no child was started for it.
         EXPECT_EQ(f.running_children(2), before);
         // The file changed: another session, its new rows.
         write_file(f.dir / "ventes.csv", "region,montant\nnord,10\nsud,5\nest,100\n");
         r = f.query({{"sources", sources}, {"sql", "SELECT sum(montant) AS s FROM ventes"}});
         EXPECT_EQ(r["rows"], Json::parse("[[115]]")) << write_json(r);
         // Another dashboard's statement sees none of the tables of the sessions before.
         r = f.query({{"sql", "SELECT count(*) FROM ventes"}});
         EXPECT_EQ(r["error"]["kind"], "Query") << write_json(r);
       }},
      {"AKeptChildKilledStoppedOrOverALimitBetweenTwoStatements",
       [](Fixture& f) {
         write_file(f.dir / "t.csv", "a\n1\n2\n");
         const Json sources{{"csv", "t", f.grant(f.dir / "t.csv")}};
         const Json sum{{"sources", sources}, {"sql", "SELECT sum(a) AS s FROM t"}};
         struct Between {
           const char* name;
           std::function<void(int)> act;
           const char* second_error;  // the second statement's error; nothing: answered
         };
         const Json endless{{"sources", sources},
                            {"sql", "SELECT count(*) FROM range(100000000000000) r(i), t WHERE hash(i) % 7 = 3"}};
         const Json large{{"sources", sources}, {"sql", "SELECT max(length(repeat('x', 100000000) || a)) FROM t"}};
         const std::vector<Between> table = {
             {"killed", [](int kept) { ::kill(kept, SIGKILL); }, nullptr},
             {"stopped", [](int kept) { ::kill(kept, SIGSTOP); }, nullptr},
             {"over its CPU time",
              [](int kept) {
                // One second past what it has used.
                std::ifstream in("/proc/" + std::to_string(kept) + "/stat");
                std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                std::istringstream rest(stat.substr(stat.rfind(')') + 2));
                std::string field;
                unsigned long long ticks = 0;
                for (int i = 3; i <= 15 && rest >> field; ++i) {
                  if (i >= 14) ticks += std::stoull(field);
                }
                const rlim_t used = ticks / static_cast<unsigned long long>(::sysconf(_SC_CLK_TCK)) + 1;
                const rlimit cpu{used + 1, used + 2};
                ASSERT_EQ(::prlimit(kept, RLIMIT_CPU, &cpu, nullptr), 0) << std::strerror(errno);
              },
              kTimeout},
             {"over its memory",
              [](int kept) {
                const long size_kb = status_kb(kept, "VmSize");
                const rlimit as{static_cast<rlim_t>(size_kb + 40 * 1024) * 1024,
                                static_cast<rlim_t>(size_kb + 40 * 1024) * 1024};
                ASSERT_EQ(::prlimit(kept, RLIMIT_AS, &as, nullptr), 0) << std::strerror(errno);
              },
              "mémoire"},
         };
         for (const auto& c : table) {
           SCOPED_TRACE(c.name);
           Json r = f.query(sum);
           EXPECT_EQ(r["rows"], Json::parse("[[3]]")) << write_json(r);
           const int kept = f.the_kept();
           ASSERT_GT(kept, 0);
           c.act(kept);
           const auto t = Clock::now();
           r = f.query(c.second_error == nullptr ? sum : std::string(c.second_error) == kTimeout ? endless : large);
           EXPECT_LT(ms_since(t), 20000);
           if (c.second_error == nullptr) {
             EXPECT_EQ(r["rows"], Json::parse("[[3]]")) << write_json(r);
           } else if (std::string(c.second_error) == kTimeout) {
             EXPECT_EQ(r["error"]["message"], kTimeout) << write_json(r);
           } else {
             // The process's own refusal, or the engine's when its allocation fails first.
             const std::string m = r["error"].value("message", "");
             EXPECT_TRUE(m == "le moteur d'analyse a dépassé sa mémoire" || m.starts_with("Out of Memory Error"))
                 << write_json(r);
           }
           // The child is gone, and the session's next statement is answered by a fresh one.
           char state = process_state(kept);
           for (int i = 0; i < 100 && state != 'X'; ++i) {
             std::this_thread::sleep_for(50ms);
             state = process_state(kept);
           }
           EXPECT_EQ(state, 'X');
           EXPECT_EQ(f.query(sum)["rows"], Json::parse("[[3]]"));
         }
       }},
      {"AStoppedSpareCostsARetryNotTheTimeOut",
       [](Fixture& f) {
         f.answers_at_once();
         const std::vector<int> spare = f.the_spare();
         ASSERT_EQ(spare.size(), 1u);
         ::kill(spare[0], SIGSTOP);
         // The stopped child never says it took the request: a fresh one answers, not the time-out.
         // (A statement of another session: the one before is the kept child's.)
         const Json source{{"kind", "inline"}, {"name", "t"}, {"columns", {"a"}}, {"rows", {{4}}}};
         Json r = f.query({{"sources", {source}}, {"sql", "SELECT a AS n FROM t"}}, 60s);
         EXPECT_EQ(r["rows"], Json::parse("[[4]]")) << write_json(r);
         EXPECT_EQ(process_state(spare[0]), 'X');  // killed and reaped
       }},
      {"ASpareKilledWhileIdleIsReapedAtOnce",
       [](Fixture& f) {
         f.answers_at_once();
         const std::vector<int> spare = f.the_spare();
         ASSERT_EQ(spare.size(), 1u);
         ::kill(spare[0], SIGKILL);
         // No dashboard command follows: the application reaps it as it ends.
         char state = process_state(spare[0]);
         for (int i = 0; i < 200 && state != 'X'; ++i) {
           std::this_thread::sleep_for(50ms);
           state = process_state(spare[0]);
         }
         EXPECT_EQ(state, 'X');
       }},
      {"AStoppedEngineDoesNotOutliveTheApplication",
       [](Fixture& f) {
         f.send_query({{"sql", "SELECT count(*) FROM range(100000000000000) t(i) WHERE hash(i) % 7 = 3"}});
         std::vector<int> children;
         for (int i = 0; i < 100 && children.size() < 2; ++i) {  // the one at work, and the warm one
           std::this_thread::sleep_for(50ms);
           children = engine_children(f.pid());
         }
         ASSERT_FALSE(children.empty());
         for (int child : children) ::kill(child, SIGSTOP);
         ::kill(f.pid(), SIGKILL);
         for (int child : children) {
           char state = process_state(child);
           for (int i = 0; i < 200 && state != 'X' && state != 'Z'; ++i) {
             std::this_thread::sleep_for(50ms);
             state = process_state(child);
           }
           EXPECT_TRUE(state == 'X' || state == 'Z') << child << " " << state;
           if (state != 'X' && state != 'Z') ::kill(child, SIGKILL);
         }
       }},
      {"NoReplyCarriesAByteOfAFileNotGranted",
       [](Fixture& f) {
         // A file nobody granted, and a file with a source's extension among the application's own.
         write_file(f.dir / "secret.csv", "a\nSECRET-271828\n");
         write_file(f.s.data_dir() / "interne.csv", "a\nINTERNE-161803\n");
         write_file(f.dir / "data.csv", "a\n1\n");
         const std::string data = f.grant(f.dir / "data.csv");
         const std::string link = f.dir / "link", fifo = f.dir / "fifo";
         ASSERT_EQ(::symlink((f.dir / "secret.csv").c_str(), link.c_str()), 0);
         ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         std::vector<std::string> replies;
         {
           std::atomic<bool> stop{false};
           std::thread swapper([&] {
             while (!stop) {
               for (const std::string& other : {link, fifo}) {
                 ::renameat2(AT_FDCWD, data.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
                 ::renameat2(AT_FDCWD, data.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
               }
             }
           });
           for (int i = 0; i < 60; ++i) {
             auto r = i % 3 == 2
                          ? f.s.client().call("cmd_bi_describe_source", {{"source", {"csv", "t", data}}}, "", 60s)
                          : f.s.client().call(
                                "cmd_bi_query",
                                {{"input", {{"sql", "SELECT * FROM t"}, {"sources", {{"csv", "t", data}}}}}}, "", 60s);
             replies.push_back(r.raw);
             EXPECT_EQ(r.raw.find("\"Timeout\""), std::string::npos) << r.raw;  // never waiting on the FIFO
           }
           stop = true;
           swapper.join();
         }
         // The data folder mounted again inside a folder of the user's, and its file granted there.
         const std::string mounted = f.dir / "monte";
         fs::create_directories(mounted);
         if (::mount(f.s.data_dir().c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) == 0) {
           auto grant = f.s.call("cmd_fs_grant", {{"path", mounted + "/interne.csv"}});
           replies.push_back(grant.raw);
           for (const char* cmd : {"cmd_bi_describe_source", "cmd_bi_query"}) {
             const Json source{"csv", "t", mounted + "/interne.csv"};
             auto r = std::string(cmd) == "cmd_bi_query"
                          ? f.s.client().call(cmd, {{"input", {{"sql", "SELECT * FROM t"}, {"sources", {source}}}}})
                          : f.s.client().call(cmd, {{"source", source}});
             replies.push_back(r.raw);
             EXPECT_FALSE(r.ok) << r.raw;
           }
           ::umount2(mounted.c_str(), MNT_DETACH);
         } else {
           std::fprintf(stderr, "bind mounts are not allowed here (%s): that attack is left out\n",
                        std::strerror(errno));
         }
         for (const auto& raw : replies) {
           EXPECT_EQ(raw.find("SECRET"), std::string::npos) << raw;
           EXPECT_EQ(raw.find("INTERNE"), std::string::npos) << raw;
         }
         // The application is whole: alive, its store sound, and it answers.
         EXPECT_EQ(::kill(f.pid(), 0), 0);
         EXPECT_EQ(f.s.ok("cmd_db_health_check")["ok"], true);
         f.answers_at_once();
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
