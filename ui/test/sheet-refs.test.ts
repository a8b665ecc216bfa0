// References that follow the cells: a table of structural changes × reference kinds, as a desktop
// spreadsheet rewrites them (the same cases are held against LibreOffice in the core-driven suite,
// ui/test-core), and the positions sheet settings and named ranges hold.

import { describe, expect, it } from "vitest";
import type { NamedRange } from "../src/core/records";
import { planBand, planDrop, planRename, type BookView } from "../src/screens/sheets/bands";
import {
  dropSheetInFormula,
  offsetFormula,
  renameInFormula,
  shiftAreaText,
  shiftFormula,
  type Band,
} from "../src/screens/sheets/refs";
import { shiftSetting } from "../src/screens/sheets/settingsShift";
import { Workbook } from "../src/screens/sheets/engine";

const rows = (mode: Band["mode"], at: number, count = 1): Band => ({ sheet: "Data", axis: "row", mode, at, count });
const cols = (mode: Band["mode"], at: number, count = 1): Band => ({ sheet: "Data", axis: "col", mode, at, count });

describe("a formula's references after a structural change", () => {
  it.each([
    // [change, formula, after]
    ["delete the first row of a range", rows("delete", 1), "=SUM(A1:A3)", "=SUM(A1:A2)"],
    ["delete the last row of a range", rows("delete", 3), "=SUM(A1:A3)", "=SUM(A1:A2)"],
    ["delete a middle row", rows("delete", 2), "=SUM(A1:A3)", "=SUM(A1:A2)"],
    ["delete every row of a range", rows("delete", 1, 3), "=SUM(A1:A3)", "=SUM(#REF!)"],
    ["delete rows over the range's top", rows("delete", 1, 2), "=SUM(A2:A5)", "=SUM(A1:A3)"],
    ["delete a deleted cell's row", rows("delete", 2), "=A1+A2+A3", "=A1+#REF!+A2"],
    ["insert above a range", rows("insert", 1), "=SUM(A1:A3)", "=SUM(A2:A4)"],
    ["insert inside a range", rows("insert", 2), "=SUM(A1:A3)", "=SUM(A1:A4)"],
    ["insert below a range", rows("insert", 4), "=SUM(A1:A3)", "=SUM(A1:A3)"],
    ["absolute and mixed follow too", rows("delete", 1), "=$A$2*A$3+$A4", "=$A$1*A$2+$A3"],
    ["a whole column under a row change", rows("delete", 1), "=SUM(B:B)", "=SUM(B:B)"],
    ["whole rows under a row change", rows("delete", 1), "=SUM(2:3)", "=SUM(1:2)"],
    ["whole rows with dollars", rows("insert", 1, 2), "=SUM($2:$3)", "=SUM($4:$5)"],
    ["a whole row deleted", rows("delete", 2), "=SUM(2:2)", "=SUM(#REF!)"],
    ["a whole column deleted", cols("delete", 2), "=SUM(B:B)+1", "=SUM(#REF!)+1"],
    ["columns shrink at an edge", cols("delete", 1), "=SUM(A1:C1)", "=SUM(A1:B1)"],
    ["whole columns move", cols("insert", 1), "=SUM(B:C)", "=SUM(C:D)"],
    [
      "another sheet's reference into this one",
      rows("delete", 1),
      "=SUM(Data!A1:A3)*Data!B2",
      "=SUM(Data!A1:A2)*Data!B1",
    ],
    [
      "a quoted sheet's reference",
      { ...rows("delete", 1), sheet: "Mes données" },
      "='Mes données'!A2",
      "='Mes données'!A1",
    ],
    ["a reference into another sheet stays", rows("delete", 1), "=Other!A2+A2", "=Other!A2+A1"],
    ["texts in quotes stay", rows("delete", 1), '=A2&"A2"', '=A1&"A2"'],
    ["a function named like a cell stays", rows("delete", 1), "=LOG10(A2)", "=LOG10(A1)"],
    ["inserting past the last row", rows("insert", 1048576), "=A1048576", "=#REF!"],
  ])("%s", (_, band, formula, after) => {
    expect(shiftFormula(formula, "Data", band)).toBe(after);
  });
});

describe("sheets renamed and deleted, and formulas copied", () => {
  it.each([
    ["=Data!A1+'Data'!B2", "=Chiffres!A1+Chiffres!B2"],
    ["=SUM(Data!A:A)", "=SUM(Chiffres!A:A)"],
    ['="Data!A1"&Other!A1', '="Data!A1"&Other!A1'],
  ])("renames %s", (f, after) => expect(renameInFormula(f, "Data", "Chiffres")).toBe(after));
  it("quotes a new name that needs it", () =>
    expect(renameInFormula("=Data!A1", "Data", "Mes données")).toBe("='Mes données'!A1"));
  it.each([
    ["=Data!A1+B1", "=#REF!+B1"],
    ["=SUM(Data!A1:B2)", "=SUM(#REF!)"],
    ["=Other!A1", "=Other!A1"],
  ])("drops %s", (f, after) => expect(dropSheetInFormula(f, "Data")).toBe(after));
  it.each([
    ["=A1+B2", 2, 1, "=B3+C4"],
    ["=$A$1+A$1+$A1", 3, 3, "=$A$1+D$1+$A4"],
    ["=SUM(A1:A3)", -1, 0, "=SUM(#REF!)"],
    ["=SUM(B:B)", 5, 1, "=SUM(C:C)"],
  ])("copies %s by (%i, %i)", (f, dr, dc, after) => expect(offsetFormula(f, dr, dc)).toBe(after));
});

describe("named ranges and settings follow their cells", () => {
  it.each([
    ["A1:A3", rows("delete", 1), "A1:A2"],
    ["$B$2", rows("insert", 1, 3), "$B$5"],
    ["A2", rows("delete", 2), "#REF!"],
    ["A1:C3", cols("delete", 2), "A1:B3"],
  ])("the rectangle %s", (text, band, after) => expect(shiftAreaText(text, band)).toBe(after));

  it("moves merges, borders, rules, widths and charts, and drops what was deleted", () => {
    const band = rows("delete", 2);
    expect(JSON.parse(shiftSetting("borders", '{"0,0":1,"1,0":2,"2,3":3}', "s", "s", band)!)).toEqual({
      "0,0": 1,
      "1,3": 3,
    });
    expect(
      JSON.parse(
        shiftSetting("merges", '[{"r1":0,"r2":2,"c1":0,"c2":1},{"r1":1,"r2":1,"c1":0,"c2":1}]', "s", "s", band)!,
      ),
    ).toEqual([{ r1: 0, r2: 1, c1: 0, c2: 1 }]);
    expect(JSON.parse(shiftSetting("cond_format", '[{"range":"A1:A5"},{"range":"B2"}]', "s", "s", band)!)).toEqual([
      { range: "A1:A4" },
    ]);
    expect(shiftSetting("layout", '{"colWidths":{"3":40}}', "s", "s", band)).toBeNull();
    expect(JSON.parse(shiftSetting("layout", '{"colWidths":{"0":50,"2":40}}', "s", "s", cols("delete", 1))!)).toEqual({
      colWidths: { "1": 40 },
    });
    // A chart on another sheet reading this one: its data follows, its place does not.
    const chart = '[{"anchor":"H5","config":{"source":{"sheetId":"s","range":"A1:B5"}}}]';
    expect(JSON.parse(shiftSetting("charts", chart, "t", "s", band)!)).toEqual([
      { anchor: "H5", config: { source: { sheetId: "s", range: "A1:B4" } } },
    ]);
    expect(JSON.parse(shiftSetting("charts", chart, "s", "s", band)!)[0].anchor).toBe("H4");
    expect(shiftSetting("borders", '{"5,5":1}', "t", "s", band)).toBeNull();
  });
});

describe("the plan of a change across the workbook", () => {
  const named = (id: string, range_ref: string, sheet_id: string | null = null): NamedRange => ({
    id,
    spreadsheet_id: "b",
    sheet_id,
    name: id,
    range_ref,
    description: null,
    created_at: 0,
    updated_at: 0,
  });
  const book: BookView = {
    sheets: [
      { id: "d", name: "Data", order_index: 0 },
      { id: "o", name: "Other", order_index: 1 },
    ],
    formulasOf: (s) =>
      s === "Data"
        ? [
            { row: 4, col: 1, raw: "=SUM(A1:A3)" },
            { row: 2, col: 2, raw: "=A2*2" },
          ]
        : [{ row: 1, col: 1, raw: "=Data!A3+A1" }],
    names: [named("total", "A1:A3"), named("here", "B2", "o")],
    settings: new Map([["d", [{ key: "borders", value_json: '{"3,0":{"top":"thin"}}' }]]]),
  };

  it("writes the moved formulas at their new places, and keeps what they were for an undo", () => {
    const p = planBand(book, "d", "row", "delete", 2, 1);
    expect(p.cells).toEqual([
      { sheet_id: "d", row: 2, col: 0, value: "=SUM(A1:A2)", data_type: "formula" },
      { sheet_id: "o", row: 0, col: 0, value: "=Data!A2+A1", data_type: "formula" },
    ]);
    expect(p.cellsBefore).toEqual([
      { sheet_id: "d", row: 3, col: 0, value: "=SUM(A1:A3)", data_type: "formula" },
      { sheet_id: "o", row: 0, col: 0, value: "=Data!A3+A1", data_type: "formula" },
    ]);
    expect(p.names).toEqual([{ id: "total", range_ref: "A1:A2" }]);
    expect(p.settings).toEqual([{ sheet_id: "d", key: "borders", value_json: '{"2,0":{"top":"thin"}}' }]);
  });

  it("renames and drops a sheet in the formulas of the others", () => {
    expect(planRename(book, "Data", "Chiffres").cells).toEqual([
      { sheet_id: "o", row: 0, col: 0, value: "=Chiffres!A3+A1", data_type: "formula" },
    ]);
    const drop = planDrop(book, "d");
    expect(drop.cells).toEqual([{ sheet_id: "o", row: 0, col: 0, value: "=#REF!+A1", data_type: "formula" }]);
    expect(drop.names).toEqual([{ id: "total", range_ref: "#REF!" }]);
  });
});

describe("what the rewritten formulas compute", () => {
  it("reads whole rows written with dollars, and a name whose cells all went as #REF!", () => {
    const wb = new Workbook();
    wb.load([
      { sheet: "S", row: 2, col: 1, raw: "5" },
      { sheet: "S", row: 3, col: 2, raw: "7" },
    ]);
    wb.setNames([{ name: "gone", ref: null }]);
    wb.set("S", 9, 9, "=SUM($2:$3)");
    wb.set("S", 9, 8, "=SUM(gone)+1");
    wb.set("S", 9, 7, "=SUM(#REF!)");
    expect([wb.get("S", 9, 9), wb.get("S", 9, 8), wb.get("S", 9, 7)]).toEqual([12, "#REF!", "#REF!"]);
  });
});
