// Drives the real interface in the real application under a display, for a deck and a signed
// PDF: a deck of three slides typed in place (keys first typed on the keyboard at 60, 120 and
// 200 ms a key, then a title slide, formatted text with a bulleted list, shapes joined by an
// arrow, a picture, speaker notes), exported to .pptx (read back by
// LibreOffice Impress) and to PDF (pages and text read by poppler), printed (the dialog
// cancelled), shown in the presenter's view; then that PDF given to the running window
// (`valtrix phare.pdf`), zoomed, signed with a signature drawn and placed, saved as a signed copy
// (qpdf's check, the stamp listed by poppler, the original unchanged) and the copy opened again.
// Saves a PNG of each new screen.
//
//   shell_ui_walkthrough_decks <out-folder>
//
// Runs against a fresh temporary home folder; exits 0 once every step passed, 1 on any failure or
// after its time, 77 (skipped) without a display.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

std::string g_out;
std::string g_home;
std::string g_original;  // the exported PDF's bytes, as the viewer opened it
vx::walk::Walk* g_walk = nullptr;

std::function<bool(GuiShell&)> shot(const char* file) {
  return [file](GuiShell& s) { return g_walk->shot(s, file); };
}

std::optional<std::string> run(std::vector<std::string> args) { return vx::walk::output_of(g_home, std::move(args)); }

bool has_all(const std::string& text, const std::vector<std::string>& words) {
  for (const auto& w : words)
    if (text.find(w) == std::string::npos) return false;
  return true;
}

// pdftotext's pages: it ends each with a form feed.
std::vector<std::string> pages_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t ff; (ff = text.find('\f', start)) != std::string::npos; start = ff + 1)
    out.push_back(text.substr(start, ff - start));
  return out;
}

const std::vector<std::vector<std::string>> kSlides = {
    {"Le phare de Sein"},
    {"Son histoire", "1839", "Une tour de granit"},
    {"Vue du large", "Le phare au couchant"},
};

bool keep_copy(const std::string& name) {
  std::error_code ec;
  std::filesystem::copy_file(g_home + "/" + name, g_out + "/" + name, std::filesystem::copy_options::overwrite_existing,
                             ec);
  return !ec;
}

// The .pptx: three slides and their notes, as LibreOffice Impress reads them.
bool pptx_is_right(GuiShell&) {
  const std::string lo = "-env:UserInstallation=file://" + g_home + "/lo";
  auto conv = run({"soffice", lo, "--headless", "--norestore", "--convert-to",
                   "pdf:impress_pdf_Export:{\"ExportNotesPages\":{\"type\":\"boolean\",\"value\":\"true\"}}",
                   "--outdir", g_home + "/lo-out", g_home + "/phare.pptx"});
  auto text = run({"pdftotext", "-layout", g_home + "/lo-out/phare.pdf", "-"});
  if (!conv || !text) return false;
  const auto pages = pages_of(*text);
  bool ok = pages.size() == 6;
  for (std::size_t i = 0; ok && i < kSlides.size(); ++i) ok = has_all(pages[i], kSlides[i]);
  // The notes pages follow the slides.
  ok = ok && has_all(pages[3], {"Bienvenue"}) && has_all(pages[4], {"tempête"});
  if (!ok) std::fprintf(stderr, "walkthrough: LibreOffice reads the .pptx as\n%s\n", text->c_str());
  return keep_copy("phare.pptx") && ok;
}

// The PDF: three pages of 720 × 405 points, each with its slide's text.
bool pdf_is_right(GuiShell&) {
  auto info = run({"pdfinfo", g_home + "/phare.pdf"});
  auto text = run({"pdftotext", "-layout", g_home + "/phare.pdf", "-"});
  if (!info || !text) return false;
  const auto pages = pages_of(*text);
  bool ok = info->find("Pages:           3") != std::string::npos &&
            (info->find("720 x 405 pts") != std::string::npos || info->find("720 x 405.") != std::string::npos) &&
            pages.size() == 3;
  for (std::size_t i = 0; ok && i < kSlides.size(); ++i) ok = has_all(pages[i], kSlides[i]);
  if (!ok) std::fprintf(stderr, "walkthrough: the PDF\n%s\n%s\n", info->c_str(), text->c_str());
  if (auto bytes = vx::walk::read_bytes(g_home + "/phare.pdf")) g_original = *bytes;
  return keep_copy("phare.pdf") && ok;
}

// The signed copy: sound for qpdf, the stamp on page 1, the original's bytes as they were.
bool signed_is_right(GuiShell&) {
  auto check = run({"qpdf", "--check", g_home + "/phare-signe.pdf"});
  auto images = run({"pdfimages", "-list", g_home + "/phare-signe.pdf"});
  auto original = vx::walk::read_bytes(g_home + "/phare.pdf");
  if (!check || !images || !original) return false;
  // The listing's rows after its two heading lines: page, number, type, …
  bool stamp = false;
  std::istringstream rows(*images);
  std::string line;
  for (int n = 0; std::getline(rows, line); ++n) {
    std::istringstream cells(line);
    std::string page, num, type;
    if (n >= 2 && cells >> page >> num >> type && page == "1" && type == "image") stamp = true;
  }
  const bool ok =
      check->find("No syntax or stream encoding errors found") != std::string::npos && stamp && *original == g_original;
  if (!ok) std::fprintf(stderr, "walkthrough: the signed copy\n%s\n%s\n", check->c_str(), images->c_str());
  return keep_copy("phare-signe.pdf") && ok;
}

constexpr const char* kHelpers = R"JS(
const caretEnd = (sel) => { const e = $(sel); e.focus(); const r = document.createRange(); r.selectNodeContents(e);
  r.collapse(false); const s = getSelection(); s.removeAllRanges(); s.addRange(r); };
const selectWord = (sel, word) => { const e = $(sel); e.focus(); const w = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
  for (let n; (n = w.nextNode()); ) { const i = n.textContent.indexOf(word); if (i < 0) continue;
    const r = document.createRange(); r.setStart(n, i); r.setEnd(n, i + word.length);
    const s = getSelection(); s.removeAllRanges(); s.addRange(r); return; } };
const key = (sel, k) => $(sel).dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
const clickAt = (sel, fx, fy) => { const e = $(sel); const r = e.getBoundingClientRect();
  e.dispatchEvent(new MouseEvent('click', { clientX: r.left + r.width * fx, clientY: r.top + r.height * fy, bubbles: true })); };
const deckSaved = () => text('#deck-save-state') === 'Enregistré';
)JS";

std::vector<Step> steps() {
  const std::string signed_in = "h1().startsWith('Bonjour Camille') && !$('form input[type=password]')";
  // A picture of a lighthouse at dusk, drawn here and chosen in the slide's file field.
  const std::string picture =
      "const c = document.createElement('canvas'); c.width = 480; c.height = 270; const g = c.getContext('2d');"
      "const sky = g.createLinearGradient(0, 0, 0, 270); sky.addColorStop(0, '#f6b26b'); sky.addColorStop(1, '#6b4fbb');"
      "g.fillStyle = sky; g.fillRect(0, 0, 480, 270); g.fillStyle = '#12264a'; g.fillRect(0, 215, 480, 55);"
      "g.fillStyle = '#ffffff'; g.fillRect(220, 80, 40, 140); g.fillStyle = '#d9534f'; g.fillRect(220, 120, 40, 20);"
      "g.fillRect(220, 170, 40, 20); g.fillStyle = '#ffe58a'; g.beginPath(); g.moveTo(240, 70); g.lineTo(470, 30);"
      "g.lineTo(470, 110); g.fill(); c.toBlob((b) => { const dt = new DataTransfer();"
      " dt.items.add(new File([b], 'phare.png', { type: 'image/png' })); const i = $('#slide-image'); i.files = dt.files;"
      " i.dispatchEvent(new Event('change', { bubbles: true })); });";
  return {
      {"account form", "h1() === 'Bienvenue'",
       "submitForm('form', { displayName: 'Camille Martin', email: 'camille@example.org', password: "
       "'cheval-batterie-7', confirm: 'cheval-batterie-7' });"},
      {"the phrase noted", "h1() === 'Votre phrase de récupération'", "click('#noted');"},
      {"on to the home page", "!$('#phrase-continue').disabled", "click('#phrase-continue');"},
      {"slide decks", signed_in, "click('#nav-slidra');"},
      {"a new deck", "$('#deck-new')", "click('#deck-new');"},
      // Typed on the keyboard, key by key: the text stays whole and the box keeps the keyboard.
      {"a title typed, 60 ms a key", "$('#slide-title') && $('#deck-name')", "caretEnd('#slide-title');",
       [](GuiShell&) { return vx::walk::type_keys("Programme", 60); }},
      {"typed over, 120 ms a key",
       "text('#slide-title') === 'Programme' && document.activeElement === $('#slide-title')",
       "selectWord('#slide-title', 'Programme');",
       [](GuiShell&) { return vx::walk::type_keys("Rendez-vous au port", 120); }},
      // The title slide, typed where it shows.
      {"its title",
       "text('#slide-title') === 'Rendez-vous au port' && document.activeElement === $('#slide-title') && deckSaved()",
       "input('#deck-name', 'Le phare'); typeIn('#slide-title', 'Le phare de Sein');"
       "input('#slide-notes', 'Bienvenue à tous.');"},
      {"a second slide", "text('#slide-title') === 'Le phare de Sein' && deckSaved()", "click('#deck-add-slide');"},
      {"its text, 200 ms a key", "$$('#deck-slides li').length === 2 && $('.slide-block-input')",
       "typeIn('#slide-title', 'Son histoire'); caretEnd('.slide-block-input');",
       [](GuiShell&) { return vx::walk::type_keys("Visite de la lanterne", 200); }},
      {"its text",
       "text('.slide-block-input') === 'Visite de la lanterne' && document.activeElement === $('.slide-block-input')",
       "typeIn('.slide-block-input', 'Allumé en 1839, il guide les marins.');"},
      {"the year chosen", "text('.slide-block-input').includes('marins.')",
       "selectWord('.slide-block-input', '1839');"},
      {"in bold", "getSelection().toString() === '1839'", "click('#fmt-bold');"},
      {"a list after it", "$('.slide-block-input strong') && text('.slide-block-input strong') === '1839'",
       "caretEnd('.slide-block-input'); key('.slide-block-input', 'Enter'); click('#fmt-bullets');"},
      {"its items", "$('.slide-block-input p[data-list=bullet]')",
       "document.execCommand('insertText', false, 'Une tour de granit'); key('.slide-block-input', 'Enter');"
       "document.execCommand('insertText', false, 'Une lanterne tournante');"},
      {"a rectangle", "$$('.slide-block-input p[data-list=bullet]').length === 2",
       "click('#deck-tool-rect'); setTimeout(() => clickAt('.stage-slide .slide-shapes', 0.7, 0.62), 50);"},
      {"an ellipse", "$$('.stage-slide [data-shape]').length === 1",
       "click('#deck-tool-ellipse'); setTimeout(() => clickAt('.stage-slide .slide-shapes', 0.88, 0.82), 50);"},
      {"an arrow between them", "$$('.stage-slide [data-shape]').length === 2",
       "click('#deck-tool-connect'); setTimeout(() => { const s = $$('.stage-slide [data-shape]');"
       " s[0].dispatchEvent(new MouseEvent('click', { bubbles: true }));"
       " setTimeout(() => s[1].dispatchEvent(new MouseEvent('click', { bubbles: true })), 50); }, 50);"},
      {"the speaker's notes", "$$('.stage-slide [data-connector]').length === 1",
       "click('#deck-tool-none'); input('#slide-notes', 'Parler de la tempête de 1839.');"},
      // A third slide with a picture.
      {"a third slide", "deckSaved()", "click('#deck-add-slide');"},
      {"a picture's layout", "$$('#deck-slides li').length === 3", "choose('#deck-layout', 'image');"},
      {"its title and caption", "$('#slide-image')",
       "typeIn('#slide-title', 'Vue du large'); typeIn('.slide-block-input', 'Le phare au couchant');" + picture},
      {"its picture", "$('.stage-slide .slide-image') && deckSaved()",
       "click('#deck-slides li:nth-child(2)'); setTimeout(paint, 100);"},
      {"the editor's picture", "window.__painted === 1 && text('#slide-title') === 'Son histoire'", "",
       [](GuiShell& s) {
         return g_walk->shot(s, "screenshot-decks-editor.png") && answer_dialogs_with(g_home + "/phare.pptx");
       }},
      // Out to PowerPoint, then to PDF.
      {"export menu", "true", "click('#deck-export');"},
      {"as .pptx", "$('#deck-export-pptx')", "click('#deck-export-pptx');"},
      {"written", "text('.decks-main .info').includes('phare.pptx')", "", pptx_is_right},
      {"as PDF", "true", "click('#deck-export'); setTimeout(() => click('#deck-export-pdf'), 50);",
       [](GuiShell&) { return answer_dialogs_with(g_home + "/phare.pdf"); }},
      {"printed and written", "text('.decks-main .info').includes('phare.pdf')", "", pdf_is_right},
      {"printing", "true", "click('#deck-export'); setTimeout(() => click('#deck-print'), 50);",
       [](GuiShell& s) { return answer_dialogs_with(std::nullopt) && vx::walk::cancel_print_dialog(s); }},
      // The presenter's view from the second slide.
      // What goes to paper: the three slides, a break after each but the last.
      {"the print dialog shown",
       "window.__printDialog === 1 && $$('#print-area .deck-print:not(.as-pdf) .slide-box').length === 3",
       "click('#deck-slides li:nth-child(2)'); setTimeout(() => click('#deck-presenter'), 50);"},
      {"presenting", "$('#deck-presenter-view') && text('#presenter-notes') === 'Parler de la tempête de 1839.'",
       "setTimeout(paint, 1200);"},
      {"the presenter's picture",
       "window.__painted === 1 && text('#presenter-clock') !== '00:00' && text('#deck-counter') === '2 / 3'", "",
       shot("screenshot-decks-presenter.png")},
      {"next slide", "true", "window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight' }));"},
      {"the last slide", "text('#deck-counter') === '3 / 3' && $('.presenter-end')",
       "window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));"},
      // The PDF given to the running window, signed.
      {"out of the presentation", "!$('#deck-presenter-view')", "",
       [](GuiShell&) { return vx::walk::start_with_file(VALTRIX_EXE, g_home, "phare.pdf"); }},
      {"the PDF opens", "$('.pdf-page canvas') && text('.pdf-bar').includes('Page 1 sur 3')", "click('#pdf-zoom-in');"},
      {"zoomed in", "$('#pdf-zoom').value === 'step'", "choose('#pdf-zoom', 'page');"},
      {"the whole page", "$('#pdf-zoom').value === 'page'", "click('#pdf-sig-toggle');"},
      {"draw a signature", "$('#sig-pad') && text('#pdf-signatures').includes('Aucune signature enregistrée')",
       "const pad = $('#sig-pad'); const r = pad.getBoundingClientRect();"
       "const at = (t, x, y) => pad.dispatchEvent(new PointerEvent(t, { clientX: r.left + x * r.width / 360,"
       " clientY: r.top + y * r.height / 140, bubbles: true, pointerId: 1 }));"
       "at('pointerdown', 30, 90); for (let k = 0; k <= 40; k++) at('pointermove', 30 + k * 7, 90 - 40 * Math.sin(k / 3));"
       "at('pointerup', 310, 80); at('pointerdown', 60, 110); at('pointermove', 300, 105); at('pointerup', 300, 105);"
       "input('#sig-name', 'Camille Martin');"},
      {"keep it", "!$('#sig-save').disabled", "click('#sig-save');"},
      {"place it", "text('#sig-list').includes('Camille Martin')", "click('#sig-list .sig-place');"},
      {"on the page", "$('#pdf-placing') && $('.pdf-page.placing')", "clickAt('.pdf-page', 0.75, 0.8);"},
      {"placed", "$('.pdf-page .pdf-sig img') && !$('#pdf-sign-copy').disabled", "paint();",
       [](GuiShell&) { return answer_dialogs_with(g_home + "/phare.pdf"); }},
      {"its picture", "window.__painted === 1", "", shot("screenshot-pdf-sign.png")},
      // The original is never written over.
      {"over the original", "true", "click('#pdf-sign-copy');"},
      {"refused", "text('.pdf-viewer .error').includes('ne remplace pas le PDF d')", "",
       [](GuiShell&) { return answer_dialogs_with(g_home + "/phare-signe.pdf"); }},
      {"a copy", "true", "click('#pdf-sign-copy');"},
      {"written", "text('.pdf-viewer .info').includes('phare-signe.pdf')", "", signed_is_right},
      {"printing it", "true", "window.__printDialog = 0; click('#pdf-print');",
       [](GuiShell& s) { return answer_dialogs_with(std::nullopt) && vx::walk::cancel_print_dialog(s); }},
      {"closed", "window.__printDialog === 1 && $$('#print-area .pdf-print img').length === 3",
       "$$('.pdf-bar button').find((b) => b.textContent === 'Fermer').click();"},
      // The signed copy opened again: the signature is in the page now.
      {"the copy given to the window", "!$('.pdf-overlay') && !$('.pdf-viewer')", "",
       [](GuiShell&) { return vx::walk::start_with_file(VALTRIX_EXE, g_home, "phare-signe.pdf"); }},
      {"reopened",
       "$('.pdf-page canvas') && text('.pdf-bar').includes('phare-signe.pdf') && text('.pdf-bar').includes('Page 1 sur 3')"
       " && $$('.textLayer span').some((s) => s.textContent.includes('Le phare de Sein')) && !$('.pdf-page .pdf-sig')",
       "setTimeout(paint, 300);"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-pdf-signed.png")},
  };
}

int runner(vx::app::ShellStart& start) {
  static vx::walk::Walk walk(steps(), g_out, 1200, kHelpers);
  g_walk = &walk;
  return vx::shell::run_gui(start, [](GuiShell& s) { g_walk->start(s); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: shell_ui_walkthrough_decks <out-folder>\n");
    return 2;
  }
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::fprintf(stderr, "walkthrough: no display, skipped\n");
    return 77;
  }
  g_out = std::filesystem::absolute(argv[1]).string();
  std::filesystem::create_directories(g_out);
  char tmpl[] = "/tmp/vx-walkthrough-decks-XXXXXX";
  const char* home = mkdtemp(tmpl);
  if (!home) return 1;
  g_home = home;
  vx::walk::use_private_home(home);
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
