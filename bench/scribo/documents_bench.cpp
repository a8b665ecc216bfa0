// Reading one document and searching, over 10,000 documents of one tenant: the command through
// the headless transport (in process, the real command table, replies to /dev/null) against the
// bare prepared statement of the same row or the same LIKE on the same connection pool.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "db/tenant.hpp"
#include "ipc/headless.hpp"
#include "ipc/registry.hpp"
#include "ipc/replay_cache.hpp"
#include "scribo/store/document_store.hpp"
#include "support/db_fixture.hpp"
#include "support/ratio_main.hpp"

namespace {

constexpr int kDocuments = 10'000;

// Names the same ten columns in the same order as kLike, so read_row does the same work per row
// for both baselines.
constexpr std::string_view kSelectRow =
    "SELECT id, title, content_json, content_text, color_id, created_at, updated_at, deleted_at, "
    "page_properties, color_hex FROM scribo_documents WHERE id = :id AND tenant_id = :thex";
// A null content_text is coalesced to an empty string, so LIKE gets text to compare for each row.
// At most 20 rows come back, newest update first, however many match.
constexpr std::string_view kLike =
    "SELECT id, title, content_json, content_text, color_id, created_at, updated_at, deleted_at, "
    "page_properties, color_hex FROM scribo_documents WHERE tenant_id = :thex AND deleted_at IS NULL "
    "AND (lower(title) LIKE lower(:p) OR lower(coalesce(content_text, '')) LIKE lower(:p)) "
    "ORDER BY updated_at DESC LIMIT 20";

// Members are built in declaration order and destroyed in reverse: sink has to come before
// transport, whose initialiser takes it, and states before table, which is handed its address.
struct Fixture {
  vx::test::DbFixture db;
  vx::StateMap states;
  vx::CommandTable table;
  std::FILE* sink = std::fopen("/dev/null", "w");
  std::shared_ptr<vx::HeadlessTransport> transport = std::make_shared<vx::HeadlessTransport>(sink);
  std::string middle_id;

  Fixture() {
    vx::build_command_table(table);
    states.manage<vx::TenantContextHolder>(db.holder());
    table.set_env({&states, transport});

    auto conn = db.conn();
    // One transaction spans all 10,000 inserts, on the connection that create_document uses, so
    // the set-up does not pay for a commit per document.
    vx::db::Transaction tx(conn.connection());
    const std::string content = R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":")" +
                                std::string(2000, 'c') + R"("}]}]})";
    for (int i = 0; i < kDocuments; ++i) {
      std::string text =
          "Chapitre " + std::to_string(i) + " : la pluie tombait sur la ville, " + std::string(1500, 'p');
      auto d = vx::scribo::create_document(conn, vx::DocumentInput{"Document " + std::to_string(i), content, text});
      if (!d) throw std::runtime_error(d.error().message);
      // Keeps the id of document 5,000, halfway through the insertion order, for both single-row
      // benchmarks.
      if (i == kDocuments / 2) middle_id = d->id;
    }
    if (!tx.commit()) throw std::runtime_error("commit");
  }

  // Waits for the transport to go idle before returning, so that an iteration times the whole
  // command and not just its hand-over.
  void run_line(const std::string& line) {
    transport->handle_line(table, line);
    transport->wait_idle();
  }
};

// Built on the first call and shared by the four benchmarks; each calls it before its loop, which
// keeps the inserts out of the timings.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Copies every column, as a caller that answers the row would.
std::size_t read_row(const vx::db::Row& r) {
  std::size_t n = 0;
  // The std::string forces a copy of the column's bytes, where the view alone would only point at
  // them; the summed size gives the copies a result to return.
  for (int i = 0; i < r.column_count(); ++i) n += std::string(r.text_view(i)).size();
  return n;
}

void BM_GetDocumentThroughTransport(benchmark::State& state) {
  auto& f = fixture();
  const std::string line = R"({"id":1,"cmd":"cmd_scribo_get_document","args":{"id":")" + f.middle_id + R"("}})";
  for (auto _ : state) f.run_line(line);
}

void BM_BarePreparedSelect(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    // One checkout per read, as each command takes one.
    auto conn = f.db.conn();
    auto r = conn.connection().query_one(kSelectRow, {{":id", f.middle_id}, {":thex", f.db.tenant_hex()}}, read_row);
    benchmark::DoNotOptimize(r);
  }
}

void BM_SearchThroughTransport(benchmark::State& state) {
  auto& f = fixture();
  const std::string line = R"({"id":1,"cmd":"cmd_scribo_search_documents","args":{"query":"  Chapitre 99 "}})";
  for (auto _ : state) f.run_line(line);
}

void BM_DirectLike(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto conn = f.db.conn();
    // The pattern matches chapters 99, 990 to 999 and 9900 to 9999, 111 documents in all, of which
    // LIMIT keeps 20.
    auto rows = conn.connection().query_all(kLike, {{":thex", f.db.tenant_hex()}, {":p", "%Chapitre 99%"}}, read_row);
    benchmark::DoNotOptimize(rows);
  }
}

}  // namespace

BENCHMARK(BM_BarePreparedSelect);
BENCHMARK(BM_GetDocumentThroughTransport);
BENCHMARK(BM_DirectLike);
BENCHMARK(BM_SearchThroughTransport);

// Each pair names the command first, then the bare statement it is measured against.
VX_BENCH_RATIO_MAIN({{"BM_GetDocumentThroughTransport", "BM_BarePreparedSelect"},
                     {"BM_SearchThroughTransport", "BM_DirectLike"}})
