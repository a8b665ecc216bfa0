// A .xlsx of 100,005 cells (20,001 rows of 5 columns: a head row, dates, text, numbers and a
// formula) opened as the spreadsheet screen opens it, measured in the interface's own code against
// the real core, as a ratio to LibreOffice headless converting the same file in the same run
// (soffice --convert-to xlsx, its start included; medians of the rounds):
//   xlsx_open_100005_cells   from the file's bytes to the sheet's first rows on screen: the file
//                            read, the spreadsheet written through the core, then opened by the
//                            sheet's store until the rows on screen are back from the core;
//   xlsx_open_all_cells_in   the same until every cell of the book is in the page (the cells
//                            after the first rows come in by bands while the sheet is usable).
// The parts (reading, writing through the core, opening) are printed beside the first line.
//
// Run from ui/, with the repository as vite-node's root, the core's path absolute:
//   cd ui && VALTRIX_HEADLESS_EXE="$PWD/../build/src/main/valtrix-headless" \
//     ./node_modules/.bin/vite-node --root .. ../bench/celva/xlsx_open_bench.ts [rounds]

import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setBridgeForTests } from "../../ui/src/core/bridge";
import { importBook } from "../../ui/src/screens/sheets/files/io";
import type { BookModel } from "../../ui/src/screens/sheets/files/model";
import { readXlsx } from "../../ui/src/screens/sheets/files/xlsxRead";
import { writeXlsx } from "../../ui/src/screens/sheets/files/xlsxWrite";
import { SheetStore } from "../../ui/src/screens/sheets/store";
import { HeadlessCore } from "../../ui/test-core/headless";

// The store reads the window's size and asks for frames; a script has neither.
Object.assign(globalThis, { window: { innerHeight: 800 } });

const rounds = Number(process.argv[2] ?? 3);
const median = (xs: number[]) =>
  [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;
const now = () => performance.now();

const ROWS = 20_000;

function book(): BookModel {
  const cells: BookModel["sheets"][0]["cells"] = [
    "Date",
    "Client",
    "Quantité",
    "Prix",
    "Total",
  ].map((v, col) => ({
    row: 0,
    col,
    value: v,
    data_type: "text",
  }));
  for (let r = 1; r <= ROWS; r++) {
    const day = new Date(Date.UTC(2024, 0, 1 + (r % 700)))
      .toISOString()
      .slice(0, 10);
    cells.push(
      { row: r, col: 0, value: day, data_type: "date" },
      { row: r, col: 1, value: `Client ${r % 97}`, data_type: "text" },
      { row: r, col: 2, value: String(r % 13), data_type: "number" },
      { row: r, col: 3, value: String((r % 50) + 0.25), data_type: "number" },
      { row: r, col: 4, value: `=C${r + 1}*D${r + 1}`, data_type: "formula" },
    );
  }
  return {
    sheets: [{ name: "Ventes", cells, formats: [], settings: {} }],
    names: [],
    notKept: [],
  };
}

function libreOffice(file: string, out: string): number {
  const profile = mkdtempSync(join(tmpdir(), "vx-bench-lo-"));
  try {
    const t0 = now();
    const run = spawnSync(
      "soffice",
      [
        "--headless",
        "--norestore",
        `-env:UserInstallation=file://${profile}`,
        "--convert-to",
        "xlsx:Calc MS Excel 2007 XML",
        "--outdir",
        out,
        file,
      ],
      { stdio: "ignore" },
    );
    if (run.status !== 0) throw new Error(`soffice ended with ${run.status}`);
    return now() - t0;
  } finally {
    rmSync(profile, { recursive: true, force: true });
  }
}

async function main() {
  const core = await new HeadlessCore().start();
  // The rows on screen are in when the store's first asking for cells has its answer.
  let firstBand: (() => void) | null = null;
  setBridgeForTests({
    ...core.bridge(),
    invoke: async (cmd: string, args?: unknown) => {
      const reply = await core.call(cmd, args ?? {});
      if (cmd === "cmd_celva_list_cells" && firstBand) {
        const done = firstBand;
        firstBand = null;
        queueMicrotask(done);
      }
      return reply;
    },
  });
  const dir = mkdtempSync(join(tmpdir(), "vx-xlsx-open-"));
  try {
    const file = join(dir, "ventes.xlsx");
    const made = book();
    if (made.sheets[0]!.cells.length !== 100_005)
      throw new Error("the book is not of 100,005 cells");
    writeFileSync(file, (await writeXlsx(made, () => null, "fr")).bytes);
    const bytes = new Uint8Array(readFileSync(file));

    const lo: number[] = [];
    const open: number[] = [];
    const allIn: number[] = [];
    const reads: number[] = [];
    const writes: number[] = [];
    const shows: number[] = [];
    for (let i = 0; i < rounds; i++) {
      lo.push(libreOffice(file, join(dir, "lo")));
      const t0 = now();
      const read = await readXlsx(bytes);
      const t1 = now();
      const { id } = await importBook(read, `Ventes ${i}`);
      const t2 = now();
      const onScreen = new Promise<void>((done) => (firstBand = done));
      const store = new SheetStore(id);
      await store.loadAll();
      await onScreen;
      const t3 = now();
      await store.whenAllIn();
      const t4 = now();
      const sheet = store.sheets.peek()[0]!.name;
      const cells = store.wb.peek().cellsOf(sheet).length;
      store.dispose();
      if (cells !== 100_005) throw new Error(`${cells} cells in the page`);
      reads.push(t1 - t0);
      writes.push(t2 - t1);
      shows.push(t3 - t2);
      open.push(t3 - t0);
      allIn.push(t4 - t0);
    }
    const base = median(lo);
    const line = (
      name: string,
      xs: number[],
      extra: Record<string, number> = {},
    ) =>
      console.log(
        JSON.stringify({
          name,
          ms: Math.round(median(xs)),
          min_ms: Math.round(Math.min(...xs)),
          max_ms: Math.round(Math.max(...xs)),
          libreoffice_convert_ms: Math.round(base),
          libreoffice_min_ms: Math.round(Math.min(...lo)),
          libreoffice_max_ms: Math.round(Math.max(...lo)),
          ratio: +(median(xs) / base).toFixed(3),
          ...extra,
        }),
      );
    line("xlsx_open_100005_cells", open, {
      read_ms: Math.round(median(reads)),
      write_through_core_ms: Math.round(median(writes)),
      first_rows_ms: Math.round(median(shows)),
    });
    line("xlsx_open_all_cells_in", allIn);
  } finally {
    setBridgeForTests(undefined);
    await core.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}

await main();
