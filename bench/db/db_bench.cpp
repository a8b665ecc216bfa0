// A point SELECT through the tenant-scoped layer on a pooled connection, against the same
// prepared SELECT on a bare SQLCipher handle keyed the same way. Target: ratio at most 1.1.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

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

// A raw handle on the same file and key, as SQLCipher itself is used without this layer.
struct BareReader {
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  std::string thex;

  explicit BareReader(Shared& s) : thex(s.db.tenant_hex()) {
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
    sqlite3_prepare_v2(db, kSelect, -1, &stmt, nullptr);
  }
  ~BareReader() {
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
  }
  bool read(const std::string& id) {
    sqlite3_bind_text(stmt, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, thex.data(), static_cast<int>(thex.size()), SQLITE_TRANSIENT);
    bool found = sqlite3_step(stmt) == SQLITE_ROW;
    if (found) {
      std::string title(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
      benchmark::DoNotOptimize(title);
      benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 1));
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return found;
  }
};

bool tenant_read(vx::TenantScopedConn& conn, const std::string& id) {
  auto row = conn.query_one(kSelect, {{":id", id}, {":thex", conn.tenant_hex()}},
                            [](const vx::db::Row& r) { return std::pair{r.text(0), r.int64(1)}; });
  benchmark::DoNotOptimize(row);
  return row && *row;
}

bool checkout_read(const vx::TenantContext& ctx, const std::string& id) {
  auto conn = ctx.conn();
  return conn && tenant_read(*conn, id);
}

void BM_BareHandle(benchmark::State& state) {
  auto& s = shared();
  BareReader bare(s);
  std::size_t i = 0;
  for (auto _ : state) {
    if (!bare.read(s.ids[i++ % s.ids.size()])) state.SkipWithError("no row");
  }
}
BENCHMARK(BM_BareHandle);

void BM_TenantScopedConn(benchmark::State& state) {
  auto& s = shared();
  auto conn = s.db.conn();
  std::size_t i = 0;
  for (auto _ : state) {
    if (!tenant_read(conn, s.ids[i++ % s.ids.size()])) state.SkipWithError("no row");
  }
}
BENCHMARK(BM_TenantScopedConn);

// The same, with a checkout from the pool for each statement, as one short command does.
void BM_TenantScopedConnWithCheckout(benchmark::State& state) {
  auto& s = shared();
  const vx::TenantContext& ctx = s.db.context();
  std::size_t i = 0;
  for (auto _ : state) {
    if (!checkout_read(ctx, s.ids[i++ % s.ids.size()])) state.SkipWithError("no row");
  }
}
BENCHMARK(BM_TenantScopedConnWithCheckout);

// The three reads again in short alternating blocks, so that a change in the machine's load
// falls on all three alike. Each iteration times one block of each (thread CPU time and wall
// time), in an order that rotates; the counters are the medians of the per-iteration ratios to
// the bare block: tenant_cpu, tenant_wall, checkout_cpu, checkout_wall.
double thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

void BM_PointReadsInterleaved(benchmark::State& state) {
  constexpr int kBlock = 200;
  auto& s = shared();
  BareReader bare(s);
  auto conn = s.db.conn();
  const vx::TenantContext& ctx = s.db.context();
  std::vector<double> ratios[4];
  std::size_t i = 0, round = 0;
  for (auto _ : state) {
    double cpu[3], wall[3];
    for (int k = 0; k < 3; ++k) {
      int which = static_cast<int>((round + static_cast<std::size_t>(k)) % 3);
      double c0 = thread_cpu_ns();
      auto w0 = std::chrono::steady_clock::now();
      bool ok = true;
      for (int n = 0; n < kBlock; ++n) {
        const std::string& id = s.ids[i++ % s.ids.size()];
        ok &= which == 0 ? bare.read(id) : which == 1 ? tenant_read(conn, id) : checkout_read(ctx, id);
      }
      wall[which] = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - w0).count();
      cpu[which] = thread_cpu_ns() - c0;
      if (!ok) state.SkipWithError("no row");
    }
    ++round;
    ratios[0].push_back(cpu[1] / cpu[0]);
    ratios[1].push_back(wall[1] / wall[0]);
    ratios[2].push_back(cpu[2] / cpu[0]);
    ratios[3].push_back(wall[2] / wall[0]);
  }
  state.counters["tenant_cpu"] = median(ratios[0]);
  state.counters["tenant_wall"] = median(ratios[1]);
  state.counters["checkout_cpu"] = median(ratios[2]);
  state.counters["checkout_wall"] = median(ratios[3]);
}
BENCHMARK(BM_PointReadsInterleaved);

}  // namespace

VX_BENCH_RATIO_MAIN({{"BM_TenantScopedConn", "BM_BareHandle"}, {"BM_TenantScopedConnWithCheckout", "BM_BareHandle"}})
