// A sheet as printed: its used cells as a table, with the column letters and row numbers, each
// value shown as the grid shows it.

import { colName, type Value, type Workbook } from "./engine";

/** Sheets beyond this many cells are printed up to it (the paper would not hold more anyway). */
const MAX_PRINTED_CELLS = 200_000;

export function sheetRows(
  wb: Workbook,
  sheet: string,
  show: (row: number, col: number, v: Value) => string,
): string[][] {
  let rows = 0;
  let cols = 0;
  for (const c of wb.cellsOf(sheet)) {
    if (c.raw === "") continue;
    rows = Math.max(rows, c.row);
    cols = Math.max(cols, c.col);
  }
  // Spilled results reach past the cells that hold formulas.
  for (let r = 1; r <= rows + 50; r++) {
    for (let c = 1; c <= cols + 10; c++) {
      if (r > rows || c > cols) {
        const v = wb.get(sheet, r, c);
        if (v !== null && v !== "") {
          rows = Math.max(rows, r);
          cols = Math.max(cols, c);
        }
      }
    }
  }
  rows = Math.min(rows, Math.max(1, Math.floor(MAX_PRINTED_CELLS / Math.max(1, cols))));
  const out: string[][] = [["", ...Array.from({ length: cols }, (_, i) => colName(i + 1))]];
  for (let r = 1; r <= rows; r++) {
    const line = [String(r)];
    for (let c = 1; c <= cols; c++) line.push(show(r, c, wb.get(sheet, r, c)));
    out.push(line);
  }
  return out;
}
