// The spreadsheet screen's page-free pieces: tab-separated text both ways, number formats as
// shown, widths and frozen panes read from a sheet's settings, names turned into references and
// formulas following a renamed sheet.

import { describe, expect, it } from "vitest";
import { shown } from "../src/screens/sheets/sheetModel";
import {
  cellStyle,
  ColumnLayout,
  formatValue,
  fromTsv,
  layoutWithWidth,
  parseRangeRef,
  readLayout,
  toTsv,
  withField,
} from "../src/screens/sheets/sheetparts";
import { renameInFormula as renameSheetIn } from "../src/screens/sheets/refs";
import { shiftSetting } from "../src/screens/sheets/settingsShift";

describe("tab-separated text", () => {
  it.each<[string, string[][]]>([
    [
      "a\tb\r\nc\td",
      [
        ["a", "b"],
        ["c", "d"],
      ],
    ],
    [
      "a\tb\nc\td\n",
      [
        ["a", "b"],
        ["c", "d"],
      ],
    ],
    ["1\t\t3", [["1", "", "3"]]],
    ['"deux\nlignes"\tx', [["deux\nlignes", "x"]]],
    ['"il dit ""non"""\t"a\tb"', [['il dit "non"', "a\tb"]]],
    ["seul", [["seul"]]],
    ["", []],
    ["\t", [["", ""]]],
  ])("reads %j", (text, rows) => {
    expect(fromTsv(text)).toEqual(rows);
  });
  it("writes what it reads back, quoting only where needed", () => {
    const rows = [
      ["Loyer", "800"],
      ['Dit "oui"', "a\tb"],
      ["x\ny", ""],
    ];
    const text = toTsv(rows);
    expect(text.split("\r\n")[0]).toBe("Loyer\t800");
    expect(fromTsv(text)).toEqual(rows);
  });
});

describe("number formats", () => {
  it.each<[number | string | boolean | null, Parameters<typeof formatValue>[1], string]>([
    [1234.5, "number", "1\u00a0234,50"],
    [1234.5, "currency", "1\u00a0234,50\u00a0€"],
    [0.125, "percent", "12,5\u00a0%"],
    [46000, "date", "09/12/2025"],
    [1234.5, "general", "1234,5"],
    [1234.5, null, "1234,5"],
    ["texte", "currency", "texte"],
    ["#DIV/0!", "percent", "#DIV/0!"],
    [true, "number", "VRAI"],
  ])("shows %j under %s as %j", (v, f, out) => {
    expect(formatValue(v, f, shown)).toBe(out);
  });
  it("keeps the other fields when one changes, and hex colours win over palette ids", () => {
    const f = withField({ font_weight: "bold", color_id: 2, text_align: null }, "font_style", "italic");
    expect(f).toEqual({ font_weight: "bold", color_id: 2, font_style: "italic" });
    expect(withField(f, "font_weight", null)).toEqual({ color_id: 2, font_style: "italic" });
    expect(cellStyle({ color_id: 2, color_hex: "#112233", bg_color_id: 5 })).toEqual({
      color: "#112233",
      background: "#1a73e8",
    });
  });
});

describe("widths and frozen panes", () => {
  it("reads widths keyed from 0 and frozen panes, leaving odd values out", () => {
    const l = readLayout([
      { key: "layout", value_json: '{"colWidths":{"0":150,"2":5,"x":80,"3":-4},"rowHeights":{"1":40}}' },
      { key: "frozen", value_json: '{"rows":1,"cols":"2"}' },
    ]);
    expect([...l.widths]).toEqual([
      [1, 150],
      [3, 24],
    ]);
    expect(l.frozen).toEqual({ rows: 1, cols: 0 });
    expect(readLayout([{ key: "layout", value_json: "pas du JSON" }]).widths.size).toBe(0);
  });
  it("changes one width and keeps the rest of the document", () => {
    const doc = layoutWithWidth({ colWidths: { "0": 150 }, rowHeights: { "1": 40 } }, 3, 200);
    expect(doc).toEqual({ colWidths: { "0": 150, "2": 200 }, rowHeights: { "1": 40 } });
    expect(layoutWithWidth(doc, 1, null)).toEqual({ colWidths: { "2": 200 }, rowHeights: { "1": 40 } });
  });
  it.each<[string, number, "insert" | "delete", Record<string, number> | null]>([
    ["insert before the set columns", 1, "insert", { "1": 150, "3": 60 }],
    ["insert between them", 2, "insert", { "0": 150, "3": 60 }],
    ["delete a set column", 1, "delete", { "1": 60 }],
    ["delete a default column before one", 2, "delete", { "0": 150, "1": 60 }],
    ["change past them", 9, "insert", null],
  ])("moves widths with their columns: %s", (_what, col, mode, widths) => {
    const doc = JSON.stringify({ colWidths: { "0": 150, "2": 60 }, rowHeights: { "4": 30 } });
    const out = shiftSetting("layout", doc, "s", "s", { sheet: "S", axis: "col", mode, at: col, count: 1 });
    expect(out === null ? null : JSON.parse(out)).toEqual(
      widths === null ? null : { colWidths: widths, rowHeights: { "4": 30 } },
    );
  });
  it("places columns of set widths and finds the column under a place", () => {
    const cols = new ColumnLayout(
      new Map([
        [2, 200],
        [5, 50],
      ]),
      16_384,
    );
    expect([1, 2, 3, 5, 6].map((c) => cols.offset(c))).toEqual([0, 96, 296, 488, 538]);
    expect([0, 95, 96, 295, 296, 537, 538].map((x) => cols.colAt(x))).toEqual([1, 1, 2, 2, 3, 5, 6]);
    expect(cols.colAt(cols.total + 1000)).toBe(16_384);
  });
});

describe("names and sheet names in formulas", () => {
  it.each([
    ["A1", { sheet: "S", row: 1, col: 1 }],
    ["$B$2:A9", { sheet: "S", from: { row: 2, col: 1 }, to: { row: 9, col: 2 } }],
    ["ZZZ1", null],
    ["A0", null],
    ["A1:B", null],
  ])("reads the reference %j", (ref, out) => {
    expect(parseRangeRef(ref, "S")).toEqual(out);
  });
  it.each([
    ["=Feuille1!A1+Autre!B2", "=Ventes!A1+Autre!B2"],
    ["='Feuille1'!A1:A3", "=Ventes!A1:A3"],
    ['="Feuille1!A1"&Feuille1!A1', '="Feuille1!A1"&Ventes!A1'],
    ["=Feuille10!A1", "=Feuille10!A1"],
    ["=SUM(A1:A3)", "=SUM(A1:A3)"],
  ])("%s follows a renamed sheet as %s", (f, out) => {
    expect(renameSheetIn(f, "Feuille1", "Ventes")).toBe(out);
  });
  it("quotes a new name that is not a plain word", () => {
    expect(renameSheetIn("=Feuille1!A1", "Feuille1", "Mon budget")).toBe("='Mon budget'!A1");
    expect(renameSheetIn("='Mon budget'!A1", "Mon budget", "L'an")).toBe("='L''an'!A1");
  });
});
