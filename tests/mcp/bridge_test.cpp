// The tool-call bridge with a fake interface, on a real encrypted database: the answers, the
// refusals, the waits that end without an answer, and the audit rows each one leaves.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "dayra/dayra.hpp"
#include "mcp/bridge.hpp"
#include "mindro/mindro.hpp"
#include "nuvra/nuvra.hpp"
#include "plan_action/plan_action.hpp"
#include "scribo/scribo.hpp"
#include "scribo/store/document_store.hpp"
#include "support/db_fixture.hpp"

namespace vx::mcp {
namespace {

using namespace std::chrono_literals;

// The interface: records each event, and may answer it from another thread the way the respond
// command does.
class FakeInterface : public AppHandle {
 public:
  // A refused event returns false before it is recorded, so `events` holds just the ones the
  // window took. The lock ends before the answer thread starts, which leaves `mu` free for the
  // test while the answer is on its way.
  bool emit(std::string_view event, const Json& payload) override {
    std::function<void(std::uint64_t)> answer;
    {
      std::lock_guard lock(mu);
      if (refuse) return false;
      events.emplace_back(std::string(event), write_json(payload));
      answer = on_call;
    }
    // The answer comes from its own thread so that emit can return first and the caller can go on
    // to its wait. The id is read here, before the thread starts, so the thread keeps no reference
    // to `payload`.
    if (answer) std::thread(answer, payload["id"].get<std::uint64_t>()).detach();
    return true;
  }
  // Guards the three fields below. A test takes it when calls running on other threads may still
  // be in emit.
  std::mutex mu;
  bool refuse = false;
  std::vector<std::pair<std::string, std::string>> events;
  std::function<void(std::uint64_t)> on_call;
};

// What cmd_mcp_respond does with an answer.
void respond(McpState& state, std::uint64_t id, std::string text, bool is_error) {
  // Holds a share of the channel, so that it outlives its erased entry and the offer can be made
  // after the lock is released.
  std::shared_ptr<McpAnswerChannel> ch;
  {
    std::unique_lock lock(state.pending_mu);
    auto it = state.pending.find(id);
    if (it == state.pending.end()) return;
    ch = it->second;
    // Finding and erasing under one lock gives each id a single answer: a second respond with the
    // same id finds no entry and returns.
    state.pending.erase(it);
  }
  ch->offer(std::move(text), is_error);
}

std::size_t pending_count(McpState& state) {
  std::unique_lock lock(state.pending_mu);
  return state.pending.size();
}

// Each test gets its own database, interface and state, so call ids start at 1 and the audit log
// starts empty. `ctx` shares `ui` and `state` with the fixture, so a test can act on both while a
// call waits. The tests change `wait` to choose what ends a call: a short one lets it run out, a
// long one leaves that to an answer or a stop.
class McpBridge : public ::testing::Test {
 protected:
  McpBridge() {
    ctx.app = ui;
    ctx.holder = db.holder();
    ctx.tenant = db.tenant_id();
    ctx.state = state;
    ctx.alive = std::make_shared<std::atomic<bool>>(true);
    ctx.wait = 30s;
  }
  // Reads the log of the tenant who started the server, whoever holds the session at that moment.
  // A failed read is reported as a test failure, so an empty list from it cannot pass for an empty
  // log.
  std::vector<AuditRecord> rows() {
    auto conn = db.conn();
    auto r = mindro::list_audit_log(conn, 500);
    EXPECT_TRUE(r);
    return r ? *r : std::vector<AuditRecord>{};
  }
  void wait_pending(std::size_t n) {
    // Polls for at most 500 × 5 ms, about 2.5 s. The check after it is for equality, so one call
    // too many fails as well as one missing.
    for (int i = 0; i < 500 && pending_count(*state) < n; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(pending_count(*state), n);
  }
  // A call is pending before its event is sent: a test that changes how the interface answers
  // waits for the events too, or a late one would be answered the new way.
  void wait_emitted(std::size_t n) {
    auto count = [this] {
      std::lock_guard lock(ui->mu);
      return ui->events.size();
    };
    for (int i = 0; i < 500 && count() < n; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(count(), n);
  }

  test::DbFixture db;
  std::shared_ptr<FakeInterface> ui = std::make_shared<FakeInterface>();
  std::shared_ptr<McpState> state = std::make_shared<McpState>();
  BridgeContext ctx;
};

TEST_F(McpBridge, AnswersAndUnansweredCallsWithTheirRows) {
  const Json args = parse_json(R"({"path":"a.txt","n":[1,2]})").value();
  const auto arg_bytes = static_cast<std::int64_t>(write_json(args).size());
  // Ids follow the order of the calls: the first call, id 1, gets a success and the second, id 2,
  // a refusal.
  ui->on_call = [this](std::uint64_t id) { respond(*state, id, id == 1 ? "contenu lu" : "non merci", id != 1); };

  auto ok = forward_tool_call(ctx, "Read_Doc", args);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->text, "contenu lu");
  EXPECT_FALSE(ok->is_error);
  // A refusal by the interface is still an answer: the result holds a value with `is_error` set,
  // unlike a call that ends unanswered. The odd name shows how the log cleans it: "Edit Doc!"
  // becomes "editdoc", while "Read_Doc" keeps its underscore as "read_doc".
  auto refused = forward_tool_call(ctx, "Edit Doc!", args);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->text, "non merci");
  EXPECT_TRUE(refused->is_error);

  // Both earlier calls have returned, so no emit is reading `on_call` while it changes here
  // without the lock.
  ui->on_call = nullptr;
  ctx.wait = 150ms;
  auto started = std::chrono::steady_clock::now();
  auto none = forward_tool_call(ctx, "read_doc", Json::object());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
  EXPECT_EQ(none, ToolCallResult(std::unexpected(std::string(kFailNoAnswer))));
  // A call that runs out of time has to take back its own pending entry, since no respond will
  // erase it.
  EXPECT_EQ(pending_count(*state), 0u);

  ASSERT_EQ(ui->events.size(), 3u);
  EXPECT_EQ(ui->events[0].first, "mcp://call");
  EXPECT_EQ(ui->events[0].second, R"({"id":1,"tool":"Read_Doc","arguments":{"path":"a.txt","n":[1,2]}})");
  EXPECT_EQ(ui->events[2].second, R"({"id":3,"tool":"read_doc","arguments":{}})");

  auto r = rows();
  ASSERT_EQ(r.size(), 3u);
  std::map<std::string, AuditRecord> by_task;
  // Two of the three rows have the task type "read_doc" and share one entry here. Only "editdoc"
  // is therefore taken from the map; the other two are found by outcome and by error kind.
  for (const auto& row : r) by_task[row.task_type] = row;
  ASSERT_TRUE(by_task.count("read_doc") && by_task.count("editdoc"));
  const AuditRecord& answered = *std::find_if(r.begin(), r.end(), [](auto& x) { return x.outcome == "ok"; });
  EXPECT_EQ(answered.task_type, "read_doc");
  EXPECT_EQ(answered.provider, "mcp");
  EXPECT_EQ(answered.model, "ia-externe");
  // The sizes are counted from the external model's side: the request is the text handed to it,
  // here the 10 bytes of "contenu lu", and the response is the arguments it sent, here 26 bytes of
  // JSON.
  EXPECT_EQ(answered.request_bytes, static_cast<std::int64_t>(std::string("contenu lu").size()));
  EXPECT_EQ(answered.response_bytes, arg_bytes);
  EXPECT_EQ(answered.error_kind, std::nullopt);
  EXPECT_EQ(answered.tokens_in, std::nullopt);
  EXPECT_EQ(answered.tokens_out, std::nullopt);
  const AuditRecord& no = by_task["editdoc"];
  EXPECT_EQ(no.outcome, "error");
  EXPECT_EQ(no.error_kind, "refused");
  EXPECT_EQ(no.request_bytes, static_cast<std::int64_t>(std::string("non merci").size()));
  const AuditRecord& late = *std::find_if(r.begin(), r.end(), [](auto& x) { return x.error_kind == "timeout"; });
  EXPECT_EQ(late.outcome, "error");
  EXPECT_EQ(late.request_bytes, 0);
  EXPECT_EQ(late.response_bytes, 2);  // {}
  EXPECT_EQ(late.tokens_in, std::nullopt);
  EXPECT_GE(late.duration_ms, 150);
}

TEST_F(McpBridge, StopWhileWaitingEndsTheCallAtOnce) {
  // Far longer than the limits checked below, so only the stop can end the call in time.
  ctx.wait = 60s;
  auto call = std::async(std::launch::async, [&] { return forward_tool_call(ctx, "read_doc", Json::object()); });
  wait_pending(1);
  auto stopped_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(stop_mcp_server(*state));
  ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 2s);
  EXPECT_EQ(call.get(), ToolCallResult(std::unexpected(std::string(kFailNoAnswer))));
  respond(*state, 1, "trop tard", false);  // nobody waits any more: dropped
  auto r = rows();
  ASSERT_EQ(r.size(), 1u);
  // A stopped call is logged like one that ran out of time, and both return the same failure text.
  EXPECT_EQ(r[0].error_kind, "timeout");
  EXPECT_EQ(r[0].request_bytes, 0);
}

TEST_F(McpBridge, RefusedCallsWriteNoRow) {
  ui->refuse = true;
  EXPECT_EQ(forward_tool_call(ctx, "read_doc", Json::object()),
            ToolCallResult(std::unexpected(std::string(kFailNotSent))));
  // The entry was made before the event was sent, so a refused event must also remove it.
  EXPECT_EQ(pending_count(*state), 0u);
  ui->refuse = false;

  ctx.alive->store(false);
  EXPECT_EQ(forward_tool_call(ctx, "read_doc", Json::object()),
            ToolCallResult(std::unexpected(std::string(kFailStopped))));
  ctx.alive->store(true);

  // Sixteen calls wait; the seventeenth is refused at once.
  ctx.wait = 60s;
  // A future from std::async waits in its destructor for its call to end. The calls use `ctx` by
  // reference, and this keeps them from outliving the fixture.
  std::vector<std::future<ToolCallResult>> waiting;
  for (int i = 0; i < 16; ++i) {
    waiting.push_back(std::async(std::launch::async, [&] { return forward_tool_call(ctx, "t", Json::object()); }));
  }
  // All sixteen places must be taken first; otherwise the next call could get one of them and wait
  // 60 s instead of being refused.
  wait_pending(16);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(forward_tool_call(ctx, "t", Json::object()), ToolCallResult(std::unexpected(std::string(kFailTooMany))));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  // The sixteen waiting calls have no row yet either: a row is written when a call ends.
  EXPECT_TRUE(rows().empty());

  // One answered frees one place.
  std::uint64_t some_id = 0;
  {
    std::unique_lock lock(state->pending_mu);
    some_id = state->pending.begin()->first;
  }
  // The entry is gone when respond returns, so fifteen calls are pending before the next one is
  // made, even if the answered call's thread has not finished.
  respond(*state, some_id, "ok", false);
  // Sixteen is the count of the waiting calls alone: the event refused at the start was not
  // recorded, and the calls refused as stopped or too many sent none.
  wait_emitted(16);
  {
    std::lock_guard lock(ui->mu);
    ui->on_call = [this](std::uint64_t id) { respond(*state, id, "dix-septième", false); };
  }
  auto seventeenth = forward_tool_call(ctx, "t", Json::object());
  ASSERT_TRUE(seventeenth);
  EXPECT_EQ(seventeenth->text, "dix-septième");

  ASSERT_TRUE(stop_mcp_server(*state));
  int no_answer = 0;
  for (auto& f : waiting) {
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    if (!f.get()) ++no_answer;
  }
  // Of the sixteen waiting calls one was answered "ok", and the stop ended the other fifteen.
  EXPECT_EQ(no_answer, 15);
  // Fifteen stopped calls, the one answered "ok" and the later seventeenth make 17 rows.
  EXPECT_EQ(rows().size(), 17u);  // the refused ones left nothing
}

TEST_F(McpBridge, RowsGoOnlyToTheTenantWhoStartedTheServer) {
  ui->on_call = [this](std::uint64_t id) { respond(*state, id, "lu", false); };
  // Only the session changes hands; `ctx.tenant` still names the first tenant. The row is then
  // written to neither log.
  ASSERT_TRUE(db.holder()->install(db.other_context()));
  auto answered = forward_tool_call(ctx, "read_doc", Json::object());
  ASSERT_TRUE(answered);  // the tool result does not depend on the log
  EXPECT_EQ(answered->text, "lu");
  auto other = db.other_conn();
  auto other_rows = mindro::list_audit_log(other, 500);
  ASSERT_TRUE(other_rows);
  EXPECT_TRUE(other_rows->empty());
  EXPECT_TRUE(rows().empty());

  ASSERT_TRUE(db.holder()->clear());
  EXPECT_TRUE(forward_tool_call(ctx, "read_doc", Json::object()));
  EXPECT_TRUE(rows().empty());

  ASSERT_TRUE(db.holder()->install(db.context()));
  EXPECT_TRUE(forward_tool_call(ctx, "read_doc", Json::object()));
  // One row, not three: the rows of the two earlier calls were dropped, not kept until their
  // tenant came back.
  EXPECT_EQ(rows().size(), 1u);
}

// The tools over the user's data are answered on the connection of the tenant who started the
// server, without the window: another tenant's notes, documents, events and tasks in the same
// database are never found nor read, and a call made once another tenant holds the session is
// refused.
TEST_F(McpBridge, OwnDataToolsAnswerFromTheStartingTenantOnly) {
  // Turns a failed call or a text that is not JSON into null, so the comparisons below fail on a
  // plain mismatch.
  auto text_of = [](const ToolCallResult& r) -> Json {
    if (!r) return nullptr;
    auto j = parse_json(r->text);
    return j ? *j : Json(nullptr);
  };
  struct Side {
    std::string note, doc;
  };
  // Both tenants get the same searched words and the same times, and only the names differ, so
  // anything read across tenants would show up as an extra hit, event or task.
  auto populate = [](TenantScopedConn conn, const std::string& who) {
    auto note = nuvra::create_note(
        conn, NoteInput{"Zorblax de " + who, "Le Zorblax de " + who + ".", std::string("Le Zorblax de " + who + ".")});
    auto doc = scribo::create_document(conn, DocumentInput{"Atlas de " + who, "{}", "Zorblax et granite de " + who});
    EventInput ev;
    ev.title = "Comptage de " + who;
    // 14 May 2030, 10:00 UTC in milliseconds, ending one hour later, which is inside the range
    // asked of list_events below.
    ev.starts_at = 1904983200000;
    ev.ends_at = 1904986800000;
    EXPECT_TRUE(dayra::create_event(conn, ev));
    ActionInput task;
    task.title = "Tâche de " + who;
    EXPECT_TRUE(plan_action::create_action(conn, task));
    EXPECT_TRUE(note && doc);
    return Side{note ? note->id : "", doc ? doc->id : ""};
  };
  const Side mine = populate(db.conn(), "moi");
  const Side theirs = populate(db.other_conn(), "autrui");

  auto hits = text_of(forward_tool_call(ctx, "search_notes_documents", Json{{"query", "Zorblax"}}))["hits"];
  std::set<std::string> found;
  for (const auto& h : hits) found.insert(h["id"].get<std::string>());
  EXPECT_EQ(found, (std::set<std::string>{mine.note, mine.doc}));
  EXPECT_EQ(text_of(forward_tool_call(ctx, "read_note_document", Json{{"id", mine.note}}))["title"], "Zorblax de moi");
  // These ids exist in the same database, yet the answer is that there is no such note or
  // document. It is an answer with `is_error` set, not a failed call, so it gets a row.
  for (const auto& id : {theirs.note, theirs.doc}) {
    auto r = forward_tool_call(ctx, "read_note_document", Json{{"id", id}});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_error);
    EXPECT_EQ(r->text, "Aucune note ni aucun document « " + id + " ».");
  }
  auto events = text_of(forward_tool_call(ctx, "list_events", Json{{"from", "2030-05-01"}, {"to", "2030-05-31"}}));
  ASSERT_EQ(events["events"].size(), 1u);
  EXPECT_EQ(events["events"][0]["title"], "Comptage de moi");
  auto tasks = text_of(forward_tool_call(ctx, "list_tasks", Json::object()));
  ASSERT_EQ(tasks["tasks"].size(), 1u);
  EXPECT_EQ(tasks["tasks"][0]["title"], "Tâche de moi");
  {
    std::lock_guard lock(ui->mu);
    EXPECT_TRUE(ui->events.empty()) << "a data tool went to the window";
  }
  // One row each, in the starting tenant's log; a bad argument is an answer, refused.
  auto bad = forward_tool_call(ctx, "list_events", Json{{"from", "demain"}, {"to", "2030-05-31"}});
  ASSERT_TRUE(bad);
  EXPECT_TRUE(bad->is_error);
  auto logged = rows();
  // One search, one read of an own note, two reads of the other tenant's ids, one list of events,
  // one of tasks and the bad range make 7.
  ASSERT_EQ(logged.size(), 7u);
  int refused = 0;
  for (const auto& r : logged) {
    EXPECT_EQ(r.provider, "mcp");
    refused += r.error_kind == std::optional<std::string>("invalid_input") ? 1 : 0;
  }
  EXPECT_EQ(refused, 3) << "the two reads of another tenant's ids and the bad range";

  // Unlike a tool answered by the window, which still gets its answer under another tenant's
  // session, a data tool fails here.
  ASSERT_TRUE(db.holder()->install(db.other_context()));
  EXPECT_EQ(forward_tool_call(ctx, "search_notes_documents", Json{{"query", "Zorblax"}}),
            ToolCallResult(std::unexpected(std::string(kFailNoSession))));
}

// A note written without the window, and one saved before the core made plain texts, are found
// through the tool by a word of their body only.
TEST_F(McpBridge, NotesAreFoundByABodyWordWithoutTheWindow) {
  auto conn = db.conn();
  // No plain text is given, and the word looked for stands inside Markdown marks and not in the
  // title, so a hit has to come from the body.
  auto fresh = nuvra::create_note(conn, NoteInput{"Carnet", "Un **quokka** au bord.", std::nullopt});
  auto old = nuvra::create_note(conn, NoteInput{"Ancienne", "Le *wombat* creuse.", std::nullopt});
  ASSERT_TRUE(fresh && old);
  // Puts the row in the state of a note saved without a plain text; create_note alone would not
  // leave it so.
  ASSERT_TRUE(conn.execute("UPDATE nuvra_notes SET content_text = NULL WHERE id = :id", {{":id", old->id}}));
  for (const auto& [word, id] : {std::pair{"quokka", fresh->id}, std::pair{"wombat", old->id}}) {
    auto r = forward_tool_call(ctx, "search_notes_documents", Json{{"query", word}});
    ASSERT_TRUE(r && !r->is_error) << word;
    auto hits = parse_json(r->text);
    ASSERT_TRUE(hits) << r->text;
    ASSERT_EQ((*hits)["hits"].size(), 1u) << r->text;
    EXPECT_EQ((*hits)["hits"][0]["id"], id) << word;
  }
  std::lock_guard lock(ui->mu);
  EXPECT_TRUE(ui->events.empty()) << "a data tool went to the window";
}

}  // namespace
}  // namespace vx::mcp
