// What the page keeps about each cell beside the workbook (stored types, formats), held by rows:
// one map entry a row, its cells in an array by column. A band of rows inserted or deleted then
// moves one entry a row instead of re-keying every cell, and a band of columns splices each row's
// array in place.

import { MAX_COL, MAX_ROW, shiftSpan, type Band } from "./refs";

type Line<T> = (T | undefined)[];
type Moved = Pick<Band, "axis" | "mode" | "at" | "count">;

/** One sheet's cells (rows and columns from 1). */
export class RowMap<T> {
  private rows = new Map<number, Line<T>>();
  private count = 0;

  get size(): number {
    return this.count;
  }

  get(row: number, col: number): T | undefined {
    return this.rows.get(row)?.[col];
  }

  has(row: number, col: number): boolean {
    return this.get(row, col) !== undefined;
  }

  set(row: number, col: number, v: T): void {
    let line = this.rows.get(row);
    if (!line) this.rows.set(row, (line = []));
    if (line[col] === undefined) this.count++;
    line[col] = v;
  }

  delete(row: number, col: number): boolean {
    const line = this.rows.get(row);
    if (line?.[col] === undefined) return false;
    line[col] = undefined;
    this.count--;
    return true;
  }

  copy(): RowMap<T> {
    const out = new RowMap<T>();
    for (const [row, line] of this.rows) out.rows.set(row, line.slice());
    out.count = this.count;
    return out;
  }

  /** Every cell held, by row then column as they come. */
  *entries(): IterableIterator<[number, number, T]> {
    for (const [row, line] of this.rows)
      for (let col = 0; col < line.length; col++) {
        const v = line[col];
        if (v !== undefined) yield [row, col, v];
      }
  }

  /** The cells held in one row, as [column, value] by column. */
  *inRow(row: number): IterableIterator<[number, T]> {
    const line = this.rows.get(row);
    if (!line) return;
    for (let col = 0; col < line.length; col++) {
      const v = line[col];
      if (v !== undefined) yield [col, v];
    }
  }

  /** The cells held in one column, as [row, value], rows as they come. */
  *inCol(col: number): IterableIterator<[number, T]> {
    for (const [row, line] of this.rows) {
      const v = line[col];
      if (v !== undefined) yield [row, v];
    }
  }

  /** The cells behind a band moved with it, those of a deleted band (or pushed off the sheet) gone. */
  move(band: Moved): void {
    const { at, count } = band;
    const insert = band.mode === "insert";
    if (band.axis === "row") {
      const next = new Map<number, Line<T>>();
      for (const [row, line] of this.rows) {
        const to = shiftSpan(row, row, band, MAX_ROW);
        if (to) next.set(to[0], line);
        else this.count -= held(line);
      }
      this.rows = next;
      return;
    }
    for (const line of this.rows.values()) {
      if (line.length <= at) continue;
      if (insert) {
        line.splice(at, 0, ...new Array<T | undefined>(count));
        if (line.length > MAX_COL + 1) this.count -= held(line.splice(MAX_COL + 1));
      } else this.count -= held(line.splice(at, count));
    }
  }
}

function held<T>(line: Line<T>): number {
  let n = 0;
  for (const v of line) if (v !== undefined) n++;
  return n;
}

/** The cells of every sheet of a book, by the sheet's name. */
export class BookRowMap<T> {
  private sheets = new Map<string, RowMap<T>>();

  get(sheet: string, row: number, col: number): T | undefined {
    return this.sheets.get(sheet)?.get(row, col);
  }

  has(sheet: string, row: number, col: number): boolean {
    return this.get(sheet, row, col) !== undefined;
  }

  set(sheet: string, row: number, col: number, v: T): void {
    let s = this.sheets.get(sheet);
    if (!s) this.sheets.set(sheet, (s = new RowMap<T>()));
    s.set(row, col, v);
  }

  delete(sheet: string, row: number, col: number): boolean {
    return this.sheets.get(sheet)?.delete(row, col) ?? false;
  }

  move(sheet: string, band: Moved): void {
    this.sheets.get(sheet)?.move(band);
  }
}

/**
 * One sheet's cells read as a map by "row,col" (from 1, as `fkey` makes), for the views: the
 * formats on screen. A new value of it is a copy (each row's array copied, not each cell's key),
 * so that a band moved or an edit is a new map the signals see while the old one stays as it was.
 */
export class KeyedRowMap<T> implements ReadonlyMap<string, T> {
  private cells = new RowMap<T>();

  static of<T>(entries: Iterable<[number, number, T]>): KeyedRowMap<T> {
    const out = new KeyedRowMap<T>();
    for (const [row, col, v] of entries) out.cells.set(row, col, v);
    return out;
  }

  get size(): number {
    return this.cells.size;
  }

  at(row: number, col: number): T | undefined {
    return this.cells.get(row, col);
  }

  get(key: string): T | undefined {
    const comma = key.indexOf(",");
    return comma < 0 ? undefined : this.cells.get(Number(key.slice(0, comma)), Number(key.slice(comma + 1)));
  }

  has(key: string): boolean {
    return this.get(key) !== undefined;
  }

  /** The cells of one row, as [column, value]: read from its entry, not by every cell's key. */
  inRow(row: number): IterableIterator<[number, T]> {
    return this.cells.inRow(row);
  }

  /** The cells of one column, as [row, value]: one look a row, not every cell's key. */
  inCol(col: number): IterableIterator<[number, T]> {
    return this.cells.inCol(col);
  }

  /** A copy with the cells of `changes` set (undefined: taken out). */
  with(changes: Iterable<[number, number, T | undefined]>): KeyedRowMap<T> {
    const out = this.copy();
    for (const [row, col, v] of changes)
      if (v === undefined) out.cells.delete(row, col);
      else out.cells.set(row, col, v);
    return out;
  }

  /** A copy with the cells behind a band moved, those of a deleted band gone. */
  moved(band: Moved): KeyedRowMap<T> {
    const out = this.copy();
    out.cells.move(band);
    return out;
  }

  private copy(): KeyedRowMap<T> {
    const out = new KeyedRowMap<T>();
    out.cells = this.cells.copy();
    return out;
  }

  *entries(): MapIterator<[string, T]> {
    for (const [row, col, v] of this.cells.entries()) yield [`${row},${col}`, v];
  }

  *keys(): MapIterator<string> {
    for (const [k] of this.entries()) yield k;
  }

  *values(): MapIterator<T> {
    for (const [, , v] of this.cells.entries()) yield v;
  }

  [Symbol.iterator](): MapIterator<[string, T]> {
    return this.entries();
  }

  forEach(f: (value: T, key: string, map: ReadonlyMap<string, T>) => void): void {
    for (const [k, v] of this.entries()) f(v, k, this);
  }
}
