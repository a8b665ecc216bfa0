// Reindexing the mentions of a 1 MiB document that cites 500 entities (one mention about every
// 100 bytes, each with its snippet), against reading that document back: the least any work on
// the document costs. The reindex deletes the previous list and writes the new one in one
// transaction, so its cost grows with the number of mentions, not with the entities.
#include <cstdint>
#include <string>
#include <vector>

#include "scribo/records.hpp"
#include "scribo/store/document_store.hpp"
#include "scribo/store/entity_store.hpp"
#include "scribo/store/fact_store.hpp"
#include "scribo/store/mention_store.hpp"
#include "support/db_fixture.hpp"
#include "support/ratio_main.hpp"

namespace {

constexpr std::size_t kDocumentBytes = 1 << 20;
constexpr int kEntities = 500;
constexpr std::size_t kBytesPerMention = 100;

// With `facts` dated facts in the tenant as well: every deleted mention makes SQLite look for the
// facts that cite it (ON DELETE SET NULL), so this shows what the facts table adds.
struct Setup {
  vx::test::DbFixture db;
  vx::TenantScopedConn conn = db.conn();
  std::string document_id;
  std::vector<vx::MentionInput> mentions;

  explicit Setup(int facts = 0) {
    std::string text;
    text.reserve(kDocumentBytes);
    while (text.size() < kDocumentBytes) text += "Alice traversa Paris sous la pluie, le manuscrit serré contre elle. ";
    text.resize(kDocumentBytes);
    auto doc = vx::scribo::create_document(conn, vx::DocumentInput{"Roman", "{}", text});
    if (!doc) throw std::runtime_error(doc.error().message);
    document_id = doc->id;

    std::vector<std::string> entities;
    for (int i = 0; i < kEntities; ++i) {
      vx::EntityInput in;
      in.name = "Personnage " + std::to_string(i);
      in.document_id = document_id;
      auto e = vx::scribo::create_entity(conn, in);
      if (!e) throw std::runtime_error(e.error().message);
      entities.push_back(e->id);
    }
    for (int i = 0; i < facts; ++i) {
      vx::EntityFactInput f;
      f.entity_id = entities[static_cast<std::size_t>(i) % entities.size()];
      f.fact_kind = vx::FactKind::Order;
      if (!vx::scribo::create_fact(conn, f)) throw std::runtime_error("fact");
    }
    for (std::size_t pos = 0, i = 0; pos + kBytesPerMention <= kDocumentBytes; pos += kBytesPerMention, ++i) {
      vx::MentionInput m;
      m.entity_id = entities[i % entities.size()];
      m.position_from = static_cast<std::int64_t>(pos);
      m.position_to = static_cast<std::int64_t>(pos + 5);
      m.text_snippet = text.substr(pos, kBytesPerMention);
      mentions.push_back(std::move(m));
    }
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

Setup& setup_with_facts() {
  static Setup s(2000);
  return s;
}

void BM_ReadDocument(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    auto d = vx::scribo::get_document(s.conn, s.document_id);
    if (!d || !*d) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(d);
  }
}

void BM_ReindexMentions(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    auto r = vx::scribo::reindex_mentions(s.conn, s.document_id, s.mentions);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
  state.counters["mentions"] = static_cast<double>(s.mentions.size());
}

void BM_ReindexMentionsAmongFacts(benchmark::State& state) {
  auto& s = setup_with_facts();
  for (auto _ : state) {
    auto r = vx::scribo::reindex_mentions(s.conn, s.document_id, s.mentions);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
}

}  // namespace

BENCHMARK(BM_ReadDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReindexMentions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReindexMentionsAmongFacts)->Unit(benchmark::kMillisecond)->Iterations(2);

VX_BENCH_RATIO_MAIN({{"BM_ReindexMentions", "BM_ReadDocument"}, {"BM_ReindexMentionsAmongFacts", "BM_ReindexMentions"}})
