// Taking and restoring a version of a large document that embeds a few 4 MiB images, against a
// plain INSERT of the same bytes into the same encrypted database. The version parses the
// content, hashes and moves the images to the blob table and writes both in one transaction; the
// restore puts them back and rewrites the document.
//
// The document size comes from VALTRIX_BENCH_SNAPSHOT_MIB (default 8; the target case is 64).
#include <cstdlib>
#include <string>

#include "scribo/records.hpp"
#include "scribo/store/document_store.hpp"
#include "scribo/store/snapshot_store.hpp"
#include "support/db_fixture.hpp"
#include "support/ratio_main.hpp"

namespace {

constexpr std::size_t kImageBytes = 4u << 20;

std::size_t document_bytes() {
  const char* v = std::getenv("VALTRIX_BENCH_SNAPSHOT_MIB");
  long mib = v ? std::strtol(v, nullptr, 10) : 8;
  if (mib < 1) mib = 1;
  return static_cast<std::size_t>(mib) << 20;
}

// Images of 4 MiB (distinct contents) for about three quarters of the size, paragraphs for the rest.
std::string large_content(std::size_t total) {
  std::string out = R"({"content":[)";
  std::size_t images = (total * 3 / 4) / kImageBytes;
  for (std::size_t i = 0; i < images; ++i) {
    std::string src = "data:image/png;base64,";
    src.append(kImageBytes - src.size(), static_cast<char>('A' + i % 26));
    out += R"({"attrs":{"src":")" + src + R"("},"type":"image"},)";
  }
  const std::string para =
      R"({"content":[{"text":")" + std::string(900, 'l') + R"(","type":"text"}],"type":"paragraph"},)";
  while (out.size() + para.size() + 32 < total) out += para;
  out += R"({"type":"paragraph"}],"type":"doc"})";
  return out;
}

struct Fixture {
  vx::test::DbFixture db;
  vx::TenantScopedConn conn = db.conn();
  std::string content = large_content(document_bytes());
  std::string document_id;
  std::string snapshot_id;

  Fixture() {
    auto d = vx::scribo::create_document(conn, vx::DocumentInput{"Album", content, "légendes"});
    if (!d) throw std::runtime_error(d.error().message);
    document_id = d->id;
    auto s = vx::scribo::create_snapshot(conn, vx::DocumentSnapshotInput{document_id, std::nullopt, std::nullopt});
    if (!s) throw std::runtime_error(s.error().message);
    snapshot_id = s->id;
    // The baseline writes into the same encrypted database file (a TEMP table would live in
    // memory, unencrypted, and flatter the ratio).
    if (!conn.execute("CREATE TABLE main.bench_plain (content TEXT NOT NULL)"))
      throw std::runtime_error("baseline table");
  }

  // Every version but the first, and the blobs only they cite, so each creation stores its blobs anew.
  void reset_versions(bool keep_first) {
    (void)conn.execute("DELETE FROM scribo_document_snapshots WHERE document_id = :d AND id <> :keep",
                       {{":d", document_id}, {":keep", keep_first ? snapshot_id : std::string()}});
    (void)conn.execute(
        "DELETE FROM scribo_snapshot_blobs WHERE document_id = :d AND NOT EXISTS ("
        "SELECT 1 FROM scribo_document_snapshots s WHERE s.document_id = :d)",
        {{":d", document_id}});
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_PlainInsert(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto r = f.conn.execute("INSERT INTO bench_plain (content) VALUES (:c)", {{":c", f.content}});
    benchmark::DoNotOptimize(r);
    state.PauseTiming();
    (void)f.conn.execute("DELETE FROM bench_plain");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.content.size()));
}

void BM_SnapshotCreate(benchmark::State& state) {
  auto& f = fixture();
  f.reset_versions(/*keep_first=*/false);
  for (auto _ : state) {
    auto s = vx::scribo::create_snapshot(f.conn, vx::DocumentSnapshotInput{f.document_id, std::nullopt, std::nullopt});
    if (!s) state.SkipWithError(s.error().message.c_str());
    state.PauseTiming();
    f.reset_versions(/*keep_first=*/false);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.content.size()));
  // Leave one version for the restore.
  auto s = vx::scribo::create_snapshot(f.conn, vx::DocumentSnapshotInput{f.document_id, std::nullopt, std::nullopt});
  if (s) f.snapshot_id = s->id;
}

void BM_SnapshotRestore(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto d = vx::scribo::restore_snapshot(f.conn, f.snapshot_id);
    if (!d) state.SkipWithError(d.error().message.c_str());
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.content.size()));
}

}  // namespace

BENCHMARK(BM_PlainInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotCreate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotRestore)->Unit(benchmark::kMillisecond);

VX_BENCH_RATIO_MAIN({{"BM_SnapshotCreate", "BM_PlainInsert"}, {"BM_SnapshotRestore", "BM_PlainInsert"}})
