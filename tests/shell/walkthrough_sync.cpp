// Drives the real interface in the real application under a display for sync: an account made, a
// note written, the settings' Synchronisation section given a folder (the dialog answered with
// it), the connection tried, sync turned on and its first pass shown ended; the folder then holds
// sealed files only. Saves a PNG of the section.
//
//   shell_ui_walkthrough_sync <out-folder>
//
// Runs against a fresh temporary home folder; exits 0 once every step passed, 1 on any failure or
// after its time, 77 (skipped) without a display.

#include <gtk/gtk.h>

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

namespace fs = std::filesystem;
using vx::shell::GuiShell;
using vx::walk::Step;

std::string g_out;
std::string g_home;
vx::walk::Walk* g_walk = nullptr;

constexpr const char* kPassword = "phare-du-nord-7";
constexpr const char* kWord = "Kerbel";

std::function<bool(GuiShell&)> shot(const char* file) {
  return [file](GuiShell& s) { return g_walk->shot(s, file); };
}

std::string folder() { return g_home + "/cle-usb/valtrix"; }

// Whether any file under the folder holds the note's word in the clear.
bool folder_is_opaque(GuiShell&) {
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder())) {
    if (!e.is_regular_file()) continue;
    ++files;
    std::ifstream f(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    if (ss.str().find(kWord) != std::string::npos) {
      std::fprintf(stderr, "walkthrough: %s holds the note's word\n", e.path().c_str());
      return false;
    }
  }
  if (files == 0) std::fprintf(stderr, "walkthrough: nothing was written to the folder\n");
  return files > 0;
}

std::vector<Step> steps() {
  const std::string signed_in = "h1().startsWith('Bonjour') && !$('form input[type=password]')";
  const std::string note =
      "window.__made = 0; core('cmd_nuvra_create_note', { input: { title: 'Carnet de bord', content_md: "
      "'Le phare de " +
      std::string(kWord) + " brille.', content_text: 'Le phare de " + kWord +
      " brille.' } }).then(() => { window.__made = 1; }, (e) => { window.__made = String(e); });";
  return {
      {"account form", "h1() === 'Bienvenue'",
       "submitForm('form', { displayName: 'Camille Martin', email: 'camille@example.org', password: '" +
           std::string(kPassword) + "', confirm: '" + kPassword + "' });"},
      {"the phrase noted", "h1() === 'Votre phrase de récupération' && $$('.phrase .w').length === 24",
       "click('#noted');"},
      {"on to the home page", "!$('#phrase-continue').disabled", "click('#phrase-continue');"},
      {"a note", signed_in, note},
      {"made", "window.__made === 1", "click('#nav-settings');"},
      {"the section", "$('#sync-panel') && text('#sync-status').includes('désactivée')", "",
       [](GuiShell&) { return vx::walk::answer_dialogs_with(folder()); }},
      {"a folder chosen", "true", "click('#sync-choose');"},
      {"the folder shown", "text('#sync-panel').includes('cle-usb')", "click('#sync-test');",
       [](GuiShell&) { return vx::walk::answer_dialogs_with(std::nullopt); }},
      {"the connection tried", "text('#sync-tested') === 'Connexion réussie.'", "click('#sync-enable');"},
      {"the first pass ended",
       "text('#sync-status').includes('Dernière synchronisation') && !text('#sync-status').includes('jamais') && "
       "$('#sync-now')",
       "$('#sync-panel').scrollIntoView(); paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-sync.png")},
      {"only sealed files", "true", "", folder_is_opaque},
  };
}

int runner(vx::app::ShellStart& start) {
  static vx::walk::Walk walk(steps(), g_out, 1500);
  g_walk = &walk;
  return vx::shell::run_gui(start, [](GuiShell& s) { g_walk->start(s); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: shell_ui_walkthrough_sync <out-folder>\n");
    return 2;
  }
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::fprintf(stderr, "walkthrough: no display, skipped\n");
    return 77;
  }
  g_out = fs::absolute(argv[1]).string();
  fs::create_directories(g_out);
  char tmpl[] = "/tmp/vx-walkthrough-sync-XXXXXX";
  const char* home = mkdtemp(tmpl);
  if (!home) return 1;
  g_home = home;
  vx::walk::use_private_home(home);
  fs::create_directories(folder());
  setenv("LANG", "C.UTF-8", 1);
  vx::app::register_gui_shell(&runner);
  char* args[] = {argv[0], nullptr};
  int rc = vx::app::run(1, args);
  std::error_code ec;
  fs::remove_all(home, ec);
  return rc;
}
