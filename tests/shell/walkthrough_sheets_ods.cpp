// Drives the spreadsheet in the real application under a display, as a LibreOffice Calc user
// would: an .ods made by Calc imported (its formulas computed, its number formats drawn as Calc
// wrote them, its comment marked on its cell), that comment opened from the cell's menu and
// changed, a new one written on another cell, then functions typed with their French names
// (=SOUS.TOTAL(9;B2:B3), =DECALER(B2;1;0)) and computed. Saves a PNG of each screen (the ones in
// docs/).
//
//   shell_ui_walkthrough_sheets_ods <out-folder>
//
// Runs against a fresh temporary home folder; exits 0 once every step passed, 1 on any failure or
// after its time, 77 (skipped) without a display or without LibreOffice Calc.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "shell/runner.hpp"
#include "walk.hpp"

namespace {

using vx::shell::GuiShell;
using vx::walk::Step;

std::string g_out;
std::string g_home;
vx::walk::Walk* g_walk = nullptr;

std::function<bool(GuiShell&)> shot(const char* file) {
  return [file](GuiShell& s) { return g_walk->shot(s, file); };
}

std::function<bool(GuiShell&)> dialogs_answer(const std::string& path) {
  return [path](GuiShell&) { return vx::walk::answer_dialogs_with(path); };
}

// The workbook a Calc user sends: a budget with its total, a share in per cent, a date, a comment.
constexpr const char* kBudgetJob = R"JSON([{"id": "b", "kind": "build", "filter": "calc8", "sheets": [{"name": "Budget",
  "cells": {"A1": {"v": "Poste"}, "B1": {"v": "Montant"}, "C1": {"v": "Part"}, "D1": {"v": "Échéance"},
            "A2": {"v": "Loyer"}, "B2": {"v": 850}, "C2": {"f": "=B2/$B$4"}, "D2": {"v": 46023},
            "A3": {"v": "Courses"}, "B3": {"v": 320.5}, "C3": {"f": "=B3/$B$4"}, "D3": {"v": 46030},
            "A4": {"v": "Total"}, "B4": {"f": "=SUM(B2:B3)"}},
  "bold": ["A1", "B1", "C1", "D1", "A4", "B4"],
  "fill": {"A1": "#dde6f7", "B1": "#dde6f7", "C1": "#dde6f7", "D1": "#dde6f7"},
  "format": {"B2": "#,##0.00\" €\"", "B3": "#,##0.00\" €\"", "B4": "#,##0.00\" €\"", "C2": "0.0%", "C3": "0.0%",
             "D2": "DD/MM/YYYY", "D3": "DD/MM/YYYY"},
  "width": {"A": 3500, "D": 3000}, "comments": {"B2": "Loyer de janvier"}}], "output": )JSON";

bool make_budget(const std::string& path) {
  const std::string jobs = g_home + "/jobs.json";
  std::FILE* f = std::fopen(jobs.c_str(), "w");
  if (!f) return false;
  std::fputs(kBudgetJob, f);
  std::fprintf(f, "\"%s\"}]", path.c_str());
  std::fclose(f);
  const std::string cmd = "/usr/bin/python3 '" VALTRIX_SOURCE_DIR "/tests/celva/calc_batch.py' '" + jobs + "' '" +
                          g_home + "/answer.json' 2>&1";
  return std::system(cmd.c_str()) == 0 && std::filesystem::exists(path);
}

std::vector<Step> steps() {
  const std::string ods = g_home + "/Documents/Budget.ods";
  const std::string idle = "!$('.busy') && !$('#grid[aria-busy]')";
  return {
      {"account form", "h1() === 'Bienvenue'",
       "submitForm('form', { displayName: 'Camille Martin', email: 'camille@example.org', password: "
       "'cheval-batterie-7', confirm: 'cheval-batterie-7' });"},
      {"the phrase noted", "h1() === 'Votre phrase de récupération'", "click('#noted');"},
      {"on to the home page", "!$('#phrase-continue').disabled", "click('#phrase-continue');"},
      {"spreadsheets", "h1().startsWith('Bonjour')", "click('#nav-celva');", dialogs_answer(ods)},
      // Calc's file, chosen in the file dialog.
      {"import the .ods", "$('#sheet-import')", "click('#sheet-import');"},
      {"imported",
       "text('#sheet-title') === 'Budget' && $('#import-note') && text('[data-cell=B4]').startsWith('1\u00a0170,50 €')"
       " && text('[data-cell=C3]') === '27,4%' && text('[data-cell=D2]') === '01/01/2026'"
       " && $('[data-cell=B2]').classList.contains('has-note') && $('[data-cell=B2]').title === 'Loyer de janvier'"
       " && " +
           idle,
       "window.__gridTop = $('[data-cell=B2]').getBoundingClientRect().top; click('#import-note button'); "
       "$('[data-cell=B2]').dispatchEvent(new MouseEvent('mouseenter')); paint();"},
      // The comment shown beside its cell while the pointer is over it; the note closed, the grid has not moved.
      {"its picture",
       "window.__painted === 1 && !$('#import-note') && text('.note-pop') === 'Loyer de janvier' && "
       "$('[data-cell=B2]').getBoundingClientRect().top === window.__gridTop",
       "", shot("screenshot-sheets-ods.png")},
      // The comment, from the cell's menu.
      {"the cell's menu", "true",
       "$('[data-cell=B2]').dispatchEvent(new MouseEvent('mouseleave')); "
       "$('[data-cell=B2]').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 260, clientY: 190 }));"},
      {"its comment to change", "$('#cell-menu') && text('#cell-menu-note') === 'Modifier le commentaire…'",
       "click('#cell-menu-note');"},
      {"the comment shown", "$('#comment-text') && $('#comment-text').value === 'Loyer de janvier'",
       "input('#comment-text', 'Loyer de janvier, charges comprises'); paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-sheets-comment.png")},
      {"saved", "true", "click('#comment-save');"},
      {"the comment changed",
       "!$('#comment-dialog') && $('[data-cell=B2]').title === 'Loyer de janvier, charges comprises'",
       "$('[data-cell=B3]').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 260, clientY: 214 }));"},
      {"a new comment", "$('#cell-menu') && text('#cell-menu-note') === 'Insérer un commentaire…'",
       "click('#cell-menu-note');"},
      {"written", "$('#comment-text') && $('#comment-text').value === ''",
       "input('#comment-text', 'Deux semaines de courses');"},
      {"saved too", "$('#comment-text').value === 'Deux semaines de courses'", "click('#comment-save');"},
      {"marked", "$('[data-cell=B3]').classList.contains('has-note') && " + idle,
       // French names, French separators.
       "cellDown('F2'); enter('=SOUS.TOTAL(9;B2:B3)');"},
      {"SOUS.TOTAL computed", "text('[data-cell=F2]') === '1170,5' && " + idle,
       "cellDown('F3'); enter('=DECALER(B2;1;0)');"},
      {"DECALER computed", "text('[data-cell=F3]') === '320,5' && " + idle, "cellDown('F2');"},
      {"shown in French", "$('#formula-input').value === '=SOUS.TOTAL(9;B2:B3)'", "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-sheets-french-functions.png")},
  };
}

// Helpers of the spreadsheet's steps.
constexpr const char* kSheetHelpers = R"JS(
const cellDown = (a, shift) => $('[data-cell=' + a + ']').dispatchEvent(new MouseEvent('mousedown', { bubbles: true, shiftKey: !!shift }));
const enter = (v) => { input('#formula-input', v); $('#formula-input').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })); };
)JS";

int runner(vx::app::ShellStart& start) {
  static vx::walk::Walk walk(steps(), g_out, 1500, kSheetHelpers);
  g_walk = &walk;
  return vx::shell::run_gui(start, [](GuiShell& s) { g_walk->start(s); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: shell_ui_walkthrough_sheets_ods <out-folder>\n");
    return 2;
  }
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::fprintf(stderr, "walkthrough: no display, skipped\n");
    return 77;
  }
  g_out = std::filesystem::absolute(argv[1]).string();
  std::filesystem::create_directories(g_out);
  char tmpl[] = "/tmp/vx-walkthrough-ods-XXXXXX";
  const char* home = mkdtemp(tmpl);
  if (!home) return 1;
  g_home = home;
  std::filesystem::create_directories(g_home + "/Documents");
  // Calc makes the file before the application's home is set up (it keeps its own profile).
  if (!make_budget(g_home + "/Documents/Budget.ods")) {
    std::fprintf(stderr, "walkthrough: LibreOffice Calc could not make the workbook, skipped\n");
    return 77;
  }
  vx::walk::use_private_home(home);
  vx::app::register_gui_shell(&runner);
  char* args[] = {argv[0], nullptr};
  int rc = vx::app::run(1, args);
  vx::walk::answer_dialogs_with(std::nullopt);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return rc;
}
