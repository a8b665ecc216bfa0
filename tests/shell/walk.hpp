#pragma once
// A walk through the real interface in the real application: a list of steps, each a JavaScript
// condition the page must meet, then an action run in the page and, if given, one on the shell
// (a picture, a file written, a process started). The page reports through its document title,
// so a step survives a reload of the page: it is asked again at every tick.

#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/gui.hpp"

namespace vx::walk {

using vx::shell::GuiShell;

// Helpers every condition and action may use.
inline constexpr const char* kHelpers = R"JS(
const $ = (s) => document.querySelector(s);
const $$ = (s) => [...document.querySelectorAll(s)];
const text = (s) => ($(s) || {}).textContent || '';
const h1 = () => text('h1');
const click = (s) => $(s).click();
const input = (s, v) => { const e = $(s); e.value = v; e.dispatchEvent(new Event('input', { bubbles: true })); };
const type = (t) => { $('.cm-content').focus(); document.execCommand('insertText', false, t); };
// Replaces what an editable element (a slide's title or text box) holds with `t`, as typed.
const typeIn = (sel, t) => { const e = $(sel); e.focus(); const r = document.createRange(); r.selectNodeContents(e);
  const s = getSelection(); s.removeAllRanges(); s.addRange(r); document.execCommand('insertText', false, t); };
const saved = () => text('#save-state') === 'Enregistré';
const submitForm = (s, v) => { const f = $(s); for (const [n, x] of Object.entries(v)) f.elements[n].value = x; f.requestSubmit(); };
const choose = (s, v) => { const e = $(s); e.value = v; e.dispatchEvent(new Event('change', { bubbles: true })); };
const pasteInto = (s, t) => { const e = new Event('paste', { bubbles: true, cancelable: true }); Object.defineProperty(e, 'clipboardData', { value: { getData: () => t } }); $(s).dispatchEvent(e); };
const button = (label) => $$('button').find((b) => b.textContent.trim() === label);
const core = (cmd, args) => window.__VALTRIX__.invoke(cmd, args);
// Marks the page once two frames have been drawn: a picture waits for window.__painted === 1.
const paint = () => { window.__painted = 0; requestAnimationFrame(() => requestAnimationFrame(() => { window.__painted = 1; })); };
)JS";

// Helpers for the editors (notes, documents, the spreadsheet's formula bar) and forms, for a walk
// to add to the ones above.
inline constexpr const char* kEditorHelpers = R"JS(
const key = (k) => $('.cm-content').dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
const docSaved = () => text('#doc-save-state') === 'Enregistré';
const selectIn = (s) => { const r = document.createRange(); r.selectNodeContents($(s)); getSelection().removeAllRanges(); getSelection().addRange(r); };
const caretAtEnd = (s) => { const r = document.createRange(); r.selectNodeContents($(s)); r.collapse(false); getSelection().removeAllRanges(); getSelection().addRange(r); };
const pick = (s, n, label) => [...$(s).elements[n].options].find((o) => o.textContent === label).value;
const submitOf = (s) => $(s).closest('form').requestSubmit();
const enter = (v) => { input('#formula-input', v); $('#formula-input').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })); };
const pmKey = (k) => $('.ProseMirror').dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
)JS";

struct Step {
  const char* name;
  // JS expression: the page is ready for this step. A text it gives is kept as the walk's value()
  // for `native`.
  std::string ready;
  std::string act;                            // JS run once it is
  std::function<bool(GuiShell&)> native = {};  // then this, on the shell; false fails the run
  std::function<bool()> gate = {};             // the step waits until this is true too
};

// A JavaScript string literal holding `v`.
inline std::string js_string(const std::string& v) {
  std::string out = "'";
  for (unsigned char c : v) {
    if (c == '\\' || c == '\'' || c == '"' || c == '<' || c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "'";
}

// The run's home, data, configuration and cache folders, all inside `home`, so that nothing of
// the user's own is read or written.
inline void use_private_home(const std::string& home) {
  for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    const std::string dir = home + "/" + var;
    std::filesystem::create_directories(dir);
    setenv(var, dir.c_str(), 1);
  }
  setenv("HOME", home.c_str(), 1);
}

// The shell's dialogs answer with `path` (a file dialog) and accept every message box, until
// called with none.
inline bool answer_dialogs_with(const std::optional<std::string>& path) {
  if (path) return setenv("VALTRIX_TEST_DIALOG_ANSWER", path->c_str(), 1) == 0;
  return unsetenv("VALTRIX_TEST_DIALOG_ANSWER") == 0;
}

// Runs `steps` on the main window, one tick every 200 ms; ends the application with 0 once the
// last step has run, with 1 when a step fails or after `max_ticks` ticks. `out` is where the
// pictures go; a run that times out leaves "timed-out.png" there.
class Walk {
 public:
  Walk(std::vector<Step> steps, std::string out, int max_ticks, std::string extra_helpers = "")
      : steps_(std::move(steps)),
        out_(std::move(out)),
        max_ticks_(max_ticks),
        helpers_(std::string(kHelpers) + extra_helpers) {}

  bool shot(GuiShell& s, const char* file) const {
    auto r = s.save_png("main", out_ + "/" + file);
    if (!r) std::fprintf(stderr, "walkthrough: %s\n", r.error().c_str());
    return r.has_value();
  }

  // Starts the ticks on the shell's loop.
  void start(GuiShell& s) {
    shell_ = &s;
    started_ = std::chrono::steady_clock::now();
    g_timeout_add(200, &Walk::on_tick, this);
  }

  // The shell the walk runs on, once started.
  GuiShell& shell() const { return *shell_; }
  // The text the current step's condition gave (empty when it gave another true value).
  const std::string& value() const { return value_; }

 private:
  static gboolean on_tick(gpointer data) { return static_cast<Walk*>(data)->tick(); }

  gboolean tick() {
    GuiShell& s = *shell_;
    if (++ticks_ > max_ticks_) {
      std::fprintf(stderr, "walkthrough: %6.1f s  timed out at step %zu (%s), page says %s\n", seconds_since_start(),
                   step_, step_ < steps_.size() ? steps_[step_].name : "the end", s.title_of("main").c_str());
      shot(s, "timed-out.png");  // what the window showed, for the failure report
      s.request_exit(1);
      return G_SOURCE_REMOVE;
    }
    if (step_ == steps_.size()) {
      s.request_exit(0);
      return G_SOURCE_REMOVE;
    }
    const Step& st = steps_[step_];
    const std::string marker = "ok:" + std::to_string(step_) + "|";
    const std::string title = s.title_of("main");
    if (asked_ && title.starts_with(marker)) {
      // The seconds since the walk began: where a slow run spent its time.
      std::fprintf(stderr, "walkthrough: %6.1f s  %s\n", seconds_since_start(), st.name);
      value_ = title.substr(marker.size());
      s.evaluate("main",
                 "(() => {" + helpers_ + "document.title = 'done:" + std::to_string(step_) + "';" + st.act + "})();");
      if (st.native && !st.native(s)) {
        s.request_exit(1);
        return G_SOURCE_REMOVE;
      }
      ++step_;
      asked_ = false;
      return G_SOURCE_CONTINUE;
    }
    if (st.gate && !st.gate()) return G_SOURCE_CONTINUE;
    // Asked again every tick: the page may have been reloaded since.
    s.evaluate("main",
               "(() => {" + helpers_ + "try { const ready = (" + st.ready + "); document.title = ready ? '" + marker +
                   "' + (typeof ready === 'string' ? ready : '') : 'wait:' + h1() + ' ' + "
                   "$$('.error').map((e) => e.textContent).join(' '); } catch (e) { document.title = 'wait:' + e; } "
                   "})();");
    asked_ = true;
    return G_SOURCE_CONTINUE;
  }

  double seconds_since_start() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  }

  std::vector<Step> steps_;
  std::chrono::steady_clock::time_point started_;
  std::string out_;
  int max_ticks_;
  std::string helpers_;
  GuiShell* shell_ = nullptr;
  std::string value_;
  std::size_t step_ = 0;
  int ticks_ = 0;
  bool asked_ = false;
};

}  // namespace vx::walk

namespace vx::walk {

// Runs a program from `cwd`; its standard output, or none when it failed (said on stderr).
inline std::optional<std::string> output_of(const std::string& cwd, std::vector<std::string> args) {
  std::vector<gchar*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* e = nullptr;
  const bool ran =
      g_spawn_sync(cwd.c_str(), argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &status, &e);
  std::optional<std::string> r;
  if (ran && g_spawn_check_wait_status(status, nullptr)) r = std::string(out ? out : "");
  else std::fprintf(stderr, "walkthrough: %s failed: %s\n", args[0].c_str(), e ? e->message : (err ? err : ""));
  if (e) g_error_free(e);
  g_free(out);
  g_free(err);
  return r;
}

// A file's bytes, or none.
inline std::optional<std::string> read_bytes(const std::string& path) {
  gchar* data = nullptr;
  gsize len = 0;
  if (!g_file_get_contents(path.c_str(), &data, &len, nullptr)) return std::nullopt;
  std::string out(data, len);
  g_free(data);
  return out;
}

// `exe <name>` started from `cwd`, as a file manager would: the running window gets the file.
inline bool start_with_file(const char* exe, const std::string& cwd, const std::string& name) {
  gchar* argv[] = {const_cast<gchar*>(exe), const_cast<gchar*>(name.c_str()), nullptr};
  GError* err = nullptr;
  const bool ok = g_spawn_async(cwd.c_str(), argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &err);
  if (!ok) std::fprintf(stderr, "walkthrough: %s\n", err ? err->message : "spawn failed");
  if (err) g_error_free(err);
  return ok;
}

// Types `text` on the keyboard into this process's window, `delay_ms` between two keys, as the X
// server delivers them (xdotool, in the background, so the window keeps drawing meanwhile).
inline bool type_keys(const std::string& text, int delay_ms) {
  std::string pid = std::to_string(::getpid());
  std::string delay = std::to_string(delay_ms);
  std::string words = text;
  // Any name ("."): the process's visible window is the one.
  std::vector<std::string> args = {"xdotool", "search", "--onlyvisible", "--pid", pid,  ".",  "windowfocus",
                                   "--sync",  "type",   "--delay",       delay,   "--", words};
  std::vector<gchar*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GError* err = nullptr;
  const bool ok = g_spawn_async(nullptr, argv.data(), nullptr,
                                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr,
                                nullptr, nullptr, &err);
  if (!ok) std::fprintf(stderr, "walkthrough: xdotool: %s\n", err ? err->message : "spawn failed");
  if (err) g_error_free(err);
  return ok;
}

// Cancels the print dialog once it shows (it runs a loop of its own) and tells the page, by
// setting window.__printDialog to 1.
inline bool cancel_print_dialog(GuiShell& s) {
  static GuiShell* shell = nullptr;
  shell = &s;
  g_timeout_add(
      100,
      [](gpointer) -> gboolean {
        GList* tops = gtk_window_list_toplevels();
        bool seen = false;
        for (GList* l = tops; l; l = l->next) {
          if (std::string(G_OBJECT_TYPE_NAME(l->data)) == "GtkPrintUnixDialog" &&
              gtk_widget_get_visible(GTK_WIDGET(l->data))) {
            seen = true;
            gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_CANCEL);
          }
        }
        g_list_free(tops);
        if (!seen) return G_SOURCE_CONTINUE;
        shell->evaluate("main", "window.__printDialog = 1;");
        return G_SOURCE_REMOVE;
      },
      nullptr);
  return true;
}

}  // namespace vx::walk
