// Writing a 5 MiB note that holds 10,000 wikilinks (create, then an update of its Markdown)
// against extracting those links alone, the pure part of the work. The writes add, per link, its
// resolution (once per distinct target) and one row, all in one transaction; the ratio shows what
// the database side costs on top of the pattern walk.
#include <stdexcept>
#include <string>

#include "db/sqlite.hpp"
#include "nuvra/store/notes.hpp"
#include "nuvra/wikilinks.hpp"
#include "support/db_fixture.hpp"
#include "support/ratio_main.hpp"

namespace {

constexpr std::size_t kNoteBytes = 5 * 1024 * 1024;
constexpr int kLinks = 10'000;
constexpr int kTargets = 500;  // distinct titles: a fifth of them exist as notes

std::string markdown() {
  std::string md;
  md.reserve(kNoteBytes);
  const std::size_t filler = kNoteBytes / kLinks;
  std::string pad;
  while (pad.size() < filler) pad += "Une phrase ordinaire, avec des accents : été, où, Noël. ";
  for (int i = 0; i < kLinks; ++i) {
    md.append(pad, 0, filler - 32);
    md += (i % 3 == 0) ? "[[Cible " + std::to_string(i % kTargets) + "|vue]] "
                       : "[[cible " + std::to_string(i % kTargets) + "]] ";
  }
  md.resize(kNoteBytes, ' ');
  return md;
}

struct Setup {
  vx::test::DbFixture db;
  vx::TenantScopedConn conn = db.conn();
  std::string md = markdown();
  std::string note_id;
  Setup() {
    for (int i = 0; i < kTargets; i += 5) {
      if (!vx::nuvra::create_note(conn, {"Cible " + std::to_string(i), "", std::nullopt})) {
        throw std::runtime_error("setup");
      }
    }
    auto n = vx::nuvra::create_note(conn, {"Grande note", "", std::nullopt});
    if (!n) throw std::runtime_error(n.error().message);
    note_id = n->id;
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_ExtractLinks(benchmark::State& state) {
  const auto& md = setup().md;
  for (auto _ : state) {
    auto refs = vx::nuvra::extract_wikilinks(md);
    benchmark::DoNotOptimize(refs.data());
    if (refs.size() != kLinks) state.SkipWithError("wrong link count");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * md.size()));
}

void BM_CreateNote(benchmark::State& state) {
  auto& s = setup();
  const vx::NoteInput input{"Note créée", s.md, std::nullopt};
  for (auto _ : state) {
    auto n = vx::nuvra::create_note(s.conn, input);
    if (!n) state.SkipWithError(n.error().message.c_str());
  }
}

void BM_UpdateNote(benchmark::State& state) {
  auto& s = setup();
  vx::NotePatch patch;
  patch.content_md = s.md;
  for (auto _ : state) {
    auto n = vx::nuvra::update_note(s.conn, s.note_id, patch);
    if (!n) state.SkipWithError(n.error().message.c_str());
  }
}

}  // namespace

BENCHMARK(BM_ExtractLinks)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_CreateNote)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_UpdateNote)->Unit(benchmark::kMillisecond)->Iterations(5);

VX_BENCH_RATIO_MAIN({{"BM_CreateNote", "BM_ExtractLinks"}, {"BM_UpdateNote", "BM_ExtractLinks"}})
