// A document of about 200 pages exported to PDF in the real window (the engine's print to a
// file, then its header, footer and page numbers drawn, then the file written), from the click
// on "Exporter en PDF" to the message that it is written, against LibreOffice headless
// converting the same document (exported to .docx by the window) to PDF in the same run.
// Medians of three rounds each; prints `path ours_ms baseline_ms ratio`.
//
//   pdf_window_bench     (needs a display: run under scripts/with-services; 77 without one)

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "shell/runner.hpp"
#include "walk.hpp"

namespace {

using vx::shell::GuiShell;
using vx::walk::answer_dialogs_with;
using vx::walk::Step;

constexpr int kRounds = 3;
std::string g_out;
std::string g_home;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool libreoffice_baseline(GuiShell&) {
  std::ifstream in(g_home + "/temps.txt");
  std::stringstream ss;
  ss << in.rdbuf();
  std::vector<double> ours;
  for (double x; ss >> x;) ours.push_back(x);
  if (ours.size() != kRounds) return false;
  std::vector<double> lo;
  const std::string cmd = "cd '" + g_home + "' && soffice -env:UserInstallation=file://" + g_home +
                          "/lo --headless --norestore --convert-to pdf --outdir lo-out long.docx >/dev/null 2>&1";
  for (int i = 0; i < kRounds; ++i) {
    const auto t = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) return false;
    lo.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
  }
  std::string pages = "?";
  if (std::FILE* p = ::popen(("pdfinfo '" + g_home + "/long-0.pdf'").c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, p)) {
      if (std::string(line).starts_with("Pages:")) pages = std::to_string(std::atoi(line + 6));
    }
    ::pclose(p);
  }
  const double a = median(ours), b = median(lo);
  std::printf("export_%s_pages_pdf_window %.0fms %.0fms ratio %.2f\n", pages.c_str(), a, b, a / b);
  return true;
}

std::vector<Step> steps() {
  const std::string signed_in = "h1().startsWith('Bonjour') && !$('form input[type=password]')";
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
  std::vector<Step> s = {
      {"account form", "h1() === 'Bienvenue'",
       "submitForm('form', { displayName: 'Banc', email: 'banc@example.org', password: 'cheval-batterie-7',"
       " confirm: 'cheval-batterie-7' });"},
      {"the phrase noted", "h1() === 'Votre phrase de récupération'", "click('#noted');"},
      {"on to the home page", "!$('#phrase-continue').disabled", "click('#phrase-continue');"},
      {"a long document", signed_in, make},
      {"documents", "window.__made === 1", "click('#nav-scribo');"},
      {"open it", "$$('#doc-list button').some((b) => b.textContent.includes('Long'))",
       "$$('#doc-list button').find((b) => b.textContent.includes('Long')).click(); window.__times = [];",
       [](GuiShell&) { return answer_dialogs_with(g_home + "/long.docx"); }},
      {"all of it in", "$('#doc-title') && $('#doc-title').value === 'Long' && !$('#doc-editor[aria-busy]')",
       "click('#doc-export-open');"},
      {"as Word, for LibreOffice", "$('#doc-export-docx')", "click('#doc-export-docx');"},
  };
  for (int r = 0; r < kRounds; ++r) {
    const std::string file = "long-" + std::to_string(r) + ".pdf";
    s.push_back({"the next round",
                 "text('#doc-export-done').includes('.docx') || text('#doc-export-done').includes('.pdf')", "",
                 [file](GuiShell&) { return answer_dialogs_with(g_home + "/" + file); }});
    s.push_back({"export to PDF", "!$('#doc-export-pdf').disabled",
                 "window.__t0 = performance.now(); click('#doc-export-pdf');"});
    s.push_back({"written", "text('#doc-export-done').includes('" + file + "')",
                 "window.__times.push(performance.now() - window.__t0);"});
  }
  s.push_back({"the times kept", "window.__times.length === " + std::to_string(kRounds), "",
               [](GuiShell&) { return answer_dialogs_with(g_home + "/temps.txt"); }});
  s.push_back({"written down", "true",
               "core('plugin:dialog|save', { options: {} }).then((p) => core('cmd_filra_write_chosen_file',"
               " { path: p, data: btoa(window.__times.join(' ')) })).then(() => { window.__kept = 1; });"});
  s.push_back({"LibreOffice on the same document", "window.__kept === 1", "", libreoffice_baseline});
  return s;
}

int runner(vx::app::ShellStart& start) {
  static vx::walk::Walk walk(steps(), g_out, 3000);
  return vx::shell::run_gui(start, [](GuiShell& s) { walk.start(s); });
}

}  // namespace

int main(int, char** argv) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::fprintf(stderr, "pdf_window_bench: no display, skipped\n");
    return 77;
  }
  char tmpl[] = "/tmp/vx-pdf-bench-XXXXXX";
  const char* home = mkdtemp(tmpl);
  if (!home) return 1;
  g_home = home;
  g_out = g_home + "/pictures";
  std::filesystem::create_directories(g_out);
  vx::walk::use_private_home(home);
  setenv("LANG", "C.UTF-8", 1);
  vx::app::register_gui_shell(&runner);
  char* args[] = {argv[0], nullptr};
  const int rc = vx::app::run(1, args);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return rc;
}
