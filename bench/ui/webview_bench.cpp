// The interface in the real window (needs a display). Each screen is measured from the user's
// action to the first frame painted with its content, against the bare call to the core of the
// same command in the same run (medians of a few rounds, and their ratio):
//   documents  opening a 1 MiB document (to the first frame showing its text, and to the frame with
//              all of it in the editor); typing at its end (key to next frame, and the work a key
//              costs before the frame);
//   notes      the list of notes (to the core's reply of the list's command, and of the whole notes);
//   sheet      a sheet of filled cells (first frame, then frame times while it scrolls);
//   chain      one edit at the head of a chain of formulas (A2 = A1 + 1, …), to the frame showing
//              the recalculated values;
//   month      the month view with many events;
//   folder     a folder view of many entries;
//   query      a large query result (first frame, then frame times while it scrolls);
//   bridge     a 20 MB and a 200-byte reply through the page's invoke, each way the shell can hand
//              it over (inside the message's answer, or from a one-time address of the scheme),
//              against the page's own fetch of the same bytes from the scheme and JSON.parse.
//
// Baselines "through the core alone" are the command run through the command table in this
// process, timed to its complete reply text, as the headless transport would write it.
//
//   bench_ui_webview                     small sizes, quick (exit 0, 1 on failure, 77 without display)
//   VX_UIBENCH_FULL=1 bench_ui_webview   the full sizes: 10,000 notes, 100,000 cells, a 10,000-formula
//                                        chain, 2,000 events, 100,000 entries, a 100,000-row query
//   VX_UIBENCH_ONLY=sheet,chain …        only the named screens
//
// Everything runs in the page: the account and the data are made through the page's own bridge
// (the folder's files are written before the window opens), so the measured path is the one a
// user's click takes.
//
// A frame is taken as painted when a timer set from inside its animation-frame callback runs (the
// browser paints between the two). Scrolling reports two figures per frame: the interval between
// animation frames (the frame rate the user sees) and the work of the frame itself (scroll event,
// the screen's render, style and layout), measured from the scroll event to the end of a forced
// layout in the frame's callback.

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>

#include "app/startup.hpp"
#include "ipc/command.hpp"
#include "shell/runner.hpp"
#include "walk.hpp"

namespace {
// A reply text made beforehand, written as it is.
struct Prepared {
  // Borrowed, not owned: it points at a string in the static map of prepared_reply, which stays in
  // place until the process ends. A Prepared made from a local string would dangle once the reply
  // is written.
  const std::string* text;
};
}  // namespace

namespace vx {
// Lets a command handler return a Prepared as its result. The specialization sits in namespace vx
// beside the primary template, and has to be declared before add_bench_commands registers a
// handler with that result type, since that is where the encoder would first be needed.
template <>
struct Encoder<Prepared> {
  // The route for a caller that wants a Json value: the whole text is parsed on each call, which
  // for a 20 MB reply is far more work than the copy made by write_to.
  static Json encode(const Prepared& p) { return parse_json(*p.text).value(); }
  // Appends the ready text with one copy and no walk over the cells, so that a reply taking this
  // route carries almost no encoding cost and the bridge figures show the hand-over to the page.
  static void write_to(std::string& out, const Prepared& p) { out.append(*p.text); }
};
}  // namespace vx

namespace {

// Helpers shared by the scripts below (prepended to each).
constexpr const char* kHelpers = R"JS(
const core = window.__VALTRIX__;
const $ = (s) => document.querySelector(s);
const raf = () => new Promise((r) => requestAnimationFrame(r));
const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const p95 = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(s.length * 0.95))]; };
const until = async (test, what) => { for (let i = 0; i < 20000; i++) { if (test()) return; await raf(); } throw new Error('timeout: ' + what); };
// From now to the first painted frame where test() holds.
const painted = async (t0, test, what) => {
  for (let i = 0; i < 20000; i++) {
    const hit = await new Promise((r) => requestAnimationFrame(() => { if (test()) setTimeout(() => r(performance.now()), 0); else r(0); }));
    if (hit) return hit - t0;
  }
  throw new Error('timeout: ' + what);
};
const timed = async (fn) => { const t0 = performance.now(); await fn(); return performance.now() - t0; };
const home = async () => { location.hash = '#/'; await until(() => $('.home'), 'home'); await frame(); };
const setInput = (el, v) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, v);
  el.dispatchEvent(new Event('input', { bubbles: true }));
};
// Scrolls `el` by `step` pixels a frame for `frames` frames.
const scrolling = async (el, step, frames) => {
  let tScroll = 0;
  const work = [], gaps = [];
  const onScroll = () => { tScroll = performance.now(); };
  el.addEventListener('scroll', onScroll, { capture: true });
  let last = 0;
  await raf();
  for (let i = 0; i < frames; i++) {
    await new Promise((r) => requestAnimationFrame((ts) => {
      const now = performance.now();
      if (tScroll) { el.getBoundingClientRect(); void document.body.offsetHeight; work.push(performance.now() - tScroll); tScroll = 0; }
      if (last) gaps.push(now - last);
      last = now;
      if (el.scrollTop + el.clientHeight + step >= el.scrollHeight) el.scrollTop = 0; else el.scrollTop += step;
      r();
    }));
  }
  el.removeEventListener('scroll', onScroll, { capture: true });
  return { frame_interval_median_ms: median(gaps), frame_interval_p95_ms: p95(gaps),
           frame_work_median_ms: median(work), frame_work_p95_ms: p95(work), frames_over_16ms: work.filter((w) => w > 16).length, frames: work.length };
};
)JS";

// Runs once the sign-in screen is up; leaves "bench-ready" or "bench-error:<text>" in the title.
constexpr const char* kSetup = R"JS((async () => {
  try {
    await core.invoke('cmd_auth_create_user', { email: 'bench@example.org', displayName: 'Banc', password: 'banc-essai-42' });
    const ids = {};
    if (CFG.only.includes('documents')) {
      // A 1 MiB document: paragraphs of ordinary French text.
      const line = 'La mer montait doucement contre la digue, et le gardien du phare comptait les vagues. ';
      const paras = [];
      let size = 0, text = '';
      while (size < CFG.docBytes) {
        const t = line.repeat(6);
        paras.push({ type: 'paragraph', content: [{ type: 'text', text: t }] });
        text += t + '\n\n';
        size += t.length + 60;
      }
      const json = JSON.stringify({ type: 'doc', content: paras });
      ids.doc = (await core.invoke('cmd_scribo_create_document', { input: { title: 'Grand document', content_json: json, content_text: text } })).id;
      ids.docBlocks = paras.length;
      ids.docFirst = paras[0].content[0].text;
    }
    if (CFG.only.includes('notes')) {
      // Notes of everyday length: a title and a few paragraphs (about 1.5 kB of Markdown).
      const para = 'Relevé du jardin : les tomates montent, le paillage tient, les semis de laitue lèvent. ';
      for (let i = 0; i < CFG.notes; i += 200) {
        const batch = [];
        for (let j = i; j < Math.min(CFG.notes, i + 200); j++) {
          const md = '# Note ' + j + '\n\n' + (para.repeat(5) + '\n\n').repeat(3) + 'Voir [[Note ' + (j + 1) + ']].';
          batch.push(core.invoke('cmd_nuvra_create_note', { input: { title: 'Note ' + j, content_md: md, content_text: md } }));
        }
        await Promise.all(batch);
      }
    }
    const book = async (name, cells) => {
      const s = await core.invoke('cmd_celva_create_spreadsheet', { input: { name } });
      const opened = await core.invoke('cmd_celva_get_spreadsheet', { id: s.id });
      const sheetId = opened.sheets[0].id;
      for (let i = 0; i < cells.length; i += 10000) await core.invoke('cmd_celva_set_cells_batch', { sheetId, cells: cells.slice(i, i + 10000) });
      return { id: s.id, sheetId };
    };
    if (CFG.only.includes('sheet')) {
      // Ten columns of numbers and labels; the last one a formula over the row and the next.
      const cells = [];
      const rows = CFG.cells / 10;
      for (let r = 0; r < rows; r++) for (let c = 0; c < 10; c++)
        cells.push(c === 9 ? { row: r, col: c, value: '=A' + (r + 1) + '+A' + (r + 2), data_type: 'formula' }
          : c % 3 === 2 ? { row: r, col: c, value: 'Article ' + r, data_type: 'text' } : { row: r, col: c, value: String(r * 10 + c), data_type: 'number' });
      ids.sheet = await book('Grand classeur', cells);
      ids.sheetRows = rows;
    }
    if (CFG.only.includes('chain')) {
      const cells = [{ row: 0, col: 0, value: '1', data_type: 'number' }];
      for (let r = 1; r < CFG.chain; r++) cells.push({ row: r, col: 0, value: '=A' + r + '+1', data_type: 'formula' });
      ids.chain = await book('Chaîne', cells);
    }
    if (CFG.only.includes('month')) {
      // Spread over the days of the current month, from 8 a.m.
      const now = new Date();
      const days = new Date(now.getFullYear(), now.getMonth() + 1, 0).getDate();
      for (let i = 0; i < CFG.events; i += 200) {
        const batch = [];
        for (let j = i; j < Math.min(CFG.events, i + 200); j++) {
          const start = new Date(now.getFullYear(), now.getMonth(), 1 + (j % days), 8 + (j % 10), 0).getTime();
          batch.push(core.invoke('cmd_dayra_create_event', { input: { title: 'Rendez-vous ' + j, starts_at: start, ends_at: start + 3600000 } }));
        }
        await Promise.all(batch);
      }
    }
    sessionStorage.setItem('bench-ids', JSON.stringify(ids));
    document.title = 'bench-ready';
  } catch (e) { document.title = 'bench-error:' + (e && e.message || JSON.stringify(e)); }
})();)JS";

// Runs after a reload inside the open session, so that every screen starts cold.
constexpr const char* kMeasure = R"JS((async () => {
  try {
    const ids = JSON.parse(sessionStorage.getItem('bench-ids'));
    await until(() => $('#nav-home'), 'frame');
    const out = [];
    const put = (name, fields) => out.push(name + ' ' + Object.entries(fields).map(([k, v]) => k + '=' + (typeof v === 'number' ? (Number.isInteger(v) ? v : v.toFixed(2)) : v)).join(' '));
    const ratio = (name, screen, alone) => put(name, { screen_ms: median(screen), invoke_ms: median(alone), ratio: median(screen) / median(alone) });
    const rounds = CFG.rounds;

    if (CFG.only.includes('documents')) {
      const alone = [], screen = [], whole = [], loadGapMedian = [], loadGapMax = [];
      // The first frame shows the top of the text; the rest comes into the editor over the next
      // frames (the page says it is busy meanwhile).
      const filled = () => { const p = $('.ProseMirror'); return p && p.firstElementChild && p.firstElementChild.textContent === ids.docFirst; };
      const laidOut = () => { const p = $('.ProseMirror'); return p && p.childElementCount >= ids.docBlocks && !$('#doc-editor[aria-busy]'); };
      for (let r = 0; r < CFG.docRounds; r++) {
        alone.push(await timed(() => core.invoke('cmd_scribo_get_document', { id: ids.doc })));
        await home();
        const t0 = performance.now();
        location.hash = '#/documents/' + ids.doc;
        screen.push(await painted(t0, filled, 'document'));
        // The frames while the rest comes in: how long the page stays unresponsive at a time.
        const gaps = [];
        let last = performance.now(), on = true;
        const loop = () => { if (!on) return; const now = performance.now(); gaps.push(now - last); last = now; requestAnimationFrame(loop); };
        requestAnimationFrame(loop);
        whole.push(await painted(t0, laidOut, 'document laid out'));
        on = false;
        loadGapMedian.push(median(gaps)); loadGapMax.push(Math.max(...gaps));
      }
      ratio('document_open', screen, alone);
      put('document_whole_text_laid_out', { ms: median(whole), frame_interval_median_ms: median(loadGapMedian), frame_interval_max_ms: median(loadGapMax) });
      // Typing at the end of the document.
      const pm = $('.ProseMirror');
      pm.focus();
      const range = document.createRange(); range.selectNodeContents(pm.lastElementChild); range.collapse(false);
      getSelection().removeAllRanges(); getSelection().addRange(range);
      await frame();
      const keys = [], work = [], edit = [], handlers = [], layout = [];
      for (let i = 0; i < 60; i++) {
        const t0 = performance.now();
        document.execCommand('insertText', false, 'a'); // the browser's own edit of the text
        const t1 = performance.now();
        await Promise.resolve(); // the editor reading the change back, and the screen's handlers
        await Promise.resolve();
        const t2 = performance.now();
        void document.body.offsetHeight; // style and layout
        const t3 = performance.now();
        work.push(t3 - t0); edit.push(t1 - t0); handlers.push(t2 - t1); layout.push(t3 - t2);
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        keys.push(performance.now() - t0);
      }
      put('document_typing', { key_to_frame_median_ms: median(keys), key_to_frame_p95_ms: p95(keys), key_work_median_ms: median(work), key_work_p95_ms: p95(work) });
      put('document_typing_parts', { edit_median_ms: median(edit), handlers_median_ms: median(handlers), layout_median_ms: median(layout) });
      // What the content's JSON costs to read, for comparison with the first frame.
      const got = await core.invoke('cmd_scribo_get_document', { id: ids.doc });
      put('document_content_parse', { ms: await timed(async () => JSON.parse(got.content_json)) });
      await new Promise((r) => setTimeout(r, 1500)); // let the autosave run before leaving
    }

    if (CFG.only.includes('notes')) {
      // The list is drawn from the notes' heads; the core's reply to that command is the baseline,
      // and its reply to the whole notes (with their texts) is shown beside it.
      const alone = [], core_ = [], whole = [], screen = [];
      for (let r = 0; r < rounds; r++) {
        core_.push(await core.invoke('cmd_bench_core', { cmd: 'cmd_nuvra_list_note_heads', args: {} }));
        whole.push(await core.invoke('cmd_bench_core', { cmd: 'cmd_nuvra_list_notes', args: {} }));
        alone.push(await timed(() => core.invoke('cmd_nuvra_list_note_heads', {})));
        await home();
        const t0 = performance.now();
        location.hash = '#/notes';
        screen.push(await painted(t0, () => document.querySelectorAll('.note-list li').length >= Math.min(CFG.notes, 50), 'notes'));
      }
      ratio('notes_list', screen, alone);
      put('notes_list_vs_core', { screen_ms: median(screen), core_ms: median(core_), ratio: median(screen) / median(core_) });
      put('notes_list_vs_whole_notes', { screen_ms: median(screen), core_ms: median(whole), ratio: median(screen) / median(whole) });
    }

    if (CFG.only.includes('sheet')) {
      const range = [], core_ = [], screen = [], whole = [];
      const last = 'J' + Math.min(20, ids.sheetRows);
      const visible = { row_from: 0, row_to: Math.ceil(innerHeight / 22) + 2, col_from: 0, col_to: Number.MAX_SAFE_INTEGER };
      for (let r = 0; r < rounds; r++) {
        // The core alone is quick and varies most on a busy machine: three samples a round.
        for (let i = 0; i < 3; i++) core_.push(await core.invoke('cmd_bench_core', { cmd: 'cmd_celva_list_cells', args: { sheetId: ids.sheet.sheetId } }));
        range.push(await timed(() => core.invoke('cmd_celva_list_cells', { sheetId: ids.sheet.sheetId, range: visible })));
        await home();
        const t0 = performance.now();
        location.hash = '#/tableur/' + encodeURIComponent(ids.sheet.id);
        screen.push(await painted(t0, () => { const c = $(`#grid [data-cell="${last}"]`); return c && c.textContent !== '' && c.textContent !== '…'; }, 'sheet'));
        whole.push(await painted(t0, () => $('#grid') && !$('#grid[aria-busy]'), 'sheet loaded'));
      }
      // The transport's share of the whole load: every row fetched through invoke in bands of about
      // the loading's size (400 rows, some 750 kB here), three at a time as the loading asks for
      // them, and parsed, with nothing drawn or computed.
      const bands = [];
      for (let r = 0; r < rounds; r++) {
        let next = 0;
        const worker = async () => {
          while (next < ids.sheetRows) {
            const a = next;
            next += 400;
            await core.invoke('cmd_celva_list_cells', { sheetId: ids.sheet.sheetId, range: { row_from: a, row_to: a + 400, col_from: 0, col_to: Number.MAX_SAFE_INTEGER } });
          }
        };
        bands.push(await timed(() => Promise.all([worker(), worker(), worker()])));
      }
      put('sheet_bands_invoke', { ms: median(bands), core_ms: median(core_), ratio: median(bands) / median(core_) });
      put('sheet_first_frame', { screen_ms: median(screen), range_invoke_ms: median(range), ratio: median(screen) / median(range) });
      put('sheet_all_loaded', { screen_ms: median(whole), core_ms: median(core_), ratio: median(whole) / median(core_) });
      put('sheet_scroll', await scrolling($('#grid'), 44, 120));
    }

    if (CFG.only.includes('chain')) {
      await home();
      location.hash = '#/tableur/' + encodeURIComponent(ids.chain.id);
      await until(() => { const c = $('#grid [data-cell="A2"]'); return c && c.textContent === '2'; }, 'chain');
      const alone = [], screen = [];
      for (let r = 0; r < rounds; r++) {
        const v = 100 + 2 * r;
        alone.push(await timed(() => core.invoke('cmd_celva_set_cell', { sheetId: ids.chain.sheetId, input: { row: 0, col: 0, value: String(v), data_type: 'number' } })));
        $('#grid [data-cell="A1"]').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
        await frame();
        const input = $('#formula-input');
        setInput(input, String(v + 1));
        await frame();
        const t0 = performance.now();
        input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
        screen.push(await painted(t0, () => $('#grid [data-cell="A2"]').textContent === String(v + 2), 'recalculated'));
        await new Promise((r) => setTimeout(r, 300)); // the cell's save to the core
      }
      ratio('chain_recalc', screen, alone);
    }

    if (CFG.only.includes('month')) {
      const now = new Date();
      const d = new Date(now.getFullYear(), now.getMonth(), 1);
      const first = new Date(d.getFullYear(), d.getMonth(), 1 - ((d.getDay() + 6) % 7)).getTime();
      const range = { from: first, to: new Date(first).setDate(new Date(first).getDate() + 42) };
      const alone = [], screen = [];
      const want = Math.min(CFG.events, 4 * 28);
      for (let r = 0; r < rounds; r++) {
        alone.push(await timed(() => core.invoke('cmd_dayra_list_events', { range })));
        await home();
        const t0 = performance.now();
        location.hash = '#/agenda';
        screen.push(await painted(t0, () => document.querySelectorAll('#cal-month .cal-event').length >= want, 'month'));
      }
      ratio('month_view', screen, alone);
    }

    if (CFG.only.includes('folder')) {
      const alone = [], screen = [];
      for (let r = 0; r < rounds; r++) {
        alone.push(await timed(() => core.invoke('cmd_filra_scan_folder', { path: CFG.folder })));
        await home();
        location.hash = '#/fichiers';
        await until(() => $('#files-path'), 'files');
        await frame();
        setInput($('#files-path'), CFG.folder);
        await frame();
        const t0 = performance.now();
        $('#files-path').form.requestSubmit();
        // The count is written as French writes it, its thousands parted by a space.
        screen.push(await painted(t0, () => $('.crumbs') && $('.crumbs').textContent.replace(/\s/g, '').includes(CFG.entries + 'éléments') && $('.vlist .frow'), 'folder'));
      }
      ratio('folder_view', screen, alone);
      put('folder_scroll', await scrolling($('.files-main .vlist'), 90, 120));
    }

    if (CFG.only.includes('query')) {
      const sql = 'SELECT i AS numero, i * 7 % 1000 AS montant, \'ligne \' || i AS libelle FROM range(' + CFG.rows + ') t(i)';
      const alone = [], screen = [];
      let rows = 0, truncated = false;
      for (let r = 0; r < rounds; r++) {
        alone.push(await timed(async () => { const q = await core.invoke('cmd_bi_query', { input: { sources: [], sql } }); rows = q.rows.length; truncated = q.truncated; }));
        await home();
        location.hash = '#/tableaux';
        await until(() => $('#dash-sql .cm-content') && $('#dash-run'), 'dashboards');
        const cm = $('#dash-sql .cm-content');
        cm.focus();
        document.execCommand('selectAll');
        document.execCommand('insertText', false, sql);
        await frame();
        const t0 = performance.now();
        $('#dash-run').click();
        screen.push(await painted(t0, () => $('#dash-result .rrow') && $('#dash-result-meta'), 'result'));
      }
      ratio('query_result', screen, alone);
      put('query_result_size', { rows_asked: CFG.rows, rows_received: rows, truncated: String(truncated) });
      put('query_scroll', await scrolling($('#dash-result .vlist'), 90, 120));
    }
    if (CFG.only.includes('bridge')) {
      // The message itself, without the client: what the shell hands back before the page parses it.
      const raw = (cmd, args) => window.webkit.messageHandlers.valtrix.postMessage(JSON.stringify({ cmd, args }));
      const modes = [['chosen', null], ['answer', 1e15], ['address', 0]];
      for (const [label, bytes, calls] of [['20mb', CFG.replyBytes, CFG.bigRounds], ['200b', 200, 3000]]) {
        const fields = {};
        await core.invoke('cmd_bench_reply', { bytes }); // made once, outside the timing
        for (const [mode, url] of modes) {
          await core.invoke('cmd_bench_bridge_mode', { urlBytes: url });
          // The page's clock is coarse (a millisecond): small calls are timed by groups of a hundred,
          // thirty groups each way, so that a median reads to a hundredth of a millisecond.
          const xs = [], group = bytes < 10000 ? 100 : 1;
          for (let i = 0; i < calls; i += group)
            xs.push((await timed(async () => { for (let j = 0; j < group; j++) await core.invoke('cmd_bench_reply', { bytes }); })) / group);
          fields[mode + '_ms'] = median(xs);
        }
        await core.invoke('cmd_bench_bridge_mode', { urlBytes: 0 });
        const base = [], group = bytes < 10000 ? 100 : 1;
        for (let i = 0; i < calls; i += group) {
          const rs = [];
          for (let j = 0; j < group; j++) rs.push(await raw('cmd_bench_reply', { bytes }));
          base.push((await timed(async () => { for (const r of rs) JSON.parse(await (await fetch(r.url)).text()); })) / group);
        }
        await core.invoke('cmd_bench_bridge_mode', { urlBytes: null });
        fields.fetch_parse_ms = median(base);
        fields.ratio = fields.chosen_ms / fields.fetch_parse_ms;
        put('bridge_reply_' + label, fields);
      }
    }
    // The lines are read back one title at a time: a window title is cut at about a kilobyte.
    window.__benchOut = out;
    document.title = 'bench-done:' + out.length;
  } catch (e) { document.title = 'bench-error:' + (e && e.message || JSON.stringify(e)); }
})();)JS";

// JavaScript text that defines CFG, built by main before the app starts and read by tick. It goes
// in front of both the setup and the measuring script, because the page load between them discards
// what the first script had defined.
std::string g_config;
// Ticks since the timer started, over all the states together. It is not reset between them, so
// the limit applies to the whole run and not to one phase.
int g_ticks = 0;
// Where tick stands: 0 waits for the welcome heading, 1 waits for the setup to end, 2 waits for
// the reloaded page, 3 waits for the measurements, 4 reads the result lines. It only moves
// forward, which is what keeps each script from being started twice.
int g_state = 0;
// Ticks allowed before the run is given up. At 100 ms a tick, 3000 is 300 seconds, or five
// minutes; main raises it for the full sizes.
int g_limit = 3000;
// How many result lines the page holds, read from the number in its "bench-done:" title.
int g_lines = 0;
// Index of the next line to print, which is also the index asked of window.__benchOut.
int g_line = 0;

// Drives the whole run from a GLib timer. The window's title is the channel back from the page: a
// script sent by evaluate leaves its answer there and a later tick reads it. Each call first
// checks the time limit and the error title, then advances at most one state, except that the end
// of the measurements goes straight on to reading the lines. Returning G_SOURCE_REMOVE ends the
// timer, and is done only after an exit has been requested.
gboolean tick(gpointer data) {
  // The pointer handed to g_timeout_add in runner. The shell has to stay alive for as long as the
  // timer is installed.
  auto& s = *static_cast<vx::shell::GuiShell*>(data);
  // A copy taken once per tick. What the evaluate calls below put in the title is not seen in this
  // variable, only by a later tick, so every comparison in this call is about an earlier request.
  std::string t = s.title_of("main");
  // Tested before anything else, so that a page which stops answering in any state still ends the
  // run. With the limit at 3000, the 3001st tick gives up, prints the last title as a hint of
  // where things stood, and asks for exit code 1.
  if (++g_ticks > g_limit) {
    std::fprintf(stderr, "bench: timed out (%s)\n", t.c_str());
    s.request_exit(1);
    return G_SOURCE_REMOVE;
  }
  // Both scripts catch their exceptions and leave them in the title under this prefix, so one test
  // serves the setup and the measurements alike. It comes before the state tests because none of
  // them would recognise such a title, and the run would wait for the time limit.
  if (t.starts_with("bench-error:")) {
    std::fprintf(stderr, "bench: %s\n", t.c_str());
    s.request_exit(1);
    return G_SOURCE_REMOVE;
  }
  // The application decides when its first screen is up, so the page is asked again at each tick
  // until the heading is there.
  if (g_state == 0) {
    // The answer is the heading's text behind "h1:", or "wait" while the page has no heading yet.
    // The prefix keeps it apart from the titles the page sets for itself. On the tick that
    // recognises the heading this probe is still sent, ahead of the setup script.
    s.evaluate(
        "main",
        "document.title = document.querySelector('h1') ? 'h1:' + document.querySelector('h1').textContent : 'wait';");
    // Compares the answer to a probe of an earlier tick. The text is that of the French welcome
    // screen, so a change of that heading in the interface must be made here too, or the run stays
    // in state 0 until it times out.
    if (t == "h1:Bienvenue") {
      // The order of the three parts matters: the setup uses CFG from the first and the helpers
      // from the second. The script runs asynchronously in the page and reports through the title,
      // so tick returns at once. The state changes in the same tick because a second start would
      // try to create the account again.
      s.evaluate("main", g_config + kHelpers + kSetup);
      g_state = 1;
    }
  } else if (g_state == 1 && t == "bench-ready") {
    // The identifiers of the data just made survive this load because the setup left them in
    // sessionStorage, where the measuring script picks them up.
    s.load_path("main", "/index.html");
    // Set as soon as the load is requested. The old page's title may still read "bench-ready" for
    // a few ticks, and state 2 waits for that to pass.
    g_state = 2;
  } else if (g_state == 2 && t != "bench-ready") {
    // A title other than "bench-ready" shows that the old page is gone. The new one need not be
    // drawn yet: the script itself waits for the #nav-home element before it measures. CFG and the
    // helpers are sent again since the new page has neither.
    s.evaluate("main", g_config + kHelpers + kMeasure);
    g_state = 3;
  } else if (g_state == 3 && t.starts_with("bench-done:")) {
    // The prefix "bench-done:" is 11 characters long, so the number starts at offset 11: from
    // "bench-done:14" this reads 14.
    g_lines = std::atoi(t.c_str() + 11);
    g_line = 0;
    g_state = 4;
  }
  // Reads the results one request at a time. A tick that finds the awaited line prints it and asks
  // for the next; a tick that does not find it repeats its request, which is harmless because the
  // script only writes the title. At best one line arrives per tick, so 20 lines take about two
  // seconds.
  if (g_state == 4) {
    // Lines "<name> key=value …", one per title.
    const std::string want = "line:" + std::to_string(g_line) + ":";
    // The index in the title ties an answer to its request. A leftover "bench-done:" title or the
    // line before it does not match and is passed over, so lines are printed once and in order.
    // The colon after the number matters as well: "line:1:" does not match the start of
    // "line:12:".
    if (t.starts_with(want)) {
      std::printf("%s\n", t.substr(want.size()).c_str());
      ++g_line;
    }
    // Checked after the print and before the next request, since the index g_lines is one past the
    // end of the page's array. If the page measured nothing, for instance because no known screen
    // was named, both numbers are 0 and the run ends here at once with exit code 0.
    if (g_line >= g_lines) {
      s.request_exit(0);
      return G_SOURCE_REMOVE;
    }
    // The number is written twice, once as the label that the next tick compares and once as the
    // index into the array.
    s.evaluate("main", "document.title = 'line:" + std::to_string(g_line) + ":' + window.__benchOut[" +
                           std::to_string(g_line) + "];");
  }
  // Keeps the timer running; GLib calls again after the same interval.
  return G_SOURCE_CONTINUE;
}

// A reply of about `bytes` bytes, made once per size: list_cells' shape (a sheet's cells).
const std::string& prepared_reply(std::int64_t bytes) {
  // A std::map keeps its elements in place when others are added, so the reference returned here,
  // and the pointer a Prepared holds, stay valid after other sizes are made. There is no lock: the
  // function counts on its calls not overlapping.
  static std::map<std::int64_t, std::string> made;
  // Creates an empty string for a size not seen before. Both branches below leave a text that is
  // not empty, so emptiness is enough to tell that it has still to be made.
  auto& text = made[bytes];
  if (!text.empty()) return text;
  // Small sizes get one short cell and are padded to the exact length, because the long cells of
  // the other branch, of nearly 200 bytes each, are too coarse a step there.
  if (bytes < 300) {
    text =
        R"([{"sheet_id":"0190aa","row":1,"col":2,"value":"Article 1","formatted_value":null,"data_type":"text","created_at":1,"updated_at":1}])";
    // The spaces go in before the closing "}]", where JSON allows white space, so the text still
    // parses to the same cell. The cell alone is 131 bytes: a request for 200 adds 69 spaces and
    // gives exactly 200. For a request below 131 the maximum with 0 keeps the count from going
    // negative before the cast to an unsigned type, and the text stays at 131 bytes.
    text.insert(
        text.size() - 2,
        std::string(static_cast<std::size_t>(std::max<std::int64_t>(0, bytes - static_cast<std::int64_t>(text.size()))),
                    ' '));
    return text;
  }
  text = "[";
  // The length is tested before a cell is added, so the text ends past the requested size by less
  // than one cell and the closing bracket. With cells of under 200 bytes, a request for 20,000,000
  // bytes gives more than 100,000 of them.
  for (std::int64_t i = 0; static_cast<std::int64_t>(text.size()) < bytes; ++i) {
    // A comma before each cell but the first, so that none is left hanging before the closing
    // bracket.
    if (i) text += ',';
    // Ten columns to a row: cell 57 gets row 5, column 7 and the value "Article 57".
    text += R"({"sheet_id":"0190aa8f3c2e7b0d9e1f2a3b4c5d6e7f","row":)" + std::to_string(i / 10) + R"(,"col":)" +
            std::to_string(i % 10) + R"(,"value":"Article )" + std::to_string(i) +
            R"(","formatted_value":null,"data_type":"text","created_at":1767225600000,"updated_at":1767225600000})";
  }
  text += "]";
  return text;
}

// Answers a command by way of the command table, in this process, and the milliseconds until its
// whole reply text was there.
class Timed final : public vx::Responder {
 public:
  // The clock is read first, so that wiping the text and waking the waiting thread stay out of the
  // figure. The first argument is not looked at, and the content of the reply is not kept: only
  // the moment of its arrival goes to the waiting side. A promise takes one value, so a second
  // reply to the same call would throw.
  void respond(bool, std::string json) override {
    auto t = std::chrono::steady_clock::now();
    // The replies hold the account's content, so the text is wiped before its memory is given
    // back. For a large reply this takes time, which is why it follows the reading of the clock.
    vx::wipe_string(json);
    done_.set_value(t);
  }
  // To be called once: a promise hands out its future a single time and throws at the second
  // request.
  std::future<std::chrono::steady_clock::time_point> done() { return done_.get_future(); }

 private:
  // If this object is destroyed before a reply came, the promise goes with it and the waiting
  // get() throws instead of blocking for good. The handler of cmd_bench_core relies on that.
  std::promise<std::chrono::steady_clock::time_point> done_;
};

// Adds the three commands that the measuring script calls beside the application's own. The last
// handler keeps a reference to the table, so the table must outlive every call made through it.
void add_bench_commands(vx::CommandTable& table) {
  // Returns only a pointer to the kept text. The first call for a size builds that text, which for
  // 20 MB would swamp a timing; the page therefore asks for each size once before it starts its
  // clock.
  table.sync<vx::NoError>(
      "cmd_bench_reply", vx::CommandKind::Inline,
      [](std::int64_t bytes) -> std::expected<Prepared, vx::NoError> { return Prepared{&prepared_reply(bytes)}; },
      vx::Arg<std::int64_t>{"bytes"});
  // Switches how replies are handed over through an environment variable of this process, so one
  // window can measure every mode. The script sends 1e15 for replies inside the answer, 0 for
  // replies from an address, and null to return to the default choice. The setting lasts until the
  // next call, which is why the script sends null when it is done with a size.
  table.sync<vx::NoError>(
      "cmd_bench_bridge_mode", vx::CommandKind::Inline,
      [](std::optional<double> bytes) -> std::expected<void, vx::NoError> {
        // The argument comes as a double because that is what a JavaScript number is. The cast to
        // an integer gives plain digits: 1e15 becomes "1000000000000000", where to_string of the
        // double would add a decimal part. The last argument, 1, makes setenv replace the value
        // left by the previous mode.
        if (bytes) setenv("VALTRIX_BRIDGE_URL_BYTES", std::to_string(static_cast<long long>(*bytes)).c_str(), 1);
        else unsetenv("VALTRIX_BRIDGE_URL_BYTES");
        return {};
      },
      vx::Arg<std::optional<double>>{"urlBytes"});
  // Runs another command through the same table and returns the milliseconds to its reply, leaving
  // out the page and the bridge for that inner command. The handler blocks until the reply is
  // there, so it is registered as a task and not inline like the two above.
  table.task<vx::NoError>(
      "cmd_bench_core",
      [&table](std::string cmd, vx::Json args) -> std::expected<double, vx::NoError> {
        // Shared between this handler and the call, because the reply may come after handle() has
        // returned, possibly on another thread.
        auto timed = std::make_shared<Timed>();
        // The future is taken now, while the handler still holds the responder; further down that
        // hold is given up before the wait.
        auto done = timed->done();
        vx::Call call;
        call.cmd = std::move(cmd);
        call.payload = std::move(args);
        call.responder = timed;
        // Read once the call is complete, so that preparing the arguments is not counted. What is
        // counted runs from the hand-over to the table up to the finished reply text, any wait for
        // a thread in between included.
        auto t0 = std::chrono::steady_clock::now();
        table.handle(std::move(call));
        // Gives up this side's hold on the responder. If the table drops the call without
        // answering, the last reference is then gone, the promise breaks and get() throws; with
        // the reference kept here, get() would wait without end.
        timed.reset();
        // Waits for the moment recorded by respond(), not for the moment this thread wakes up, so
        // a delay in waking does not lengthen the result.
        auto t1 = done.get();
        return std::chrono::duration<double, std::milli>(t1 - t0).count();
      },
      vx::Arg<std::string>{"cmd"}, vx::Arg<vx::Json>{"args"});
}

// The entry point that main registers and the application calls with its command table ready. The
// bench commands go in before the window exists, so the page cannot ask for one too early. The
// timer is installed from the callback because that is where the shell is available; it passes the
// shell's address to tick every 100 ms.
int runner(vx::app::ShellStart& start) {
  add_bench_commands(*start.table);
  return vx::shell::run_gui(start, [](vx::shell::GuiShell& s) { g_timeout_add(100, &tick, &s); });
}

// Writes a string as a JavaScript literal: a"b becomes "a\"b". Quotes and backslashes are the only
// characters escaped, so the input must hold no line break, which would end the literal early and
// break the whole configuration script.
std::string js_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// Prepares a throwaway home and the configuration of the page's scripts, then runs the real
// application with runner as its graphical shell. All of the preparation comes before
// vx::app::run, because tick reads g_config and g_limit from inside it. The result is the
// application's own exit code, which tick sets through request_exit; the early returns are 77 for
// no display and 1 for no temporary directory.
int main() {
  const char* display = std::getenv("DISPLAY");
  // An empty DISPLAY counts as none. The check comes before any file is made, so a skipped run
  // leaves nothing behind.
  if (!display || !*display) {
    std::fprintf(stderr, "bench: no display, skipped\n");
    return 77;
  }
  const char* full_env = std::getenv("VX_UIBENCH_FULL");
  // Unset, empty and "0" mean the small sizes; any other text, "no" included, selects the full
  // ones.
  const bool full = full_env && *full_env && std::string(full_env) != "0";
  const char* only_env = std::getenv("VX_UIBENCH_ONLY");
  // The list is passed on as it is and split at the commas by the page, with no trimming: in
  // "sheet, chain" the second name keeps its space and matches no screen. A name that matches
  // nothing is passed over without a message.
  std::string only = only_env && *only_env ? only_env : "documents,notes,sheet,chain,month,folder,query,bridge";
  // Used twice, for the files written below and for CFG.entries. The folder screen counts as
  // painted only when the page shows this very number of elements, so the two must stay equal.
  const int entries = full ? 100000 : 2000;

  // A writable array and not a pointer to a literal, because mkdtemp replaces the six X in place.
  // The pointer it returns is this same array, so home is valid until main ends.
  char tmpl[] = "/tmp/vx-uibench-XXXXXX";
  const char* home = mkdtemp(tmpl);
  if (!home) return 1;
  // Done before the application starts, so that the bench account and its data go under the
  // temporary directory that is removed at the end.
  vx::walk::use_private_home(home);
  // The folder of the folder view: small files with ordinary names.
  const std::string folder = std::string(home) + "/Archives";
  // A plain search in the text is enough to decide whether the files are worth writing; the page
  // selects its screens by exact name. Without the folder screen the directory is not created,
  // although CFG still carries its path.
  if (only.find("folder") != std::string::npos) {
    std::filesystem::create_directories(folder);
    for (int i = 0; i < entries; ++i) {
      // Starting at 100000 gives every name six digits even with 100,000 entries (100000 to
      // 199999), so the order by name is also the order by number. The stream is a temporary,
      // closed at the end of the statement, so no more than one of these files is open at a time.
      std::ofstream(folder + "/releve-" + std::to_string(100000 + i) + ".txt") << "relevé " << i << "\n";
    }
  }
  // The document is opened more often than the other screens: on a busy machine one opening in a
  // few stalls, and a median of three then often lands on one.
  g_config = "const CFG = {only: " + js_string(only) + ".split(','), rounds: " + (full ? "3" : "5") +
             ", docRounds: 7, docBytes: 1048576, notes: " + (full ? "10000" : "2000") +
             ", cells: " + (full ? "100000" : "20000") + ", chain: " + (full ? "10000" : "2000") +
             ", events: " + (full ? "2000" : "500") + ", entries: " + std::to_string(entries) +
             ", rows: " + (full ? "100000" : "20000") + ", folder: " + js_string(folder) +
             ", replyBytes: 20000000, bigRounds: " + (full ? "5" : "3") + "};\n";
  // 12000 ticks of 100 ms are twenty minutes, against five for the small sizes: the setup alone
  // then creates 10,000 notes and 100,000 cells through the bridge.
  if (full) g_limit = 12000;

  // Has to come before vx::app::run, which is what leads to runner being called.
  vx::app::register_gui_shell(&runner);
  char arg0[] = "bench_ui_webview";
  // Ends with a null pointer, as an argv does; the count given to run leaves it out.
  char* args[] = {arg0, nullptr};
  int rc = vx::app::run(1, args);
  std::error_code ec;
  // The form with an error code does not throw, so a file that cannot be removed does not hide the
  // result of the run. It comes after run has returned, when the application no longer works in
  // that directory.
  std::filesystem::remove_all(home, ec);
  return rc;
}
