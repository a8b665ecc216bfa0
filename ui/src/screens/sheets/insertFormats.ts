// Rows (columns) inserted take the format of the row above (the column to the left), as in other
// spreadsheets: a row added inside a table of amounts in euros shows its amounts in euros too.

import type { CellFormat } from "../../core/records";
import type { FormatFields } from "./sheetparts";

/**
 * The formats of `count` rows (`axis` "row") or columns inserted before `at` (from 1), copied from
 * the row or column before them; none when they go first. `formats` is keyed "row,col" (from 1),
 * as the sheet holds them before the change; the formats written are in the sheet after it (from 0).
 */
export function inheritedFormats(
  sheetId: string,
  formats: ReadonlyMap<string, FormatFields>,
  axis: "row" | "col",
  at: number,
  count: number,
): CellFormat[] {
  if (at <= 1) return [];
  const out: CellFormat[] = [];
  for (const [key, fields] of formats) {
    const [row, col] = key.split(",").map(Number) as [number, number];
    const line = axis === "row" ? row : col;
    if (line !== at - 1) continue;
    for (let k = 0; k < count; k++) {
      const r = axis === "row" ? at + k : row;
      const c = axis === "col" ? at + k : col;
      out.push({ ...fields, sheet_id: sheetId, row: r - 1, col: c - 1 });
    }
  }
  return out;
}
