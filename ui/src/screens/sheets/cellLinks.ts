// A cell as the other modules name it, for the notes bridged to it and the tasks that start from
// it: "{sheet id}:{row}:{col}", rows and columns counted from 0 as the core stores cells, where
// the grid counts them from 1.

import { invoke } from "../../core/client";
import { markSourcesGoneWhere, reanchorSources, type Reanchor } from "../../app/links/tasks";
import { movedCell } from "./bands";

export const CELL_TASK = "celva_cell";

export function cellRef(sheetId: string, row: number, col: number): string {
  return `${sheetId}:${row - 1}:${col - 1}`;
}

/** The grid's place ("row,col", from 1) of a reference to a cell of `sheetId`; null for another sheet's or a malformed one. */
export function cellPlace(sheetId: string, ref: string): string | null {
  if (!ref.startsWith(`${sheetId}:`)) return null;
  const m = /^(\d+):(\d+)$/.exec(ref.slice(sheetId.length + 1));
  return m ? `${Number(m[1]) + 1},${Number(m[2]) + 1}` : null;
}

/**
 * The cells among `rows` × `cols` of a sheet that have at least one task, as "row,col" places.
 * One count for all of them, so that scrolling costs one call.
 */
export async function cellsWithTasks(sheetId: string, rows: number[], cols: number[]): Promise<Set<string>> {
  const ids: string[] = [];
  for (const r of rows) for (const c of cols) ids.push(cellRef(sheetId, r, c));
  const out = new Set<string>();
  if (ids.length === 0) return out;
  const counts = await invoke("cmd_plan_action_count_by_sources", { sourceType: CELL_TASK, sourceIds: ids });
  for (const [ref, n] of Object.entries(counts ?? {})) {
    const place = n > 0 ? cellPlace(sheetId, ref) : null;
    if (place) out.add(place);
  }
  return out;
}

/** Once sheets are deleted for good, the tasks of their cells say their source is gone. */
export async function markCellsGone(sheetIds: string[]): Promise<number> {
  if (sheetIds.length === 0) return 0;
  return markSourcesGoneWhere(CELL_TASK, (ref) => sheetIds.some((s) => cellPlace(s, ref) !== null));
}

/**
 * Where a cell at (`row`, `col`), from 1, goes when `count` rows or columns are inserted before
 * `at` or deleted from `at` on: its new place, or null when it was deleted with its row or column.
 */
export function shiftedPlace(
  row: number,
  col: number,
  axis: "row" | "col",
  mode: "insert" | "delete",
  at: number,
  count = 1,
): [number, number] | null {
  const to = movedCell(row, col, { axis, mode, at, count });
  return to ? [to.row, to.col] : null;
}

/**
 * The core renumbers a sheet's cells on a row or column change but knows nothing of the tasks
 * anchored to them: those anchors follow their cells here, and the ones of a deleted row or column
 * say their cell is gone. `labelFor` names a cell at its new place.
 */
export function shiftCellAnchors(
  sheetId: string,
  axis: "row" | "col",
  mode: "insert" | "delete",
  at: number,
  labelFor: (row: number, col: number) => string,
  count = 1,
): Promise<number> {
  return reanchorSources(CELL_TASK, (ref): Reanchor => {
    const place = cellPlace(sheetId, ref);
    if (!place) return "keep";
    const [row, col] = place.split(",").map(Number) as [number, number];
    const to = shiftedPlace(row, col, axis, mode, at, count);
    if (!to) return "gone";
    return to[0] === row && to[1] === col
      ? "keep"
      : { id: cellRef(sheetId, to[0], to[1]), label: labelFor(to[0], to[1]) };
  });
}

export const tc = {
  linksOfBook: "Ce classeur",
  linksOfCell: (address: string, sheet: string) => `Cellule ${address} de «\u00a0${sheet}\u00a0»`,
  /** How a task names the cell it starts from, in the task lists. */
  cellLabel: (book: string, sheet: string, address: string) => `${book} — ${sheet}, cellule ${address}`,
  hasTasks: "Des tâches partent de cette cellule",
};
