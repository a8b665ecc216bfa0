// The coherence check in memory: its cost against a plain copy of the same fact list (the least
// any pass over the input costs), at three sizes with ten facts per entity, and on one presence
// group of agreeing facts, which must cost no more than the same facts spread over many groups.
//
// Expected growth: O(F log F + N) for F facts and N findings; the ratio to the copy should stay
// roughly flat as F grows tenfold.
#include <cstdint>
#include <string>
#include <vector>

#include "scribo/bible/coherence.hpp"
#include "support/ratio_main.hpp"

namespace {

using vx::EntityFact;
using vx::FactKind;
using vx::NarrativeTime;

constexpr int kTimes = 500;

std::vector<NarrativeTime> time_line() {
  std::vector<NarrativeTime> out;
  for (int i = 0; i < kTimes; ++i) {
    NarrativeTime t;
    t.id = "t" + std::to_string(i);
    t.document_id = "doc";
    t.label = "chapitre " + std::to_string(i);
    t.story_order = i;
    out.push_back(std::move(t));
  }
  return out;
}

// Ten facts per entity, every kind represented; values drift slowly so that some runs conflict
// and most do not, as in a real bible.
std::vector<EntityFact> facts(int count) {
  std::vector<EntityFact> out;
  out.reserve(count);
  const int entities = count / 10;
  for (int i = 0; i < count; ++i) {
    EntityFact f;
    f.id = "f" + std::to_string(i);
    f.entity_id = "e" + std::to_string(i % entities);
    f.fact_kind = static_cast<FactKind>((i / entities) % 4);
    f.attribute_key = "eyes";
    f.value_text = (i % 7 == 0) ? "grey" : "blue";
    f.value_ref_id = "place" + std::to_string((i / 3) % 4);
    f.narrative_time_id = "t" + std::to_string((i * 37) % kTimes);
    f.is_transition = i % 11 == 0;
    f.source_mention_id = "m" + std::to_string(i);
    f.created_at = i;
    f.updated_at = i;
    out.push_back(std::move(f));
  }
  return out;
}

// One entity present at one place many times at one moment.
std::vector<EntityFact> agreeing_presences(int count, bool one_group) {
  std::vector<EntityFact> out;
  for (int i = 0; i < count; ++i) {
    EntityFact f;
    f.id = "p" + std::to_string(i);
    f.entity_id = one_group ? "e" : "e" + std::to_string(i);
    f.fact_kind = FactKind::Presence;
    f.value_ref_id = "paris";
    f.narrative_time_id = "t1";
    out.push_back(std::move(f));
  }
  return out;
}

void BM_CopyFacts(benchmark::State& state) {
  auto fs = facts(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto copy = fs;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetComplexityN(state.range(0));
}

void BM_Detect(benchmark::State& state) {
  auto times = time_line();
  auto fs = facts(static_cast<int>(state.range(0)));
  std::size_t findings = 0;
  for (auto _ : state) {
    auto out = vx::scribo::detect_contradictions(times, fs);
    findings = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["findings"] = static_cast<double>(findings);
  state.SetComplexityN(state.range(0));
}

void BM_PresenceSpread(benchmark::State& state) {
  auto times = time_line();
  auto fs = agreeing_presences(static_cast<int>(state.range(0)), false);
  for (auto _ : state) benchmark::DoNotOptimize(vx::scribo::detect_contradictions(times, fs));
}

void BM_PresenceOneGroup(benchmark::State& state) {
  auto times = time_line();
  auto fs = agreeing_presences(static_cast<int>(state.range(0)), true);
  for (auto _ : state) benchmark::DoNotOptimize(vx::scribo::detect_contradictions(times, fs));
}

}  // namespace

BENCHMARK(BM_CopyFacts)->Arg(1000)->Arg(10000)->Arg(100000)->Complexity();
BENCHMARK(BM_Detect)->Arg(1000)->Arg(10000)->Arg(100000)->Complexity();
BENCHMARK(BM_PresenceSpread)->Arg(5000);
BENCHMARK(BM_PresenceOneGroup)->Arg(5000);

VX_BENCH_RATIO_MAIN({{"BM_Detect/10000", "BM_CopyFacts/10000"},
                     {"BM_Detect/100000", "BM_CopyFacts/100000"},
                     {"BM_PresenceOneGroup", "BM_PresenceSpread"}})
