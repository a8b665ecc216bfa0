// The function library under the formulas: the parser's empty functions routed to working ones,
// the older names mapped, the functions Calc computes otherwise than the libraries did (held
// against Calc itself in test-core/sheets-functions-calc.test.ts), and OFFSET and INDIRECT
// computed again when what they point at changes.

import FormulaParser from "fast-formula-parser";
import { describe, expect, it } from "vitest";
import { knownFunction, PENDING, Workbook, type Value } from "../src/screens/sheets/engine";
import { isStub } from "../src/screens/sheets/functions/library";

function sheet(cells: Record<string, string>): Workbook {
  const wb = new Workbook();
  wb.load(
    Object.entries(cells).map(([a, raw]) => ({
      sheet: "S",
      row: Number(a.slice(1)),
      col: a.charCodeAt(0) - 64,
      raw,
    })),
  );
  return wb;
}

const at = (a: string) => [Number(a.slice(1)), a.charCodeAt(0) - 64] as const;

describe("the function library", () => {
  it.each([
    ["() => {}", true],
    ["(...params) => {\r\n\r\n    }", true],
    ["(functionNum, options, ref1, ...refs) => {\n  // functionNum = H.accept(functionNum);\n}", true],
    ["() => {\n  /* TODO */\n}", true],
    ["(a) => { return a; }", false],
    ["(a) => a + 1", false],
  ])("takes %j for an empty function: %s", (src, stub) => {
    expect(isStub(new Function(`return ${src}`)())).toBe(stub);
  });

  it("computes every function the parser declares empty that it offers", () => {
    const all = (new FormulaParser() as unknown as { functions: Record<string, unknown> }).functions;
    const offered = Object.keys(all).filter((n) => isStub(all[n]) && knownFunction(n));
    expect(offered.length).toBeGreaterThan(40);
    const wb = sheet({ A1: "1", A2: "2", A3: "2", A4: "5" });
    for (const name of offered) {
      wb.set("S", 9, 1, `=${name}(A1:A4,1)`);
      expect({ name, v: wb.get("S", 9, 1) }).not.toEqual({ name, v: "#NAME?" });
    }
  });

  it.each<[string, Value]>([
    ["=STDEV(A1:A4)", 1.7320508075688772],
    ["=VAR(A1:A4)", 3],
    ["=STDEVP(A1:A4)", 1.5],
    ["=VARP(A1:A4)", 2.25],
    ["=PERCENTILE(A1:A4,0.5)", 2],
    ["=QUARTILE(A1:A4,3)", 2.75],
    ["=MODE(A1:A4)", 2],
    ["=RANK(5,A1:A4)", 1],
    ["=SUBTOTAL(9,A1:A4)", 10],
    ["=SUBTOTAL(9,A1:A5)", 10],
    ['=SUBSTITUTE("a-b-c","-","+")', "a+b+c"],
    ['=TEXTJOIN(";",TRUE,A1:A4)', "1;2;2;5"],
    ['=SWITCH(A4,5,"cinq","?")', "cinq"],
    ['=CHOOSE(2,"x","y")', "y"],
    ["=EDATE(DATE(2026,1,31),1)", 46081],
    ["=EOMONTH(DATE(2024,1,15),1)", 45351],
    ['=SEARCH("B","alpha,beta")', 7],
    ['=SEARCH("b?t","alpha,beta")', 7],
    ["=ISOWEEKNUM(DATE(2026,12,20))", 51],
    ["=OFFSET(A1,3,0)", 5],
    ["=SUM(OFFSET(A1,1,0,2,1))", 4],
    ['=INDIRECT("A"&A2)', 2],
    ["=OFFSET(#REF!,2,0)", "#REF!"],
    ['=SUMIF(#REF!,">0")', "#REF!"],
  ])("%s gives %j", (formula, want) => {
    const wb = sheet({ A1: "1", A2: "2", A3: "2", A4: "5", A5: "=SUBTOTAL(9,A1:A4)" });
    wb.set("S", 9, 2, formula);
    const got = wb.get("S", 9, 2);
    if (typeof want === "number" && typeof got === "number") expect(got).toBeCloseTo(want, 12);
    else expect(got).toBe(want);
  });
});

describe("OFFSET and INDIRECT", () => {
  it("compute again when a cell they point at changes, though no reference names it", () => {
    const wb = sheet({ A1: "1", A2: "2", A3: "3", B1: "=SUM(OFFSET(A1,0,0,3,1))", B2: '=INDIRECT("A3")*10' });
    expect(wb.get("S", ...at("B1"))).toBe(6);
    expect(wb.get("S", ...at("B2"))).toBe(30);
    wb.set("S", ...at("A3"), "7");
    expect(wb.get("S", ...at("B1"))).toBe(10);
    expect(wb.get("S", ...at("B2"))).toBe(70);
  });

  it("read a formula changed in the same step after it is computed", () => {
    const wb = sheet({ A1: "1", A2: "=A1*2", B1: '=INDIRECT("A2")+1', C1: "=B1*10" });
    wb.set("S", ...at("A1"), "5");
    expect(wb.get("S", ...at("B1"))).toBe(11);
    expect(wb.get("S", ...at("C1"))).toBe(110);
  });

  it("wait while the sheet's cells come in, then compute", () => {
    const wb = new Workbook();
    wb.setLoaded(() => false);
    wb.addLoaded("S", [
      { row: 0, col: 0, value: "4" },
      { row: 0, col: 1, value: "=OFFSET(A1,0,0)" },
    ]);
    expect(wb.get("S", 1, 2)).toBe(PENDING);
    wb.setLoaded(null);
    expect(wb.get("S", 1, 2)).toBe(4);
  });
});
