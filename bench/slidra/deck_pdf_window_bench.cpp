// A deck of 100 slides exported to PDF in the real window (the engine's print of every slide to a
// page of the slide's size, then the file written), from the click on "PDF (.pdf)" to the message
// that it is written, against LibreOffice headless converting our .pptx of the same deck (exported
// by the window) to PDF in the same run. Medians of three rounds each; prints
// `path ours_ms baseline_ms ratio`. Our PDF is checked a slide a page, each whole on its page.
//
//   deck_pdf_window_bench     (needs a display: run under scripts/with-services; 77 without one)

#include <cstdio>
#include <string>
#include <vector>

#include "support/pdf_window.hpp"

namespace {

using namespace vx::bench::pdf_window;  // the harness's steps, home and rounds

constexpr int kSlides = 100;

bool libreoffice_baseline(GuiShell&) {
  auto ours = our_times();
  if (!ours) return false;
  auto lo = libreoffice_times("deck.pptx");
  if (!lo) return false;
  // Both files hold the 100 slides.
  for (const std::string pdf : {"deck-0.pdf", "lo-out/deck.pdf"}) {
    auto info = vx::walk::output_of(home(), {"pdfinfo", home() + "/" + pdf});
    if (!info || info->find("Pages:           " + std::to_string(kSlides)) == std::string::npos) {
      std::fprintf(stderr, "deck_pdf_window_bench: %s is not %d pages\n", pdf.c_str(), kSlides);
      return false;
    }
  }
  // Ours a slide a page, each whole on its page: page k holds slide k's title and its last line.
  auto text = vx::walk::output_of(home(), {"pdftotext", "-layout", home() + "/deck-0.pdf", "-"});
  if (!text) return false;
  std::size_t start = 0;
  for (int k = 1; k <= kSlides; ++k) {
    const std::size_t ff = text->find('\f', start);
    const std::string page = text->substr(start, ff == std::string::npos ? std::string::npos : ff - start);
    const std::string title = "Diapositive " + std::to_string(k) + "\n";
    const bool whole = (page + "\n").find(title) != std::string::npos &&
                       (k == 1 || page.find("Un gardien toute") != std::string::npos);
    if (!whole) {
      std::fprintf(stderr, "deck_pdf_window_bench: page %d is not slide %d whole:\n%s\n", k, k, page.c_str());
      return false;
    }
    start = ff == std::string::npos ? text->size() : ff + 1;
  }
  const double a = median(*ours), b = median(*lo);
  std::printf("deck_pdf_%d_slides_window %.0fms %.0fms ratio %.2f\n", kSlides, a, b, a / b);
  return true;
}

std::vector<Step> steps() {
  // 100 slides: a title, a paragraph with bold and colour, a list of three items, notes; a shape
  // and an arrow on every tenth.
  const std::string make =
      "const r = (t, o = {}) => ({ text: t, ...o }); const slides = [];"
      "for (let i = 0; i < " +
      std::to_string(kSlides) +
      "; i++) { const shapes = i % 10 ? [] : ["
      " { id: 'a', kind: 'rect', x: 600, y: 330, w: 140, h: 80, color: '#2f6fdb' },"
      " { id: 'b', kind: 'ellipse', x: 790, y: 420, w: 120, h: 90, color: '#2e9d5b' }];"
      " slides.push({ id: 's' + i, layout: i === 0 ? 'title' : 'content', title: 'Diapositive ' + (i + 1),"
      " blocks: i === 0 ? [] : [{ paras: [{ runs: [r('Le phare de Sein, '), r('allumé en 1839', { bold: true }),"
      " r(', guide les marins du raz.', { color: '#d9534f' })] },"
      " { runs: [r('Une tour de granit')], list: 'bullet', level: 0 },"
      " { runs: [r('Une lanterne tournante')], list: 'bullet', level: 1 },"
      " { runs: [r('Un gardien toute l\\'année')], list: 'number', level: 0 }] }],"
      " image: null, background: i % 2 ? '#ffffff' : '#e6eefc', shapes, connectors: shapes.length ?"
      " [{ id: 'c', from: 'a', to: 'b' }] : [], notes: 'Note de la diapositive ' + (i + 1) }); }"
      "core('cmd_slidra_create_deck', { input: { name: 'Banc', deck_json: JSON.stringify({ version: 2,"
      " aspect: '16:9', slides }) } }).then(() => { window.__made = 1; });";
  std::vector<Step> s = account_steps();
  s.insert(s.end(), {
                        {"a deck of 100 slides", kSignedIn, make},
                        {"slide decks", "window.__made === 1", "click('#nav-slidra');"},
                        {"open it", "$$('.decks-list button').some((b) => b.textContent === 'Banc')",
                         "$$('.decks-list button').find((b) => b.textContent === 'Banc').click(); window.__times = [];",
                         [](GuiShell&) { return answer_dialogs_with(home() + "/deck.pptx"); }},
                        {"all of it in", "$$('#deck-slides li').length === " + std::to_string(kSlides),
                         "click('#deck-export'); setTimeout(() => click('#deck-export-pptx'), 50);"},
                    });
  for (int r = 0; r < kRounds; ++r) {
    const std::string file = "deck-" + std::to_string(r) + ".pdf";
    s.push_back({"the next round", "$('.decks-main .info') && !text('#deck-save-state').includes('Export')", "",
                 [file](GuiShell&) { return answer_dialogs_with(home() + "/" + file); }});
    s.push_back({"the menu", "true", "click('#deck-export');"});
    s.push_back(
        {"export to PDF", "$('#deck-export-pdf')", "window.__t0 = performance.now(); click('#deck-export-pdf');"});
    s.push_back({"written", "text('.decks-main .info').includes('" + file + "')",
                 "window.__times.push(performance.now() - window.__t0);"});
  }
  append_final_steps(s, "LibreOffice on the same deck", libreoffice_baseline);
  return s;
}

}  // namespace

int main(int, char** argv) {
  return vx::bench::pdf_window::run(argv[0], "deck_pdf_window_bench", "/tmp/vx-deck-bench-XXXXXX", steps);
}
