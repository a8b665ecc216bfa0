// What the commands make of an engine child that does not answer as the engine's child does: a
// stand-in child reads its two frames like the real one, then answers with bytes chosen here; and
// the real child without the engine's library.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "base/text.hpp"
#include "bi/commands/engine_child.hpp"
#include "bi/commands/query.hpp"
#include "bi/sources/register.hpp"
#include "platform/child_process.hpp"
#include "platform/fs_scope.hpp"
#include "platform/memory_group.hpp"
#include "support/files.hpp"
#include "support/headless_client.hpp"

namespace vx::bi {
namespace {

using test::TempDir;
using namespace std::chrono_literals;

// A child that takes the settings and the request frames, then writes the file `reply` as it
// stands and waits for its channel to close.
void write_stand_in(const TempDir& dir) {
  const std::string skip_frame = "read -r tag len; dd bs=1 count=\"$len\" of=/dev/null 2>/dev/null\n";
  test::write_file(dir / "child",
                   "#!/bin/sh\n" + skip_frame + skip_frame + "cat '" + (dir / "reply") + "'\nexec cat >/dev/null\n");
  ::chmod((dir / "child").c_str(), 0700);
}

std::string end_frame() {
  return platform::frame('E',
                         R"({"ok":{"columns":[{"name":"n","data_type":"INTEGER"}],"row_count":1,"truncated":false}})");
}

TEST(EngineChild, RowTextThatIsNotTheWritersIsRefused) {
  TempDir dir;
  write_stand_in(dir);
  set_engine_program(dir / "child");
  BiQueryInput input;
  input.sql = "SELECT 7 AS n";
  const SourceFileContext ctx{{}, {}, nullptr, {}, {}};

  test::write_file(dir / "reply", platform::frame('A', "") + platform::frame('R', "[[7],") +
                                      platform::frame('R', "[8]]") + end_frame());
  auto good = run_query(input, ctx);
  ASSERT_TRUE(good.has_value()) << good.error().message;
  EXPECT_EQ(good->rows.json, "[[7],[8]]");
  EXPECT_EQ(good->row_count, 2u);  // counted from the text, not taken from the child

  const std::vector<std::string> bad = {
      "[[7]]\n{\"id\":1,\"ok\":\"forged\"}",  // a line break would end the reply's line
      "[[7]\n]",                             // even as white space between tokens
      "pas du JSON",
      "[[7]",
      "[7]",                 // rows that are not lists
      "[[[7]]]",             // nested values: the writer makes texts of them
      "[[{\"a\":1}]]",
      "[[\"\xff\"]]",        // not UTF-8
      "[[1]] ",
  };
  for (const auto& rows : bad) {
    test::write_file(dir / "reply", platform::frame('A', "") + platform::frame('R', rows) + end_frame());
    auto r = run_query(input, ctx);
    ASSERT_FALSE(r.has_value()) << rows << " → " << r->rows.json;
    EXPECT_EQ(r.error().kind, BiError::Kind::Internal) << rows;
    EXPECT_EQ(r.error().message, "réponse du moteur d'analyse illisible") << rows;
  }
}

TEST(EngineChild, AGenerationThatNeverEndsStopsAtItsDeadlineAndSaysWhichOne) {
  TempDir dir;
  write_stand_in(dir);
  test::write_file(dir / "reply", platform::frame('A', ""));
  set_engine_program(dir / "child");
  const auto t0 = std::chrono::steady_clock::now();
  auto r = run_in_engine(R"({"op":"sample"})", EngineUse::Sample, std::chrono::milliseconds(1500));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, BiError::Kind::Timeout);
  EXPECT_EQ(r.error().message, "la requête a dépassé le délai maximal de 1.5 s et a été interrompue");
}

// A log line that takes its time, and says so if its logger was ended while it was being written.
std::atomic<bool> g_line_started{false};
std::atomic<bool> g_sink_ended{false};
class SlowSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  ~SlowSink() override { g_sink_ended = true; }

 protected:
  void sink_it_(const spdlog::details::log_msg&) override {
    g_line_started = true;
    std::this_thread::sleep_for(300ms);
    if (g_sink_ended) ::_exit(3);
  }
  void flush_() override {}
};

// A spare still starting as the program ends is waited for before what it uses is ended: here its
// start fails, and the failure is logged while the program exits.
TEST(EngineChild, ASpareStillStartingAtExitIsWaitedForBeforeTheLoggerEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        set_engine_start_ahead(true);
        set_engine_program("/nonexistent/valtrix-analytics");
        start_engine_ahead();  // the first refill, which registers the wait at exit
        engine_session_closed();
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("lent", std::make_shared<SlowSink>()));
        start_engine_ahead();  // its failure is logged through the slow line
        while (!g_line_started) std::this_thread::sleep_for(1ms);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The engine's child program without the engine's library, hidden from it alone in a mount
// namespace of its own: its standard output is the channel, so what it logs about the missing
// library must go elsewhere, and the command answers the engine's own failure.
TEST(EngineChild, AChildWithoutTheEnginesLibraryAnswersItsError) {
#if defined(__SANITIZE_ADDRESS__)
  // The real engine child runs under an address-space limit, which the instrumented build's
  // shadow memory cannot fit in; the plain suite runs this one.
  GTEST_SKIP() << "the engine child cannot start instrumented under its address-space limit";
#endif
  if (std::system("unshare -m true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no mount namespace to be had here";
  TempDir dir;
  test::write_file(dir / "child",
                   fmt::format("#!/bin/sh\nexec unshare -m sh -c 'mount --bind /dev/null \"$0\" && exec \"$1\"' "
                               "'{}' '{}'\n",
                               VX_TEST_DUCKDB_LIB, VX_TEST_ANALYTICS_EXE));
  ::chmod((dir / "child").c_str(), 0700);
  set_engine_program(dir / "child");
  BiQueryInput input;
  input.sql = "SELECT 1 AS n";
  auto r = run_query(input, SourceFileContext{{}, {}, nullptr, {}, {}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, BiError::Kind::Query) << r.error().message;
  EXPECT_EQ(r.error().message, "le moteur d'analyse n'a pas pu créer sa configuration");
}

// A real engine child, and a file context in which the test's own files are granted.
struct RealEngine {
  TempDir dir;
  platform::FsScope scope;
  SourceFileContext ctx{{dir / "donnees-internes"}, {}, &scope, {}, {}};
  RealEngine() { set_engine_program(VX_TEST_ANALYTICS_EXE); }
  std::string granted(const std::string& name, std::string_view bytes) {
    const std::string path = dir / name;
    test::write_file(path, bytes);
    EXPECT_TRUE(scope.allow_file(path).has_value());
    return path;
  }
  static BiSource csv(const std::string& path) { return BiSource{BiSource::Kind::Csv, "t", path, {}, {}, {}}; }
};

// A CSV file of one row and `columns` columns, as a spreadsheet of survey answers exports it.
std::string wide_csv(int columns) {
  std::string head, row;
  for (int c = 0; c < columns; ++c) {
    head += fmt::format("{}q{}", c ? "," : "", c);
    row += c ? ",1" : "1";
  }
  return head + "\n" + row + "\n";
}

// The widest a source may be is read whole. Describing 20,000 columns takes the engine about half
// of its 30 s budget on an idle machine, so among the suite's other tests it would measure the
// machine's load rather than the width: CTest runs it by an entry of its own, alone, which sets
// VALTRIX_TEST_RUN_ALONE.
TEST(EngineChild, WideFilesAreRead) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the engine child cannot start instrumented under its limits";
#endif
  if (std::getenv("VALTRIX_TEST_RUN_ALONE") == nullptr) {
    GTEST_SKIP() << "run alone by its own CTest entry, EngineChild.WideFilesAreReadAlone";
  }
  RealEngine e;
  for (int columns : {10000, static_cast<int>(kMaxCsvColumns)}) {
    const std::string path = e.granted(fmt::format("large{}.csv", columns), wide_csv(columns));
    auto d = describe_source(RealEngine::csv(path), e.ctx);
    ASSERT_TRUE(d.has_value()) << columns << ": " << d.error().message;
    EXPECT_EQ(d->columns.size(), static_cast<std::size_t>(columns));
    EXPECT_EQ(d->row_count, 1u);
    BiQueryInput input;
    input.sources = {RealEngine::csv(path)};
    input.sql = fmt::format("SELECT q0 + q{} AS s FROM t", columns - 1);
    auto q = run_query(input, e.ctx);
    ASSERT_TRUE(q.has_value()) << columns << ": " << q.error().message;
    EXPECT_EQ(q->rows.json, "[[2]]");
  }
}

// While queries read a granted file, another program swaps it, over and over, for a link to a
// file nobody granted and for a FIFO. No reply may carry a byte of the other file, and none may
// wait on the FIFO.
TEST(EngineChild, ASourceSwappedUnderAQueryIsNeverReadInItsPlace) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the engine child cannot start instrumented under its limits";
#endif
  RealEngine e;
  const std::string secret = e.dir / "secret.csv";
  test::write_file(secret, "a\nSECRET-314159\n");
  const std::string data = e.granted("data.csv", "a\n1\n");
  const std::string link = e.dir / "link", fifo = e.dir / "fifo";
  ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) {
      for (const std::string& other : {link, fifo}) {
        ::renameat2(AT_FDCWD, data.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
        ::renameat2(AT_FDCWD, data.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
      }
    }
  });
  BiQueryInput input;
  input.sources = {RealEngine::csv(data)};
  input.sql = "SELECT * FROM t";
  int answered = 0, refused = 0;
  for (int round = 0; round < 150; ++round) {
    std::optional<std::string> rows;
    std::optional<BiError> error;
    if (round % 5 == 4) {
      auto d = describe_source(RealEngine::csv(data), e.ctx);
      if (d) rows = d->preview_rows.json;
      else error = d.error();
    } else {
      auto q = run_query(input, e.ctx);
      if (q) rows = q->rows.json;
      else error = q.error();
    }
    if (rows) {
      EXPECT_EQ(*rows, "[[1]]") << round;
      ++answered;
      continue;
    }
    ++refused;
    EXPECT_EQ(error->message.find("SECRET"), std::string::npos) << round << ": " << error->message;
    EXPECT_NE(error->kind, BiError::Kind::Timeout) << round;
    if (error->kind == BiError::Kind::Timeout) break;
  }
  stop = true;
  swapper.join();
  EXPECT_GT(answered, 0);
  EXPECT_GT(refused, 0);  // the swaps did land between the checks
}

// One of the application's files reached under another name: its folder mounted again elsewhere,
// or a second link to it. The user's grant does not make it a source.
TEST(EngineChild, TheApplicationsFilesUnderAnotherNameAreRefused) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the engine child cannot start instrumented under its limits";
#endif
  RealEngine e;
  const std::string internal = e.dir / "donnees-internes";
  std::filesystem::create_directories(internal);
  test::write_file(internal + "/journal.csv", "a\nINTERNE\n");
  const std::string view = e.dir / "vue";
  std::filesystem::create_directories(view);
  const BiError refused = bi_path_error("les fichiers internes de l'application ne peuvent pas servir de source");
  if (::mount(internal.c_str(), view.c_str(), nullptr, MS_BIND, nullptr) == 0) {
    ASSERT_TRUE(e.scope.allow_file(view + "/journal.csv").has_value());
    auto d = describe_source(RealEngine::csv(view + "/journal.csv"), e.ctx);
    ::umount2(view.c_str(), MNT_DETACH);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error(), refused);
  } else {
    std::fprintf(stderr, "bind mounts are not allowed here (%s): that case is left out\n", std::strerror(errno));
  }
  const std::string link = e.dir / "lien.csv";
  ASSERT_EQ(::link((internal + "/journal.csv").c_str(), link.c_str()), 0);
  ASSERT_TRUE(e.scope.allow_file(link).has_value());
  struct stat st{};
  ASSERT_EQ(::stat(link.c_str(), &st), 0);
  e.ctx.own_files = {platform::FileId{st.st_dev, st.st_ino}};
  auto d = describe_source(RealEngine::csv(link), e.ctx);
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error(), refused);
}

// A child that reaches for what it was not handed: a file by its name, sockets, and the file it was
// handed once its sources are tables.
TEST(EngineChild, TheChildCannotOpenAFileOrASocket) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the engine child cannot start instrumented under its limits";
#endif
  RealEngine e;
  const std::string handed = e.granted("handed.csv", "a\n1\n");
  const int fd = ::open(handed.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EngineRequest request{{R"({"op":"reach","path":"/etc/passwd"})"}, {fd}, {}, {}};
  auto r = run_in_engine(request, EngineUse::Session, std::chrono::seconds(30));
  ::close(fd);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  const bool landlock = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U) > 0;
  const std::string denied = std::strerror(EACCES);
  EXPECT_EQ(r->ok["open"], landlock ? denied : "ok");
  EXPECT_EQ(r->ok["handed"], "ok");
  EXPECT_EQ(r->ok["inet"], denied);
  EXPECT_EQ(r->ok["unix"], denied);
  EXPECT_EQ(r->ok["handed_later"], denied);
}

// The warm child kept ready for the next session waits restricted already: no new privileges and
// its system call filter in place, as seen from outside before it is given anything.
TEST(EngineChild, TheSpareIsRestrictedBeforeItWaits) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the engine child cannot start instrumented under its limits";
#endif
  set_engine_program(VX_TEST_ANALYTICS_EXE);
  drop_kept_engines();
  BiQueryInput input;
  input.sql = "SELECT 1 AS n";
  const SourceFileContext ctx{{}, {}, nullptr, {}, {}};
  auto r = run_query(input, ctx);  // takes a child of its own, and starts the next one beside it
  ASSERT_TRUE(r.has_value()) << r.error().message;
  for (int i = 0; i < 250 && !spare_engine_pid(); ++i) std::this_thread::sleep_for(20ms);
  const auto pid = spare_engine_pid();
  ASSERT_TRUE(pid.has_value());
  // A field of its status ("Seccomp:\t2" is the filter mode).
  const auto field = [&](const std::string& name) {
    std::istringstream status(test::read_file(fmt::format("/proc/{}/status", *pid)));
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with(name + ":")) return vx::trimmed(line.substr(name.size() + 1));
    }
    return std::string();
  };
  // It loads the engine first: at most a few seconds.
  for (int i = 0; i < 500 && field("Seccomp") != "2"; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(field("Seccomp"), "2");
  EXPECT_EQ(field("NoNewPrivs"), "1");
  EXPECT_EQ(spare_engine_pid(), pid) << "the spare ended while it waited";
}

// A stand-in child that says where it runs and waits to be looked at from outside before it
// answers with the file `reply`.
void write_watched_stand_in(const TempDir& dir) {
  const std::string skip_frame = "read -r tag len; dd bs=1 count=\"$len\" of=/dev/null 2>/dev/null\n";
  test::write_file(dir / "child", "#!/bin/sh\n" + skip_frame + skip_frame + "echo $$ > '" + (dir / "pid.tmp") +
                                      "'; mv '" + (dir / "pid.tmp") + "' '" + (dir / "pid") + "'\nwhile [ ! -e '" +
                                      (dir / "go") + "' ]; do sleep 0.02; done\ncat '" + (dir / "reply") +
                                      "'\nexec cat >/dev/null\n");
  ::chmod((dir / "child").c_str(), 0700);
}

// The next session's child starts while a request runs, not once it is answered: it loads beside
// the request's own work, and the next session finds it ready sooner.
TEST(EngineChild, TheNextChildStartsWhileTheRequestRuns) {
  TempDir dir;
  write_watched_stand_in(dir);
  set_engine_program(dir / "child");
  drop_kept_engines();
  test::write_file(dir / "reply", platform::frame('A', "") + platform::frame('R', "[[7]]") + end_frame());
  BiQueryInput input;
  input.sql = "SELECT 7 AS n";
  const SourceFileContext ctx{{}, {}, nullptr, {}, {}};
  Expected<BiQueryResult, BiError> r = std::unexpected(BiError::internal("not run"));
  std::thread query([&] { r = run_query(input, ctx); });
  for (int i = 0; i < 1500 && !std::filesystem::exists(dir / "pid"); ++i) std::this_thread::sleep_for(20ms);
  const bool taken = std::filesystem::exists(dir / "pid");
  // The request's child holds its reply until told: a spare there now started beside it.
  for (int i = 0; taken && i < 250 && !spare_engine_pid(); ++i) std::this_thread::sleep_for(20ms);
  const auto spare = spare_engine_pid();
  test::write_file(dir / "go", "");
  query.join();
  ASSERT_TRUE(taken) << "the request's child never took it";
  EXPECT_TRUE(spare.has_value()) << "no child started for the next session while the request ran";
  EXPECT_NE(spare, std::optional<int>(std::stoi(test::read_file(dir / "pid"))));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->rows.json, "[[7]]");
  EXPECT_EQ(spare_engine_pid(), spare) << "the reply replaced the spare";
  set_engine_program(dir / "none");  // the spare ends
}

// A kept child says nothing before its reply to the session's next statement: it took the
// statement once it has read it whole. One that takes longer than a kept child has to take it is
// still answered by it; one that ends after reading it answers that it stopped, the statement not
// run again; one that ends with part of it unread is replaced, the statement given to another.
// The stand-in answers its first statement [[7]] and stays for the next one (`next` below); every
// other child started meanwhile (the spare) is the same stand-in, so a statement run again
// answers [[7]].
TEST(EngineChild, AKeptChildTookTheNextStatementOnceItReadItWhole) {
  TempDir dir;
  const std::string skip_frame = "read -r tag len; dd bs=1 count=\"$len\" of=/dev/null 2>/dev/null\n";
  const std::string first_reply =
      platform::frame('A', "") + platform::frame('R', "[[7]]") +
      platform::frame('E', R"({"ok":{"columns":[{"name":"n","data_type":"INTEGER"}],"row_count":1,"truncated":false},)"
                           R"("more":true})");
  test::write_file(dir / "first", first_reply);
  test::write_file(dir / "second", platform::frame('R', "[[8]]") + end_frame());
  struct Case {
    const char* what;
    const char* next;  // the stand-in's shell for the next statement
    std::optional<std::string> rows;
    const char* error;  // when no rows
  };
  const std::vector<Case> cases = {
      // Past kTakenDeadline, and no frame before the reply.
      {"slow", "read -r tag len; dd bs=1 count=\"$len\" of=/dev/null 2>/dev/null; sleep 6; cat second", "[[8]]",
       nullptr},
      {"ended after reading it", "read -r tag len; dd bs=1 count=\"$len\" of=/dev/null 2>/dev/null; kill -9 $$",
       std::nullopt, kEngineStopped},
      {"ended with part of it unread", "read -r tag len; kill -9 $$", "[[7]]", nullptr},
  };
  BiQueryInput input;
  input.sql = "SELECT 7 AS n";
  const SourceFileContext ctx{{}, {}, nullptr, {}, {}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_file(dir / "child", "#!/bin/sh\ncd '" + dir.path() + "'\n" + skip_frame + skip_frame + "cat first\n" +
                                        c.next + "\nexec cat >/dev/null\n");
    ::chmod((dir / "child").c_str(), 0700);
    set_engine_program(dir / "child");
    auto first = run_query(input, ctx);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_EQ(first->rows.json, "[[7]]");
    const auto kept = kept_engine_pids();
    ASSERT_EQ(kept.size(), 1u);
    auto next = run_query(input, ctx);
    if (c.rows) {
      ASSERT_TRUE(next.has_value()) << next.error().message;
      EXPECT_EQ(next->rows.json, *c.rows);
    } else {
      ASSERT_FALSE(next.has_value()) << next->rows.json;
      EXPECT_EQ(next.error().message, c.error);
    }
  }
  set_engine_program(dir / "none");  // the spare ends
}

// A field of /proc/<pid>/limits: its soft and hard values ("unlimited" as -1).
std::pair<long long, long long> limit_of(const std::string& limits, const std::string& name) {
  const auto at = limits.find(name);
  if (at == std::string::npos) return {-2, -2};
  std::istringstream in(limits.substr(at + name.size()));
  std::string soft, hard;
  in >> soft >> hard;
  auto value = [](const std::string& v) { return v == "unlimited" ? -1 : std::stoll(v); };
  return {value(soft), value(hard)};
}

// Valid row text of exactly `bytes` bytes, in frames of at most 1 MiB.
std::string rows_of_size(std::size_t bytes) {
  std::string text = "[";
  while (text.size() + (1u << 20) + 8 < bytes) text += "[\"" + std::string((1u << 20) - 6, 'x') + "\"],";
  text += "[\"" + std::string(bytes - text.size() - 5, 'x') + "\"]]";
  std::string frames;
  for (std::size_t at = 0; at < text.size(); at += 1u << 20) frames += platform::frame('R', text.substr(at, 1u << 20));
  return frames;
}

// What the commands hold the engine's child to: its limits as it runs (looked at from outside),
// the size of the row text it may send, the result budget at and past its boundary, and row text
// that would break the reply's line.
TEST(EngineChild, TheChildsLimitsHold) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the engine child cannot start instrumented under its limits";
#endif
  TempDir dir;
  write_watched_stand_in(dir);
  ::setenv("VX_TEST_NOT_FOR_THE_CHILD", "secret", 1);
  BiQueryInput input;
  input.sql = "SELECT 7 AS n";
  const SourceFileContext ctx{{}, {}, nullptr, {}, {}};
  // Runs the query against the stand-in answering `reply`; `look` sees the child while it runs.
  auto with_stand_in = [&](const std::string& reply, const std::function<void(pid_t)>& look) {
    set_engine_program(dir / "child");
    std::filesystem::remove(dir / "go");
    std::filesystem::remove(dir / "pid");
    test::write_file(dir / "reply", platform::frame('A', "") + reply + end_frame());
    Expected<BiQueryResult, BiError> r = std::unexpected(BiError::internal("not run"));
    std::thread query([&] { r = run_query(input, ctx); });
    for (int i = 0; i < 1500 && !std::filesystem::exists(dir / "pid"); ++i) std::this_thread::sleep_for(20ms);
    const std::string pid_text = test::read_file(dir / "pid");
    if (!pid_text.empty()) look(static_cast<pid_t>(std::stol(pid_text)));
    test::write_file(dir / "go", "");
    query.join();
    return r;
  };
  const auto refused = [](const Expected<BiQueryResult, BiError>& r) {
    return r ? std::string("answered") : r.error().message;
  };
  struct Case {
    const char* name;
    std::function<void()> check;
  };
  const std::vector<Case> cases = {
      {"limits as the child runs",
       [&] {
         auto r = with_stand_in(platform::frame('R', "[[7]]"), [](pid_t pid) {
           const std::string limits = test::read_file(fmt::format("/proc/{}/limits", pid));
           const auto group = platform::memory_group_limit(pid);
           const auto as = limit_of(limits, "Max address space");
           if (group) {
             // Memory in use bounded a little above the engine's 2 GB; reservations far above.
             EXPECT_EQ(*group, 3ULL << 30);
             EXPECT_EQ(as, std::make_pair(16LL << 30, 16LL << 30));
           } else {
             EXPECT_GE(as.first, 4LL << 30);
             EXPECT_LE(as.first, 8LL << 30);
             EXPECT_EQ(as.second, as.first);
           }
           EXPECT_GE(limit_of(limits, "Max cpu time").first, 32);
           EXPECT_EQ(limit_of(limits, "Max core file size"), std::make_pair(0LL, 0LL));
           const std::string environ = test::read_file(fmt::format("/proc/{}/environ", pid));
           EXPECT_EQ(environ.find("VX_TEST_NOT_FOR_THE_CHILD"), std::string::npos);
           EXPECT_EQ(environ.find("HOME="), std::string::npos);
         });
         EXPECT_EQ(refused(r), "answered");
       }},
      {"limits where no memory group can be made",
       [&] {
         ::setenv("VALTRIX_TEST_NO_MEMORY_GROUP", "1", 1);
         auto r = with_stand_in(platform::frame('R', "[[7]]"), [](pid_t pid) {
           const std::string limits = test::read_file(fmt::format("/proc/{}/limits", pid));
           EXPECT_EQ(limit_of(limits, "Max address space"), std::make_pair(6LL << 30, 6LL << 30));
           EXPECT_GE(limit_of(limits, "Max cpu time").first, 32);
         });
         ::unsetenv("VALTRIX_TEST_NO_MEMORY_GROUP");
         EXPECT_EQ(refused(r), "answered");
       }},
      {"row text at the reply's bound",
       [&] { EXPECT_EQ(refused(with_stand_in(rows_of_size(kMaxReplyRowsBytes), [](pid_t) {})), "answered"); }},
      {"row text one byte past it",
       [&] {
         EXPECT_EQ(refused(with_stand_in(rows_of_size(kMaxReplyRowsBytes + 1), [](pid_t) {})),
                   "la réponse du moteur d'analyse dépasse sa taille maximale");
       }},
      {"row text of 49 MiB",
       [&] {
         EXPECT_EQ(refused(with_stand_in(rows_of_size(49u << 20), [](pid_t) {})),
                   "la réponse du moteur d'analyse dépasse sa taille maximale");
       }},
      {"a line break inside a row",
       [&] {
         EXPECT_EQ(refused(with_stand_in(platform::frame('R', "[[7\n]]"), [](pid_t) {})),
                   "réponse du moteur d'analyse illisible");
       }},
      {"a result of exactly the budget comes back whole",
       [&] {
         set_engine_program(VX_TEST_ANALYTICS_EXE);
         BiQueryInput exact;
         exact.sql = "SELECT repeat('x', 65536) AS s FROM range(512)";
         auto r = run_query(exact, ctx);
         ASSERT_TRUE(r.has_value()) << r.error().message;
         EXPECT_EQ(r->row_count, 512u);
         EXPECT_FALSE(r->truncated);
       }},
      {"one row past the budget is kept, and the result is marked cut",
       [&] {
         set_engine_program(VX_TEST_ANALYTICS_EXE);
         BiQueryInput past;
         past.sql = "SELECT repeat('x', 65536) AS s FROM range(600)";
         auto r = run_query(past, ctx);
         ASSERT_TRUE(r.has_value()) << r.error().message;
         EXPECT_EQ(r->row_count, 513u);
         EXPECT_TRUE(r->truncated);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check();
  }
  ::unsetenv("VX_TEST_NOT_FOR_THE_CHILD");
}

// A kept child serves its session's next statement only while it has CPU time left for one: with
// a share of one second, a statement that burnt one and a half leaves its child to end, and the
// next statement runs in another. A stand-in child answers each statement with its own process
// number, after burning that much CPU time when the file "burn" is there.
// A stand-in child that answers every statement with its own pid as the rows and says it waits
// for the next; with the file "burn" present, it first uses a statement's CPU share.
void write_pid_stand_in(const TempDir& dir) {
  const std::string skip_frame = "read -r tag len || exit 0; dd bs=1 count=\"$len\" of=/dev/null 2>/dev/null\n";
  const std::string end = R"({"ok":{"columns":[{"name":"n","data_type":"INTEGER"}],"row_count":1,"truncated":false},)"
                          R"("more":true})";
  test::write_file(dir / "child", "#!/bin/sh\n" + skip_frame + "want=$(( $(getconf CLK_TCK) * 3 / 2 ))\nwhile :; do\n" +
                                      skip_frame + "printf 'A 0\\n'\nif [ -e '" + (dir / "burn") +
                                      "' ]; then\n"
                                      "  while read -r line < /proc/$$/stat; do set -- $line; "
                                      "[ $(( ${14} + ${15} )) -ge \"$want\" ] && break; done\n"
                                      "fi\n"
                                      "rows=\"[[$$]]\"\n"
                                      "printf 'R %d\\n%s' \"${#rows}\" \"$rows\"\n"
                                      "printf 'E %d\\n%s' " +
                                      std::to_string(end.size()) + " '" + end + "'\ndone\n");
  ::chmod((dir / "child").c_str(), 0700);
}

TEST(EngineChild, AChildThatUsedItsStatementsShareIsNotKept) {
  TempDir dir;
  write_pid_stand_in(dir);
  ::setenv("VALTRIX_TEST_STATEMENT_CPU_SECONDS", "1", 1);
  set_engine_program(dir / "child");
  BiQueryInput input;
  input.sql = "SELECT 7 AS n";
  const SourceFileContext ctx{{}, {}, nullptr, {}, {}};
  auto pid_of = [&]() -> std::string {
    auto r = run_query(input, ctx);
    return r ? r->rows.json : "failed: " + r.error().message;
  };
  struct Case {
    const char* what;
    bool burn;
  };
  for (const Case c : {Case{"a light statement", false}, Case{"a statement that used its share", true}}) {
    SCOPED_TRACE(c.what);
    drop_kept_engines();
    if (c.burn) test::write_file(dir / "burn", "");
    const std::string first = pid_of();
    std::filesystem::remove(dir / "burn");
    ASSERT_TRUE(first.starts_with("[[")) << first;
    const std::vector<int> kept = kept_engine_pids();
    const std::string second = pid_of();
    if (c.burn) {
      EXPECT_TRUE(kept.empty());
      EXPECT_NE(second, first);
    } else {
      EXPECT_EQ(kept, std::vector<int>{std::stoi(first.substr(2))});
      EXPECT_EQ(second, first);
    }
  }
  drop_kept_engines();
  ::unsetenv("VALTRIX_TEST_STATEMENT_CPU_SECONDS");
}

// Whether process `pid` has ended and been reaped (its /proc entry gone), waited for a few
// seconds at most.
bool ends(int pid) {
  for (int i = 0; i < 250 && std::filesystem::exists(fmt::format("/proc/{}", pid)); ++i)
    std::this_thread::sleep_for(20ms);
  return !std::filesystem::exists(fmt::format("/proc/{}", pid));
}

std::optional<int> spare_within_seconds() {
  for (int i = 0; i < 250 && !spare_engine_pid(); ++i) std::this_thread::sleep_for(20ms);
  return spare_engine_pid();
}

// The child started as a login begins serves that session's first statement once the session is
// its tenant's, and nobody else: another tenant's session ends it and every child of the first;
// a refused login ends it; unused, it ends after its own idle time; with children started ahead
// turned off, none is.
TEST(EngineChild, AChildStartedAtLoginServesThatSessionsTenantOnly) {
  TempDir dir;
  write_pid_stand_in(dir);
  set_engine_program(dir / "child");
  set_engine_start_ahead(true);
  BiQueryInput input;
  input.sql = "SELECT 7 AS n";
  const SourceFileContext ctx{{}, {}, nullptr, {}, {}};
  auto pid_of = [&]() -> int {
    auto r = run_query(input, ctx);
    EXPECT_TRUE(r.has_value()) << r.error().message;
    return r && r->rows.json.starts_with("[[") ? std::stoi(r->rows.json.substr(2)) : -1;
  };

  engine_login_started();
  const auto at_login = spare_within_seconds();
  ASSERT_TRUE(at_login.has_value());
  engine_session_opened("aaaa");
  EXPECT_EQ(pid_of(), *at_login) << "the session's first statement goes to the child started at its login";
  EXPECT_EQ(kept_engine_pids(), std::vector<int>{*at_login});
  ASSERT_TRUE(spare_within_seconds().has_value());  // the next one, the same tenant's
  const int a_spare = *spare_engine_pid();

  // Another account's session opens (a recovery switches without a logout in between).
  engine_session_opened("bbbb");
  EXPECT_TRUE(kept_engine_pids().empty());
  EXPECT_FALSE(spare_engine_pid().has_value());
  EXPECT_TRUE(ends(*at_login));
  EXPECT_TRUE(ends(a_spare));
  const int b_child = pid_of();
  EXPECT_NE(b_child, *at_login);
  EXPECT_NE(b_child, a_spare);
  engine_session_opened("aaaa");
  EXPECT_NE(pid_of(), b_child) << "a child kept for one tenant served another";
  EXPECT_TRUE(ends(b_child));

  // The session ends: every child with it. A login that is refused: its child.
  engine_session_closed();
  EXPECT_TRUE(kept_engine_pids().empty());
  EXPECT_FALSE(spare_engine_pid().has_value());
  engine_login_started();
  const auto refused = spare_within_seconds();
  ASSERT_TRUE(refused.has_value());
  engine_login_refused();
  EXPECT_FALSE(spare_engine_pid().has_value());
  EXPECT_TRUE(ends(*refused));

  // A session that never runs a statement carries its login's child for its idle time only.
  engine_login_started(200ms);
  const auto unused = spare_within_seconds();
  ASSERT_TRUE(unused.has_value());
  engine_session_opened("aaaa");
  EXPECT_TRUE(ends(*unused));
  EXPECT_FALSE(spare_engine_pid().has_value());

  set_engine_start_ahead(false);
  engine_login_started();
  start_engine_ahead();
  EXPECT_FALSE(spare_within_seconds().has_value());

  engine_session_closed();
#if !defined(__SANITIZE_ADDRESS__)
  set_engine_start_ahead(true);
#endif
}

TEST(EngineChild, RowTextShape) {
  struct Case {
    std::string text;
    std::optional<std::size_t> rows;
  };
  const std::vector<Case> cases = {
      {"[]", 0},
      {"[[]]", 1},
      {R"([[1,"a,]\"[",null,true,false,-1.5e-07],[2,"\\",null,null,null,0]])", 2},
      {R"([["\u0001\n"]])", 1},
      {"", std::nullopt},
      {"[[1],]", std::nullopt},
      {"[[1]][[2]]", std::nullopt},
      {"[1,[2]]", std::nullopt},
      {"[ [1]]", std::nullopt},
      {"[[1]]\r", std::nullopt},
      {"[[1\n]]", std::nullopt},  // a line break inside a row
  };
  for (const auto& c : cases) EXPECT_EQ(rows_text_row_count(c.text), c.rows) << c.text;
}

}  // namespace
}  // namespace vx::bi
