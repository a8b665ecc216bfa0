// A point SELECT through the tenant-scoped layer on a pooled connection, against the same
// prepared SELECT on a bare SQLCipher handle keyed the same way. Target: ratio at most 1.5.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include "db/tenant.hpp"
#include "support/db_fixture.hpp"
#include "support/ratio_main.hpp"

namespace {

constexpr int kRows = 1000;
constexpr const char* kSelect = "SELECT title, updated_at FROM nuvra_notes WHERE id = :id AND tenant_id = :thex";

struct Shared {
  vx::test::DbFixture db;
  std::vector<std::string> ids;
  Shared() {
    auto conn = db.conn();
    vx::db::Transaction tx(conn);
    for (int i = 0; i < kRows; ++i) {
      ids.push_back(std::to_string(100000 + i));
      (void)conn.execute(
          "INSERT INTO nuvra_notes (id, tenant_id, title, content_md, created_at, updated_at) "
          "VALUES (:id, :thex, :title, '', 1, 1)",
          {{":id", ids.back()}, {":thex", conn.tenant_hex()}, {":title", "note " + ids.back()}});
    }
    (void)tx.commit();
  }
};

Shared& shared() {
  static Shared s;
  return s;
}

void BM_BareHandle(benchmark::State& state) {
  auto& s = shared();
  // A raw handle on the same file and key, as SQLCipher itself is used without this layer.
  sqlite3* db = nullptr;
  sqlite3_open_v2(s.db.db_path().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  static constexpr char digits[] = "0123456789abcdef";
  std::string key = "PRAGMA key = \"x'";
  for (auto b : s.db.key()) {
    key.push_back(digits[b >> 4]);
    key.push_back(digits[b & 15]);
  }
  key += "'\";";
  sqlite3_exec(db, key.c_str(), nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA cache_size = -65536; PRAGMA temp_store = MEMORY;", nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, kSelect, -1, &stmt, nullptr);
  std::string thex = s.db.tenant_hex();
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& id = s.ids[i++ % s.ids.size()];
    sqlite3_bind_text(stmt, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, thex.data(), static_cast<int>(thex.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) != SQLITE_ROW) state.SkipWithError("no row");
    std::string title(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    benchmark::DoNotOptimize(title);
    benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 1));
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
}
BENCHMARK(BM_BareHandle);

void BM_TenantScopedConn(benchmark::State& state) {
  auto& s = shared();
  auto conn = s.db.conn();
  std::size_t i = 0;
  for (auto _ : state) {
    auto row = conn.query_one(kSelect, {{":id", s.ids[i++ % s.ids.size()]}, {":thex", conn.tenant_hex()}},
                              [](const vx::db::Row& r) { return std::pair{r.text(0), r.int64(1)}; });
    if (!row || !*row) state.SkipWithError("no row");
    benchmark::DoNotOptimize(row);
  }
}
BENCHMARK(BM_TenantScopedConn);

// The same, with a checkout from the pool for each statement, as one short command does.
void BM_TenantScopedConnWithCheckout(benchmark::State& state) {
  auto& s = shared();
  const vx::TenantContext& ctx = s.db.context();
  std::size_t i = 0;
  for (auto _ : state) {
    auto conn = ctx.conn();
    auto row = conn->query_one(kSelect, {{":id", s.ids[i++ % s.ids.size()]}, {":thex", conn->tenant_hex()}},
                               [](const vx::db::Row& r) { return std::pair{r.text(0), r.int64(1)}; });
    if (!row || !*row) state.SkipWithError("no row");
    benchmark::DoNotOptimize(row);
  }
}
BENCHMARK(BM_TenantScopedConnWithCheckout);

}  // namespace

VX_BENCH_RATIO_MAIN({{"BM_TenantScopedConn", "BM_BareHandle"}, {"BM_TenantScopedConnWithCheckout", "BM_BareHandle"}})
