// Text extraction of a generated text PDF of about 20 MiB (VX_FILRA_BENCH_PDF_MIB sets the
// size) through cmd_filra_extract_pdf_text of a logged-in headless executable, against poppler
// run in-process on the same bytes. The difference is the child program's start, the pipes, the
// cut and trim, and the reply's transport.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <poppler-document.h>
#include <poppler-page.h>

#include "filra/pdf_fixture.hpp"
#include "support/files.hpp"
#include "support/headless_client.hpp"
#include "support/ratio_main.hpp"

namespace {

// Times two ways of getting the text out of one generated PDF. A single fixture, built on first
// use and shared by both benchmarks, writes the PDF into a private home, keeps the same bytes in
// memory and creates a user through the client. The command benchmark then passes only the file's
// path, while the poppler one parses the bytes held in memory.
struct Setup {
  // Must stay the first member: the initialisers of the client and the path read it, and members
  // are built in declaration order.
  vx::test::PrivateHome home;
  vx::test::HeadlessClient client{home.env()};
  std::string path = (home.home / "grand.pdf").string();
  std::string bytes;

  Setup() {
    const char* env = std::getenv("VX_FILRA_BENCH_PDF_MIB");
    // The shift turns MiB into bytes, so 20 gives 20,971,520; a value that is zero, negative or
    // not a number counts as 1 MiB.
    const std::size_t target = static_cast<std::size_t>(env ? std::max(1, std::atoi(env)) : 20) << 20;
    std::vector<std::vector<std::string>> pages;
    std::size_t approx = 0;
    for (int p = 0; approx < target; ++p) {
      std::vector<std::string> lines;
      for (int l = 0; l < 60; ++l) {
        std::string line = "Page " + std::to_string(p) + " ligne " + std::to_string(l) +
                           " : le rapport annuel du budget et des factures de l'association";
        // An estimate, the text plus 12 bytes a line, so the file only comes near the target; the
        // pdf_mib counter reports its real size.
        approx += line.size() + 12;
        lines.push_back(std::move(line));
      }
      pages.push_back(std::move(lines));
    }
    bytes = vx::test::make_text_pdf(pages);
    vx::test::write_file(path, bytes);
    auto r = client.call(
        "cmd_auth_create_user",
        vx::Json{{"email", "bench@example.org"}, {"displayName", "Bench"}, {"password", "un mot de passe assez long"}});
    if (!r.ok) throw std::runtime_error(r.raw);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_ExtractThroughCommand(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    auto r = s.client.call("cmd_filra_extract_pdf_text", vx::Json{{"canonicalPath", s.path}});
    // The value is read only when the call succeeded; an empty text counts as a failure too.
    if (!r.ok || r.value.get<std::string>().empty()) state.SkipWithError(r.raw.substr(0, 200).c_str());
  }
  state.counters["pdf_mib"] = static_cast<double>(s.bytes.size()) / (1 << 20);
}

void BM_PopplerInProcess(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_raw_data(s.bytes.data(), static_cast<int>(s.bytes.size())));
    std::string text;
    for (int i = 0, n = doc->pages(); i < n; ++i) {
      std::unique_ptr<poppler::page> page(doc->create_page(i));
      auto t = page->text().to_utf8();
      text.append(t.data(), t.size());
      text += '\n';
    }
    benchmark::DoNotOptimize(text);
  }
}

}  // namespace

BENCHMARK(BM_PopplerInProcess)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExtractThroughCommand)->Unit(benchmark::kMillisecond)->Iterations(3);

VX_BENCH_RATIO_MAIN({{"BM_ExtractThroughCommand", "BM_PopplerInProcess"}})
