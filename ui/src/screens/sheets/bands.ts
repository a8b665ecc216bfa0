// What a change of rows, columns or sheets rewrites across the workbook, worked out in one place
// before it is sent: every formula of every sheet whose references move, every named range whose
// rectangle moves, every sheet setting whose positions move, each with its text before and
// after. The structural change carries the "after" lists to the core in its own transaction; an
// undo sends the "before" lists back with the opposite change.

import type { NamedRange, NamedRangeWrite, Sheet, SettingWrite, StructuralCellWrite } from "../../core/records";
import {
  dropSheetInFormula,
  MAX_COL,
  MAX_ROW,
  REF,
  renameInFormula,
  shiftAreaText,
  shiftFormula,
  shiftSpan,
  type Axis,
  type Band,
} from "./refs";
import { REMOVED, shiftSetting } from "./settingsShift";

/** What the planner reads of the workbook: its sheets, their formulas (from 1) and settings, the names. */
export interface BookView {
  sheets: Pick<Sheet, "id" | "name" | "order_index">[];
  formulasOf(sheet: string): { row: number; col: number; raw: string }[];
  names: NamedRange[];
  /** The settings of every sheet, by sheet id. */
  settings: Map<string, { key: string; value_json: string }[]>;
}

/** The writes of one change, forward (in the positions after it) and back (in the positions before it). */
export interface Rewrites {
  cells: StructuralCellWrite[];
  cellsBefore: StructuralCellWrite[];
  names: NamedRangeWrite[];
  namesBefore: NamedRangeWrite[];
  settings: SettingWrite[];
  settingsBefore: SettingWrite[];
}

const empty = (): Rewrites => ({
  cells: [],
  cellsBefore: [],
  names: [],
  namesBefore: [],
  settings: [],
  settingsBefore: [],
});

/** The sheet an unscoped named range points into: the first one by order. */
export function nameSheet(n: NamedRange, sheets: BookView["sheets"]): string | undefined {
  if (n.sheet_id) return n.sheet_id;
  return [...sheets].sort((a, b) => a.order_index - b.order_index)[0]?.id;
}

/** Where a cell (from 1) of the changed sheet goes; null when it was deleted with its band. */
export function movedCell(row: number, col: number, band: Pick<Band, "axis" | "mode" | "at" | "count">) {
  const v = band.axis === "row" ? row : col;
  const s = shiftSpan(v, v, band, band.axis === "row" ? MAX_ROW : MAX_COL);
  if (!s) return null;
  return band.axis === "row" ? { row: s[0], col } : { row, col: s[0] };
}

function formulaWrites(
  book: BookView,
  out: Rewrites,
  next: (raw: string, own: Sheet | BookView["sheets"][0]) => string,
  place: (s: BookView["sheets"][0], row: number, col: number) => { row: number; col: number } | null,
) {
  for (const s of book.sheets) {
    for (const c of book.formulasOf(s.name)) {
      const text = next(c.raw, s);
      if (text === c.raw) continue;
      const to = place(s, c.row, c.col);
      if (!to) continue;
      out.cells.push({ sheet_id: s.id, row: to.row - 1, col: to.col - 1, value: text, data_type: "formula" });
      out.cellsBefore.push({ sheet_id: s.id, row: c.row - 1, col: c.col - 1, value: c.raw, data_type: "formula" });
    }
  }
}

function settingWrites(
  book: BookView,
  out: Rewrites,
  next: (key: string, value: string, sheetId: string) => string | null,
) {
  for (const [sheetId, list] of book.settings) {
    for (const s of list) {
      const v = next(s.key, s.value_json, sheetId);
      if (v === null) continue;
      out.settings.push(
        v === REMOVED ? { sheet_id: sheetId, key: s.key } : { sheet_id: sheetId, key: s.key, value_json: v },
      );
      out.settingsBefore.push({ sheet_id: sheetId, key: s.key, value_json: s.value_json });
    }
  }
}

/** A cell write by its place and text, as `movedBack` answers them. */
export const movedKey = (w: StructuralCellWrite): string =>
  `${w.sheet_id}\u0000${w.row}\u0000${w.col}\u0000${w.value ?? ""}`;

/**
 * Those of an undo's cell writes (by `movedKey`) that are formulas moved back whole: the planner's
 * own write for the undo's change on the book as it now is, same place, same text. The others (a
 * formula the change cut given back its old text, a deleted cell restored) are plain writes.
 */
export function movedBack(
  book: BookView,
  change: { sheet_id: string; axis: Axis; mode: "insert" | "delete"; index: number; count: number },
): Set<string> {
  const plan = planBand(book, change.sheet_id, change.axis, change.mode, change.index + 1, change.count);
  return new Set(plan.cells.map(movedKey));
}

/** The rewrites of `count` rows or columns inserted before `at` (from 1), or deleted from `at` on, in the sheet `sheetId`. */
export function planBand(
  book: BookView,
  sheetId: string,
  axis: Axis,
  mode: "insert" | "delete",
  at: number,
  count: number,
): Rewrites {
  const changed = book.sheets.find((s) => s.id === sheetId);
  const out = empty();
  if (!changed) return out;
  const band: Band = { sheet: changed.name, axis, mode, at, count };
  formulaWrites(
    book,
    out,
    (raw, own) => shiftFormula(raw, own.name, band),
    (s, row, col) => (s.id === sheetId ? movedCell(row, col, band) : { row, col }),
  );
  for (const n of book.names) {
    if (nameSheet(n, book.sheets) !== sheetId) continue;
    const ref = shiftAreaText(n.range_ref, band);
    if (ref === n.range_ref) continue;
    out.names.push({ id: n.id, range_ref: ref });
    out.namesBefore.push({ id: n.id, range_ref: n.range_ref });
  }
  settingWrites(book, out, (key, value, own) => shiftSetting(key, value, own, sheetId, band));
  return out;
}

/** The rewrites of the sheet `from` renamed `to`: the formulas that name it. */
export function planRename(book: BookView, from: string, to: string): Rewrites {
  const out = empty();
  formulaWrites(
    book,
    out,
    (raw) => renameInFormula(raw, from, to),
    (_s, row, col) => ({ row, col }),
  );
  return out;
}

/** The rewrites of the sheet `sheetId` deleted: what named it is #REF!, its own cells go with it. */
export function planDrop(book: BookView, sheetId: string): Rewrites {
  const out = empty();
  const gone = book.sheets.find((s) => s.id === sheetId);
  if (!gone) return out;
  formulaWrites(
    book,
    out,
    (raw) => dropSheetInFormula(raw, gone.name),
    (s, row, col) => (s.id === sheetId ? null : { row, col }),
  );
  // Names scoped to the sheet go with it (the core's cascade); the others into it become #REF!.
  for (const n of book.names) {
    if (n.sheet_id || nameSheet(n, book.sheets) !== sheetId || n.range_ref === REF) continue;
    out.names.push({ id: n.id, range_ref: REF });
    out.namesBefore.push({ id: n.id, range_ref: n.range_ref });
  }
  return out;
}
