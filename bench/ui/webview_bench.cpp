// The interface in the real window (needs a display): opening a 1 MiB document and the list of
// 10,000 notes, from the call to the core to the first frame painted with the content, against the
// same call alone (medians of 5 rounds, and their ratio); and typing at the end of that document,
// from the key to the next painted frame (median and 95th percentile of 60 keys).
//
//   bench_ui_webview            (prints the figures; exit 0, 1 on failure, 77 without a display)
//
// Everything runs in the page: the account, the document and the notes are made through the
// page's own bridge, so the measured path is the one a user's click takes.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/startup.hpp"
#include "shell/runner.hpp"

namespace {

// Runs once the sign-in screen is up; leaves "bench:<json>" or "bench-error:<text>" in the title.
constexpr const char* kScript = R"JS((async () => {
  const core = window.__VALTRIX__;
  try {
    await core.invoke('cmd_auth_create_user', { email: 'bench@example.org', displayName: 'Banc', password: 'banc-essai-42' });
    // A 1 MiB document: paragraphs of ordinary French text.
    const line = 'La mer montait doucement contre la digue, et le gardien du phare comptait les vagues. ';
    const paras = [];
    let size = 0, text = '';
    while (size < 1024 * 1024) {
      const t = line.repeat(6);
      paras.push({ type: 'paragraph', content: [{ type: 'text', text: t }] });
      text += t + '\n\n';
      size += t.length + 60;
    }
    const json = JSON.stringify({ type: 'doc', content: paras });
    const doc = await core.invoke('cmd_scribo_create_document', { input: { title: 'Grand document', content_json: json, content_text: text } });
    for (let i = 0; i < 10000; i += 200) {
      const batch = [];
      for (let j = i; j < i + 200; j++) batch.push(core.invoke('cmd_nuvra_create_note', { input: { title: 'Note ' + j, content_md: 'Texte de la note ' + j } }));
      await Promise.all(batch);
    }
    // Reload so that the measured screens start cold, inside the open session.
    sessionStorage.setItem('bench-doc', doc.id);
    document.title = 'bench-ready';
  } catch (e) { document.title = 'bench-error:' + (e && e.message || JSON.stringify(e)); }
})();)JS";

constexpr const char* kMeasure = R"JS((async () => {
  const core = window.__VALTRIX__;
  const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const until = async (test) => { for (let i = 0; i < 6000; i++) { if (test()) return; await new Promise((r) => requestAnimationFrame(r)); } throw new Error('timeout'); };
  const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
  const p95 = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length * 0.95)]; };
  try {
    const id = sessionStorage.getItem('bench-doc');
    await until(() => document.querySelector('#nav-home'));
    const out = {};
    const rounds = 5;
    const docAlone = [], docScreen = [], listAlone = [], listScreen = [];
    for (let r = 0; r < rounds; r++) {
      let t0 = performance.now();
      await core.invoke('cmd_scribo_get_document', { id });
      docAlone.push(performance.now() - t0);

      location.hash = '#/';
      await until(() => document.querySelector('.home'));
      await frame();
      t0 = performance.now();
      location.hash = '#/documents/' + id;
      await until(() => { const p = document.querySelector('.ProseMirror'); return p && p.childElementCount > 1000; });
      await frame();
      docScreen.push(performance.now() - t0);

      t0 = performance.now();
      await core.invoke('cmd_nuvra_list_notes', {});
      listAlone.push(performance.now() - t0);

      location.hash = '#/';
      await until(() => document.querySelector('.home'));
      await frame();
      t0 = performance.now();
      location.hash = '#/notes';
      // The list paints its first page of rows; the rest follows as it is scrolled.
      await until(() => document.querySelectorAll('.note-list li').length >= 200);
      await frame();
      listScreen.push(performance.now() - t0);
    }
    out.document_invoke_ms = median(docAlone);
    out.document_screen_ms = median(docScreen);
    out.notes_invoke_ms = median(listAlone);
    out.notes_screen_ms = median(listScreen);
    out.document_ratio = out.document_screen_ms / out.document_invoke_ms;
    out.notes_ratio = out.notes_screen_ms / out.notes_invoke_ms;

    // Typing at the end of the document: from the input to the next painted frame.
    location.hash = '#/documents/' + id;
    await until(() => { const p = document.querySelector('.ProseMirror'); return p && p.childElementCount > 1000; });
    const pm = document.querySelector('.ProseMirror');
    pm.focus();
    const last = pm.lastElementChild;
    const range = document.createRange(); range.selectNodeContents(last); range.collapse(false);
    getSelection().removeAllRanges(); getSelection().addRange(range);
    await frame();
    const keys = [];
    for (let i = 0; i < 60; i++) {
      const t0 = performance.now();
      document.execCommand('insertText', false, 'a');
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      keys.push(performance.now() - t0);
    }
    out.typing_median_ms = median(keys);
    out.typing_p95_ms = p95(keys);
    document.title = 'bench:' + JSON.stringify(out);
  } catch (e) { document.title = 'bench-error:' + (e && e.message || JSON.stringify(e)); }
})();)JS";

int g_ticks = 0;
int g_state = 0;

gboolean tick(gpointer data) {
  auto& s = *static_cast<vx::shell::GuiShell*>(data);
  std::string t = s.title_of("main");
  if (++g_ticks > 3000) {
    std::fprintf(stderr, "bench: timed out (%s)\n", t.c_str());
    s.request_exit(1);
    return G_SOURCE_REMOVE;
  }
  if (t.starts_with("bench-error:")) {
    std::fprintf(stderr, "bench: %s\n", t.c_str());
    s.request_exit(1);
    return G_SOURCE_REMOVE;
  }
  if (g_state == 0) {
    s.evaluate("main", "document.title = document.querySelector('h1') ? 'h1:' + document.querySelector('h1').textContent : 'wait';");
    if (t == "h1:Bienvenue") {
      s.evaluate("main", kScript);
      g_state = 1;
    }
  } else if (g_state == 1 && t == "bench-ready") {
    s.load_path("main", "/index.html");
    g_state = 2;
  } else if (g_state == 2 && t != "bench-ready") {
    s.evaluate("main", kMeasure);
    g_state = 3;
  } else if (g_state == 3 && t.starts_with("bench:")) {
    std::printf("%s\n", t.substr(6).c_str());
    s.request_exit(0);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

int runner(vx::app::ShellStart& start) {
  return vx::shell::run_gui(start, [](vx::shell::GuiShell& s) { g_timeout_add(100, &tick, &s); });
}

}  // namespace

int main() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::fprintf(stderr, "bench: no display, skipped\n");
    return 77;
  }
  char tmpl[] = "/tmp/vx-uibench-XXXXXX";
  const char* home = mkdtemp(tmpl);
  if (!home) return 1;
  for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    std::string dir = std::string(home) + "/" + var;
    std::filesystem::create_directories(dir);
    setenv(var, std::string(var) == "HOME" ? home : dir.c_str(), 1);
  }
  vx::app::register_gui_shell(&runner);
  char arg0[] = "bench_ui_webview";
  char* args[] = {arg0, nullptr};
  int rc = vx::app::run(1, args);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return rc;
}
