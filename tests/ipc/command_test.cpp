/*
 * Registers small commands in a table, calls them as the shell would and compares the exact reply
 * texts. The fixture builds a fresh state map and table for each test. Its run() puts a name, a
 * payload and a window into a Call whose responder is a Capture, hands it to the table and waits
 * for the answer. Tests that care about the moment of the reply, or about what is still held then,
 * build the Call themselves. The last two tests go round run(): one feeds request lines to the
 * headless transport, the other reads entries without calling them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "auth/records.hpp"
#include "db/errors.hpp"
#include "ipc/command.hpp"
#include "ipc/headless.hpp"
#include "ipc/task.hpp"
#include "support/capture.hpp"

namespace vx {
namespace {

// A reply value holding a secret; its wiper notes what it saw.
struct Sealed {
  std::string secret;
};
// Global because wipe() is static and has no other way to report to a test. It outlives each test,
// so whoever reads it clears it first.
std::vector<std::string> g_wiped;

}  // namespace

// A specialisation has to stand in a namespace enclosing its primary template, hence the break in
// the unnamed namespace. Both must also come before the fixture registers a command that returns
// Sealed.
template <>
struct Encoder<Sealed> {
  static Json encode(const Sealed& s) { return Json{{"secret", s.secret}}; }
};
template <>
struct SecretReply<Sealed> {
  static constexpr bool enabled = true;
  static void wipe(Sealed& s) {
    // Noted before the wipe; in the other order the list could not show that the value still held
    // its phrase.
    g_wiped.push_back(s.secret);
    wipe_string(s.secret);
  }
};

namespace {

// Waits up to ten seconds for the call's answer; a call must be answered exactly once.
std::pair<bool, std::string> answer_of(test::Capture& cap) {
  // On a timeout the optional is empty: the count check reports the missing answer, and the caller
  // gets {false, ""} to compare instead of dereferencing nothing.
  auto answer = cap.wait_for(std::chrono::seconds(10));
  EXPECT_EQ(cap.count(), 1) << "a call must be answered exactly once";
  return answer.value_or(std::pair<bool, std::string>{false, ""});
}

struct Counter {
  // Atomic because command bodies may increment it from a pool thread while the test runs on its
  // own.
  std::atomic<int> hits{0};
};

class CommandTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    states.manage(std::make_shared<Counter>());
    // The descriptors after the body match its parameters by position; the error type is named
    // explicitly because a refusal has to be encoded as that type.
    table.task<StoreError>(
        "cmd_test_echo", [](std::string id) -> std::expected<std::string, StoreError> { return id; },
        Arg<std::string>{"id"});
    // Turning an absent value into -1 lets the reply tell "no number" from a number that was sent.
    table.task<StoreError>(
        "cmd_test_optional",
        [](std::optional<std::int64_t> n) -> std::expected<std::int64_t, StoreError> { return n.value_or(-1); },
        Opt<std::int64_t>{"n"});
    // Throws inside the blocking step, whereas cmd_test_async_throws below throws in the body
    // itself; the two take different ways to an answer.
    table.task<StoreError>("cmd_test_blocking_throws", []() -> std::expected<std::monostate, StoreError> {
      return run_blocking<StoreError>(
          []() -> std::expected<std::monostate, StoreError> { throw std::runtime_error("boom \"quoted\""); });
    });
    table
        .task<AppError>("cmd_test_join_error",
                        []() -> std::expected<std::monostate, AppError> {
                          return run_blocking<AppError>(
                              []() -> std::expected<std::monostate, AppError> { throw std::runtime_error("x"); },
                              "task join error: ");
                        })
        .join_error_prefix("task join error: ");
    table.task<StoreError>("cmd_test_async_throws", []() -> std::expected<std::monostate, StoreError> {
      throw std::logic_error("broken invariant");
    });
    // The cases below expect this to arrive as kind SessionRequired alone, so the message text
    // does not reach the caller.
    table.task<StoreError>("cmd_test_session", []() -> std::expected<std::monostate, StoreError> {
      return std::unexpected(
          from_app<StoreError>(AppError::permission_denied("no active tenant context (login required)")));
    });
    table.task<StoreError>(
        "cmd_test_state", [](std::shared_ptr<Counter> c) -> std::expected<int, StoreError> { return ++c->hits; },
        State<Counter>{"counter"});
    // No StateMap is ever put under management, so the lookup fails before the body can return 0.
    // The name "nowhere" only serves the error text.
    table.task<StoreError>(
        "cmd_test_missing_state", [](std::shared_ptr<StateMap>) -> std::expected<int, StoreError> { return 0; },
        State<StateMap>{"nowhere"});
    table.sync<AppError>(
        "cmd_test_sync", CommandKind::Inline, [](std::string w) -> std::expected<std::string, AppError> { return w; },
        WindowParam{});
    table.task<StoreError>("cmd_test_sealed",
                           []() -> std::expected<Sealed, StoreError> { return Sealed{"abandon ability able"}; });
    // A stub still decodes its arguments: without `id` the caller gets the argument error, with it
    // "not implemented".
    table.stub<StoreError>("cmd_test_stub", CommandKind::Task, Arg<std::string>{"id"});
    table.set_env({&states, nullptr});
  }

  std::pair<bool, std::string> run(const std::string& cmd, Json payload, std::string window = "main") {
    auto cap = std::make_shared<test::Capture>();
    Call c;
    c.cmd = cmd;
    c.payload = std::move(payload);
    c.window = std::move(window);
    c.responder = cap;
    // False means the table does not know the name and nobody will answer; waiting would only use
    // up the ten seconds.
    if (!table.handle(std::move(c))) return {false, "<not handled>"};
    return answer_of(*cap);
  }

  // Declared before the table, so destroyed after it: the table's environment points at this map.
  StateMap states;
  CommandTable table;
};

TEST_F(CommandTableTest, SecretRepliesAreWipedOnceAnswered) {
  g_wiped.clear();
  EXPECT_EQ(run("cmd_test_sealed", Json::object()),
            std::make_pair(true, std::string(R"({"secret":"abandon ability able"})")));
  // A single entry shows that the wipe ran once, and on a value still holding the phrase. The
  // reply above was encoded before that, or its text would be blank.
  EXPECT_EQ(g_wiped, std::vector<std::string>{"abandon ability able"});

  CreateUserResult r{UserProfile{}, "abandon ability able"};
  SecretReply<CreateUserResult>::wipe(r);
  EXPECT_TRUE(r.recovery_phrase.empty());
}

TEST_F(CommandTableTest, AnswersWithTheTextsTheInterfaceExpects) {
  struct Case {
    std::string cmd;
    Json payload;
    std::string window;
    bool ok;
    std::string answer;
  };
  // The window is judged before the name: cmd_nope from "aide" is refused, not handed back as
  // unknown. The comparison is case-sensitive, so "Aide" passes. An array payload counts as having
  // no keys: ["x"] lacks `id`, while [] leaves the optional `n` at -1.
  std::vector<Case> cases = {
      {"cmd_test_echo", {{"id", "a\"b"}}, "main", true, R"("a\"b")"},
      {"cmd_test_echo", Json::object(), "main", false,
       R"("invalid args `id` for command `cmd_test_echo`: command cmd_test_echo missing required key id")"},
      {"cmd_test_echo",
       {{"id", 5}},
       "main",
       false,
       R"("invalid args `id` for command `cmd_test_echo`: invalid type: integer `5`, expected a string")"},
      {"cmd_test_echo", Json::array({"x"}), "main", false,
       R"("invalid args `id` for command `cmd_test_echo`: command cmd_test_echo missing required key id")"},
      {"cmd_test_echo", {{"id", "x"}}, "aide", false, R"("commande refusée depuis la fenêtre d'aide")"},
      {"cmd_nope", Json::object(), "aide", false, R"("commande refusée depuis la fenêtre d'aide")"},
      {"cmd_test_echo", {{"id", "x"}}, "Aide", true, R"("x")"},
      {"cmd_test_optional", {{"n", nullptr}}, "main", true, "-1"},
      {"cmd_test_optional", Json::array(), "main", true, "-1"},
      {"cmd_test_optional", {{"n", 7}, {"extra", true}}, "main", true, "7"},
      {"cmd_test_optional",
       {{"n", 1.5}},
       "main",
       false,
       R"("invalid args `n` for command `cmd_test_optional`: invalid type: floating point `1.5`, expected i64")"},
      {"cmd_test_blocking_throws", Json::object(), "main", false, ""},
      {"cmd_test_session", Json::object(), "main", false, R"({"kind":"SessionRequired"})"},
      {"cmd_test_missing_state", Json::object(), "main", false,
       R"("state not managed for field `nowhere` on command `cmd_test_missing_state`. You must call `.manage()` before using this command")"},
      {"cmd_test_stub", {{"id", "x"}}, "main", false, R"({"kind":"Internal","message":"not implemented"})"},
      {"cmd_test_stub", Json::object(), "main", false,
       R"("invalid args `id` for command `cmd_test_stub`: command cmd_test_stub missing required key id")"},
  };
  for (const auto& c : cases) {
    auto [ok, answer] = run(c.cmd, c.payload, c.window);
    EXPECT_EQ(ok, c.ok) << c.cmd << " " << write_json(c.payload);
    // An empty expected text means only the outcome is compared. The blocking throw needs this, as
    // its message names a task; a later test checks its start and end.
    if (!c.answer.empty()) {
      EXPECT_EQ(answer, c.answer) << c.cmd << " " << write_json(c.payload);
    }
  }
}

TEST_F(CommandTableTest, UnknownNamesAreGivenBackToTheShell) {
  // Names must match exactly: other case, a missing or extra letter, nothing at all and a trailing
  // space each miss.
  for (std::string name : {"CMD_TEST_ECHO", "cmd_test_ech", "cmd_test_echoo", "", "cmd_test_echo "}) {
    auto [ok, answer] = run(name, Json::object());
    EXPECT_FALSE(ok);
    EXPECT_EQ(answer, "<not handled>") << name;
  }
  EXPECT_EQ(command_not_found_text("cmd_x"), "Command cmd_x not found");
}

TEST_F(CommandTableTest, FailuresInsideAndOutsideTheBlockingStepAreAnswered) {
  auto [ok1, a1] = run("cmd_test_blocking_throws", Json::object());
  EXPECT_FALSE(ok1);
  auto j1 = parse_json(a1);
  ASSERT_TRUE(j1.has_value());
  EXPECT_EQ((*j1)["kind"], "Internal");
  std::string m1 = (*j1)["message"];
  EXPECT_TRUE(m1.starts_with("task join: task ")) << m1;
  // The JSON is already parsed here, so the backslashes left belong to the message: the exception
  // text is quoted once, then escaped again for the reply.
  EXPECT_TRUE(m1.ends_with(R"( panicked with message "boom \"quoted\"")")) << m1;

  auto [ok2, a2] = run("cmd_test_join_error", Json::object());
  EXPECT_FALSE(ok2);
  EXPECT_NE(a2.find("\"message\":\"task join error: task "), std::string::npos) << a2;

  // A throw outside any blocking step must still answer the call.
  auto [ok3, a3] = run("cmd_test_async_throws", Json::object());
  EXPECT_FALSE(ok3);
  EXPECT_NE(a3.find("task join: task "), std::string::npos) << a3;
  EXPECT_NE(a3.find("broken invariant"), std::string::npos) << a3;
}

TEST_F(CommandTableTest, StatesAreFoundByType) {
  EXPECT_EQ(run("cmd_test_state", Json::object()).second, "1");
  // The second call answers 2 because both were given the same Counter, not a copy.
  EXPECT_EQ(run("cmd_test_state", Json::object()).second, "2");
}

// The states a call took are let go before it is answered, on each way a body runs: a plain task
// (taking them by reference or by value), a body that waits, a synchronous one. Otherwise the
// caller, answered, drops its own hold and the state is torn down later on the pool's thread,
// maybe while the program is ending.
TEST_F(CommandTableTest, TheStatesACallTookAreLetGoBeforeItIsAnswered) {
  using Result = std::expected<int, StoreError>;
  // By reference, the body owns no hold of its own; the one to release sits with the decoded
  // arguments.
  table.task<StoreError>(
      "cmd_test_state_by_ref", [](const std::shared_ptr<Counter>& c) -> Result { return ++c->hits; },
      State<Counter>{"counter"});
  // A coroutine keeps its by-value parameter in its frame, so this hold lasts until the frame is
  // destroyed, not merely until co_return.
  table.task<StoreError>(
      "cmd_test_state_waits",
      [](std::shared_ptr<Counter> c) -> Task<Result> {
        co_await sleep_for(std::chrono::milliseconds(1));
        co_return ++c->hits;
      },
      State<Counter>{"counter"});
  table.sync<StoreError>(
      "cmd_test_state_sync", CommandKind::Inline, [](std::shared_ptr<Counter> c) -> Result { return ++c->hits; },
      State<Counter>{"counter"});

  // Notes how many holds on the state there are as the answer is given.
  struct HoldsAtAnswer : Responder {
    // Weak, so that watching does not add to the count being measured.
    std::weak_ptr<Counter> state;
    std::promise<long> holds;
    void respond(bool, std::string) override { holds.set_value(state.use_count()); }
  };
  for (const char* cmd : {"cmd_test_state", "cmd_test_state_by_ref", "cmd_test_state_waits", "cmd_test_state_sync"}) {
    auto r = std::make_shared<HoldsAtAnswer>();
    r->state = states.get<Counter>();
    auto holds = r->holds.get_future();
    Call c;
    c.cmd = cmd;
    c.window = "main";
    c.responder = r;
    ASSERT_TRUE(table.handle(std::move(c)));
    ASSERT_EQ(holds.wait_for(std::chrono::seconds(10)), std::future_status::ready) << cmd;
    // One is the map's own hold; a call still keeping its argument would make it 2.
    EXPECT_EQ(holds.get(), 1) << cmd << ": only the state map holds it once answered";
  }
}

TEST_F(CommandTableTest, SyncAnswersBeforeDispatchReturnsTasksAfter) {
  auto cap = std::make_shared<test::Capture>();
  Call c;
  c.cmd = "cmd_test_sync";
  c.window = "main";
  c.responder = cap;
  ASSERT_TRUE(table.handle(std::move(c)));
  // Checked without waiting: an inline command has answered by the time handle() returns.
  EXPECT_EQ(cap->count(), 1);
  EXPECT_EQ(answer_of(*cap).second, R"("main")");
}

TEST_F(CommandTableTest, DuplicateNamesAreRefused) {
  const std::size_t before = table.size();
  try {
    table.stub<StoreError>("cmd_test_echo", CommandKind::Task);
    // Reached only if the registration did not throw.
    ADD_FAILURE() << "a second cmd_test_echo was accepted";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "command declared twice: cmd_test_echo");
  }
  // The refused entry replaced nothing: the first one is still there and still answers.
  EXPECT_EQ(table.size(), before);
  EXPECT_EQ(run("cmd_test_echo", Json{{"id", "x"}}).second, R"("x")");
}

TEST_F(CommandTableTest, HeadlessTransportWritesOneLinePerReply) {
  // open_memstream makes the buffer and length valid only after a flush or close, and leaves the
  // buffer for the caller to free. Hence the text is read after fclose.
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  {
    auto t = std::make_shared<HeadlessTransport>(out);
    t->handle_line(table, R"({"id":1,"cmd":"cmd_test_echo","args":{"id":"x"}})");
    // Lets the first reply be written before the next request, so the order of the lines below is
    // fixed.
    t->wait_idle();
    t->handle_line(table, R"({"id":"two","cmd":"cmd_missing","args":{}})");
    t->handle_line(table, "not json");
    t->handle_line(table, R"({"id":3,"cmd":"cmd_test_echo","args":{"id":"x"},"window":"aide"})");
    t->wait_idle();
    t->emit("app://open-files", Json::array({"/tmp/a"}));
  }
  fclose(out);
  std::string text(buf, len);
  free(buf);
  // Each reply repeats its id in the type it came in, 1 or "two", and null when the line could not
  // be read. "not json" begins like null and fails at its second character, hence column 2.
  EXPECT_EQ(text,
            "{\"id\":1,\"ok\":\"x\"}\n"
            "{\"id\":\"two\",\"err\":\"Command cmd_missing not found\"}\n"
            "{\"id\":null,\"err\":\"requête illisible : expected ident at line 1 column 2\"}\n"
            "{\"id\":3,\"err\":\"commande refusée depuis la fenêtre d'aide\"}\n"
            "{\"event\":\"app://open-files\",\"payload\":[\"/tmp/a\"]}\n");
}

// What the table dump reads off each entry: the shapes of the named arguments, in decoding order
// and without the states, and the shape of the answer with its task and its result taken off.
TEST(CommandTableShapes, EntriesDescribeTheirArgumentsAndTheirAnswer) {
  CommandTable table;
  table.task<StoreError>(
      "cmd_test_lists",
      [](std::string, std::optional<std::int64_t>,
         std::shared_ptr<int>) -> Expected<std::vector<UserProfile>, StoreError> { return std::vector<UserProfile>{}; },
      Arg<std::string>{"id"}, Opt<std::int64_t>{"limit"}, State<int>{"counter"});
  table.task<StoreError>(
      "cmd_test_waits",
      [](std::string) -> Task<std::expected<std::optional<UserProfile>, StoreError>> { co_return std::nullopt; },
      PathArg{"path"});
  table.sync<NoError>("cmd_test_nothing", CommandKind::Inline, [] {});
  auto shapes = [&](std::string_view name) {
    const CommandEntry* e = table.find(name);
    Json args = Json::array();
    // A parameter without a shape, here the state, shows as "-" to keep its place in the list.
    for (const auto& p : e->params) args.push_back(p.shape ? p.shape() : Json("-"));
    return write_json(Json{{"args", args}, {"result", e->result()}});
  };
  EXPECT_EQ(shapes("cmd_test_lists"), R"({"args":["string","number","-"],"result":{"list":{"record":"UserProfile"}}})");
  // The task and the expected are peeled off and the optional becomes "nullable"; a path argument
  // counts as a plain string.
  EXPECT_EQ(shapes("cmd_test_waits"), R"({"args":["string"],"result":{"nullable":{"record":"UserProfile"}}})");
  EXPECT_EQ(shapes("cmd_test_nothing"), R"({"args":[],"result":"null"})");
}

}  // namespace
}  // namespace vx
