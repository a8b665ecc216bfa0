// Rows (columns) inserted take the format of the row above (the column to the left), as in other
// spreadsheets: a row added inside a table of amounts in euros shows its amounts in euros too.

import type { CellFormat } from "../../core/records";
import type { KeyedRowMap } from "./byRow";
import type { FormatFields } from "./sheetparts";

/**
 * The formats of `count` rows (`axis` "row") or columns inserted before `at` (from 1), copied from
 * the row or column before them; none when they go first. `formats` are the sheet's as it holds
 * them before the change (from 1); the formats written are in the sheet after it (from 0). Only
 * the row or column copied is read, not every formatted cell of the sheet.
 */
export function inheritedFormats(
  sheetId: string,
  formats: KeyedRowMap<FormatFields>,
  axis: "row" | "col",
  at: number,
  count: number,
): CellFormat[] {
  if (at <= 1) return [];
  const out: CellFormat[] = [];
  const line = axis === "row" ? formats.inRow(at - 1) : formats.inCol(at - 1);
  for (const [across, fields] of line)
    for (let k = 0; k < count; k++) {
      const [r, c] = axis === "row" ? [at + k, across] : [across, at + k];
      out.push({ ...fields, sheet_id: sheetId, row: r - 1, col: c - 1 });
    }
  return out;
}
