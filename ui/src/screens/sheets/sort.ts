// Sorting a range by one or more of its columns, and filtering a table by the values of its
// columns, as pure functions over the values the cells show: the order of the rows, the rows a
// filter hides, and the region around a cell that a sort or a filter takes when nothing wider is
// selected.

import { isError, type Value } from "./engine";
import type { Rect } from "./sheetModel";

export interface SortKey {
  /** The column of the sheet, from 1. */
  col: number;
  desc: boolean;
}

/** Where a value falls in an ascending sort: numbers (dates are numbers), texts, booleans, errors; empty cells always last. */
function rank(v: Value): number {
  if (v === null || v === "") return 4;
  if (typeof v === "number") return 0;
  if (typeof v === "boolean") return 2;
  return isError(v) ? 3 : 1;
}

/** Compares two values as a sort by `key` orders them (empty last whichever the order). */
export function compareForSort(a: Value, b: Value, desc: boolean, collator: Intl.Collator): number {
  const ra = rank(a);
  const rb = rank(b);
  if (ra === 4 || rb === 4) return ra - rb;
  const d =
    ra !== rb
      ? ra - rb
      : ra === 0
        ? (a as number) - (b as number)
        : ra === 1 || ra === 3
          ? collator.compare(a as string, b as string)
          : Number(a) - Number(b);
  return desc ? -d : d;
}

/**
 * The new order of a range's rows: `order[i]` is the row (from 1) whose cells go to the i-th row
 * of the sorted part. A header row stays first. Equal rows keep their order.
 */
export function sortedRows(
  range: Rect,
  keys: SortKey[],
  header: boolean,
  value: (row: number, col: number) => Value,
  collator: Intl.Collator,
): number[] {
  const first = header ? range.r1 + 1 : range.r1;
  const rows: number[] = [];
  for (let r = first; r <= range.r2; r++) rows.push(r);
  const cache = new Map<number, Value[]>();
  const values = (r: number) => {
    let v = cache.get(r);
    if (!v) cache.set(r, (v = keys.map((k) => value(r, k.col))));
    return v;
  };
  rows.sort((x, y) => {
    const vx = values(x);
    const vy = values(y);
    for (let i = 0; i < keys.length; i++) {
      const d = compareForSort(vx[i]!, vy[i]!, keys[i]!.desc, collator);
      if (d !== 0) return d;
    }
    return x - y;
  });
  return header ? [range.r1, ...rows] : rows;
}

/**
 * The block of filled cells around a cell, as a desktop spreadsheet takes it for a sort or a
 * filter when one cell is selected: the smallest rectangle holding the cell with no filled cell
 * touching its edge from outside (diagonals included). Linear in the sheet's filled cells for
 * each time the rectangle grows.
 */
export function currentRegion(at: { row: number; col: number }, cells: readonly { row: number; col: number }[]): Rect {
  const r: Rect = { r1: at.row, r2: at.row, c1: at.col, c2: at.col };
  for (let grew = true; grew;) {
    grew = false;
    for (const c of cells) {
      if (c.row < r.r1 - 1 || c.row > r.r2 + 1 || c.col < r.c1 - 1 || c.col > r.c2 + 1) continue;
      if (c.row >= r.r1 && c.row <= r.r2 && c.col >= r.c1 && c.col <= r.c2) continue;
      r.r1 = Math.min(r.r1, c.row);
      r.r2 = Math.max(r.r2, c.row);
      r.c1 = Math.min(r.c1, c.col);
      r.c2 = Math.max(r.c2, c.col);
      grew = true;
    }
  }
  return r;
}

/** A filter kept in a sheet's "filter" setting: its range, and per column (from 0) the values it hides. */
export interface FilterSetting {
  range: string;
  columns: Record<string, { hidden?: string[] }>;
}

/** The rows (from 1) a filter hides: those of its range, header excepted, showing a hidden value in a filtered column. */
export function filteredRows(
  range: Rect,
  filter: FilterSetting,
  shownAt: (row: number, col: number) => string,
): Set<number> {
  const out = new Set<number>();
  const cols = Object.entries(filter.columns ?? {})
    .map(([k, v]) => [Number(k) + 1, new Set(v.hidden ?? [])] as const)
    .filter(([c, h]) => Number.isInteger(c) && c >= range.c1 && c <= range.c2 && h.size > 0);
  if (!cols.length) return out;
  for (let r = range.r1 + 1; r <= range.r2; r++)
    for (const [c, hidden] of cols)
      if (hidden.has(shownAt(r, c))) {
        out.add(r);
        break;
      }
  return out;
}

/** The values a filtered column shows, each once, in the order of the interface's language. */
export function columnValues(
  range: Rect,
  col: number,
  shownAt: (row: number, col: number) => string,
  collator: Intl.Collator,
): string[] {
  const seen = new Set<string>();
  for (let r = range.r1 + 1; r <= range.r2; r++) seen.add(shownAt(r, col));
  return [...seen].sort((a, b) => (a === "" ? 1 : b === "" ? -1 : collator.compare(a, b)));
}
