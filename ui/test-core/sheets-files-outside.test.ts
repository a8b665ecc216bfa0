// Spreadsheet files held against the programs people exchange them with, through the real core:
// an .xlsx we write is read by openpyxl and by LibreOffice Calc with the same values, formulas,
// formats, merges, widths and frozen panes; an .xlsx Calc makes from a workbook described here
// imports with the same cells and formulas; .csv files go both ways with either separator.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setBridgeForTests } from "../src/core/bridge";
import type { Cell, CellFormat, NamedRange, Sheet } from "../src/core/records";
import { readCsv } from "../src/screens/sheets/files/csv";
import { exportCsv, exportXlsx, importBook } from "../src/screens/sheets/files/io";
import type { BookModel } from "../src/screens/sheets/files/model";
import { readXlsx } from "../src/screens/sheets/files/xlsxRead";
import { SheetStore } from "../src/screens/sheets/store";
import { calcBatch, EXE, HeadlessCore, type CalcAnswers } from "./headless";

const BOOK: BookModel = {
  sheets: [
    {
      name: "Budget",
      cells: [
        { row: 0, col: 0, value: "Poste", data_type: "text" },
        { row: 0, col: 1, value: "Montant", data_type: "text" },
        { row: 0, col: 2, value: "Part", data_type: "text" },
        { row: 1, col: 0, value: "Loyer", data_type: "text" },
        { row: 1, col: 1, value: "850", data_type: "number" },
        { row: 1, col: 2, value: "=B2/B$4", data_type: "formula" },
        { row: 2, col: 0, value: "Courses", data_type: "text" },
        { row: 2, col: 1, value: "320.5", data_type: "number" },
        { row: 2, col: 2, value: "=B3/B$4", data_type: "formula" },
        { row: 3, col: 0, value: "Total", data_type: "text" },
        { row: 3, col: 1, value: "=SUM(B2:B3)", data_type: "formula" },
        { row: 4, col: 0, value: "46375", data_type: "date" },
      ],
      formats: [
        { row: 0, col: 0, font_weight: "bold", bg_color_hex: "#dde6f7" },
        { row: 0, col: 1, font_weight: "bold", bg_color_hex: "#dde6f7", text_align: "right" },
        { row: 1, col: 1, number_format: "currency" },
        { row: 1, col: 2, number_format: "percent", font_style: "italic" },
        { row: 3, col: 1, number_format: "currency", font_weight: "bold" },
        { row: 4, col: 0, number_format: "date" },
      ],
      settings: {
        merges: [{ r1: 6, r2: 6, c1: 0, c2: 2 }],
        layout: { colWidths: { "0": 180 } },
        frozen: { rows: 1, cols: 0 },
      },
    },
    {
      name: "Résumé",
      cells: [{ row: 0, col: 0, value: "=Budget!B4*12", data_type: "formula" }],
      formats: [],
      settings: {},
    },
  ],
  names: [{ name: "postes", sheet: 0, ref: "B2:B3" }],
  notKept: [],
};

describe.skipIf(!EXE)("spreadsheet files with openpyxl and LibreOffice", () => {
  let core: HeadlessCore;
  let dir: string;
  let store: SheetStore;
  let calc: CalcAnswers;
  const ours = (n: string) => join(dir, n);

  beforeAll(async () => {
    core = await new HeadlessCore().start();
    setBridgeForTests(core.bridge());
    dir = mkdtempSync(join(tmpdir(), "vx-files-outside-"));
    const made = await importBook(BOOK, "Budget du mois");
    store = new SheetStore(made.id);
    await store.loadAll();
    await store.whenAllIn();
    const src = { sheets: store.sheets.peek(), wb: store.wb.peek(), names: store.names.peek(), typeOf: store.typeAt };
    writeFileSync(ours("ours.xlsx"), (await exportXlsx(src, "fr")).bytes);
    await store.loadSheetExtras(store.sheets.peek()[0]!.id);
    for (const [sep, file] of [
      [";", "ours-semicolon.csv"],
      [",", "ours-comma.csv"],
    ] as const)
      writeFileSync(ours(file), exportCsv(src, "Budget", store.formats.peek(), sep, "fr"));
    const described = {
      name: "Relevé",
      cells: {
        A1: { v: "Date" },
        B1: { v: "Libellé" },
        C1: { v: "Montant" },
        A2: { v: 46375 },
        B2: { v: "Épicerie" },
        C2: { v: 12.5 },
        A3: { v: 46376 },
        B3: { v: "Loyer" },
        C3: { v: 850 },
        C4: { f: "=SUM(C2:C3)" },
        D2: { f: '=IF(C2>100;"gros";"petit")' },
        D3: { f: "=ROUND(C3/3;2)" },
      },
      bold: ["A1", "B1", "C1"],
      fill: { C4: "#ffee99" },
      format: { A2: "DD/MM/YYYY", A3: "DD/MM/YYYY", C2: "0.00%" },
      merge: ["A6:C6"],
    };
    calc = calcBatch([
      { id: "openpyxl", kind: "read", input: ours("ours.xlsx") },
      { id: "calc", kind: "calc_read", input: ours("ours.xlsx") },
      { id: "built", kind: "build", output: ours("calc.xlsx"), sheets: [described] },
      { id: "builtRead", kind: "read", input: ours("calc.xlsx") },
      {
        id: "csvSemicolon",
        kind: "calc_read",
        input: ours("ours-semicolon.csv"),
        filter: "Text - txt - csv (StarCalc)",
        options: "59,34,76,1,,1036",
      },
      {
        id: "csvComma",
        kind: "calc_read",
        input: ours("ours-comma.csv"),
        filter: "Text - txt - csv (StarCalc)",
        options: "44,34,76,1,,1033",
      },
      {
        id: "calcCsvSemicolon",
        kind: "convert",
        input: ours("calc.xlsx"),
        output: ours("calc-semicolon.csv"),
        filter: "Text - txt - csv (StarCalc)",
        options: "59,34,76,1,,1036",
      },
      {
        id: "calcCsvComma",
        kind: "convert",
        input: ours("calc.xlsx"),
        output: ours("calc-comma.csv"),
        filter: "Text - txt - csv (StarCalc)",
        options: "44,34,76,1,,1033",
      },
    ]);
  }, 300_000);
  afterAll(async () => {
    store?.dispose();
    setBridgeForTests(undefined);
    await core?.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  it("writes an .xlsx openpyxl reads with the same values, formulas, formats, merges, widths and frozen panes", () => {
    const [budget, resume] = calc.openpyxl.sheets;
    expect(budget.name).toBe("Budget");
    const c = (a: string) => budget.cells[a];
    expect([c("B2").value, c("B3").value, c("C2").formula, c("B4").formula, c("B4").value]).toEqual([
      850,
      320.5,
      "=B2/B$4",
      "=SUM(B2:B3)",
      1170.5,
    ]);
    expect(c("C2").value).toBeCloseTo(850 / 1170.5, 12);
    expect([c("A1").bold, c("A1").fill, c("B1").align, c("C2").italic, c("B4").bold]).toEqual([
      true,
      "#dde6f7",
      "right",
      true,
      true,
    ]);
    expect([c("B2").format, c("C2").format, c("A5").format]).toEqual(['#,##0.00 "€"', "0.00%", "dd/mm/yyyy"]);
    expect(c("A5").value).toBe("2026-12-19T00:00:00");
    expect(budget.merges).toEqual(["A7:C7"]);
    expect(budget.widths.A).toBeCloseTo(25, 0);
    expect(budget.frozen).toBe("A2");
    expect(resume.cells.A1).toMatchObject({ formula: "=Budget!B4*12", value: 14046 });
    expect(calc.openpyxl.names.postes).toBe("Budget!$B$2:$B$3");
  });

  it("writes an .xlsx LibreOffice reads with the same values, formulas, formats, merges, widths and frozen panes", () => {
    const [budget, resume] = calc.calc.sheets;
    const c = (a: string) => budget.cells[a];
    expect([c("B2").value, c("B4").formula, c("B4").value, c("C3").formula]).toEqual([
      850,
      "=SUM(B2:B3)",
      1170.5,
      "=B3/B$4",
    ]);
    expect([c("A1").bold, c("A1").fill, c("C2").italic]).toEqual([true, "#dde6f7", true]);
    expect(c("C2").format).toBe("0.00%");
    expect(c("A5").string).toBe("19/12/2026");
    expect(budget.merges).toEqual(["A7:C7"]);
    // 180 pixels are 25 characters, which Calc draws 25 / 8.43 times as wide as a column of the
    // default width.
    expect(budget.widths[0] / budget.widths[1]).toBeCloseTo(25 / 8.43, 1);
    expect(budget.frozen).toEqual([0, 1]);
    expect(resume.cells.A1).toMatchObject({ formula: "=$Budget.B4*12", value: 14046 });
    expect(calc.calc.names.postes).toBe("$Budget.$B$2:$B$3");
  });

  it("imports an .xlsx LibreOffice made with the same cells and formulas", async () => {
    expect(calc.built).toEqual({});
    const book = await readXlsx(new Uint8Array(readFileSync(ours("calc.xlsx"))));
    const made = await importBook(book, "Relevé");
    const opened = (await core.call("cmd_celva_get_spreadsheet", { id: made.id })) as { sheets: Sheet[] };
    const sheet = opened.sheets[0]!;
    expect(sheet.name).toBe("Relevé");
    const cells = (await core.call("cmd_celva_list_cells", { sheetId: sheet.id })) as Cell[];
    const at = (r: number, c: number) => cells.find((x) => x.row === r && x.col === c);
    expect(cells.map((x) => [x.row, x.col, x.value, x.data_type])).toEqual([
      [0, 0, "Date", "text"],
      [0, 1, "Libellé", "text"],
      [0, 2, "Montant", "text"],
      [1, 0, "46375", "date"],
      [1, 1, "Épicerie", "text"],
      [1, 2, "12.5", "number"],
      [1, 3, '=IF(C2>100,"gros","petit")', "formula"],
      [2, 0, "46376", "date"],
      [2, 1, "Loyer", "text"],
      [2, 2, "850", "number"],
      [2, 3, "=ROUND(C3/3,2)", "formula"],
      [3, 2, "=SUM(C2:C3)", "formula"],
    ]);
    expect(at(3, 2)?.value).toBe(calc.builtRead.sheets[0].cells.C4.formula);
    const formats = (await core.call("cmd_celva_get_cell_metadata", { sheetId: sheet.id })) as CellFormat[];
    const f = (r: number, c: number) => formats.find((x) => x.row === r && x.col === c);
    expect([f(0, 0)?.font_weight, f(1, 0)?.number_format, f(1, 2)?.number_format, f(3, 2)?.bg_color_hex]).toEqual([
      "bold",
      "date",
      "percent",
      "#ffee99",
    ]);
    const settings = (await core.call("cmd_celva_get_sheet_settings", { sheetId: sheet.id })) as {
      key: string;
      value_json: string;
    }[];
    expect(JSON.parse(settings.find((s) => s.key === "merges")!.value_json)).toEqual([{ r1: 5, r2: 5, c1: 0, c2: 2 }]);
    const names = (await core.call("cmd_celva_list_named_ranges", { spreadsheetId: made.id })) as NamedRange[];
    expect(names).toEqual([]);
  });

  it.each([
    ["csvSemicolon", "calc-semicolon.csv", ";"],
    ["csvComma", "calc-comma.csv", ","],
  ] as const)("goes both ways through .csv with %s", (id, calcFile, sep) => {
    // Ours, read by Calc: the values the cells show.
    const c = calc[id].sheets[0].cells;
    expect([c.A2.string, c.B2.value, c.B4.value, c.A5.value]).toEqual(["Loyer", 850, 1170.5, 46375]);
    expect(c.C2.value).toBeCloseTo(850 / 1170.5, 12);
    // Calc's, read here: the same cells as Calc's own workbook.
    const back = readCsv(new Uint8Array(readFileSync(ours(calcFile))), "x", "fr");
    expect(back.separator).toBe(sep);
    const v = (r: number, col: number) => back.book.sheets[0]!.cells.find((x) => x.row === r && x.col === col);
    expect([v(1, 1)?.value, v(2, 2)?.value, v(3, 2)?.value, v(1, 3)?.value]).toEqual([
      "Épicerie",
      "850",
      "862.5",
      "petit",
    ]);
    // 12.5 under a per cent format: Calc writes "1250,00 %", read back as the same number.
    expect(v(1, 2)?.value).toBe("12.5");
  });
});
