// A long document (about 450 pages) exported to PDF in the real window (the engine's print to a
// file, then its header, footer and page numbers drawn, then the file written), from the click
// on "Exporter en PDF" to the message that it is written, against LibreOffice headless
// converting the same document (exported to .docx by the window) to PDF in the same run, the two
// taking turns (after one conversion of LibreOffice's that is not timed, which makes its
// profile). Medians of three rounds each; prints `path ours_ms baseline_ms ratio` and each
// round's times.
//
//   pdf_window_bench     (needs a display: run under scripts/with-services; 77 without one)

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/pdf_window.hpp"

namespace {

using namespace vx::bench::pdf_window;  // the harness's steps, home and rounds

// LibreOffice's rounds, each run after one of ours.
std::vector<double>& lo_times() {
  static std::vector<double> v;
  return v;
}

bool libreoffice_round() {
  auto t = libreoffice_time("long.docx");
  if (t) lo_times().push_back(*t);
  return t.has_value();
}

std::string joined(const std::vector<double>& v) {
  std::string out;
  for (double x : v) out += (out.empty() ? "" : " ") + std::to_string(static_cast<long>(x));
  return out;
}

bool libreoffice_baseline(GuiShell&) {
  auto ours = our_times();
  if (!ours || !libreoffice_round()) return false;
  const auto& lo = lo_times();
  std::string pages = "?";
  if (auto info = vx::walk::output_of(home(), {"pdfinfo", home() + "/long-0.pdf"})) {
    const auto at = info->find("Pages:");
    if (at != std::string::npos) pages = std::to_string(std::atoi(info->c_str() + at + 6));
  }
  const double a = median(*ours), b = median(lo);
  std::printf("export_%s_pages_pdf_window %.0fms %.0fms ratio %.2f (rounds: ours %s; LibreOffice %s)\n", pages.c_str(),
              a, b, a / b, joined(*ours).c_str(), joined(lo).c_str());
  return true;
}

std::vector<Step> steps() {
  // About 200 A4 pages: 375 parts of a heading and six paragraphs, a table every ten.
  const std::string make =
      "const S = 'Le rapport annuel présente les résultats, les comptes et les perspectives de la société. ';"
      "const t = (x) => ({ type: 'text', text: x }); const blocks = [];"
      "for (let p = 0; p < 375; p++) { blocks.push({ type: 'heading', attrs: { level: 2 }, content: [t('Partie ' + (p + 1))] });"
      " for (let i = 0; i < 6; i++) blocks.push({ type: 'paragraph', content: [t(S.repeat(5))] });"
      " if (p % 10 === 0) { const row = (k) => ({ type: 'table_row', content: [1, 2, 3].map((c) => ({ type: k,"
      " content: [{ type: 'paragraph', content: [t('c' + c)] }] })) });"
      " blocks.push({ type: 'table', content: [row('table_header'), row('table_cell'), row('table_cell')] }); } }"
      "core('cmd_scribo_create_document', { input: { title: 'Long', content_json: JSON.stringify({ type: 'doc',"
      " content: blocks }), content_text: '' } }).then((d) => core('cmd_scribo_update_document', { id: d.id,"
      " patch: { page_properties: JSON.stringify({ header: 'Rapport', footer: 'Valtrix', showPageNumbers: true })"
      " } })).then(() => { window.__made = 1; });";
  std::vector<Step> s = account_steps();
  s.insert(s.end(),
           {
               {"a long document", kSignedIn, make},
               {"documents", "window.__made === 1", "click('#nav-scribo');"},
               {"open it", "$$('#doc-list button').some((b) => b.textContent.includes('Long'))",
                "$$('#doc-list button').find((b) => b.textContent.includes('Long')).click(); window.__times = [];",
                [](GuiShell&) { return answer_dialogs_with(home() + "/long.docx"); }},
               {"all of it in", "$('#doc-title') && $('#doc-title').value === 'Long' && !$('#doc-editor[aria-busy]')",
                "click('#doc-export-open');"},
               {"as Word, for LibreOffice", "$('#doc-export-docx')", "click('#doc-export-docx');"},
           });
  for (int r = 0; r < kRounds; ++r) {
    const std::string file = "long-" + std::to_string(r) + ".pdf";
    // Before each of our rounds but the first, one of LibreOffice's; before the first, its warm-up.
    s.push_back({"the next round",
                 "text('#doc-export-done').includes('.docx') || text('#doc-export-done').includes('.pdf')", "",
                 [file, r](GuiShell&) {
                   const bool lo = r == 0 ? libreoffice_time("long.docx").has_value() : libreoffice_round();
                   return lo && answer_dialogs_with(home() + "/" + file);
                 }});
    s.push_back({"export to PDF", "!$('#doc-export-pdf').disabled",
                 "window.__t0 = performance.now(); click('#doc-export-pdf');"});
    s.push_back({"written", "text('#doc-export-done').includes('" + file + "')",
                 "window.__times.push(performance.now() - window.__t0);"});
  }
  append_final_steps(s, "LibreOffice on the same document", libreoffice_baseline);
  return s;
}

}  // namespace

int main(int, char** argv) {
  return vx::bench::pdf_window::run(argv[0], "pdf_window_bench", "/tmp/vx-pdf-bench-XXXXXX", steps);
}
