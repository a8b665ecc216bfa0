// What a spreadsheet file holds comes back, held against the programs that made it or read it,
// through the real core: .xlsx files made by openpyxl, by LibreOffice Calc and by exceljs (each
// with comments, rich text, a theme colour, a defined name and a hidden sheet) import whole; their
// number formats, conditional formats, validation and comments survive .xlsx → ours → .xlsx as
// openpyxl reads them; an .ods made by Calc imports with its formulas, styles and comments, and
// our .ods is read by Calc (its formulas computed again, to the same values) and by python3-odf.

import ExcelJS from "exceljs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setBridgeForTests } from "../src/core/bridge";
import type { SheetSetting } from "../src/core/records";
import { exportOds, exportXlsx, importBook } from "../src/screens/sheets/files/io";
import type { BookModel } from "../src/screens/sheets/files/model";
import { readOds } from "../src/screens/sheets/files/odsRead";
import { readXlsx } from "../src/screens/sheets/files/xlsxRead";
import { SheetStore } from "../src/screens/sheets/store";
import { calcBatch, EXE, HeadlessCore, type CalcAnswers } from "./headless";

/** The sheet of every .xlsx fixture, in the terms of openpyxl and of Calc's builder. */
const FORMATS = { B1: "0.0%", B2: '#,##0.00" €"', B3: "DD/MM/YYYY" };
const RICH = [{ text: "Gras", bold: true }, { text: " et normal" }];
const COMMENT = "Première valeur, à vérifier";

const openpyxlFixture = {
  sheets: [
    {
      name: "Données",
      cells: { A1: 10, A2: 20, A3: "=SUM(A1:A2)", B1: 0.055, B2: 1234.5, B3: 46023 },
      format: FORMATS,
      comments: { A1: COMMENT },
      rich: { C1: RICH },
      theme: { A2: 4 },
      cond: [
        { range: "A1:A3", type: "cellIs", operator: "greaterThan", formula: ["15"], fill: "FFC7CE" },
        { range: "A1:A3", type: "expression", formula: ["MOD(A1,2)=0"], fill: "DDEEFF" },
        { range: "B1:B3", type: "colorScale", from: "FFFFFF", to: "63BE7B" },
      ],
      validation: [
        { range: "D1:D10", type: "list", formula1: '"oui,non"' },
        { range: "E1:E10", type: "whole", operator: "between", formula1: "1", formula2: "10", error_style: "warning" },
      ],
    },
    { name: "Caché", cells: { A1: "secret" }, hidden: true },
  ],
  names: { total: "'Données'!$A$1:$A$2" },
};

const calcFixture = {
  name: "Données",
  cells: {
    A1: { v: 10 },
    A2: { v: 20 },
    A3: { f: "=SUM(A1:A2)" },
    B1: { v: 0.055 },
    B2: { v: 1234.5 },
    B3: { v: 46023 },
  },
  format: FORMATS,
  comments: { A1: COMMENT },
  rich: { C1: RICH },
};

/** The .ods Calc makes: two sheets, formulas, styles, number formats, a merge, a width, comments, rules. */
const calcOds = [
  {
    name: "Budget",
    cells: {
      A1: { v: "Poste" },
      B1: { v: "Montant" },
      A2: { v: "Loyer" },
      B2: { v: 850 },
      B3: { v: 320.5 },
      B4: { f: "=SUM(B2:B3)" },
      C2: { f: "=B2/$B$4" },
      C3: { v: 0.055 },
      D2: { v: 46023 },
      E2: { f: '=IF(B2>500;"cher";"ok")' },
      A5: { v: "fusion" },
    },
    bold: ["A1"],
    italic: ["B1"],
    fill: { A1: "#dde6f7" },
    format: { B2: '#,##0.00" €"', C3: "0.0%", D2: "DD/MM/YYYY", C2: "0.00%" },
    merge: ["A5:B6"],
    width: { A: 4000 },
    comments: { B2: "Loyer de janvier" },
    validation: { "F1:F5": { type: "list", values: ["a", "b", "c"] }, "G1:G5": { type: "whole", min: 1, max: 10 } },
    cond: { "B2:B3": { op: "gt", value: "500", style: "Bad" } },
  },
  { name: "Résumé", cells: { A1: { f: "=$Budget.B4*12" } } },
];

/** The same sheet made by exceljs itself. */
async function exceljsFixture(): Promise<Uint8Array> {
  const wb = new ExcelJS.Workbook();
  const ws = wb.addWorksheet("Données");
  ws.getCell("A1").value = 10;
  ws.getCell("A2").value = 20;
  ws.getCell("A3").value = { formula: "SUM(A1:A2)", result: 30 } as ExcelJS.CellFormulaValue;
  ws.getCell("A2").font = { color: { theme: 4 } } as Partial<ExcelJS.Font>;
  for (const [a, v] of [
    ["B1", 0.055],
    ["B2", 1234.5],
    ["B3", 46023],
  ] as const) {
    ws.getCell(a).value = v;
    ws.getCell(a).numFmt = FORMATS[a];
  }
  ws.getCell("C1").value = {
    richText: [{ font: { bold: true }, text: "Gras" }, { text: " et normal" }],
  } as ExcelJS.CellRichTextValue;
  ws.getCell("A1").note = { texts: [{ text: COMMENT }] } as ExcelJS.Comment;
  const hidden = wb.addWorksheet("Caché");
  hidden.getCell("A1").value = "secret";
  hidden.state = "hidden";
  wb.definedNames.add("'Données'!$A$1:$A$2", "total");
  return new Uint8Array((await wb.xlsx.writeBuffer()) as ArrayBuffer);
}

const setting = (list: SheetSetting[], key: string) => {
  const s = list.find((x) => x.key === key);
  return s ? (JSON.parse(s.value_json) as unknown) : undefined;
};

describe.skipIf(!EXE)("what a spreadsheet file holds, kept", () => {
  let core: HeadlessCore;
  let dir: string;
  let made: CalcAnswers;
  let back: CalcAnswers;
  const books: Record<string, BookModel> = {};
  const stores: SheetStore[] = [];
  const file = (n: string) => join(dir, n);

  /** A book imported into the core and opened, every cell in; its export source. */
  async function opened(book: BookModel, name: string) {
    const { id } = await importBook(book, name);
    const store = new SheetStore(id);
    stores.push(store);
    await store.loadAll();
    await store.whenAllIn();
    return {
      store,
      src: { sheets: store.sheets.peek(), wb: store.wb.peek(), names: store.names.peek(), typeOf: store.typeAt },
    };
  }

  beforeAll(async () => {
    core = await new HeadlessCore().start();
    setBridgeForTests(core.bridge());
    dir = mkdtempSync(join(tmpdir(), "vx-files-kept-"));
    writeFileSync(file("exceljs.xlsx"), await exceljsFixture());
    made = calcBatch([
      { id: "openpyxl", kind: "openpyxl_build", output: file("openpyxl.xlsx"), ...openpyxlFixture },
      {
        id: "calcXlsx",
        kind: "build",
        output: file("calc.xlsx"),
        sheets: [calcFixture, { name: "Caché", cells: { A1: { v: "secret" } }, hidden: true }],
        names: { total: "$'Données'.$A$1:$A$2" },
      },
      {
        id: "calcOds",
        kind: "build",
        output: file("calc.ods"),
        filter: "calc8",
        sheets: calcOds,
        names: { total: "$Budget.$B$2:$B$3" },
      },
      { id: "fixtureRead", kind: "read", input: file("openpyxl.xlsx") },
    ]);
    for (const n of ["openpyxl.xlsx", "calc.xlsx", "exceljs.xlsx"])
      books[n] = await readXlsx(new Uint8Array(readFileSync(file(n))));
    books["calc.ods"] = await readOds(new Uint8Array(readFileSync(file("calc.ods"))));
    // Through the core and out again: the openpyxl workbook to .xlsx, Calc's .ods to .ods.
    const x = await opened(books["openpyxl.xlsx"]!, "Depuis openpyxl");
    writeFileSync(file("ours.xlsx"), (await exportXlsx(x.src, "fr")).bytes);
    const o = await opened(books["calc.ods"]!, "Depuis Calc");
    writeFileSync(file("ours.ods"), (await exportOds(o.src, "fr")).bytes);
    back = calcBatch([
      { id: "oursXlsx", kind: "read", input: file("ours.xlsx") },
      { id: "oursOds", kind: "calc_read", input: file("ours.ods"), validated: ["F1", "G1"] },
      { id: "oursOdf", kind: "odf_read", input: file("ours.ods") },
    ]);
  }, 300_000);
  afterAll(async () => {
    for (const s of stores) s.dispose();
    setBridgeForTests(undefined);
    await core?.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  it.each(["openpyxl.xlsx", "calc.xlsx", "exceljs.xlsx"])(
    "imports %s whole: its comment, its rich text as text, its defined name, its hidden sheet said",
    async (name) => {
      expect(made.openpyxl).toEqual({});
      expect(made.calcXlsx).toEqual({});
      const book = books[name]!;
      const [data] = book.sheets;
      const value = (r: number, c: number) => data!.cells.find((x) => x.row === r && x.col === c)?.value;
      expect(data!.settings.comments).toEqual({ "0,0": COMMENT });
      expect(value(0, 2)).toBe("Gras et normal");
      expect([value(0, 0), value(1, 0), value(2, 0)]).toEqual(["10", "20", "=SUM(A1:A2)"]);
      expect(book.names).toEqual([{ name: "total", sheet: 0, ref: "A1:A2" }]);
      expect(book.notKept).toContain("le masquage de la feuille «\u00a0Caché\u00a0» (elle est montrée)");
      // Kept by the core as the sheet's own.
      const { store } = await opened(book, name);
      await store.loadSheetExtras(store.sheets.peek()[0]!.id);
      expect(setting(store.settings.peek(), "comments")).toEqual({ "0,0": COMMENT });
      expect(store.wb.peek().get("Données", 3, 1)).toBe(30);
    },
  );

  it("keeps number formats, conditional formats, validation and comments through .xlsx → ours → .xlsx, as openpyxl reads them", () => {
    const theirs = made.fixtureRead.sheets[0];
    const ours = back.oursXlsx.sheets[0];
    for (const a of Object.keys(FORMATS))
      expect({ a, f: ours.cells[a].format }).toEqual({ a, f: theirs.cells[a].format });
    expect(ours.cells.B2.format).toBe('#,##0.00" €"');
    expect(ours.comments).toEqual({ A1: COMMENT });
    const rule = (r: {
      range: string;
      type: string;
      operator: string | null;
      formula: string[];
      fill: string | null;
    }) => [r.range, r.type, r.operator, r.formula, r.fill];
    expect(ours.conditional_formats.map(rule)).toEqual(theirs.conditional_formats.map(rule));
    // "between" is what a validation without an operator means.
    const valid = (v: Record<string, unknown>) => [
      v.range,
      v.type,
      v.operator ?? "between",
      v.formula1,
      v.formula2,
      v.error_style,
    ];
    expect(ours.validations.map(valid)).toEqual(theirs.validations.map(valid));
  });

  it("imports an .ods Calc made with its formulas, styles, number formats, comments and rules", async () => {
    expect(made.calcOds).toEqual({});
    const book = books["calc.ods"]!;
    const [budget, resume] = book.sheets;
    const cell = (r: number, c: number) => budget!.cells.find((x) => x.row === r && x.col === c);
    expect([cell(3, 1)?.value, cell(1, 2)?.value, cell(1, 4)?.value, resume!.cells[0]?.value]).toEqual([
      "=SUM(B2:B3)",
      "=B2/$B$4",
      '=IF(B2>500,"cher","ok")',
      "=Budget!B4*12",
    ]);
    expect([cell(1, 1)?.value, cell(1, 3)?.value, cell(1, 3)?.data_type]).toEqual(["850", "46023", "date"]);
    const f = (r: number, c: number) => budget!.formats.find((x) => x.row === r && x.col === c);
    expect([f(0, 0)?.font_weight, f(0, 0)?.bg_color_hex, f(0, 1)?.font_style, f(2, 2)?.number_format]).toEqual([
      "bold",
      "#dde6f7",
      "italic",
      "percent",
    ]);
    const codes = budget!.settings.number_codes as { code: string; ranges: string[] }[];
    expect(Object.fromEntries(codes.flatMap((c) => c.ranges.map((r) => [r, c.code])))).toMatchObject({
      B2: '#,##0.00" €"',
      C3: "0.0%",
      D2: "DD/MM/YYYY",
    });
    expect(budget!.settings.comments).toEqual({ "1,1": "Loyer de janvier" });
    expect(budget!.settings.merges).toEqual([{ r1: 4, r2: 5, c1: 0, c2: 1 }]);
    expect((budget!.settings.layout as { colWidths: Record<string, number> }).colWidths["0"]).toBeCloseTo(151, -1);
    expect(budget!.settings.validation).toEqual([
      { id: "v1", range: "F1:F5", mode: "reject", allowBlank: true, type: "list", values: ["a", "b", "c"] },
      { id: "v2", range: "G1:G5", mode: "reject", allowBlank: true, type: "number", min: 1, max: 10, integer: true },
    ]);
    expect(budget!.settings.cond_format).toEqual([
      { id: "r1", range: "B2:B3", op: "gt", threshold: 500, bgColor: "#ffcccc", fgColor: "#cc0000" },
    ]);
    expect(book.names).toEqual([{ name: "total", sheet: 0, ref: "B2:B3" }]);
    // Computed here as Calc computed it.
    const { store } = await opened(book, "Calc ods");
    const wb = store.wb.peek();
    expect([wb.get("Budget", 4, 2), wb.get("Budget", 2, 5), wb.get("Résumé", 1, 1)]).toEqual([1170.5, "cher", 14046]);
  });

  it("writes an .ods Calc reads with its formulas computed to the same values, its styles, formats, comments and rules", () => {
    const [budget, resume] = back.oursOds.sheets;
    const c = (a: string) => budget.cells[a];
    expect([c("B4").formula, c("B4").value, c("E2").string, resume.cells.A1.value]).toEqual([
      "=SUM(B2:B3)",
      1170.5,
      "cher",
      14046,
    ]);
    expect(c("C2").value).toBeCloseTo(850 / 1170.5, 12);
    expect([c("B2").format, c("C3").format, c("D2").format, c("C2").format]).toEqual([
      '#,##0.00" €"',
      "0.0%",
      "DD/MM/YYYY",
      "0.00%",
    ]);
    expect([c("A1").bold, c("A1").fill, c("B1").italic]).toEqual([true, "#dde6f7", true]);
    expect(budget.merges).toEqual(["A5:B6"]);
    expect(budget.comments).toEqual({ B2: "Loyer de janvier" });
    expect(budget.conditional_formats).toBe(1);
    expect(budget.validation).toMatchObject({
      F1: { type: "LIST" },
      G1: { type: "WHOLE", formula1: "1", formula2: "10" },
    });
    expect(budget.widths[0] / budget.widths[1]).toBeCloseTo(151 / 96, 1);
  });

  it("writes an .ods python3-odf reads with the same values, types and comments", () => {
    const [budget] = back.oursOdf.sheets;
    const c = (a: string) => budget.cells[a];
    // An amount (its format has a currency sign) is written as one.
    expect([c("B2").type, c("B2").value, c("C3").type, c("C3").value, c("D2").type, c("D2").value]).toEqual([
      "currency",
      "850",
      "percentage",
      "0.055",
      "date",
      "2026-01-01",
    ]);
    expect([c("B4").formula, c("B4").value, c("A1").text]).toEqual(["of:=SUM([.B2:.B3])", "1170.5", "Poste"]);
    expect(budget.comments).toEqual({ B2: "Loyer de janvier" });
  });
});
