// Drives the spreadsheet in the real application under a display, as a user of a desktop
// spreadsheet would: an .xlsx made by another program imported (its total computed, its format
// kept), the first row of the summed range deleted with the total still right and its formula
// shown in French, the deletion undone, the table sorted, a chart drawn from it, and the
// spreadsheet exported to an .xlsx that openpyxl reads back. Saves a PNG of each screen (the ones
// in docs/).
//
//   shell_ui_walkthrough_sheets <out-folder>
//
// Runs against a fresh temporary home folder; exits 0 once every step passed, 1 on any failure or
// after its time, 77 (skipped) without a display or without python3-openpyxl.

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

// The workbook a colleague sends, made by openpyxl: a budget summed in B5, amounts as euros.
bool make_budget(const std::string& path) {
  const std::string script =
      "import openpyxl, sys\n"
      "from openpyxl.styles import Font\n"
      "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'Budget'\n"
      "rows = [('Poste', 'Montant'), ('Loyer', 850), ('Courses', 320.5), ('Énergie', 90), ('Total', '=SUM(B2:B4)')]\n"
      "for r in rows: ws.append(r)\n"
      "for c in ('A1', 'B1', 'A5', 'B5'): ws[c].font = Font(bold=True)\n"
      "for r in range(2, 6): ws['B%d' % r].number_format = '#,##0.00 \"€\"'\n"
      "ws.column_dimensions['A'].width = 20\n"
      "wb.save(sys.argv[1])\n";
  const std::string file = g_home + "/make_budget.py";
  std::FILE* f = std::fopen(file.c_str(), "w");
  if (!f) return false;
  std::fputs(script.c_str(), f);
  std::fclose(f);
  const std::string cmd = "/usr/bin/python3 '" + file + "' '" + path + "' 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// The exported file as openpyxl reads it: sorted, its total still a formula, its formats kept.
std::function<bool(GuiShell&)> read_back(const std::string& path) {
  return [path](GuiShell&) {
    const std::string script =
        "import openpyxl, sys\n"
        "ws = openpyxl.load_workbook(sys.argv[1])['Budget']\n"
        "got = [ws['A2'].value, ws['A4'].value, ws['B5'].value, ws['A1'].font.b, ws['B2'].number_format]\n"
        "want = ['Énergie', 'Loyer', '=SUM(B2:B4)', True, '#,##0.00 \"€\"']\n"
        "print(got)\n"
        "sys.exit(0 if got == want else 1)\n";
    const std::string file = g_home + "/read_back.py";
    std::FILE* f = std::fopen(file.c_str(), "w");
    if (!f) return false;
    std::fputs(script.c_str(), f);
    std::fclose(f);
    const std::string cmd = "/usr/bin/python3 '" + file + "' '" + path + "'";
    const bool ok = std::system(cmd.c_str()) == 0;
    if (!ok) std::fprintf(stderr, "walkthrough: openpyxl does not read the export as it should\n");
    return ok;
  };
}

std::vector<Step> steps() {
  const std::string xlsx = g_home + "/Documents/Budget.xlsx";
  const std::string out = g_home + "/Documents/Budget exporté.xlsx";
  const std::string idle = "!$('.busy') && !$('#grid[aria-busy]')";
  return {
      {"account form", "h1() === 'Bienvenue'",
       "submitForm('form', { displayName: 'Camille Martin', email: 'camille@example.org', password: "
       "'cheval-batterie-7', confirm: 'cheval-batterie-7' });"},
      {"the phrase noted", "h1() === 'Votre phrase de récupération'", "click('#noted');"},
      {"on to the home page", "!$('#phrase-continue').disabled", "click('#phrase-continue');"},
      {"spreadsheets", "h1().startsWith('Bonjour')", "click('#nav-celva');", dialogs_answer(xlsx)},
      // The colleague's file, chosen in the file dialog.
      {"import a file", "$('#sheet-import')", "click('#sheet-import');"},
      {"imported",
       "text('#sheet-title') === 'Budget' && $('#import-note') && text('[data-cell=B5]').startsWith('1\u00a0260,50')"
       " && $('[data-cell=A1]').style.fontWeight === 'bold' && " +
           idle,
       "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-sheets-import.png")},
      // The first row of the summed range goes: the total follows, and so does its formula.
      {"the first row of the range", "true", "cellDown('A2'); setTimeout(() => click('#row-delete'), 50);"},
      {"the total still right",
       "text('[data-cell=A2]') === 'Courses' && text('[data-cell=B4]').startsWith('410,50') && " + idle,
       "cellDown('B4');"},
      {"its formula in French", "$('#formula-input').value === '=SOMME(B2:B3)'", "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-sheets-row-deleted.png")},
      {"undo", "true",
       "$('#grid').focus(); $('#grid').dispatchEvent(new KeyboardEvent('keydown', { key: 'z', ctrlKey: true, bubbles: true, cancelable: true }));"},
      {"undone", "text('[data-cell=A2]') === 'Loyer' && text('[data-cell=B5]').startsWith('1\u00a0260,50') && " + idle,
       "cellDown('B3'); setTimeout(() => click('#sheet-sort-asc'), 50);"},
      {"sorted by amount",
       "text('[data-cell=A2]') === 'Énergie' && text('[data-cell=A4]') === 'Loyer' && text('[data-cell=A1]') === 'Poste'"
       " && text('[data-cell=B5]').startsWith('1\u00a0260,50') && " +
           idle,
       "cellDown('A1'); cellDown('B4', true); setTimeout(() => click('#sheet-chart'), 50);"},
      {"a chart of it", "$('.sheet-chart canvas') && $('.sheet-chart').dataset.labels === 'Énergie|Courses|Loyer'",
       "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-sheets-chart.png")},
      // Out again, through the save dialog.
      {"export", "true", "click('#sheet-export');", dialogs_answer(out)},
      {"the export dialog", "$('#export-dialog')", "click('#export-save');"},
      {"exported", "$('#export-done') && text('#export-done').includes('Budget exporté.xlsx')", "paint();",
       read_back(out)},
      {"its picture", "window.__painted === 1", "", shot("screenshot-sheets-export.png")},
      // Two sheets more, the third chosen last, the list at once, and the workbook again: on the third.
      {"a second sheet", "$$('.sheet-tab').length === 1 && " + idle, "click('#sheet-add');"},
      {"a third sheet", "$$('.sheet-tab').length === 2 && " + idle, "click('#sheet-add');"},
      {"back to the first",
       "$$('.sheet-tab').length === 3 && $('.sheet-tab.on')?.dataset.sheet === 'Feuille 3' && " + idle,
       "$$('.sheet-tab')[0].click();"},
      {"the third, then the list", "$('.sheet-tab.on')?.dataset.sheet === 'Budget' && " + idle,
       "$$('.sheet-tab')[2].click(); button('← Classeurs').click();"},
      {"the workbook again", "$('[data-spreadsheet=Budget] button.link')",
       "click('[data-spreadsheet=Budget] button.link');"},
      {"on the third sheet", "text('#sheet-title') === 'Budget' && $('.sheet-tab.on')?.dataset.sheet === 'Feuille 3'",
       ""},
  };
}

// Helpers of the spreadsheet's steps.
constexpr const char* kSheetHelpers = R"JS(
const cellDown = (a, shift) => $('[data-cell=' + a + ']').dispatchEvent(new MouseEvent('mousedown', { bubbles: true, shiftKey: !!shift }));
)JS";

int runner(vx::app::ShellStart& start) {
  static vx::walk::Walk walk(steps(), g_out, 1500, kSheetHelpers);
  g_walk = &walk;
  return vx::shell::run_gui(start, [](GuiShell& s) { g_walk->start(s); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: shell_ui_walkthrough_sheets <out-folder>\n");
    return 2;
  }
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::fprintf(stderr, "walkthrough: no display, skipped\n");
    return 77;
  }
  g_out = std::filesystem::absolute(argv[1]).string();
  std::filesystem::create_directories(g_out);
  char tmpl[] = "/tmp/vx-walkthrough-sheets-XXXXXX";
  const char* home = mkdtemp(tmpl);
  if (!home) return 1;
  g_home = home;
  vx::walk::use_private_home(home);
  std::filesystem::create_directories(g_home + "/Documents");
  if (!make_budget(g_home + "/Documents/Budget.xlsx")) {
    std::fprintf(stderr, "walkthrough: openpyxl could not make the workbook, skipped\n");
    return 77;
  }
  vx::app::register_gui_shell(&runner);
  char* args[] = {argv[0], nullptr};
  int rc = vx::app::run(1, args);
  vx::walk::answer_dialogs_with(std::nullopt);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return rc;
}
