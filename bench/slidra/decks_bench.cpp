// Creating and reading a 16 MiB deck through the command table (arguments already parsed, reply
// written as the transport would send it) against a plain INSERT and SELECT of the same text on a
// connection of the same pool. The create's extra over the INSERT is the one syntax pass over the
// document; the get's is the reply's encoding (the text copied into the reply value, then written
// out escaped). Each measured step starts with freed memory returned to the system (see settle).
#include <malloc.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/json.hpp"
#include "db/tenant.hpp"
#include "db/uuid.hpp"
#include "ipc/command.hpp"
#include "ipc/registry.hpp"
#include "support/db_fixture.hpp"
#include "support/ratio_main.hpp"

namespace {

constexpr std::size_t kDeckBytes = 16u << 20;

constexpr std::string_view kInsert =
    "INSERT INTO slidra_decks (tenant_id, id, name, deck_json, created_at, updated_at, deleted_at, device_id) "
    "VALUES (:thex, :id, :name, :deck, 1, 1, NULL, NULL)";
constexpr std::string_view kSelect =
    "SELECT id, name, deck_json, created_at, updated_at FROM slidra_decks "
    "WHERE tenant_id = :thex AND id = :id AND deleted_at IS NULL";
constexpr std::string_view kDelete = "DELETE FROM slidra_decks WHERE id = :id";

// Slides with one large embedded image each and some text, as the interface writes them.
std::string deck_text(std::size_t total) {
  std::string out = R"({"slides":[)";
  const std::string image(2u << 20, 'B');
  int i = 0;
  while (out.size() + image.size() + 200 < total) {
    out += R"({"id":"s)" + std::to_string(i++) + R"(","objects":[{"kind":"image","src":"data:image/png;base64,)" +
           image + R"("},{"kind":"text","text":"Diapositive"}]},)";
  }
  out += R"({"id":"fin","objects":[{"kind":"text","text":")";
  out.append(total - out.size() - 8, 't');
  out += R"("}]}]})";
  return out;
}

// Hands the answer over without copying it.
class Answer : public vx::Responder {
 public:
  void respond(bool ok, std::string json) override { promise_.set_value({ok, std::move(json)}); }
  std::future<std::pair<bool, std::string>> future() { return promise_.get_future(); }

 private:
  std::promise<std::pair<bool, std::string>> promise_;
};

struct Fixture {
  vx::test::DbFixture db;
  vx::StateMap states;
  vx::CommandTable table;
  std::string text = deck_text(kDeckBytes);
  std::string stored_id;

  Fixture() {
    vx::build_command_table(table);
    states.manage<vx::TenantContextHolder>(db.holder());
    table.set_env({&states, nullptr});
    stored_id = vx::new_uuid_v7_hex();
    auto conn = db.conn();
    if (!conn.connection().execute(
            kInsert, {{":thex", db.tenant_hex()}, {":id", stored_id}, {":name", "Lu"}, {":deck", text}})) {
      throw std::runtime_error("insert");
    }
  }

  // One call through the table, waited for; the reply text is the command's answer.
  std::string run(const std::string& cmd, vx::Json payload) {
    auto responder = std::make_shared<Answer>();
    auto answer = responder->future();
    vx::Call c;
    c.cmd = cmd;
    c.payload = std::move(payload);
    c.responder = responder;
    if (!table.handle(std::move(c))) throw std::runtime_error("unknown command");
    auto [ok, text] = answer.get();
    if (!ok) throw std::runtime_error(cmd + " failed: " + text);
    return std::move(text);
  }

  void remove(const std::string& id) {
    auto conn = db.conn();
    if (!conn.connection().execute(kDelete, {{":id", id}})) throw std::runtime_error("delete");
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Every measured step starts from the same allocator state, with freed memory given back to the
// system: at 16 MiB a step's time is otherwise decided by whether the previous one left pages to
// reuse, which depends on the order the benchmarks run in.
void settle(benchmark::State& state) {
  state.PauseTiming();
  malloc_trim(0);
  state.ResumeTiming();
}

void BM_CreateDeckThroughTable(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    vx::Json payload{{"input", {{"name", "Présentation"}, {"deck_json", f.text}}}};
    malloc_trim(0);
    state.ResumeTiming();
    std::string reply = f.run("cmd_slidra_create_deck", std::move(payload));
    state.PauseTiming();
    f.remove(reply.substr(7, 32));  // {"id":"<32 hex digits>",...
    state.ResumeTiming();
  }
}

void BM_PlainInsert(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    settle(state);
    auto conn = f.db.conn();
    const std::string id = vx::new_uuid_v7_hex();
    auto r = conn.connection().execute(
        kInsert, {{":thex", f.db.tenant_hex()}, {":id", id}, {":name", "Présentation"}, {":deck", f.text}});
    if (!r) throw std::runtime_error("insert");
    state.PauseTiming();
    f.remove(id);
    state.ResumeTiming();
  }
}

void BM_GetDeckThroughTable(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    settle(state);
    std::string reply = f.run("cmd_slidra_get_deck", vx::Json{{"id", f.stored_id}});
    benchmark::DoNotOptimize(reply);
  }
}

void BM_PlainSelect(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    settle(state);
    auto conn = f.db.conn();
    auto r = conn.connection().query_one(kSelect, {{":thex", f.db.tenant_hex()}, {":id", f.stored_id}},
                                         [](const vx::db::Row& row) { return std::string(row.text_view(2)); });
    benchmark::DoNotOptimize(r);
  }
}

}  // namespace

BENCHMARK(BM_PlainInsert)->Unit(benchmark::kMillisecond)->Iterations(12);
BENCHMARK(BM_CreateDeckThroughTable)->Unit(benchmark::kMillisecond)->Iterations(12);
BENCHMARK(BM_PlainSelect)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_GetDeckThroughTable)->Unit(benchmark::kMillisecond)->Iterations(20);

VX_BENCH_RATIO_MAIN({{"BM_CreateDeckThroughTable", "BM_PlainInsert"}, {"BM_GetDeckThroughTable", "BM_PlainSelect"}})
