// The formula engine: arithmetic, ranges, other sheets, names, text, dates, errors, cycles, what a
// change recalculates, and references following inserted and deleted rows and columns.

import { describe, expect, it } from "vitest";
import { CIRCULAR, compileSimple, constant, Workbook, type Value } from "../src/screens/sheets/engine";
import { shiftFormula } from "../src/screens/sheets/refs";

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
    ['=IF(A1>5,"grand","petit")', "grand"],
    ['=B1&" "&"monde"', "Bonjour monde"],
    ["=UPPER(B1)", "BONJOUR"],
    ["=LEN(B1)", 7],
    ['=LEFT("Valtrix",3)', "Val"],
    ["=DATE(2026,3,2)", 46083],
    ["=YEAR(DATE(2026,3,2))", 2026],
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
    [
      "two cells",
      [
        ["A1", "=B1"],
        ["B1", "=A1"],
      ],
      ["A1", "B1"],
    ],
    [
      "through a range",
      [
        ["A1", "=SUM(A2:A3)"],
        ["A3", "=A1"],
      ],
      ["A1", "A3"],
    ],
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
    expect(shiftFormula(f, "Feuille1", { sheet: "Feuille1", axis, mode, at, count: n })).toBe(want);
  });
  it("moves references of another sheet that point at the changed one", () => {
    const band = { sheet: "Feuille1", axis: "row", mode: "insert", at: 1, count: 1 } as const;
    expect(shiftFormula("=Feuille1!A3*2", "Tarifs", band)).toBe("=Feuille1!A4*2");
    expect(shiftFormula("=A3*2", "Tarifs", band)).toBe("=A3*2");
  });
});

/** A small ledger: labels in A, amounts in B, categories in C, rows 1 to 5. */
function ledger(): Workbook {
  const wb = new Workbook();
  const rows: [string, string, string][] = [
    ["Loyer", "800", "fixe"],
    ["Courses", "120", "vie"],
    ["Essence", "60", "vie"],
    ["Internet", "30", "fixe"],
    ["Cinéma", "25", "loisir"],
  ];
  wb.load(
    rows.flatMap(([a, b, c], i) => [
      { sheet: "S", row: i + 1, col: 1, raw: a },
      { sheet: "S", row: i + 1, col: 2, raw: b },
      { sheet: "S", row: i + 1, col: 3, raw: c },
    ]),
  );
  return wb;
}

/** Values of a block of cells, row by row. */
const block = (wb: Workbook, r1: number, c1: number, r2: number, c2: number): Value[][] =>
  Array.from({ length: r2 - r1 + 1 }, (_, i) =>
    Array.from({ length: c2 - c1 + 1 }, (_, j) => wb.get("S", r1 + i, c1 + j)),
  );

describe("array results", () => {
  it.each<[string, Value[][]]>([
    ['=FILTER(A1:A5,C1:C5="vie")', [["Courses"], ["Essence"], [null]]],
    [
      "=FILTER(A1:B5,B1:B5>=100)",
      [
        ["Loyer", 800],
        ["Courses", 120],
        [null, null],
      ],
    ],
    ['=FILTER(A1:A5,(C1:C5="fixe")*(B1:B5<100))', [["Internet"], [null], [null]]],
    ["=SORTBY(A1:A5,B1:B5,1)", [["Cinéma"], ["Internet"], ["Essence"]]],
    // An empty key sorts last in either order.
    ["=SORTBY(A1:A6,B1:B6,-1)", [["Loyer"], ["Courses"], ["Essence"]]],
    [
      "=SORTBY(A1:B5,C1:C5,-1,B1:B5,1)",
      [
        ["Essence", 60],
        ["Courses", 120],
        ["Cinéma", 25],
      ],
    ],
    [
      "=TAKE(SORTBY(A1:B5,B1:B5,-1),2)",
      [
        ["Loyer", 800],
        ["Courses", 120],
        [null, null],
      ],
    ],
    // A sort key of another size than what is sorted: the error goes through TAKE.
    ['=TAKE(SORTBY(FILTER(A1:B5,C1:C5<>"loisir"),B1:B5,-1),2)', [["#VALUE!"], [null], [null]]],
    ['=FILTER(A1:A5,B1:B5>1000,"aucun")', [["aucun"], [null], [null]]],
    ["=FILTER(A1:A5,B1:B5>1000)", [["#CALC!"], [null], [null]]],
    ["=B1:B2*2", [[1600], [240], [null]]],
  ])("%s spills from its cell down and right", (formula, expected) => {
    const wb = ledger();
    wb.set("S", 10, 5, formula);
    expect(block(wb, 10, 5, 12, 4 + expected[0]!.length)).toEqual(expected);
  });

  it("sorts what a filter kept when both agree on size", () => {
    const wb = ledger();
    wb.set("S", 10, 5, '=SORTBY(FILTER(A1:B5,C1:C5="vie"),FILTER(B1:B5,C1:C5="vie"),1)');
    expect(block(wb, 10, 5, 11, 6)).toEqual([
      ["Essence", 60],
      ["Courses", 120],
    ]);
  });

  it("shows #SPILL! while a filled cell is in the way, and spreads again once it is emptied", () => {
    const wb = ledger();
    wb.set("S", 10, 5, '=FILTER(A1:A5,C1:C5="fixe")');
    wb.set("S", 20, 1, "=COUNTA(E10:E11)");
    expect(wb.get("S", 11, 5)).toBe("Internet");
    expect(wb.get("S", 20, 1)).toBe(2);
    wb.set("S", 11, 5, "bloque");
    expect(wb.get("S", 10, 5)).toBe("#SPILL!");
    expect(wb.get("S", 11, 5)).toBe("bloque");
    wb.set("S", 11, 5, "");
    expect(block(wb, 10, 5, 11, 5)).toEqual([["Loyer"], ["Internet"]]);
    expect(wb.spillSource("S", 11, 5)).toEqual({ row: 10, col: 5 });
  });

  it("grows and shrinks with its source, and readers of the spilled cells follow", () => {
    const wb = ledger();
    wb.set("S", 10, 5, '=FILTER(B1:B5,C1:C5="vie")');
    wb.set("S", 20, 1, "=SUM(E10:E14)");
    expect(wb.get("S", 20, 1)).toBe(180);
    wb.set("S", 5, 3, "vie");
    expect(block(wb, 10, 5, 13, 5)).toEqual([[120], [60], [25], [null]]);
    expect(wb.get("S", 20, 1)).toBe(205);
    wb.set("S", 10, 5, "");
    expect(block(wb, 10, 5, 12, 5)).toEqual([[null], [null], [null]]);
    expect(wb.get("S", 20, 1)).toBe(0);
  });

  it("lets two results stand side by side but not over each other", () => {
    const wb = ledger();
    wb.set("S", 10, 5, '=FILTER(A1:A5,C1:C5="vie")');
    wb.set("S", 9, 5, "=SORTBY(A1:A5,B1:B5,1)");
    expect(wb.get("S", 9, 5)).toBe("#SPILL!");
    expect(wb.get("S", 11, 5)).toBe("Essence");
  });

  it.each<[string, Value]>([
    ['=XLOOKUP("essence",A1:A5,B1:B5)', 60],
    ['=XLOOKUP("Vélo",A1:A5,B1:B5,"absent")', "absent"],
    ['=XLOOKUP("Vélo",A1:A5,B1:B5)', "#N/A"],
    ["=XLOOKUP(100,B1:B5,A1:A5,,-1)", "Essence"],
    ["=RANK(120,B1:B5)", 2],
    ["=RANK(120,B1:B5,1)", 4],
    ["=ROUND(STDEV.S(B1:B4),2)", 366.91],
    ['=SUMPRODUCT((C1:C5="vie")*B1:B5)', 180],
    ['=ROUND(CONVERT(100,"F","C"),2)', 37.78],
    ['=CONVERT(1,"atm","Pa")', 101325],
    ['=CONVERT(1,"km","m")', 1000],
    ['=CONVERT(1,"C","m")', "#N/A"],
  ])("%s gives %j", (formula, expected) => {
    const wb = ledger();
    wb.set("S", 10, 5, formula);
    expect(wb.get("S", 10, 5)).toEqual(expected);
  });
});

describe("plain arithmetic, computed without the parser", () => {
  // Cells of every kind the arithmetic may meet: numbers, nothing, text, booleans, errors, -0.
  const cells: [number, number, string][] = [
    [1, 1, "10"],
    [2, 1, "-4"],
    [3, 1, "0.5"],
    [4, 1, "-0"],
    [5, 1, "1e3"],
    [1, 2, "Bonjour"],
    [2, 2, "VRAI"],
    [3, 2, "=1/0"],
    [4, 2, "12"],
    [5, 2, "=A1*2"],
  ];
  const formulas = [
    "=A1+A2",
    "=A1-A2*A3",
    "=(A1-A2)*A3",
    "=A1/A3",
    "=A1/A4",
    "=A1/C1",
    "=A2^2",
    "=-A2^2",
    "=2^-1",
    "=2^3^2",
    "=--A1",
    "=+A1",
    "=-C1",
    "=A4",
    "=-A4",
    "=A4*1",
    "=C1",
    "=C1+1",
    "=(A1)",
    "= A1 +  A2 ",
    "=a1+$A$2+A$3+$a4",
    "=A1+B1",
    "=B1",
    "=+B1",
    "=B2+1",
    "=B2",
    "=B3+1",
    "=B5+B4",
    "=1.5e+2*A1",
    "=1.",
    "=10^400",
    "=A1*1e308*10",
    "=(-8)^(1/3)",
    "=0/0",
    "=A1 A2",
    "=A1:A2",
    "=A1%",
    "=A1&A2",
    "=A1=A2",
    "=SUM(A1,A2)",
    "=A1(2)",
    "=AAAA1+1",
    "=A01+1",
    "=1e5",
    "=Feuille1!A1+1",
    "=A1048577+1",
    "=XFE1+1",
    "=1+",
    "=(1",
    "=",
    "=((((A1))))*2",
  ];
  function compute(formula: string, simple: boolean): Value {
    Workbook.simpleFormulas = simple;
    try {
      const wb = new Workbook();
      wb.load(cells.map(([row, col, raw]) => ({ sheet: "Feuille1", row, col, raw })));
      wb.set("Feuille1", 10, 10, formula);
      return wb.get("Feuille1", 10, 10);
    } finally {
      Workbook.simpleFormulas = true;
    }
  }
  it.each(formulas)("%s gives the parser's value", (f) => {
    expect(Object.is(compute(f, true), compute(f, false))).toBe(true);
  });
  it("takes the common forms and leaves the rest to the parser", () => {
    expect(compileSimple("=A1+A2*3")?.refs).toEqual([
      [1, 1],
      [2, 1],
    ]);
    expect(compileSimple("=-($B$2-c3)^2")?.refs).toEqual([
      [2, 2],
      [3, 3],
    ]);
    for (const f of [
      "=SUM(A1:A2)",
      "=A1%",
      "=A1&A2",
      "=A1 A2",
      "=Feuille1!A1",
      "=A1:A2",
      "=A01",
      "=1+",
      "=A1>0",
      "=" + "(".repeat(300) + "1" + ")".repeat(300),
    ])
      expect(compileSimple(f)).toBe(null);
  });
});
