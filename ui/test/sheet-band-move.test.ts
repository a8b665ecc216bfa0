// A band of rows or columns moved in the loaded workbook, in place, against the same workbook
// built afresh from the moved cells and the rewritten formulas (what opening the spreadsheet
// again shows): every text, value and extent the same, and the graph of who reads whom too (an
// edit after the change recalculates what it must). References read by hand, against the lexer.

import { describe, expect, it } from "vitest";
import { movedBack, movedCell, movedKey, planBand, type BookView } from "../src/screens/sheets/bands";
import { Workbook } from "../src/screens/sheets/engine";
import { findRefs, lexedRefs, type Axis } from "../src/screens/sheets/refs";

type Cells = Record<string, [number, number, string][]>;

// Two sheets: numbers and texts, formulas of every kind of reference, a range across most
// bands, an array result, a volatile formula, one that reads its own place, another sheet's references into the first.
const BOOK: Cells = {
  Data: [
    [1, 1, "10"],
    [2, 1, "20"],
    [3, 1, "30"],
    [4, 1, "40"],
    [5, 1, "50"],
    [1, 2, "texte"],
    [2, 2, "=A2*2"],
    [3, 2, "=A3+A4"],
    [4, 2, "=SUM(A1:A5)"],
    [5, 2, "=$A$1+A$2+$A3"],
    [6, 2, "=B2+B3"],
    [7, 1, "=SUM(A:A)"],
    [8, 1, "=COUNT(2:3)"],
    [9, 3, "=FILTER(A1:A5,A1:A5>25)"],
    [10, 1, "=SUM(C9:C11)"],
    [11, 1, "OFFSET(A1,1,0)"],
    [11, 2, "=OFFSET(A1,1,0)"],
    [12, 1, "=A2+A3+A4"],
    [1, 4, '=IF(A1>5,"grand","petit")'],
    [2, 4, "=D1&A5"],
    [1, 5, "1"],
    [2, 5, "2"],
    [3, 5, "3"],
    [13, 1, "1"],
    [13, 3, "5"],
    [14, 4, "=ROW()*100+COLUMN()"],
  ],
  Autre: [
    [1, 1, "=SUM(Data!A1:A5)"],
    [2, 1, "=Data!A4*2"],
    [3, 1, "=Data!A1"],
    [4, 1, "=A2+1"],
    [5, 1, "=SUM(Data!E:E)"],
    [6, 1, "=SUM(Data!13:13)"],
  ],
};

function load(cells: Cells): Workbook {
  const wb = new Workbook();
  wb.load(Object.entries(cells).flatMap(([sheet, list]) => list.map(([row, col, raw]) => ({ sheet, row, col, raw }))));
  return wb;
}

const view = (wb: Workbook): BookView => ({
  sheets: [
    { id: "d", name: "Data", order_index: 0 },
    { id: "a", name: "Autre", order_index: 1 },
  ],
  formulasOf: (n) => wb.formulasOf(n),
  names: [],
  settings: new Map(),
});

/** The change applied to the plain cells: moved, deleted, the rewritten formulas in place. */
function expected(cells: Cells, band: { axis: Axis; mode: "insert" | "delete"; at: number; count: number }) {
  const before = load(cells);
  const plan = planBand(view(before), "d", band.axis, band.mode, band.at, band.count);
  const out: Cells = { Data: [], Autre: [...cells.Autre!] };
  for (const [row, col, raw] of cells.Data!) {
    const to = movedCell(row, col, band);
    if (to) out.Data!.push([to.row, to.col, raw]);
  }
  const writes = plan.cells.map((w) => ({
    sheet: w.sheet_id === "d" ? "Data" : "Autre",
    row: w.row + 1,
    col: w.col + 1,
    raw: w.value!,
  }));
  for (const w of writes) {
    const list = out[w.sheet]!;
    const i = list.findIndex(([r, c]) => r === w.row && c === w.col);
    list.splice(i, 1, [w.row, w.col, w.raw]);
  }
  return { fresh: load(out), writes, before };
}

function same(a: Workbook, b: Workbook) {
  for (const sheet of ["Data", "Autre"]) {
    expect(a.extent(sheet)).toEqual(b.extent(sheet));
    for (let r = 1; r <= 16; r++)
      for (let c = 1; c <= 6; c++) {
        const where = `${sheet}!${r},${c}`;
        expect([where, a.text(sheet, r, c), a.get(sheet, r, c)]).toEqual([
          where,
          b.text(sheet, r, c),
          b.get(sheet, r, c),
        ]);
      }
  }
}

describe("a band moved in the loaded workbook", () => {
  const changes: [string, Axis, "insert" | "delete", number, number][] = [
    ["a row deleted at the top", "row", "delete", 1, 1],
    ["rows deleted inside the ranges", "row", "delete", 3, 2],
    ["a row deleted through the array result", "row", "delete", 10, 1],
    ["rows inserted at the top", "row", "insert", 1, 2],
    ["a row inserted inside the ranges", "row", "insert", 4, 1],
    ["a row inserted below everything", "row", "insert", 40, 3],
    ["a column deleted at the left", "col", "delete", 1, 1],
    ["a column deleted between formulas", "col", "delete", 2, 1],
    ["columns inserted at the left", "col", "insert", 1, 2],
    ["a column inserted inside", "col", "insert", 3, 1],
  ];
  // The planner's own writes (formulas that follow keep what they read), and the same as any
  // writes (every one put again, as an undo's are).
  it.each(changes.flatMap(([name, ...c]) => [[`${name}, planned`, ...c, true] as const, [name, ...c, false] as const]))(
    "%s shows what the book opened again shows, and recalculates as it does",
    (_, axis, mode, at, count, shifted) => {
      const band = { axis, mode, at, count };
      const { fresh, writes, before } = expected(BOOK, band);
      expect(before.moveBand("Data", band, writes, shifted)).toBe(true);
      same(before, fresh);
      // The readers follow: an edit of each number recalculates the same cells in both.
      for (let r = 1; r <= 7; r++)
        for (let c = 1; c <= 3; c++) {
          if (typeof fresh.get("Data", r, c) !== "number" || fresh.text("Data", r, c).startsWith("=")) continue;
          before.set("Data", r, c, String(r * 100 + c));
          fresh.set("Data", r, c, String(r * 100 + c));
          same(before, fresh);
        }
    },
  );

  // An undo's writes are the old texts: those the planner gives for the undo's change are taken as
  // moves, the others (formulas the change cut, deleted cells) put as any write.
  it.each(changes)("%s, undone, shows the book as it was, and recalculates as it did", (_, axis, mode, at, count) => {
    const band = { axis, mode, at, count };
    const { writes, before: wb } = expected(BOOK, band);
    const plan = planBand(view(load(BOOK)), "d", axis, mode, at, count);
    expect(wb.moveBand("Data", band, writes, true)).toBe(true);
    const inside = (row: number, col: number) => {
      const v = axis === "row" ? row : col;
      return mode === "delete" && v >= at && v < at + count;
    };
    const undo = [
      ...BOOK.Data!.filter(([r, c]) => inside(r, c)).map(([row, col, value]) => ({
        sheet_id: "d",
        row: row - 1,
        col: col - 1,
        value,
      })),
      ...plan.cellsBefore,
    ];
    const back = { axis, mode: mode === "insert" ? ("delete" as const) : ("insert" as const), at, count };
    const moves = movedBack(view(wb), { sheet_id: "d", axis, mode: back.mode, index: at - 1, count });
    const puts = undo.map((w) => ({
      sheet: w.sheet_id === "d" ? "Data" : "Autre",
      row: w.row + 1,
      col: w.col + 1,
      raw: w.value ?? "",
      moved: moves.has(movedKey(w)),
    }));
    expect(wb.moveBand("Data", back, puts, true)).toBe(true);
    const fresh = load(BOOK);
    same(wb, fresh);
    for (let r = 1; r <= 7; r++)
      for (let c = 1; c <= 3; c++) {
        if (typeof fresh.get("Data", r, c) !== "number" || fresh.text("Data", r, c).startsWith("=")) continue;
        wb.set("Data", r, c, String(r * 100 + c));
        fresh.set("Data", r, c, String(r * 100 + c));
        same(wb, fresh);
      }
  });

  it("leaves a workbook still loading as it is, for the caller to load again", () => {
    const wb = load(BOOK);
    wb.setLoaded(() => false);
    expect(wb.moveBand("Data", { axis: "row", mode: "delete", at: 1, count: 1 }, [])).toBe(false);
    expect(wb.text("Data", 2, 2)).toBe("=A2*2");
  });
});

describe("references read by hand answer what the lexer answers", () => {
  it("on formulas it reads and on those it leaves to the lexer", () => {
    for (const src of [
      "A1+B2",
      "SUM(A1:B3)*$C$4-A$5/$B6",
      'IF(A1>2,"A1:B2","")&B2',
      'A1&"say ""B2"""',
      "LOG10(A2)+ATAN2(B1,C1)",
      "SUM(A1:A3) + 1.5 * (2 - B9)",
      "XFD1048576+A1",
      "A1:B2:C3",
      "A1 :B2",
      "1E+5+A1",
      "Sheet1!A1+A2",
      "'Mes données'!A1",
      "SUM(A:A)+SUM(2:3)+$2:$5",
      "TRUE+A1",
      "Nom+A1",
      "a1+b2",
      "A01+A1",
      "ABCD1+A1",
      "A1.5(2)",
      "#REF!+A1",
      "{1,2}+A1",
      "A1%+B2",
      "XFE1+A1",
      "A1048577",
      "_A1+B1",
      "A1?+B1",
      "$A1B",
      "\u00a0A1",
    ])
      expect([src, findRefs(src)]).toEqual([src, lexedRefs(src)]);
  });

  it("agrees on many formulas made from the pieces formulas are made of", () => {
    const pieces = [
      "A1",
      "$B$2",
      "C$3",
      "$D4",
      "XFD9",
      "AA10",
      ":",
      "+",
      "-",
      "*",
      "/",
      "^",
      "&",
      ",",
      ";",
      "(",
      ")",
      "SUM(",
      "LOG10(",
      '"t"',
      '"a""b"',
      "1",
      "2.5",
      "3.",
      " ",
      "%",
      "<>",
      ">=",
      "=",
      "E",
      "e5",
      "!",
      "$",
      "'",
      "x",
    ];
    let seed = 7;
    const next = () => (seed = (seed * 1_103_515_245 + 12_345) % 2 ** 31);
    for (let i = 0; i < 3000; i++) {
      let src = "";
      const n = 1 + (next() % 9);
      for (let j = 0; j < n; j++) src += pieces[next() % pieces.length];
      expect([src, findRefs(src)]).toEqual([src, lexedRefs(src)]);
    }
  });
});
