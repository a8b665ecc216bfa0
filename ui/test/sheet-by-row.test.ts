// What the page keeps by cell beside the workbook (stored types, formats) follows a band of rows
// or columns as the cells do: each kept cell lands where `movedCell` sends it, or goes.

import { describe, expect, it } from "vitest";
import { BookRowMap, KeyedRowMap, RowMap } from "../src/screens/sheets/byRow";
import { movedCell } from "../src/screens/sheets/bands";

type Band = Parameters<RowMap<string>["move"]>[0];

const LAST_ROW = 1_048_576;
const LAST_COL = 16_384;

/** Cells at the sheet's edges, around and inside the bands below. */
const cells: [number, number][] = [
  [1, 1],
  [1, 5],
  [2, 2],
  [3, 1],
  [3, 3],
  [4, 4],
  [5, 1],
  [9, 9],
  [LAST_ROW, 1],
  [LAST_ROW - 1, 3],
  [2, LAST_COL],
  [3, LAST_COL - 1],
];

function filled(): RowMap<string> {
  const m = new RowMap<string>();
  for (const [r, c] of cells) m.set(r, c, `${r},${c}`);
  return m;
}

const sorted = (xs: [number, number, string][]) => [...xs].sort((a, b) => a[0] - b[0] || a[1] - b[1]);

describe("cells kept by row", () => {
  it.each<[string, Band]>([
    ["a row deleted at the top", { axis: "row", mode: "delete", at: 1, count: 1 }],
    ["rows deleted inside", { axis: "row", mode: "delete", at: 2, count: 2 }],
    ["rows deleted past every cell but the last ones", { axis: "row", mode: "delete", at: 10, count: 5 }],
    ["rows inserted at the top", { axis: "row", mode: "insert", at: 1, count: 3 }],
    ["rows inserted inside, pushing the last rows off", { axis: "row", mode: "insert", at: 3, count: 2 }],
    ["a column deleted at the left", { axis: "col", mode: "delete", at: 1, count: 1 }],
    ["columns deleted inside", { axis: "col", mode: "delete", at: 2, count: 3 }],
    ["columns inserted, pushing the last columns off", { axis: "col", mode: "insert", at: 2, count: 2 }],
    ["a column inserted past a row's last cell", { axis: "col", mode: "insert", at: 6, count: 1 }],
    ["a column deleted past a row's last cell", { axis: "col", mode: "delete", at: 6, count: 1 }],
  ])("%s: every cell lands where the band sends it, or goes", (_, band) => {
    const m = filled();
    m.move(band);
    const want: [number, number, string][] = [];
    for (const [r, c] of cells) {
      const to = movedCell(r, c, band);
      if (to) want.push([to.row, to.col, `${r},${c}`]);
    }
    expect(sorted([...m.entries()])).toEqual(sorted(want));
    expect(m.size).toBe(want.length);
    for (const [r, c, v] of want) expect(m.get(r, c)).toBe(v);
  });

  it("reads one row or one column as the cells held there, and nothing of a line left empty", () => {
    const shown = KeyedRowMap.of(cells.map(([r, c]): [number, number, string] => [r, c, `${r},${c}`]));
    const lines = [1, 2, 3, 6, LAST_ROW - 1, LAST_ROW, LAST_COL - 1, LAST_COL];
    for (const line of lines) {
      const inRow = cells.filter(([r]) => r === line).map(([, c]) => [c, `${line},${c}`]);
      const inCol = cells.filter(([, c]) => c === line).map(([r]) => [r, `${r},${line}`]);
      expect([...shown.inRow(line)]).toEqual(inRow);
      expect(sorted([...shown.inCol(line)].map(([r, v]) => [r, 0, v]))).toEqual(
        sorted(inCol.map(([r, v]) => [r as number, 0, v as string])),
      );
    }
  });

  it("moves one sheet of a book and leaves the others", () => {
    const book = new BookRowMap<string>();
    book.set("Feuille1", 2, 1, "moved");
    book.set("Résumé", 2, 1, "stays");
    book.move("Feuille1", { axis: "row", mode: "delete", at: 1, count: 1 });
    expect([book.get("Feuille1", 1, 1), book.get("Feuille1", 2, 1), book.get("Résumé", 2, 1)]).toEqual([
      "moved",
      undefined,
      "stays",
    ]);
    expect(book.delete("Feuille1", 1, 1)).toBe(true);
    expect(book.has("Feuille1", 1, 1)).toBe(false);
  });

  it('reads formats by "row,col", and a moved or edited copy leaves the map the views hold as it was', () => {
    const shown = KeyedRowMap.of<string>([
      [1, 1, "gras"],
      [2, 3, "0.00"],
      [4, 2, "rouge"],
    ]);
    const moved = shown.moved({ axis: "row", mode: "delete", at: 2, count: 1 });
    const edited = moved.with([
      [1, 1, undefined],
      [5, 5, "italique"],
    ]);
    const entries = (m: KeyedRowMap<string>) => [...m].sort(([a], [b]) => (a < b ? -1 : 1));
    expect(entries(shown)).toEqual([
      ["1,1", "gras"],
      ["2,3", "0.00"],
      ["4,2", "rouge"],
    ]);
    expect(entries(moved)).toEqual([
      ["1,1", "gras"],
      ["3,2", "rouge"],
    ]);
    expect(entries(edited)).toEqual([
      ["3,2", "rouge"],
      ["5,5", "italique"],
    ]);
    expect([shown.get("2,3"), shown.at(2, 3), moved.get("2,3"), edited.size, edited.has("nothing")]).toEqual([
      "0.00",
      "0.00",
      undefined,
      2,
      false,
    ]);
  });
});
