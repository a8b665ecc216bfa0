// The formula engine: arithmetic, ranges, other sheets, names, text, dates, errors, cycles, what a
// change recalculates, and references following inserted and deleted rows and columns.

import { describe, expect, it } from "vitest";
import { CIRCULAR, constant, shiftFormula, Workbook, type Value } from "../src/screens/celva/engine";

/** A workbook of two sheets: numbers in A1:A3 of Feuille1, a price table in Tarifs. */
function book(): Workbook {
  const wb = new Workbook();
  wb.load([
    { sheet: "Feuille1", row: 1, col: 1, raw: "10" },
    { sheet: "Feuille1", row: 2, col: 1, raw: "20" },
    { sheet: "Feuille1", row: 3, col: 1, raw: "30" },
    { sheet: "Feuille1", row: 1, col: 2, raw: "Bonjour" },
    { sheet: "Feuille1", row: 2, col: 2, raw: "0" },
    { sheet: "Tarifs", row: 1, col: 1, raw: "4.5" },
    { sheet: "Tarifs", row: 2, col: 1, raw: "5.5" },
  ]);
  wb.setNames([{ name: "prix", ref: { sheet: "Tarifs", from: { row: 1, col: 1 }, to: { row: 2, col: 1 } } }]);
  return wb;
}

function value(formula: string): Value {
  const wb = book();
  wb.set("Feuille1", 10, 10, formula);
  return wb.get("Feuille1", 10, 10);
}

describe("formulas", () => {
  it.each<[string, Value]>([
    ["=1+2*3", 7],
    ["=(1+2)*3", 9],
    ["=2^10", 1024],
    ["=-A1+A2", 10],
    ["=A1/4", 2.5],
    ["=SUM(A1:A3)", 60],
    ["=AVERAGE(A1:A3)", 20],
    ["=MAX(A1:A3)-MIN(A1:A3)", 20],
    ["=COUNT(A1:B3)", 4],
    ["=SUM(A:A)", 60],
    ["=SUMPRODUCT(A1:A2,A2:A3)", 800],
    ["=Tarifs!A1+Tarifs!A2", 10],
    ["=SUM(Tarifs!A1:A2)", 10],
    ["=SUM(prix)", 10],
    ["=IF(A1>5,\"grand\",\"petit\")", "grand"],
    ['=B1&" "&"monde"', "Bonjour monde"],
    ["=UPPER(B1)", "BONJOUR"],
    ["=LEN(B1)", 7],
    ['=LEFT("Valtrix",3)', "Val"],
    ["=DATE(2026,3,2)", 46083],
    ['=YEAR(DATE(2026,3,2))', 2026],
    ["=DATE(2026,3,2)-DATE(2026,1,1)", 60],
    ["=ROUND(2/3,2)", 0.67],
    ["=A1/B2", "#DIV/0!"],
    ["=A1/0", "#DIV/0!"],
    ["=NOSUCHFUNCTION(1)", "#NAME?"],
    ["=inconnu+1", "#NAME?"],
    ['=1+"abc"', "#VALUE!"],
    ["=SQRT(-1)", "#NUM!"],
    ["=VLOOKUP(99,A1:A3,1,FALSE)", "#N/A"],
    ["=IFERROR(A1/0,-1)", -1],
    ["=A1=10", true],
    ["=AND(A1>0,A2>0)", true],
  ])("%s gives %j", (formula, want) => {
    const got = value(formula);
    if (typeof want === "number" && typeof got === "number") expect(got).toBeCloseTo(want, 10);
    else expect(got).toBe(want);
  });

  it.each<[string, Value]>([
    ["", null],
    ["42", 42],
    ["-1.5e3", -1500],
    ["VRAI", true],
    ["faux", false],
    ["12 rue", "12 rue"],
  ])("the constant %j reads as %j", (raw, v) => {
    expect(constant(raw)).toBe(v);
  });
});

describe("recalculation", () => {
  it("follows a change and recalculates only what depends on it", () => {
    const wb = book();
    wb.set("Feuille1", 4, 1, "=SUM(A1:A3)");
    wb.set("Feuille1", 5, 1, "=A4*2");
    wb.set("Feuille1", 6, 1, "=Tarifs!A1*2");
    expect(wb.get("Feuille1", 5, 1)).toBe(120);
    wb.set("Feuille1", 2, 1, "25");
    expect(wb.get("Feuille1", 4, 1)).toBe(65);
    expect(wb.get("Feuille1", 5, 1)).toBe(130);
    // A2, A4 and A5; not A6.
    expect(wb.lastEvaluated).toBe(2);
    wb.set("Tarifs", 1, 1, "1");
    expect(wb.get("Feuille1", 6, 1)).toBe(2);
  });

  it("recalculates through named ranges and other sheets", () => {
    const wb = book();
    wb.set("Feuille1", 4, 1, "=SUM(prix)");
    wb.set("Tarifs", 2, 1, "10");
    expect(wb.get("Feuille1", 4, 1)).toBe(14.5);
  });

  it("computes a long chain in order without deep recursion", () => {
    const wb = new Workbook();
    const cells = [{ sheet: "S", row: 1, col: 1, raw: "1" }];
    for (let r = 2; r <= 5000; r++) cells.push({ sheet: "S", row: r, col: 1, raw: `=A${r - 1}+1` });
    wb.load(cells);
    expect(wb.get("S", 5000, 1)).toBe(5000);
    wb.set("S", 1, 1, "10");
    expect(wb.get("S", 5000, 1)).toBe(5009);
    expect(wb.lastEvaluated).toBe(4999);
  });

  it.each([
    ["itself", [["A1", "=A1+1"]], ["A1"]],
    ["two cells", [["A1", "=B1"], ["B1", "=A1"]], ["A1", "B1"]],
    ["through a range", [["A1", "=SUM(A2:A3)"], ["A3", "=A1"]], ["A1", "A3"]],
  ])("marks a cycle through %s", (_, cells, circ) => {
    const wb = new Workbook();
    const at = (a: string) => [Number(a.slice(1)), a.charCodeAt(0) - 64] as const;
    wb.load(cells.map(([a, raw]) => ({ sheet: "S", row: at(a!)[0], col: at(a!)[1], raw: raw! })));
    for (const a of circ) expect(wb.get("S", ...at(a))).toBe(CIRCULAR);
    // Breaking the cycle brings the values back.
    wb.set("S", ...at(circ[circ.length - 1]!), "5");
    expect(wb.get("S", ...at(circ[0]!))).not.toBe(CIRCULAR);
  });

  it("clears a cell that was read", () => {
    const wb = book();
    wb.set("Feuille1", 4, 1, "=A1+A2");
    wb.set("Feuille1", 1, 1, "");
    expect(wb.get("Feuille1", 4, 1)).toBe(20);
  });
});

describe("references following structural changes", () => {
  it.each([
    ["=SUM(A1:A3)", "row", "insert", 1, 1, "=SUM(A2:A4)"],
    ["=SUM(A1:A3)", "row", "insert", 3, 2, "=SUM(A1:A5)"],
    ["=SUM(A1:A3)", "row", "insert", 4, 1, "=SUM(A1:A3)"],
    ["=$A$5*B5", "row", "insert", 2, 3, "=$A$8*B8"],
    ["=A5+C1", "col", "insert", 2, 1, "=A5+D1"],
    ["=A5", "row", "delete", 2, 2, "=A3"],
    ["=A2+1", "row", "delete", 2, 1, "=#REF!+1"],
    ['="A1"&A1', "row", "insert", 1, 1, '="A1"&A2'],
    ["=Tarifs!A1+A1", "row", "insert", 1, 1, "=Tarifs!A1+A2"],
    ["=SUM(A1:A3)+LOG10(100)", "row", "insert", 1, 1, "=SUM(A2:A4)+LOG10(100)"],
    ["plain A1", "row", "insert", 1, 1, "plain A1"],
  ] as const)("%s, %s %s at %i ×%i gives %s", (f, axis, mode, at, n, want) => {
    expect(shiftFormula(f, axis, mode, at, n, "Feuille1", "Feuille1")).toBe(want);
  });
  it("moves references of another sheet that point at the changed one", () => {
    expect(shiftFormula("=Feuille1!A3*2", "row", "insert", 1, 1, "Tarifs", "Feuille1")).toBe("=Feuille1!A4*2");
    expect(shiftFormula("=A3*2", "row", "insert", 1, 1, "Tarifs", "Feuille1")).toBe("=A3*2");
  });
});
