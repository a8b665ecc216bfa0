// Spreadsheet files and structural changes, measured in the interface's own code against the real
// core, each figure as a ratio to a baseline of the same run (medians of the rounds):
//   xlsx_import   a 100,000-cell .xlsx (10,000 rows of 10 columns, one a formula) read and
//                 written into a new spreadsheet through the core, against LibreOffice headless
//                 converting the same file (soffice --convert-to xlsx, its start included);
//   xlsx_export   the same spreadsheet gathered from the core and written as .xlsx, against the
//                 same conversion;
//   structural    a row deleted, then inserted, at the top of a sheet of 100,000 cells with
//                 10,000 formulas (every formula moves) and 20,000 formatted cells, measured
//                 whole as the user waits for it:
//                 from the menu's action in the sheet's store to the core's write committed and
//                 the rows on screen back from the core, per 1,000 formulas, against a frame's
//                 budget (16.7 ms). The parts (the plan in the page, the core's change with its
//                 rewrites, the same change alone on a copy, the page's move of what it holds)
//                 are printed beside it, and the time until the whole book is in the page again
//                 (a store that reads the book again after a change only has it then). The
//                 page's part is from the action until the grid is drawn again (the store's first
//                 tick after it), with the page's move of all it holds (workbook, stored types,
//                 formats) beside it.
//
// Run from ui/, with the repository as vite-node's root (as bench/documents_io/run.sh does), the
// core's path absolute since the bench starts it from ui/:
//   cd ui && VALTRIX_HEADLESS_EXE="$PWD/../build/src/main/valtrix-headless" \
//     ./node_modules/.bin/vite-node --root .. ../bench/celva/sheets_files_bench.ts [rounds] [only]
// where `only` is "structural" to print that line alone (the file lines take LibreOffice's rounds).

import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setBridgeForTests } from "../../ui/src/core/bridge";
import { planBand } from "../../ui/src/screens/sheets/bands";
import { exportXlsx, importBook } from "../../ui/src/screens/sheets/files/io";
import type { BookModel } from "../../ui/src/screens/sheets/files/model";
import { readXlsx } from "../../ui/src/screens/sheets/files/xlsxRead";
import { writeXlsx } from "../../ui/src/screens/sheets/files/xlsxWrite";
import { Workbook } from "../../ui/src/screens/sheets/engine";
import { SheetStore } from "../../ui/src/screens/sheets/store";
import { HeadlessCore } from "../../ui/test-core/headless";

// The store reads the window's size and asks for frames; a script has neither.
Object.assign(globalThis, { window: { innerHeight: 800 } });

const rounds = Number(process.argv[2] ?? 3);
const structuralOnly = process.argv[3] === "structural";
const median = (xs: number[]) =>
  [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;
const time = async (f: () => Promise<unknown> | unknown) => {
  const t0 = performance.now();
  await f();
  return performance.now() - t0;
};

/** Ten columns, the last a formula; `formatted` gives two columns a format (a number's, bold). */
function bigBook(rows: number, formatted = false): BookModel {
  const cells: BookModel["sheets"][0]["cells"] = [];
  for (let r = 0; r < rows; r++)
    for (let c = 0; c < 10; c++)
      cells.push(
        c === 9
          ? {
              row: r,
              col: c,
              value: `=A${r + 1}*2+B${r + 1}`,
              data_type: "formula",
            }
          : c % 3 === 2
            ? { row: r, col: c, value: `texte ${r}-${c}`, data_type: "text" }
            : {
                row: r,
                col: c,
                value: String(r * 10 + c + 0.5),
                data_type: "number",
              },
      );
  const formats: BookModel["sheets"][0]["formats"] = [];
  if (formatted)
    for (let r = 0; r < rows; r++)
      formats.push(
        { row: r, col: 1, number_format: "currency" },
        { row: r, col: 9, font_weight: "bold" },
      );
  return {
    sheets: [{ name: "Données", cells, formats, settings: {} }],
    names: [],
    notKept: [],
  };
}

async function main() {
  const core = await new HeadlessCore().start();
  setBridgeForTests(core.bridge());
  const dir = mkdtempSync(join(tmpdir(), "vx-sheets-bench-"));
  try {
    const book = bigBook(10_000);
    const file = join(dir, "grand.xlsx");
    writeFileSync(file, (await writeXlsx(book, () => null, "fr")).bytes);
    const bytes = new Uint8Array(readFileSync(file));

    const calc: number[] = [];
    const imports: number[] = [];
    const exports: number[] = [];
    let lastId = "";
    for (let i = 0; i < (structuralOnly ? 0 : rounds); i++) {
      const profile = mkdtempSync(join(tmpdir(), "vx-bench-lo-"));
      calc.push(
        await time(() =>
          spawnSync(
            "soffice",
            [
              "--headless",
              "--norestore",
              `-env:UserInstallation=file://${profile}`,
              "--convert-to",
              "xlsx:Calc MS Excel 2007 XML",
              "--outdir",
              join(dir, "lo"),
              file,
            ],
            { stdio: "ignore" },
          ),
        ),
      );
      rmSync(profile, { recursive: true, force: true });
      imports.push(
        await time(async () => {
          lastId = (await importBook(await readXlsx(bytes), `Import ${i}`)).id;
        }),
      );
      const store = new SheetStore(lastId);
      await store.loadAll();
      await store.whenAllIn();
      exports.push(
        await time(() =>
          exportXlsx(
            {
              sheets: store.sheets.peek(),
              wb: store.wb.peek(),
              names: store.names.peek(),
              typeOf: store.typeAt,
            },
            "fr",
          ),
        ),
      );
      store.dispose();
    }
    const lo = median(calc);
    const out = structuralOnly
      ? () => {}
      : (name: string, ms: number, base: number, baseName: string) =>
          console.log(
            JSON.stringify({
              name,
              ms: Math.round(ms),
              [baseName]: Math.round(base),
              ratio: +(ms / base).toFixed(3),
            }),
          );
    out(
      "xlsx_import_100k_cells",
      median(imports),
      lo,
      "libreoffice_convert_ms",
    );
    out(
      "xlsx_export_100k_cells",
      median(exports),
      lo,
      "libreoffice_convert_ms",
    );

    // 10,000 formulas on one sheet of 100,000 cells; a row deleted (then inserted) at the top moves
    // every one. The same change without its rewrites, on a copy, is the renumbering's own cost.
    const made = await importBook(bigBook(10_000, true), "Chaîne");
    const bare = await importBook(bigBook(10_000, true), "Chaîne nue");
    // The rows on screen are back when the first band asked for after the change has answered.
    // The change goes to the core whole as the window's bridge hands it over (a message copied at
    // once), not by the pipe's 64 KiB as the event loop frees itself: the page moves what it
    // holds right after sending, which would hold the rest of the request back.
    let onScreen: (() => void) | null = null;
    setBridgeForTests({
      ...core.bridge(),
      invoke: async (cmd: string, args?: unknown) => {
        const reply = await (cmd === "cmd_celva_apply_structural_change"
          ? core.callWhole(cmd, args ?? {})
          : core.call(cmd, args ?? {}));
        if (cmd === "cmd_celva_list_cells" && onScreen) {
          const done = onScreen;
          onScreen = null;
          queueMicrotask(done);
        }
        return reply;
      },
    });
    const store = new SheetStore(made.id);
    await store.loadAll();
    await store.whenAllIn();
    const sheet = store.sheets.peek()[0]!;
    // The formats on screen, as the sheet's view reads them once it shows.
    await store.loadSheetExtras(sheet.id);
    const bareSheet = (
      (await core.call("cmd_celva_get_spreadsheet", { id: bare.id })) as {
        sheets: { id: string }[];
      }
    ).sheets[0]!.id;
    // The page's move of the cells it holds, where the store has one.
    const moves: number[] = [];
    const move = (
      Workbook.prototype as { moveBand?: (...a: unknown[]) => boolean }
    ).moveBand;
    if (move)
      (
        Workbook.prototype as unknown as {
          moveBand: (...a: unknown[]) => boolean;
        }
      ).moveBand = function (this: Workbook, ...a: unknown[]) {
        const t0 = performance.now();
        const done = move.apply(this, a);
        moves.push(performance.now() - t0);
        return done;
      };
    // What the page holds moved whole (the workbook, the stored types, the formats on screen).
    const held: number[] = [];
    const moveHeld = (
      SheetStore.prototype as unknown as {
        moveHeld?: (...a: unknown[]) => boolean;
      }
    ).moveHeld;
    if (moveHeld)
      (
        SheetStore.prototype as unknown as {
          moveHeld: (...a: unknown[]) => boolean;
        }
      ).moveHeld = function (this: SheetStore, ...a: unknown[]) {
        const t0 = performance.now();
        const done = moveHeld.apply(this, a);
        held.push(performance.now() - t0);
        return done;
      };
    // The page's part: from the action until the grid is drawn again (the first tick after it).
    let drawnFrom: number | null = null;
    const redrawn: number[] = [];
    const unwatch = store.tick.subscribe(() => {
      if (drawnFrom === null) return;
      redrawn.push(performance.now() - drawnFrom);
      drawnFrom = null;
    });
    const books: number[] = [];
    const wholes: number[] = [];
    const plans: number[] = [];
    const writes: number[] = [];
    const renumbers: number[] = [];
    for (let i = 0; i < rounds * 2; i++) {
      const mode = i % 2 ? "insert" : "delete";
      await store.whenAllIn();
      store.select({ row: 1, col: 1 });
      const t0 = performance.now();
      drawnFrom = t0;
      wholes.push(
        await time(async () => {
          const back = new Promise<void>((done) => (onScreen = done));
          await store.structural("row", mode);
          await back;
        }),
      );
      await store.whenAllIn();
      books.push(performance.now() - t0);
      // The parts, on the sheet as it now is: the change undone by its inverse, so that the
      // sheet keeps its shape from round to round.
      let cells: unknown[] = [];
      const back = mode === "insert" ? "delete" : "insert";
      plans.push(
        await time(() => {
          const view = {
            sheets: store.sheets.peek(),
            formulasOf: (n: string) => store.wb.peek().formulasOf(n),
            names: [],
            settings: new Map([[sheet.id, []]]),
          };
          cells = planBand(view, sheet.id, "row", back, 1, 1).cells;
        }),
      );
      const input = {
        sheet_id: sheet.id,
        axis: "row",
        mode: back,
        index: 0,
        count: 1,
      };
      writes.push(
        await time(() =>
          core.call("cmd_celva_apply_structural_change", {
            input: { ...input, cell_writes: cells },
          }),
        ),
      );
      renumbers.push(
        await time(() =>
          core.call("cmd_celva_apply_structural_change", {
            input: { ...input, sheet_id: bareSheet },
          }),
        ),
      );
      await store.loadAll();
      await store.whenAllIn();
      await store.loadSheetExtras(sheet.id);
    }
    unwatch();
    store.dispose();
    const whole = median(wholes);
    const per1000 = whole / 10;
    console.log(
      JSON.stringify({
        name: "structural_change_10k_formulas",
        whole_ms: Math.round(whole),
        whole_min_ms: Math.round(Math.min(...wholes)),
        whole_max_ms: Math.round(Math.max(...wholes)),
        plan_ms: Math.round(median(plans)),
        change_with_rewrites_ms: Math.round(median(writes)),
        change_alone_ms: Math.round(median(renumbers)),
        page_part_ms: redrawn.length ? Math.round(median(redrawn)) : null,
        page_part_min_ms: redrawn.length
          ? Math.round(Math.min(...redrawn))
          : null,
        page_part_max_ms: redrawn.length
          ? Math.round(Math.max(...redrawn))
          : null,
        page_move_ms: moves.length ? Math.round(median(moves)) : null,
        page_move_held_ms: held.length ? Math.round(median(held)) : null,
        book_whole_again_ms: Math.round(median(books)),
        whole_ms_per_1000_formulas: +per1000.toFixed(2),
        frame_ms: 16.7,
        ratio: +(per1000 / 16.7).toFixed(3),
      }),
    );
  } finally {
    setBridgeForTests(undefined);
    await core.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}

await main();
