// Drives the real interface in the real application under a display, for files colleagues send:
// a Word file with two comments and a tracked insertion and deletion (made by LibreOffice from an
// OpenDocument source) opened, the insertion accepted and the deletion refused, a comment
// answered; a paragraph aligned right and the title made a larger "Titre"; then a deck made by
// LibreOffice Impress (.pptx) opened and presented.
// Saves a PNG of each new screen.
//
//   shell_ui_walkthrough_review <out-folder>
//
// Runs against a fresh temporary home folder; exits 0 once every step passed, 1 on any failure or
// after its time, 77 (skipped) without a display.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "shell/runner.hpp"
#include "walk.hpp"

namespace {

using vx::shell::GuiShell;
using vx::walk::answer_dialogs_with;
using vx::walk::Step;

// Two stages share the three globals below. First main fills a temporary home with a letter
// converted by LibreOffice and a deck built by a Python script, so both exist before any step asks
// for them. Then it registers runner and hands over to vx::app::run; runner builds the walk from
// steps() and starts it once the shell is up. The steps drive the page with JavaScript and call
// back into C++ for file dialog answers and pictures, which is where g_home and g_walk are read.
std::string g_out;
std::string g_home;
// Null until runner sets it. It points at runner's static walk, so nothing here frees it.
vx::walk::Walk* g_walk = nullptr;

// The lambda keeps the bare pointer, so pass a string that outlives the walk, such as a literal.
// g_walk is read when the step runs, not here: steps() is evaluated before g_walk is set.
std::function<bool(GuiShell&)> shot(const char* file) {
  return [file](GuiShell& s) { return g_walk->shot(s, file); };
}

// Runs a program in the home folder; false when it failed.
bool run(std::vector<std::string> args) {
  // These pointers borrow from args, which must not change until the child has been spawned. The
  // closing null marks the end of the list.
  std::vector<gchar*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  gint status = 0;
  GError* e = nullptr;
  gchar* err = nullptr;
  // Blocks until the child exits. The path search finds a bare name such as soffice, while a name
  // with a slash is used as it is. Only the error output is captured.
  const bool ran = g_spawn_sync(g_home.c_str(), argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                                &err, &status, &e);
  // ran only says that the child was started and waited for; a program that exits with 1 still
  // gives true there, so its status is checked as well.
  const bool ok = ran && g_spawn_check_wait_status(status, nullptr);
  // A failed launch is explained by e; a program that ran and failed leaves e null, and its own
  // error output is printed instead.
  if (!ok) std::fprintf(stderr, "walkthrough: %s failed: %s\n", args[0].c_str(), e ? e->message : (err ? err : ""));
  if (e) g_error_free(e);
  // g_free accepts null, unlike g_error_free, hence the test on the line above only.
  g_free(err);
  return ok;
}

// A letter under review, as LibreOffice keeps one: two comments, an insertion and a deletion.
constexpr const char* kReviewFodt = R"XML(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:dc="http://purl.org/dc/elements/1.1/"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:body><office:text>
<text:tracked-changes text:track-changes="true">
 <text:changed-region text:id="ct1"><text:insertion><office:change-info><dc:creator>Claire Martin</dc:creator><dc:date>2026-11-02T09:30:00</dc:date></office:change-info></text:insertion></text:changed-region>
 <text:changed-region text:id="ct2"><text:deletion><office:change-info><dc:creator>Paul Durand</dc:creator><dc:date>2026-11-02T09:31:00</dc:date></office:change-info><text:p>environ </text:p></text:deletion></text:changed-region>
</text:tracked-changes>
<text:p>Compte rendu du conseil</text:p>
<text:p>Le budget de <office:annotation office:name="a1"><dc:creator>Paul Durand</dc:creator><dc:date>2026-11-01T08:00:00</dc:date><text:p>Montant exact ?</text:p></office:annotation>douze mille euros<office:annotation-end office:name="a1"/> est voté <text:change-start text:change-id="ct1"/>à l'unanimité <text:change-end text:change-id="ct1"/>par le <text:change text:change-id="ct2"/>conseil.</text:p>
<text:p>Lyon, le 2 novembre</text:p>
</office:text></office:body></office:document>
)XML";

// Each step has a name, a JavaScript condition, a JavaScript action and, for some, a C++ callback.
// A condition mostly checks what the previous action produced, so inserting or moving a step means
// revisiting its neighbours.
std::vector<Step> steps() {
  // The greeting alone is not enough: no password field may remain on the page either.
  const std::string signed_in = "h1().startsWith('Bonjour Camille') && !$('form input[type=password]')";
  // The selection over the whole of the paragraph that holds `words`.
  const std::string select =
      "const select = (words, collapse) => { const p = $$('.doc-editor p').find((e) => e.textContent === words);"
      " const r = document.createRange(); r.selectNodeContents(p); if (collapse) r.collapse(true);"
      " const s = getSelection(); s.removeAllRanges(); s.addRange(r); $('.doc-editor').focus(); };";
  // A dialog answer is set before the click that opens the dialog, and cleared with nullopt once
  // the file is in. Pictures follow paint() and wait for window.__painted. The review goes from
  // two changes to one to none: accepting keeps "à l'unanimité " and refusing the deletion keeps
  // "environ ", hence the expected "est voté à l'unanimité par le environ conseil." The select
  // helper is put in front of each action that uses it.
  return {
      {"account form", "h1() === 'Bienvenue'",
       "submitForm('form', { displayName: 'Camille Martin', email: 'camille@example.org', password: "
       "'cheval-batterie-7', confirm: 'cheval-batterie-7' });"},
      {"the phrase noted", "h1() === 'Votre phrase de récupération'", "click('#noted');"},
      {"on to the home page", "!$('#phrase-continue').disabled", "click('#phrase-continue');"},
      {"documents", signed_in, "click('#nav-scribo');",
       [](GuiShell&) { return answer_dialogs_with(g_home + "/revue.docx"); }},
      {"import the reviewed file", "h1() === 'Documents' && $('#doc-import') && !$('#doc-import').disabled",
       "click('#doc-import');"},
      {"it opens with its suggestions marked",
       "$('#doc-title') && $('#doc-title').value === 'revue' && $('.doc-editor ins.change-insertion') &&"
       " $('.doc-editor del.change-deletion') && $$('.doc-editor .comment-anchor').length === 1",
       "click($('#tab-review') ? '#tab-review' : '#side-open-review');",
       [](GuiShell&) { return answer_dialogs_with(std::nullopt); }},
      {"the review panel", "$$('#doc-review .change-item').length === 2 && $$('#doc-review .thread').length === 1",
       "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-documents-review-open.png")},
      {"the insertion accepted", "true", "click('#doc-review .change-item.insertion .review-accept');"},
      {"the deletion refused", "$$('#doc-review .change-item').length === 1",
       "click('#doc-review .change-item.deletion .review-reject');"},
      {"no suggestion left",
       "$$('#doc-review .change-item').length === 0 && !$('.doc-editor ins') && !$('.doc-editor del') &&"
       " text('.doc-editor').includes('est voté à l\\'unanimité par le environ conseil.')",
       "click('#doc-review .thread .review-reply');"},
      {"an answer typed", "$('#doc-review .review-reply-text')",
       "input('#doc-review .review-reply-text', 'Confirmé par la trésorière.');"
       " click('#doc-review .review-reply-send');"},
      {"the answer under the comment",
       "text('#doc-review .thread .reply').includes('Camille Martin') &&"
       " text('#doc-review .thread .reply').includes('Confirmé par la trésorière.')",
       "paint();"},
      {"the review's picture", "window.__painted === 1", "", shot("screenshot-documents-review.png")},
      // A paragraph aligned right; the first line made the document's title, larger.
      {"a caret in the place and date", "true", select + "select('Lyon, le 2 novembre', true);"},
      {"aligned right", "document.activeElement === $('.doc-editor')", "click('#format-align-right');"},
      {"the title selected",
       "$$('.doc-editor p').find((e) => e.textContent === 'Lyon, le 2 novembre').style.textAlign === 'right'",
       select + "select('Compte rendu du conseil', false);"},
      {"as a title", "getSelection().toString() === 'Compte rendu du conseil'", "choose('#format-style', 'title');"},
      {"larger", "$('.doc-editor p.doc-title')",
       select + "select('Compte rendu du conseil', false); choose('#format-size', '36');"},
      {"formatted and saved",
       "$('.doc-editor p.doc-title span') && $('.doc-editor p.doc-title span').style.fontSize === '36pt' &&"
       " text('#doc-save-state') === 'Enregistré'",
       "paint();"},
      {"the formatting's picture", "window.__painted === 1", "",
       [](GuiShell& s) {
         // The picture comes first; if it fails, the && leaves the dialog answer unset and the
         // callback returns false. The answer set here serves the deck import two steps later.
         return g_walk->shot(s, "screenshot-documents-format.png") && answer_dialogs_with(g_home + "/bilan.pptx");
       }},
      // A deck made by Impress, opened and presented.
      {"slide decks", "true", "click('#nav-slidra');"},
      {"import a deck", "$('#deck-import')", "click('#deck-import');"},
      {"the deck opens",
       "text('.decks-list').includes('bilan') && $$('#deck-slides li').length === 2 &&"
       " text('.decks-main .info').includes('Présentation importée\\u00a0: bilan')",
       "paint();", [](GuiShell&) { return answer_dialogs_with(std::nullopt); }},
      {"the imported deck's picture", "window.__painted === 1", "", shot("screenshot-decks-imported.png")},
      {"presented", "true", "click('#deck-slides li:nth-child(1)'); setTimeout(() => click('#deck-present'), 50);"},
      {"the first slide shown", "$('.presentation') && text('.presentation').includes('Bilan 2026')",
       "setTimeout(paint, 600);"},
      {"the presentation's picture", "window.__painted === 1", "", shot("screenshot-decks-imported-present.png")},
      {"the next slide", "true", "window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight' }));"},
      {"the picture slide", "text('.presentation').includes('Le site')",
       "window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));"},
      {"out of the presentation", "!$('.presentation')", ""},
  };
}

int runner(vx::app::ShellStart& start) {
  // Static, so the walk outlives this call and g_walk never dangles. It is built on the first
  // call, when main has already set g_out.
  static vx::walk::Walk walk(steps(), g_out, 900);
  g_walk = &walk;
  return vx::shell::run_gui(start, [](GuiShell& s) { g_walk->start(s); });
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before the display, so a missing argument gives 2 even where the run would otherwise
  // be skipped.
  if (argc < 2) {
    std::fprintf(stderr, "usage: shell_ui_walkthrough_review <out-folder>\n");
    return 2;
  }
  const char* display = std::getenv("DISPLAY");
  // An empty DISPLAY counts as none.
  if (!display || !*display) {
    std::fprintf(stderr, "walkthrough: no display, skipped\n");
    return 77;
  }
  // Made absolute at once, so a relative folder keeps its meaning if the working directory changes
  // later.
  g_out = std::filesystem::absolute(argv[1]).string();
  std::filesystem::create_directories(g_out);
  // mkdtemp rewrites the six X in place, so this must be a writable array. The pointer it returns
  // is this same array, still used by remove_all at the end.
  char tmpl[] = "/tmp/vx-walkthrough-review-XXXXXX";
  const char* home = mkdtemp(tmpl);
  if (!home) return 1;
  g_home = home;
  // The files a colleague sends, made by LibreOffice before the application starts.
  std::ofstream(g_home + "/revue.fodt") << kReviewFodt;
  // A profile of its own keeps the conversion away from the user's LibreOffice settings. g_home
  // starts with a slash, so the address gets the three slashes of a local file.
  const std::string profile = "-env:UserInstallation=file://" + g_home + "/lo-profile";
  // The converted file takes the base name of its source, giving revue.docx, the path the import
  // dialog is answered with.
  if (!run({"soffice", profile, "--headless", "--norestore", "--convert-to", "docx", g_home + "/revue.fodt", "--outdir",
            g_home}))
    return 1;
  // The deck, made by Impress with a picture the script draws.
  if (!run({"/usr/bin/python3", VX_IMPRESS_DECK_SCRIPT, g_home, g_home + "/photo.png"})) return 1;
  std::error_code ec;
  // The imported deck is listed under its file name, and the steps look for "bilan". With ec, a
  // deck the script did not write ends in a return of 1 instead of an exception.
  std::filesystem::rename(g_home + "/impress-16x9.pptx", g_home + "/bilan.pptx", ec);
  if (ec) return 1;
  // Called only after both tools have finished, so they run before the application's home is set
  // up.
  vx::walk::use_private_home(home);
  // LC_ALL would override LANG, and LANGUAGE can override the choice of messages, so both are
  // removed. This has to come before the application starts.
  setenv("LANG", "C.UTF-8", 1);
  unsetenv("LC_ALL");
  unsetenv("LANGUAGE");
  vx::app::register_gui_shell(&runner);
  // Only the program name is passed on; the output folder is this test's own argument.
  char* args[] = {argv[0], nullptr};
  int rc = vx::app::run(1, args);
  // The result is already in rc, and ec keeps a failed removal from throwing, so cleaning up
  // cannot change the exit code.
  std::filesystem::remove_all(home, ec);
  return rc;
}
