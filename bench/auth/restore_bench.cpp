// Restoring a backup of 10,000 notes and 10,000 tasks, one of each in the bin, against restoring the
// same backup with nothing in the bin, and against its floor (the password's derivation and a plain
// copy of the database file); and the restore's check of the full-text indexes alone, on the same
// two databases. A deleted row must not make the restore write an index again: the first and last
// ratios near 1. VX_BENCH_RESTORE_ROWS sets the number of notes and of tasks (default 10,000).

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "auth/auth_state.hpp"
#include "auth/backup/backup_format.hpp"
#include "auth/backup/backup_ops.hpp"
#include "auth/keys/wrapping.hpp"
#include "auth/session/accounts.hpp"
#include "db/random.hpp"
#include "db/text_indexes.hpp"
#include "nuvra/nuvra.hpp"
#include "plan_action/plan_action.hpp"
#include "support/ratio_main.hpp"

namespace {
namespace fs = std::filesystem;
using namespace vx;

constexpr const char* kPassword = "correct horse battery staple";

int row_count() {
  const char* v = std::getenv("VX_BENCH_RESTORE_ROWS");
  return v ? std::atoi(v) : 10'000;
}

std::string words(int i) {
  static const char* const kWords[] = {"réunion", "budget", "jardin",  "voyage",  "rapport", "livre", "atelier",
                                       "facture", "projet", "musique", "cuisine", "école",   "vélo",  "lettre"};
  std::string out;
  for (int k = 0; k < 40; ++k) out += std::string(kWords[(i * 7 + k * 3) % 14]) + (k % 9 == 8 ? ". " : " ");
  return out;
}

[[noreturn]] void fail(const char* what, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", what, why.c_str());
  std::abort();
}

// An account with the notes and tasks, backed up once; `deleted` puts one of each in the bin.
struct Saved {
  fs::path dir;
  fs::path backup;
  std::unique_ptr<AuthState> state;

  explicit Saved(bool deleted) {
    char tmpl[] = "/tmp/vx-bench-restore-XXXXXX";
    dir = ::mkdtemp(tmpl);
    state = std::make_unique<AuthState>(dir / "data" / "auth", dir / "data" / "valtrix.db");
    auto user = create_user(*state, "bench@exemple.fr", "Bench", SecretString(std::string(kPassword)));
    if (!user) fail("account", user.error().display());
    auto ctx = state->tenant_context();
    if (!ctx) fail("session", ctx.error().display());
    auto c = ctx->conn();
    if (!c) fail("connection", c.error().message);
    {
      db::Transaction tx(c->connection());
      for (int i = 0, n = row_count(); i < n; ++i) {
        auto note = nuvra::create_note(*c, {"Note " + std::to_string(i), "", words(i)});
        if (!note) fail("note", note.error().message);
        ActionInput task;
        task.title = "Tâche " + std::to_string(i);
        task.description = words(i + 1);
        auto action = plan_action::create_action(*c, task);
        if (!action) fail("task", action.error().message);
        if (deleted && i == n / 2 && (!nuvra::delete_note(*c, note->id) || !plan_action::delete_action(*c, action->id)))
          fail("bin", "");
      }
      if (auto done = tx.commit(); !done) fail("commit", done.error().message);
    }
    // The whole database in its file, for the plain copy.
    auto cp = c->connection().query_one("PRAGMA wal_checkpoint(TRUNCATE)", {}, [](const db::Row&) { return true; });
    if (!cp) fail("checkpoint", cp.error().message);
    backup = dir / "out" / "save.valtrix-backup";
    if (auto b = create_backup(*state, backup.string()); !b) fail("backup", b.error().display());
  }
  ~Saved() {
    state.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Saved& saved(bool deleted) {
  static Saved with_deleted(true);
  static Saved without(false);
  return deleted ? with_deleted : without;
}

void restore(benchmark::State& st, bool deleted) {
  Saved& s = saved(deleted);
  int round = 0;
  for (auto _ : st) {
    st.PauseTiming();
    const fs::path target = s.dir / ("restored-" + std::to_string(round++));
    st.ResumeTiming();
    {
      AuthState into(target / "auth", target / "valtrix.db");
      auto r = restore_backup(into, s.backup, SecretString(std::string(kPassword)), false);
      if (!r) st.SkipWithError(r.error().message.c_str());
    }
    st.PauseTiming();
    std::error_code ec;
    fs::remove_all(target, ec);
    st.ResumeTiming();
  }
}

void BM_RestoreWithDeletedRows(benchmark::State& st) { restore(st, true); }
void BM_RestoreWithoutDeletedRows(benchmark::State& st) { restore(st, false); }
BENCHMARK(BM_RestoreWithDeletedRows)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RestoreWithoutDeletedRows)->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor of a restore: the key derived from the password, the database file copied as it is.
void BM_DeriveAndCopyTheFile(benchmark::State& st) {
  Saved& s = saved(true);
  std::array<std::uint8_t, 32> salt{};
  fill_random(salt);
  const std::string pw = kPassword;
  const fs::path copy = s.dir / "copy.db";
  for (auto _ : st) {
    auto k =
        derive_wrapping_key(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(pw.data()), pw.size()),
                            salt, default_argon2_params());
    benchmark::DoNotOptimize(k);
    fs::copy_file(s.state->db_path(), copy, fs::copy_options::overwrite_existing);
  }
}
BENCHMARK(BM_DeriveAndCopyTheFile)->Unit(benchmark::kMillisecond)->Iterations(3);

void relink(benchmark::State& st, bool deleted) {
  auto ctx = saved(deleted).state->tenant_context();
  if (!ctx) std::abort();
  auto c = ctx->conn();
  if (!c) std::abort();
  for (auto _ : st) {
    auto r = db::relink_text_indexes(c->connection());
    if (!r) st.SkipWithError(r.error().message.c_str());
  }
}

void BM_RelinkWithDeletedRows(benchmark::State& st) { relink(st, true); }
void BM_RelinkWithoutDeletedRows(benchmark::State& st) { relink(st, false); }
BENCHMARK(BM_RelinkWithDeletedRows)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RelinkWithoutDeletedRows)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

VX_BENCH_RATIO_MAIN({{"BM_RestoreWithDeletedRows", "BM_RestoreWithoutDeletedRows"},
                     {"BM_RestoreWithDeletedRows", "BM_DeriveAndCopyTheFile"},
                     {"BM_RelinkWithDeletedRows", "BM_RelinkWithoutDeletedRows"}})
