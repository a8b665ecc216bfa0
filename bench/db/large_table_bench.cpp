// Searching a large encrypted table for a word that no row holds: the documents' search through
// the pool (a checkout per search, as a command does), against the same statement on a plain,
// unencrypted copy of the same database opened as the sqlite3 program opens it, at 5,000 and
// 50,000 documents of about 3.5 KB each. Every search reads the whole table.
// Targets: at 50,000 documents the ratio stays at or below 1.3, and the growth from 5,000 to
// 50,000 is linear (exponent about 1, as the plain copy's).
//
// Also measured: two searches at once, each on its own connection, against two on plain handles;
// and, as a reference, the same statement on the same encrypted file through a bare connection
// with the former page cache of 64 MiB per connection, which the table outgrows.

#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "scribo/store/document_store.hpp"
#include "support/db_fixture.hpp"
#include "support/ratio_main.hpp"

namespace {

constexpr const char* kSearch =
    "SELECT id, title, content_json, content_text, color_id, created_at, updated_at, deleted_at, "
    "page_properties, color_hex FROM scribo_documents WHERE tenant_id = :thex AND deleted_at IS NULL "
    "AND (lower(title) LIKE lower(:p) OR lower(coalesce(content_text, '')) LIKE lower(:p)) "
    "ORDER BY updated_at DESC LIMIT 20";
constexpr const char* kAbsentWord = "introuvable";

// A text of about `size` characters from a fixed vocabulary, different for every seed.
std::string prose(unsigned seed, std::size_t size) {
  static constexpr const char* words[] = {
      "la",      "pluie",   "tombait", "sur",   "ville",  "depuis",    "matin",   "et",      "les",     "rues",
      "étaient", "vides",   "un",      "homme", "marche", "lentement", "vers",    "le",      "port",    "où",
      "bateaux", "dorment", "dans",    "brume", "grise",  "chapitre",  "suivant", "raconte", "comment", "tout"};
  std::string out;
  out.reserve(size + 16);
  unsigned x = seed * 2654435761u + 1;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    out += words[(x >> 16) % std::size(words)];
    out.push_back(' ');
  }
  return out;
}

void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// One handle opened outside the pool: on the plain copy (no key) or on the encrypted file.
struct BareHandle {
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  std::string thex;

  BareHandle(const std::filesystem::path& path, const std::string& key_statement, const char* pragmas,
             std::string tenant_hex)
      : thex(std::move(tenant_hex)) {
    check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db, "open");
    if (!key_statement.empty()) check(sqlite3_exec(db, key_statement.c_str(), nullptr, nullptr, nullptr), db, "key");
    check(sqlite3_exec(db, pragmas, nullptr, nullptr, nullptr), db, "pragmas");
    check(sqlite3_prepare_v2(db, kSearch, -1, &stmt, nullptr), db, "prepare");
  }
  ~BareHandle() {
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
  }
  BareHandle(const BareHandle&) = delete;
  BareHandle& operator=(const BareHandle&) = delete;

  int search() {
    const std::string pattern = std::string("%") + kAbsentWord + "%";
    sqlite3_bind_text(stmt, 1, thex.data(), static_cast<int>(thex.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, pattern.data(), static_cast<int>(pattern.size()), SQLITE_TRANSIENT);
    int rows = 0;
    int rc = 0;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) ++rows;
    check(rc, db, "step");
    sqlite3_reset(stmt);
    return rows;
  }
};

std::string key_statement(const vx::DbKey& key) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text = "PRAGMA key = \"x'";
  for (auto b : key) {
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 15]);
  }
  return text + "'\";";
}

// `documents` documents in an encrypted database opened as the application opens it, and a plain
// copy of the same data written by the cipher's own export.
struct Corpus {
  vx::test::DbFixture db;
  std::filesystem::path plain_path;
  std::unique_ptr<BareHandle> plain;
  std::unique_ptr<BareHandle> former_cache;

  explicit Corpus(int documents) {
    {
      auto conn = db.conn();
      vx::db::Transaction tx(conn.connection());
      for (int i = 0; i < documents; ++i) {
        std::string text = prose(static_cast<unsigned>(i), 1500);
        std::string json = R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":")" +
                           prose(static_cast<unsigned>(i), 1800) + R"("}]}]})";
        auto d = vx::scribo::create_document(conn, vx::DocumentInput{"Document " + std::to_string(i), json, text});
        if (!d) throw std::runtime_error(d.error().message);
      }
      if (!tx.commit()) throw std::runtime_error("commit");
      // The log back into the file, so that the two copies are read the same way.
      (void)conn.connection().execute_batch("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    plain_path = db.folder() / "plain.db";
    {
      sqlite3* w = nullptr;
      check(sqlite3_open_v2(db.db_path().c_str(), &w, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), w, "open");
      check(sqlite3_exec(w, key_statement(db.key()).c_str(), nullptr, nullptr, nullptr), w, "key");
      sqlite3_stmt* attach = nullptr;
      check(sqlite3_prepare_v2(w, "ATTACH DATABASE ?1 AS plain KEY ''", -1, &attach, nullptr), w, "attach");
      sqlite3_bind_text(attach, 1, plain_path.c_str(), -1, SQLITE_TRANSIENT);
      check(sqlite3_step(attach), w, "attach");
      sqlite3_finalize(attach);
      check(sqlite3_exec(w, "SELECT sqlcipher_export('plain'); DETACH DATABASE plain;", nullptr, nullptr, nullptr), w,
            "export");
      sqlite3_close_v2(w);
    }
    // As the sqlite3 program opens a file: its default page cache, nothing set.
    plain = std::make_unique<BareHandle>(plain_path, "", "", db.tenant_hex());
    former_cache =
        std::make_unique<BareHandle>(db.db_path(), key_statement(db.key()),
                                     "PRAGMA cache_size = -65536; PRAGMA temp_store = MEMORY;", db.tenant_hex());
  }
};

Corpus& corpus(int documents) {
  static std::mutex mu;
  static std::map<int, std::unique_ptr<Corpus>> made;
  std::lock_guard lock(mu);
  auto& c = made[documents];
  if (!c) c = std::make_unique<Corpus>(documents);
  return *c;
}

void BM_SearchEncrypted(benchmark::State& state) {
  auto& c = corpus(static_cast<int>(state.range(0)));
  auto search = [&] {
    auto conn = c.db.conn();
    auto found = vx::scribo::search_documents(conn, kAbsentWord);
    if (!found || !found->empty()) state.SkipWithError("the absent word was found");
  };
  search();  // the first read of the table's pages
  for (auto _ : state) search();
}

void BM_SearchPlain(benchmark::State& state) {
  auto& c = corpus(static_cast<int>(state.range(0)));
  if (c.plain->search() != 0) state.SkipWithError("the absent word was found");
  for (auto _ : state) benchmark::DoNotOptimize(c.plain->search());
}

void BM_SearchEncryptedFormerCache(benchmark::State& state) {
  auto& c = corpus(static_cast<int>(state.range(0)));
  if (c.former_cache->search() != 0) state.SkipWithError("the absent word was found");
  for (auto _ : state) benchmark::DoNotOptimize(c.former_cache->search());
}

// Two searches at once, each on a connection of its own: every connection keeps its own copy of
// the table, within the one budget.
void BM_SearchEncryptedTwoAtOnce(benchmark::State& state) { BM_SearchEncrypted(state); }

void BM_SearchPlainTwoAtOnce(benchmark::State& state) {
  auto& c = corpus(static_cast<int>(state.range(0)));
  BareHandle plain(c.plain_path, "", "", c.db.tenant_hex());
  if (plain.search() != 0) state.SkipWithError("the absent word was found");
  for (auto _ : state) benchmark::DoNotOptimize(plain.search());
}

}  // namespace

BENCHMARK(BM_SearchEncrypted)->Arg(5'000)->Arg(50'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchPlain)->Arg(5'000)->Arg(50'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchEncryptedFormerCache)->Arg(50'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchEncryptedTwoAtOnce)->Arg(50'000)->Threads(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchPlainTwoAtOnce)->Arg(50'000)->Threads(2)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);  // the migrations of every fixture, line by line otherwise
  return vx::bench::ratio_main(argc, argv,
                               {{"BM_SearchEncrypted/5000", "BM_SearchPlain/5000"},
                                {"BM_SearchEncrypted/50000", "BM_SearchPlain/50000"},
                                {"BM_SearchEncryptedFormerCache/50000", "BM_SearchPlain/50000"},
                                {"BM_SearchEncryptedTwoAtOnce/50000", "BM_SearchPlainTwoAtOnce/50000"}},
                               {{"BM_SearchEncrypted/50000", "BM_SearchEncrypted/5000", 10},
                                {"BM_SearchPlain/50000", "BM_SearchPlain/5000", 10}});
}
