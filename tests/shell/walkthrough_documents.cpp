// Drives the real interface in the real application under a display, for a document's files: a
// Word file with a table (written by python3-docx) imported, its table given a row and a cell
// typed in, a word found and replaced (whole words only), a header, a footer and page numbers at
// the top left set, then the document exported to .docx (read back by python3-docx) and to PDF,
// printed by the window's engine straight to the chosen file on the page size the Word file had
// (its text, page size and the place of its numbers read by poppler).
// Saves a PNG of each new screen.
//
//   shell_ui_walkthrough_documents <out-folder>
//
// Runs against a fresh temporary home folder; exits 0 once every step passed, 1 on any failure or
// after its time, 77 (skipped) without a display.

#include <gtk/gtk.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "shell/runner.hpp"
#include "walk.hpp"

namespace {

using vx::shell::GuiShell;
using vx::walk::answer_dialogs_with;
using vx::walk::js_string;
using vx::walk::Step;

std::string g_out;
std::string g_home;
vx::walk::Walk* g_walk = nullptr;

std::function<bool(GuiShell&)> shot(const char* file) {
  return [file](GuiShell& s) { return g_walk->shot(s, file); };
}

// Runs a program; its standard output, or none when it failed.
std::optional<std::string> output_of(std::vector<std::string> args) {
  std::vector<gchar*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* e = nullptr;
  const bool ran = g_spawn_sync(g_home.c_str(), argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
                                &status, &e);
  std::optional<std::string> r;
  if (ran && g_spawn_check_wait_status(status, nullptr)) r = std::string(out ? out : "");
  else std::fprintf(stderr, "walkthrough: %s failed: %s\n", args[0].c_str(), e ? e->message : (err ? err : ""));
  if (e) g_error_free(e);
  g_free(out);
  g_free(err);
  return r;
}

constexpr const char* kMakeDocx = R"PY(
import sys, docx
d = docx.Document()
d.add_heading("Rapport sur le chat", 1)
d.add_paragraph("Le chat dort. Un chaton joue avec le chat du voisin.")
t = d.add_table(rows=3, cols=2)
for r, (a, b) in enumerate([("Animal", "Nombre"), ("chat", "3"), ("chien", "1")]):
    t.cell(r, 0).text = a
    t.cell(r, 1).text = b
d.add_paragraph("Fin.")
d.save(sys.argv[1])
)PY";

constexpr const char* kReadDocx = R"PY(
import sys, docx
d = docx.Document(sys.argv[1])
print("\n".join(p.text for p in d.paragraphs))
for t in d.tables:
    for row in t.rows:
        print("|".join(c.text for c in row.cells))
print("HEADER:" + "/".join(p.text for p in d.sections[0].header.paragraphs))
print("FOOTER:" + "/".join(p.text for p in d.sections[0].footer.paragraphs))
)PY";

// The exported .docx holds the replaced words, the new row and the header.
bool docx_is_right(GuiShell&) {
  auto text = output_of({"/usr/bin/python3", "-c", kReadDocx, g_home + "/export.docx"});
  if (!text) return false;
  const bool ok = text->find("Le chien dort. Un chaton joue avec le chien du voisin.") != std::string::npos &&
                  text->find("chien|3") != std::string::npos && text->find("souris|7") != std::string::npos &&
                  text->find("HEADER:Rapport confidentiel") != std::string::npos;
  if (!ok) std::fprintf(stderr, "walkthrough: the .docx reads\n%s\n", text->c_str());
  return ok;
}

// Where "Page n sur N" stands on each page, from poppler's word boxes (points from the page's top
// left): inside the top margin, starting at the text's left edge, as the page properties chose.
bool numbers_top_left(const std::string& pdf, int pages) {
  auto xhtml = output_of({"pdftotext", "-bbox", pdf, "-"});
  if (!xhtml) return false;
  constexpr double kMarginPt = 25 * 72 / 25.4;  // the "normal" margins
  const std::regex word(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="[\d.]+" yMax="([\d.]+)">([^<]*)</word>)re");
  std::vector<std::size_t> starts;
  for (auto p = xhtml->find("<page "); p != std::string::npos; p = xhtml->find("<page ", p + 1)) starts.push_back(p);
  int placed = 0;
  for (std::size_t n = 0; n < starts.size(); ++n) {
    const std::size_t end = n + 1 < starts.size() ? starts[n + 1] : xhtml->size();
    const std::string body = xhtml->substr(starts[n], end - starts[n]);
    const std::string page = std::to_string(n + 1);
    std::vector<std::smatch> words;
    for (std::sregex_iterator it(body.begin(), body.end(), word), last; it != last; ++it) words.push_back(*it);
    for (std::size_t i = 0; i + 2 < words.size(); ++i) {
      if (words[i][4] != "Page" || words[i + 1][4] != page || words[i + 2][4] != "sur") continue;
      const double x = std::stod(words[i][1]);
      const double bottom = std::stod(words[i][3]);
      if (std::abs(x - kMarginPt) < 1.5 && bottom <= kMarginPt) ++placed;
      else std::fprintf(stderr, "walkthrough: page %s's number at x %.1f, bottom %.1f\n", page.c_str(), x, bottom);
      break;
    }
  }
  return std::ssize(starts) == pages && placed == pages;
}

// The PDF: on the Word file's page size (Letter), several pages, and on each page the header, the
// footer and "Page n sur N", the number at the top left.
bool pdf_is_right(GuiShell&) {
  const std::string pdf = g_home + "/export.pdf";
  auto info = output_of({"pdfinfo", pdf});
  auto text = output_of({"pdftotext", "-layout", pdf, "-"});
  if (!info || !text) return false;
  // The page of the Word file it came from: python-docx's template is US Letter.
  const bool letter = info->find("612 x 792 pts (letter)") != std::string::npos;
  int pages = 0;
  bool every = true;
  std::size_t start = 0;
  // pdftotext ends each page with a form feed.
  for (std::size_t ff; (ff = text->find('\f', start)) != std::string::npos; start = ff + 1) {
    const std::string page = text->substr(start, ff - start);
    ++pages;
    const std::string number = "Page " + std::to_string(pages) + " sur ";
    every = every && page.find("Rapport confidentiel") != std::string::npos &&
            page.find("Valtrix SA") != std::string::npos && page.find(number) != std::string::npos;
  }
  // Kept beside the pictures, to be looked at.
  std::error_code ec;
  std::filesystem::copy_file(pdf, g_out + "/export.pdf", std::filesystem::copy_options::overwrite_existing, ec);
  const bool ok = letter && pages >= 3 && every && text->find("Le chien dort.") != std::string::npos &&
                  text->find("Paragraphe 150 du rapport") != std::string::npos && numbers_top_left(pdf, pages);
  if (!ok) std::fprintf(stderr, "walkthrough: the PDF\n%s\n%s\n", info->c_str(), text->c_str());
  return ok;
}

std::vector<Step> steps() {
  const std::string signed_in = "h1().startsWith('Bonjour Camille') && !$('form input[type=password]')";
  // A caret in the editor at the start of the paragraph that holds `words`.
  const std::string caret_in =
      "const caretIn = (sel, words) => { const p = $$(sel).find((e) => e.textContent === words);"
      " const r = document.createRange(); r.setStart(p.firstChild || p, 0); r.collapse(true);"
      " const s = getSelection(); s.removeAllRanges(); s.addRange(r); $('.doc-editor').focus(); };";
  return {
      {"account form", "h1() === 'Bienvenue'",
       "submitForm('form', { displayName: 'Camille Martin', email: 'camille@example.org', password: "
       "'cheval-batterie-7', confirm: 'cheval-batterie-7' });"},
      {"the phrase noted", "h1() === 'Votre phrase de récupération'", "click('#noted');"},
      {"on to the home page", "!$('#phrase-continue').disabled", "click('#phrase-continue');"},
      {"documents", signed_in, "click('#nav-scribo');",
       [](GuiShell&) { return answer_dialogs_with(g_home + "/rapport.docx"); }},
      {"import the Word file", "h1() === 'Documents' && $('#doc-import') && !$('#doc-import').disabled",
       "click('#doc-import');"},
      {"it opens as a new document named after the file",
       "$('#doc-title') && $('#doc-title').value === 'rapport' && $$('.doc-editor table tr').length === 3 &&"
       " text('#doc-import-notice').startsWith('Document importé\\u00a0: rapport')",
       "paint();", [](GuiShell&) { return answer_dialogs_with(std::nullopt); }},
      {"its picture", "window.__painted === 1", "", shot("screenshot-documents-import.png")},
      // A row after the last one, and its first cell typed in.
      {"a caret in the table", "true", caret_in + "caretIn('.doc-editor td p', 'chien');"},
      {"the table menu", "document.activeElement === $('.doc-editor')", "click('#tool-table');"},
      {"a row after", "$('#table-rowAfter') && !$('#table-rowAfter').disabled", "click('#table-rowAfter');"},
      {"the new row's cells typed in", "$$('.doc-editor table tr').length === 4",
       caret_in + "const cells = $$('.doc-editor tr')[3].querySelectorAll('td p'); "
                  "const place = (p) => { const r = document.createRange(); r.setStart(p, 0); r.collapse(true);"
                  " const s = getSelection(); s.removeAllRanges(); s.addRange(r); };"
                  "place(cells[0]); document.execCommand('insertText', false, 'souris');"},
      {"the second cell", "$$('.doc-editor tr')[3].textContent === 'souris'",
       "const p = $$('.doc-editor tr')[3].querySelectorAll('td p')[1]; const r = document.createRange();"
       " r.setStart(p, 0); r.collapse(true); const s = getSelection(); s.removeAllRanges(); s.addRange(r);"
       " document.execCommand('insertText', false, '7');"},
      // Find and replace: "chat" as a whole word, so "chaton" stays.
      {"find", "$$('.doc-editor tr')[3].textContent === 'souris7'", "click('#tool-find');"},
      {"the word and its replacement", "$('#find-text')",
       "input('#find-text', 'chat'); input('#find-replace', 'chien'); click('#find-word');"},
      {"the matches shown", "text('#find-count') === '4 occurrences' && $$('.ProseMirror-search-match').length >= 4",
       "paint();"},
      {"their picture", "window.__painted === 1", "", shot("screenshot-documents-find.png")},
      {"replace all", "true", "click('#find-replace-all');"},
      {"replaced, chaton kept",
       "text('.doc-editor').includes('Le chien dort. Un chaton joue avec le chien du voisin.') &&"
       " text('#find-count') === 'Aucune occurrence' && text('#doc-counts').includes('mots')",
       "click('#find-close');"},
      // Pages more: a hundred and fifty paragraphs pasted before the end.
      {"a caret at the end", "!$('#find-bar')", caret_in + "caretIn('.doc-editor p', 'Fin.');"},
      {"paste a long text", "getSelection().anchorNode && getSelection().anchorNode.textContent === 'Fin.'",
       "pasteInto('.doc-editor', Array.from({ length: 150 }, (_, i) =>"
       " `<p>Paragraphe ${i + 1} du rapport, assez long pour remplir une ligne et demie de la page"
       " imprimée.</p>`).join(''));"},
      {"the page properties tab", "$$('.doc-editor p').length > 150 && text('#doc-save-state') === 'Enregistré'",
       "click('#tab-properties');"},
      // The page's header, footer and numbers.
      {"the page properties", "$('#page-header')",
       "input('#page-header', 'Rapport confidentiel'); $('#page-header').dispatchEvent(new FocusEvent('blur'));"},
      {"the footer", "$('#page-footer')",
       "input('#page-footer', 'Valtrix SA'); $('#page-footer').dispatchEvent(new FocusEvent('blur'));"},
      {"the numbers", "$('#page-numbers')", "click('#page-numbers');"},
      // At the top left, away from where numbers go when nothing is chosen.
      {"their place", "$('#page-number-position')", "choose('#page-number-position', 'header-left');"},
      {"saved", "$('#page-number-position').value === 'header-left' && text('#doc-save-state') === 'Enregistré'", "",
       [](GuiShell&) { return answer_dialogs_with(g_home + "/export.docx"); }},
      // Out to Word.
      {"export menu", "true",
       "window.__editorTop = $('.ProseMirror').getBoundingClientRect().top; click('#doc-export-open');"},
      {"as Word", "$('#doc-export-docx')", "click('#doc-export-docx');"},
      // Said over the page: the text has not moved down.
      {"written",
       "text('#doc-export-done').includes('export.docx') && "
       "$('.ProseMirror').getBoundingClientRect().top === window.__editorTop",
       // The PDF's file is asked for before its print.
       "", [](GuiShell& s) { return docx_is_right(s) && answer_dialogs_with(g_home + "/export.pdf"); }},
      // Out to PDF.
      {"as PDF", "true", "click('#doc-export-pdf');"},
      {"printed and written", "text('#doc-export-done').includes('export.pdf')", "paint();", pdf_is_right},
      {"the picture of the exports", "window.__painted === 1", "",
       [](GuiShell& s) {
         return g_walk->shot(s, "screenshot-documents-exported.png") && answer_dialogs_with(g_home + "/gros.bin");
       }},
      // The PDF is written only where a save dialog answered: another path is refused, after the
      // print, with nothing written there.
      {"a PDF to a path no dialog gave", "true",
       "core('cmd_app_export_pdf', { page: {}, stamp: { header: 'x' }, path: " + js_string(g_home + "/autre.pdf") +
           " })"
           ".then(() => { window.__refused = 'written'; }, (e) => { window.__refused = String(e && (e.message || "
           "JSON.stringify(e))); });"},
      {"answered", "window.__refused", "", [](GuiShell&) { return !std::filesystem::exists(g_home + "/autre.pdf"); }},
      {"refused", "String(window.__refused).includes('emplacement non choisi')", ""},
      // A large file goes to the core as the body of one request, not as base64 in the call.
      {"a large file handed over", "true",
       "core('plugin:dialog|save', { options: { defaultPath: 'gros.bin' } }).then((path) =>"
       " window.__VALTRIX__.upload(new Uint8Array(3 << 20).fill(65)).then((name) =>"
       " core('cmd_filra_write_chosen_file', { path, upload: name }))).then(() => { window.__up = 'ok'; },"
       " (e) => { window.__up = 'refused: ' + String(e); });"},
      {"written whole", "window.__up === 'ok'", "",
       [](GuiShell&) {
         std::error_code ec;
         const auto size = std::filesystem::file_size(g_home + "/gros.bin", ec);
         if (ec || size != (3u << 20))
           std::fprintf(stderr, "walkthrough: gros.bin holds %ju bytes\n", std::uintmax_t(size));
         return !ec && size == (3u << 20);
       }},
  };
}

int runner(vx::app::ShellStart& start) {
  static vx::walk::Walk walk(steps(), g_out, 900);
  g_walk = &walk;
  return vx::shell::run_gui(start, [](GuiShell& s) { g_walk->start(s); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: shell_ui_walkthrough_documents <out-folder>\n");
    return 2;
  }
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::fprintf(stderr, "walkthrough: no display, skipped\n");
    return 77;
  }
  g_out = std::filesystem::absolute(argv[1]).string();
  std::filesystem::create_directories(g_out);
  char tmpl[] = "/tmp/vx-walkthrough-documents-XXXXXX";
  const char* home = mkdtemp(tmpl);
  if (!home) return 1;
  g_home = home;
  vx::walk::use_private_home(home);
  if (!output_of({"/usr/bin/python3", "-c", kMakeDocx, g_home + "/rapport.docx"})) return 1;
  setenv("LANG", "C.UTF-8", 1);
  unsetenv("LC_ALL");
  unsetenv("LANGUAGE");
  vx::app::register_gui_shell(&runner);
  char* args[] = {argv[0], nullptr};
  int rc = vx::app::run(1, args);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return rc;
}
