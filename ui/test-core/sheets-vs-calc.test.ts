// Structural changes × reference kinds, through the real core and held against LibreOffice Calc:
// one workbook (a range, edge cells, absolute and mixed references, whole columns and rows, a
// named range, another sheet's references, a reference to an empty cell), changed by each case
// in the screen's store (the rewrites written with the change) and in Calc (driven over UNO in
// one process for every case); the formulas the core keeps and the values they compute must be
// Calc's.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setBridgeForTests } from "../src/core/bridge";
import type { Cell, NamedRange, Sheet } from "../src/core/records";
import { address, Workbook, type Value } from "../src/screens/sheets/engine";
import { importBook } from "../src/screens/sheets/files/io";
import type { BookModel } from "../src/screens/sheets/files/model";
import { namedRefs } from "../src/screens/sheets/sheetModel";
import { SheetStore } from "../src/screens/sheets/store";
import { calcBatch, EXE, HeadlessCore, type CalcAnswers } from "./headless";

const DATA = "Mes données";
const OTHER = "Résumé";

/** The workbook every case starts from: cells in A1 notation, texts as typed. */
const CELLS: Record<string, Record<string, string | number>> = {
  [DATA]: {
    A1: 10,
    A2: 20,
    A3: 30,
    A4: 40,
    A5: 50,
    B1: 1,
    B2: 2,
    B3: 3,
    B4: 4,
    B5: 5,
    D10: "=SUM(A1:A5)",
    D11: "=A1+A5",
    D12: "=$A$2*A$3+$A4",
    D13: "=SUM(B:B)",
    D14: "=SUM(2:3)",
    D15: "=SUM(total)",
    D16: "=A3",
    D17: "=SUM(A2:B4)",
  },
  [OTHER]: {
    A1: `=SUM('${DATA}'!A1:A5)`,
    A2: `='${DATA}'!A1*2`,
    A3: `=SUM('${DATA}'!B:B)`,
    A4: `='${DATA}'!C1+1`,
    A5: "=SUM(A6:A7)",
    A6: 5,
    A7: 6,
  },
};

type Op =
  | { op: "rows" | "cols"; mode: "insert" | "delete"; at: number; count: number }
  | { op: "rename"; to: string }
  | { op: "drop" };

const CASES: [string, Op][] = [
  ["the first row of a range deleted", { op: "rows", mode: "delete", at: 1, count: 1 }],
  ["the last row of a range deleted", { op: "rows", mode: "delete", at: 5, count: 1 }],
  ["a middle row deleted", { op: "rows", mode: "delete", at: 3, count: 1 }],
  ["every row of a range deleted", { op: "rows", mode: "delete", at: 1, count: 5 }],
  ["two whole rows deleted", { op: "rows", mode: "delete", at: 2, count: 2 }],
  ["a row inserted above", { op: "rows", mode: "insert", at: 1, count: 1 }],
  ["two rows inserted inside", { op: "rows", mode: "insert", at: 3, count: 2 }],
  ["the first column deleted", { op: "cols", mode: "delete", at: 1, count: 1 }],
  ["a middle column deleted", { op: "cols", mode: "delete", at: 2, count: 1 }],
  ["a column inserted before", { op: "cols", mode: "insert", at: 1, count: 1 }],
  ["the sheet renamed", { op: "rename", to: "Chiffres" }],
  ["the sheet deleted", { op: "drop" }],
];

function model(): BookModel {
  const sheets = Object.entries(CELLS).map(([name, cells]) => ({
    name,
    cells: Object.entries(cells).map(([a, v]) => {
      const m = /^([A-Z]+)(\d+)$/.exec(a)!;
      return {
        row: Number(m[2]) - 1,
        col: m[1]!.charCodeAt(0) - 65,
        value: String(v),
        data_type: typeof v === "number" ? ("number" as const) : ("formula" as const),
      };
    }),
    formats: [],
    settings: {},
  }));
  return { sheets, names: [{ name: "total", sheet: 0, ref: "A1:A5" }], notKept: [] };
}

/** What the core keeps after a change: every formula and the value it computes, by sheet and cell. */
async function stored(core: HeadlessCore, id: string) {
  const opened = (await core.call("cmd_celva_get_spreadsheet", { id })) as { sheets: Sheet[] };
  const names = (await core.call("cmd_celva_list_named_ranges", { spreadsheetId: id })) as NamedRange[];
  const wb = new Workbook();
  const all: { sheet: string; cells: Cell[] }[] = [];
  for (const s of opened.sheets) {
    const cells = (await core.call("cmd_celva_list_cells", { sheetId: s.id })) as Cell[];
    all.push({ sheet: s.name, cells });
    wb.load(cells.map((c) => ({ sheet: s.name, row: c.row + 1, col: c.col + 1, raw: c.value ?? "" })));
  }
  wb.setNames(namedRefs(names, opened.sheets));
  const out: Record<string, { formula: string; value: Value }> = {};
  for (const { sheet, cells } of all)
    for (const c of cells)
      if (c.value?.startsWith("="))
        out[`${sheet}!${address(c.row + 1, c.col + 1)}`] = {
          formula: c.value,
          value: wb.get(sheet, c.row + 1, c.col + 1),
        };
  return { out, names: Object.fromEntries(names.map((n) => [n.name, n.range_ref])) };
}

describe.skipIf(!EXE)("structural changes × reference kinds, against LibreOffice Calc", () => {
  let core: HeadlessCore;
  let dir: string;
  let calc: CalcAnswers;
  beforeAll(async () => {
    core = await new HeadlessCore().start();
    setBridgeForTests(core.bridge());
    dir = mkdtempSync(join(tmpdir(), "vx-vs-calc-"));
    // Calc's side: the same workbook built in Calc, then changed by each case, in one process.
    const cells = (name: string) =>
      Object.fromEntries(
        Object.entries(CELLS[name]!).map(([a, v]) => [
          a,
          typeof v === "number" ? { v } : { f: v.replace(/'([^']+)'!/g, "$$'$1'.") },
        ]),
      );
    const base = join(dir, "base.xlsx");
    const jobs: ({ id: string; kind: string } & Record<string, unknown>)[] = [
      {
        id: "base",
        kind: "build",
        output: base,
        sheets: [DATA, OTHER].map((name) => ({ name, cells: cells(name) })),
        names: { total: `$'${DATA}'.$A$1:$A$5` },
      },
    ];
    CASES.forEach(([, op], i) => {
      const out = join(dir, `case${i}.xlsx`);
      const ops =
        op.op === "rename"
          ? [{ op: "rename", sheet: DATA, to: op.to }]
          : op.op === "drop"
            ? [{ op: "drop", sheet: DATA }]
            : [{ ...op, sheet: DATA }];
      jobs.push({ id: `change${i}`, kind: "change", input: base, output: out, ops });
      jobs.push({ id: `read${i}`, kind: "read", input: out });
    });
    calc = calcBatch(jobs);
  }, 300_000);
  afterAll(async () => {
    setBridgeForTests(undefined);
    await core?.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  it.each(CASES.map(([name, op], i) => [name, op, i] as const))("%s", async (_, op, i) => {
    expect(calc[`change${i}`]).toEqual({});
    const made = await importBook(model(), `Cas ${i}`);
    const store = new SheetStore(made.id);
    await store.loadAll();
    await store.whenAllIn();
    const data = store.sheets.peek().find((s) => s.name === DATA)!;
    store.openSheet(data.id);
    if (op.op === "rows" || op.op === "cols") {
      const first = op.op === "rows" ? { row: op.at, col: 1 } : { row: 1, col: op.at };
      const last = op.op === "rows" ? { row: op.at + op.count - 1, col: 1 } : { row: 1, col: op.at + op.count - 1 };
      store.select(first);
      store.select(last, true);
      await store.structural(op.op === "rows" ? "row" : "col", op.mode);
    } else if (op.op === "rename") {
      store.startRename(data.id);
      await store.renameSheet(data, op.to);
    } else {
      store.deleteSheet(data);
      await store.asking.peek()!.run();
    }
    expect(store.error.peek()).toBeNull();
    store.dispose();
    const ours = await stored(core, made.id);
    // Calc's workbook, read by openpyxl: formulas as Excel writes them, values as Calc computed them.
    const theirs: Record<string, { formula: string; value: Value }> = {};
    for (const s of calc[`read${i}`].sheets as {
      name: string;
      cells: Record<string, { formula: string | null; value: unknown }>;
    }[])
      for (const [a, c] of Object.entries(s.cells))
        if (c.formula) theirs[`${s.name}!${a}`] = { formula: c.formula, value: c.value as Value };
    expect(Object.keys(ours.out).sort()).toEqual(Object.keys(theirs).sort());
    for (const [where, t] of Object.entries(theirs)) {
      const o = ours.out[where]!;
      expect({ where, formula: o.formula }).toEqual({ where, formula: t.formula });
      if (typeof t.value === "number") expect({ where, value: o.value }).toEqual({ where, value: t.value });
      else expect({ where, value: o.value }).toEqual({ where, value: t.value });
    }
    // The named range follows the same way (Calc writes it with its sheet and dollars). A name
    // of the deleted sheet is #REF! in Calc, where names belong to the workbook; here it was
    // scoped to its sheet and went with it.
    const calcName = (calc[`read${i}`].names.total as string)
      .replace(/^(?:'(?:[^']|'')+'|[^'!#][^!]*)!/, "")
      .replace(/\$/g, "");
    if (op.op === "drop") {
      expect(calcName).toBe("#REF!");
      expect(ours.names.total).toBeUndefined();
    } else expect(ours.names.total).toBe(calcName);
  });
});
