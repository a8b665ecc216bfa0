// The dispatcher's own cost: a trivial command through the headless transport against calling its
// body directly.
#include <cstdio>
#include <memory>

#include "ipc/command.hpp"
#include "ipc/headless.hpp"
#include "support/ratio_main.hpp"

namespace {

std::expected<std::int64_t, vx::StoreError> add_one(std::int64_t n) { return n + 1; }

struct Fixture {
  vx::StateMap states;
  vx::CommandTable table;
  std::FILE* sink = std::fopen("/dev/null", "w");
  std::shared_ptr<vx::HeadlessTransport> transport = std::make_shared<vx::HeadlessTransport>(sink);
  Fixture() {
    table.sync<vx::StoreError>("cmd_bench_sync", vx::CommandKind::Inline, add_one, vx::Arg<std::int64_t>{"n"});
    table.task<vx::StoreError>("cmd_bench_task", add_one, vx::Arg<std::int64_t>{"n"});
    table.set_env({&states, transport});
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_DirectBody(benchmark::State& state) {
  std::int64_t n = 0;
  for (auto _ : state) {
    auto r = add_one(n);
    // Encode the result as the transport would, so the baseline includes the unavoidable work.
    std::string out = vx::write_json(vx::Encoder<std::int64_t>::encode(*r));
    benchmark::DoNotOptimize(out);
    ++n;
  }
}

void BM_SyncThroughTransport(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    f.transport->handle_line(f.table, R"({"id":1,"cmd":"cmd_bench_sync","args":{"n":41}})");
  }
}

void BM_TaskThroughTransport(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    f.transport->handle_line(f.table, R"({"id":1,"cmd":"cmd_bench_task","args":{"n":41}})");
    f.transport->wait_idle();
  }
}

}  // namespace

BENCHMARK(BM_DirectBody);
BENCHMARK(BM_SyncThroughTransport);
BENCHMARK(BM_TaskThroughTransport);

VX_BENCH_RATIO_MAIN({{"BM_SyncThroughTransport", "BM_DirectBody"}, {"BM_TaskThroughTransport", "BM_DirectBody"}})
