// One note edited on one machine and seen on the other, end to end: the edit sealed and pushed by
// the first machine's round, then pulled and merged by the second's, through rclone's WebDAV on
// 127.0.0.1 (goal: within a second of the rounds starting). The baseline is the curl program
// putting a file of a segment's size on the same server and a second curl reading it back, in the
// same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <unistd.h>

#include "bench_machine.hpp"
#include "db/uuid.hpp"
#include "rclone_server.hpp"
#include "support/ratio_main.hpp"
#include "sync/sync.hpp"
#include "sync/webdav_target.hpp"

namespace {

namespace fs = std::filesystem;

vx::test::RcloneServer& server() {
  static vx::test::RcloneServer s;
  return s;
}

using vx::bench::Machine;

// The note n1 as the machine holds it.
std::string note_of(const Machine& m) {
  auto conn = m.ctx.conn();
  auto r = conn->query_one("SELECT content_md FROM nuvra_notes WHERE id = 'n1' AND tenant_id = :thex", vx::db::Params{},
                           [](const vx::db::Row& row) { return row.text(0); });
  return r && *r ? **r : std::string();
}

void BM_EditSeenOnTheOtherMachine(benchmark::State& state) {
  const vx::TenantId account = vx::new_uuid_v7();
  Machine desk(account);
  Machine laptop(account);
  auto target =
      vx::sync::WebDavTarget::open(server().url() + fmt::format("edit-{}", ::getpid()), vx::test::RcloneServer::kUser,
                                   vx::dav::Secret(vx::test::RcloneServer::kPassword));
  const vx::Key32 key = vx::sync::derive_sync_key(vx::bench::bench_keys().db_key);
  for (Machine* m : {&desk, &laptop}) {
    if (!vx::sync::set_up(m->ctx, key, **target, m->auth_dir())) throw std::runtime_error("set up");
  }
  desk.sql(
      "INSERT INTO nuvra_notes (id, tenant_id, title, content_md, content_text, created_at, updated_at) VALUES "
      "('n1', :thex, 'Carnet', 'premier', 'premier', 1, 1)",
      {});
  for (Machine* m : {&desk, &laptop, &desk}) {
    if (!vx::sync::run_once(m->ctx, key, **target)) throw std::runtime_error("first rounds");
  }
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string text = fmt::format("modifié {}", ++round);
    desk.sql("UPDATE nuvra_notes SET content_md = :t, content_text = :t WHERE id = 'n1' AND tenant_id = :thex",
             {{":t", text}});
    state.ResumeTiming();
    if (!vx::sync::run_once(desk.ctx, key, **target) || !vx::sync::run_once(laptop.ctx, key, **target)) {
      state.SkipWithError("round failed");
      break;
    }
    state.PauseTiming();
    if (note_of(laptop) != text) state.SkipWithError("the edit was not seen");
    state.ResumeTiming();
  }
}

void BM_CurlPutThenGet(benchmark::State& state) {
  const fs::path file = fs::temp_directory_path() / fmt::format("vx-sync-edit-{}", ::getpid());
  std::ofstream(file, std::ios::binary) << std::string(2048, 'x');
  const std::string user = fmt::format("{}:{}", vx::test::RcloneServer::kUser, vx::test::RcloneServer::kPassword);
  int round = 0;
  for (auto _ : state) {
    const std::string url = fmt::format("{}curl-edit-{}-{}", server().url(), ::getpid(), ++round);
    const std::string put = fmt::format("curl -sf -o /dev/null -u '{}' -T '{}' '{}'", user, file.string(), url);
    const std::string get = fmt::format("curl -sf -o /dev/null -u '{}' '{}'", user, url);
    if (std::system(put.c_str()) != 0 || std::system(get.c_str()) != 0) state.SkipWithError("curl failed");
  }
  fs::remove(file);
}

}  // namespace

BENCHMARK(BM_CurlPutThenGet)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_EditSeenOnTheOtherMachine)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

VX_BENCH_RATIO_MAIN({{"BM_EditSeenOnTheOtherMachine", "BM_CurlPutThenGet"}})
