#pragma once
// The harness of a benchmark that exports a file to PDF in the real window, kRounds times, against
// LibreOffice headless converting the same content (exported by the window in a format of its own)
// in the same run. A benchmark's steps are
//
//   vx::bench::pdf_window::account_steps()  a first start: the account, its phrase, the home page
//   its own steps                            the file made, opened, exported for LibreOffice, then
//                                            kRounds exports to PDF, each time pushed on
//                                            window.__times
//   vx::bench::pdf_window::append_final_steps(steps, baseline_step, baseline)
//                                            the times written to temps.txt, then `baseline` run
//
// and its main is `return vx::bench::pdf_window::run(argv[0], "name", "/tmp/vx-name-XXXXXX", steps);`
// (77 without a display: run under scripts/with-services).

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "shell/runner.hpp"
#include "walk.hpp"

namespace vx::bench::pdf_window {

using vx::shell::GuiShell;
using vx::walk::answer_dialogs_with;
using vx::walk::Step;

inline constexpr int kRounds = 3;

// The run's private home, where the files are written.
inline std::string& home() {
  static std::string h;
  return h;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The window's times of the rounds, as the page kept them in temps.txt; none unless all are there.
inline std::optional<std::vector<double>> our_times() {
  auto kept = vx::walk::read_bytes(home() + "/temps.txt");
  if (!kept) return std::nullopt;
  std::istringstream ss(*kept);
  std::vector<double> ours;
  for (double x; ss >> x;) ours.push_back(x);
  if (ours.size() != kRounds) return std::nullopt;
  return ours;
}

// LibreOffice headless converting `input` (a file of the home) to PDF in lo-out/ once, in a
// profile of its own: the time in milliseconds, none when the run fails.
inline std::optional<double> libreoffice_time(const std::string& input) {
  const std::string cmd = "cd '" + home() + "' && soffice -env:UserInstallation=file://" + home() +
                          "/lo --headless --norestore --convert-to pdf --outdir lo-out " + input + " >/dev/null 2>&1";
  const auto t = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// The same kRounds times; none when a run fails.
inline std::optional<std::vector<double>> libreoffice_times(const std::string& input) {
  std::vector<double> lo;
  for (int i = 0; i < kRounds; ++i) {
    auto t = libreoffice_time(input);
    if (!t) return std::nullopt;
    lo.push_back(*t);
  }
  return lo;
}

// The page's probe once the account is signed in.
inline const std::string kSignedIn = "h1().startsWith('Bonjour') && !$('form input[type=password]')";

// A first start up to the home page: the account created, its recovery phrase noted.
inline std::vector<Step> account_steps() {
  return {
      {"account form", "h1() === 'Bienvenue'",
       "submitForm('form', { displayName: 'Banc', email: 'banc@example.org', password: 'cheval-batterie-7',"
       " confirm: 'cheval-batterie-7' });"},
      {"the phrase noted", "h1() === 'Votre phrase de récupération'", "click('#noted');"},
      {"on to the home page", "!$('#phrase-continue').disabled", "click('#phrase-continue');"},
  };
}

// After the rounds: window.__times written to temps.txt through the save dialog, then `baseline`
// (the step `baseline_step`) once it is.
inline void append_final_steps(std::vector<Step>& s, const char* baseline_step,
                               std::function<bool(GuiShell&)> baseline) {
  s.push_back({"the times kept", "window.__times.length === " + std::to_string(kRounds), "",
               [](GuiShell&) { return answer_dialogs_with(home() + "/temps.txt"); }});
  s.push_back({"written down", "true",
               "core('plugin:dialog|save', { options: {} }).then((p) => core('cmd_filra_write_chosen_file',"
               " { path: p, data: btoa(window.__times.join(' ')) })).then(() => { window.__kept = 1; });"});
  s.push_back({baseline_step, "window.__kept === 1", "", std::move(baseline)});
}

namespace detail {

inline std::vector<Step> (*g_steps)() = nullptr;
inline std::string g_out;

inline int runner(vx::app::ShellStart& start) {
  static vx::walk::Walk walk(g_steps(), g_out, 3000);
  return vx::shell::run_gui(start, [](GuiShell& s) { walk.start(s); });
}

}  // namespace detail

// Runs the application on `steps` in a private home made from `home_template` (mkdtemp's
// pattern), removed afterwards; the pictures of a failed run go to its pictures/ folder.
inline int run(char* exe, const char* name, std::string home_template, std::vector<Step> (*steps)()) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::fprintf(stderr, "%s: no display, skipped\n", name);
    return 77;
  }
  const char* made = mkdtemp(home_template.data());
  if (!made) return 1;
  home() = made;
  detail::g_steps = steps;
  detail::g_out = home() + "/pictures";
  std::filesystem::create_directories(detail::g_out);
  vx::walk::use_private_home(home());
  setenv("LANG", "C.UTF-8", 1);
  vx::app::register_gui_shell(&detail::runner);
  char* args[] = {exe, nullptr};
  const int rc = vx::app::run(1, args);
  std::error_code ec;
  std::filesystem::remove_all(home(), ec);
  return rc;
}

}  // namespace vx::bench::pdf_window
