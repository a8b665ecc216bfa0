// Drives the real interface in the real application under a display: account creation with its
// recovery phrase, login, then the home page, which it saves as a PNG.
//
//   shell_ui_walkthrough <out.png>
//
// Runs against a fresh temporary home folder; exits 0 once the home page was reached and saved,
// 1 on any failure or after 90 s, 77 (skipped) without a display.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/startup.hpp"
#include "shell/runner.hpp"

namespace {

std::string g_out;
int g_step = 0;
int g_ticks = 0;

// The page answers through its title what its heading says.
constexpr const char* kProbe = "document.title = 'h1:' + ((document.querySelector('h1') || {}).textContent || '');";

void set_fields(vx::shell::GuiShell& s, const std::string& assignments) {
  s.evaluate("main", "(() => { const f = document.querySelector('form'); const set = (n, v) => { f.elements[n].value = v; };" +
                         assignments + " f.requestSubmit(); })();");
}

gboolean tick(gpointer data) {
  auto& s = *static_cast<vx::shell::GuiShell*>(data);
  if (++g_ticks > 450) {
    std::fprintf(stderr, "walkthrough: timed out at step %d (%s)\n", g_step, s.title_of("main").c_str());
    s.request_exit(1);
    return G_SOURCE_REMOVE;
  }
  std::string t = s.title_of("main");
  s.evaluate("main", kProbe);
  if (g_step == 0 && t == "h1:Bienvenue") {
    set_fields(s, "set('displayName', 'Camille Martin'); set('email', 'camille@example.org');"
                  "set('password', 'cheval-batterie-7'); set('confirm', 'cheval-batterie-7');");
    g_step = 1;
  } else if (g_step == 0 && t == "h1:Connexion") {
    g_step = 2;  // an account exists already
  } else if (g_step == 1 && t == "h1:Votre phrase de récupération") {
    s.evaluate("main", "document.querySelector('#noted').click(); document.querySelector('.card > button').click();");
    g_step = 2;
  } else if (g_step == 2 && t == "h1:Connexion") {
    set_fields(s, "set('email', 'camille@example.org'); set('password', 'cheval-batterie-7');");
    g_step = 3;
  } else if (g_step == 3 && t.starts_with("h1:Bonjour")) {
    g_step = 4;
  } else if (g_step >= 4 && g_step < 8 && ++g_step == 8) {  // let the page settle
    auto r = s.save_png("main", g_out);
    if (!r) {
      std::fprintf(stderr, "walkthrough: %s\n", r.error().c_str());
      s.request_exit(1);
      return G_SOURCE_REMOVE;
    }
    // The help button goes through cmd_help_open to the help window.
    s.evaluate("main", "[...document.querySelectorAll('header button')].find((b) => b.textContent === 'Aide').click();");
  } else if (g_step == 8 && s.has_window("aide") && s.title_of("aide") == "Aide de VALTRIX — VALTRIX") {
    bool ok = s.window_title_of("aide") == "VALTRIX — Aide";
    if (!ok) std::fprintf(stderr, "walkthrough: help window title %s\n", s.window_title_of("aide").c_str());
    s.request_exit(ok ? 0 : 1);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

int runner(vx::app::ShellStart& start) {
  return vx::shell::run_gui(start, [](vx::shell::GuiShell& s) { g_timeout_add(200, &tick, &s); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: shell_ui_walkthrough <out.png>\n");
    return 2;
  }
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::fprintf(stderr, "walkthrough: no display, skipped\n");
    return 77;
  }
  g_out = std::filesystem::absolute(argv[1]).string();
  char tmpl[] = "/tmp/vx-walkthrough-XXXXXX";
  const char* home = mkdtemp(tmpl);
  if (!home) return 1;
  for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    std::string dir = std::string(home) + "/" + var;
    std::filesystem::create_directories(dir);
    setenv(var, std::string(var) == "HOME" ? home : dir.c_str(), 1);
  }
  vx::app::register_gui_shell(&runner);
  char* args[] = {argv[0], nullptr};
  int rc = vx::app::run(1, args);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return rc;
}
