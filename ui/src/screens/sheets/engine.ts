// Formulas of a workbook evaluated in the interface: the stored texts per sheet, the computed
// values, and a graph of who reads whom, so that a change recalculates only what depends on it.
// A cycle gets "#CIRC!" on each cell that takes part in it or reads from it; nothing loops.
// Rows and columns here are 1-based, as in A1 notation.

import FormulaParser, { type CellRef, type RangeRef } from "fast-formula-parser";
import type { Host } from "./functions/host";
import { functionNames, functionTable, VOLATILE } from "./functions/library";

export type Value = number | string | boolean | null;
export const CIRCULAR = "#CIRC!";
/** An array result that cannot spread because a cell of its area is filled. */
export const SPILL = "#SPILL!";
/**
 * The value of a formula that reads cells not loaded yet: shown as being computed until they are
 * in. No typed text can be it (it starts with a private-use character).
 */
export const PENDING = "\uE000…";
const ERRORS = new Set(["#DIV/0!", "#N/A", "#NAME?", "#NULL!", "#NUM!", "#REF!", "#VALUE!", "#CALC!", CIRCULAR, SPILL]);

export function isError(v: Value): v is string {
  return typeof v === "string" && ERRORS.has(v);
}

const MAX_ROW = 1_048_576;
const MAX_COL = 16_384;

// A cell's key is one number: the sheet's index in the workbook, the row and the column, packed
// into a double's 53 integer bits with 2^21 rows and 2^15 columns a sheet. That is past the
// sheet's address space, so a reference beyond it lands on a cell nothing ever fills. A large
// sheet makes hundreds of thousands of keys, and numbers hash and compare much faster than texts.
type Key = number;
const ROW_SPAN = 2 ** 21;
const COL_SPAN = 2 ** 15;
const SHEET_SPAN = ROW_SPAN * COL_SPAN;
const rowOf = (k: Key): number => Math.floor(k / COL_SPAN) % ROW_SPAN;
const colOf = (k: Key): number => k % COL_SPAN;
const sheetOf = (k: Key): number => Math.floor(k / SHEET_SPAN);

/** The area an array result covers, its formula's cell at the top left (the sheet by its index). */
interface SpillArea {
  sheet: number;
  r1: number;
  c1: number;
  r2: number;
  c2: number;
}

interface RangeDep {
  sheet: number;
  r1: number;
  c1: number;
  r2: number;
  c2: number;
  from: Key;
}

function inArea(a: SpillArea, k: Key): boolean {
  const row = rowOf(k);
  const col = colOf(k);
  return a.sheet === sheetOf(k) && row >= a.r1 && row <= a.r2 && col >= a.c1 && col <= a.c2;
}

/** A stored text read as a constant: a number, a boolean, or the text itself. */
export function constant(raw: string): Value {
  const t = raw.trim();
  if (t === "") return null;
  const c = t.charCodeAt(0);
  if ((c >= 48 && c <= 57) || c === 43 || c === 45 || c === 46)
    return /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i.test(t) ? Number(t) : raw;
  if (t.length === 4 || t.length === 5) {
    if (/^(true|vrai)$/i.test(t)) return true;
    if (/^(false|faux)$/i.test(t)) return false;
  }
  return raw;
}

const NO_RANGES: RangeDep[] = [];
/** The sheet a deleted name points into: no sheet can be named so. */
const GONE = "\u0000#REF!";

/**
 * What the cells of a workbook hold, kept by rows: one map entry a row, its cells in an array by
 * column. A sheet loaded row by row then costs one map entry per row instead of one per cell, and
 * growing a map is the dearest part of taking in a large sheet.
 */
class CellMap<T> {
  private rows = new Map<number, (T | undefined)[]>();
  private lastRow = -1;
  private lastLine: (T | undefined)[] | undefined;

  private line(rowKey: number, make: boolean): (T | undefined)[] | undefined {
    if (rowKey === this.lastRow) return this.lastLine;
    let line = this.rows.get(rowKey);
    if (!line) {
      if (!make) return undefined;
      this.rows.set(rowKey, (line = []));
    }
    this.lastRow = rowKey;
    this.lastLine = line;
    return line;
  }

  get(k: Key): T | undefined {
    const c = colOf(k);
    return this.line(k - c, false)?.[c];
  }

  has(k: Key): boolean {
    return this.get(k) !== undefined;
  }

  /** Answers whether the cell held nothing before. */
  set(k: Key, v: T): boolean {
    const c = colOf(k);
    const line = this.line(k - c, true)!;
    const fresh = line[c] === undefined;
    line[c] = v;
    return fresh;
  }

  /** Answers whether the cell held something. */
  delete(k: Key): boolean {
    const c = colOf(k);
    const line = this.line(k - c, false);
    if (line?.[c] === undefined) return false;
    line[c] = undefined;
    return true;
  }

  /**
   * The rows of sheet `s` moved: `to` answers a row's place after the change (1-based), null for
   * a row that goes. The rows' arrays are kept, not copied.
   */
  moveRows(s: number, to: (row: number) => number | null): void {
    const next = new Map<number, (T | undefined)[]>();
    for (const [rowKey, line] of this.rows) {
      if (sheetOf(rowKey) !== s) {
        next.set(rowKey, line);
        continue;
      }
      const r = to(rowOf(rowKey));
      if (r !== null) next.set(s * SHEET_SPAN + r * COL_SPAN, line);
    }
    this.rows = next;
    this.lastRow = -1;
    this.lastLine = undefined;
  }

  /** Columns of sheet `s` taken out from `at` on (1-based), or blank ones put in before it. */
  spliceCols(s: number, at: number, count: number, insert: boolean): void {
    for (const [rowKey, line] of this.rows) {
      if (sheetOf(rowKey) !== s || line.length <= at) continue;
      if (insert) line.splice(at, 0, ...new Array<T | undefined>(count));
      else line.splice(at, count);
      // What an insertion pushes past the sheet's last column goes.
      if (line.length > MAX_COL + 1) line.length = MAX_COL + 1;
    }
  }

  /** The last row and column of sheet `s` holding something (0, 0 when none). */
  extentOf(s: number): { rows: number; cols: number } {
    let rows = 0;
    let cols = 0;
    for (const [rowKey, line] of this.rows) {
      if (sheetOf(rowKey) !== s) continue;
      let c = line.length - 1;
      while (c > 0 && line[c] === undefined) c--;
      if (c <= 0) continue;
      rows = Math.max(rows, rowOf(rowKey));
      cols = Math.max(cols, c);
    }
    return { rows, cols };
  }

  /** Whether sheet `s` holds a cell past the sheet's last row or column (a place nothing maps). */
  holdsFar(s: number): boolean {
    for (const [rowKey, line] of this.rows)
      if (sheetOf(rowKey) === s && (rowOf(rowKey) > MAX_ROW || line.length > MAX_COL + 1)) return true;
    return false;
  }

  /** Calls `f` with each filled column (from 1) of a row and what it holds. */
  inRow(rowKey: number, f: (col: number, v: T) => void): void {
    const line = this.rows.get(rowKey);
    if (line) for (let c = 1; c < line.length; c++) if (line[c] !== undefined) f(c, line[c]!);
  }

  *entries(): IterableIterator<[Key, T]> {
    for (const [rowKey, line] of this.rows)
      for (let c = 0; c < line.length; c++) {
        const v = line[c];
        if (v !== undefined) yield [rowKey + c, v];
      }
  }

  *keys(): IterableIterator<Key> {
    for (const [k] of this.entries()) yield k;
  }
}

/** A map by cell built afresh with each key moved by `move` (null: the cell goes). */
function movedKeys<T>(map: Map<Key, T>, move: (k: Key) => Key | null): Map<Key, T> {
  const out = new Map<Key, T>();
  for (const [k, v] of map) {
    const to = move(k);
    if (to !== null) out.set(to, v);
  }
  return out;
}

type Parsers = { formula: FormulaParser; deps: InstanceType<typeof FormulaParser.DepParser> };

export class Workbook {
  private raw = new CellMap<string>();
  /** Every cell with a text has a value here (null for an empty result); spilled cells too. */
  private values = new CellMap<Value>();
  /** Formula cell → the cells and ranges it reads. */
  private reads = new Map<Key, { cells: Key[]; ranges: RangeDep[] }>();
  /** Cell → the formula cell reading it directly, or the set of them when there are several. */
  private readers = new Map<Key, Key | Set<Key>>();
  private ranges: RangeDep[] = [];
  /** Names and what they stand for; null for a name whose cells were all deleted (#REF!). */
  private names = new Map<string, CellRef | RangeRef | null>();
  /** Formula cell with an array result → the area the result needs, spread or blocked. */
  private spills = new Map<Key, SpillArea>();
  /** Cell showing part of an array result → the formula cell it comes from. */
  private spilled = new Map<Key, Key>();
  /** Formulas of plain arithmetic over numbers and cells, computed without the parser. */
  private simple = new Map<Key, Simple>();
  /** Formulas computed again at every change (OFFSET, INDIRECT, NOW…): what they read is known only then. */
  private volatile = new Set<Key>();
  private sheetIds = new Map<string, number>();
  private sheetNames: string[] = [];
  /** Cells evaluated by the last change, for the tests and the benchmark. */
  lastEvaluated = 0;
  /** Whether rows [r1, r2] (1-based) of a sheet are all loaded; null once everything is in. */
  private loadedRows: ((sheet: string, r1: number, r2: number) => boolean) | null = null;
  /** Formula cells waiting for cells still being loaded. */
  private pending = new Set<Key>();
  /** Cells the user set: a band of loaded cells arriving later leaves them as they are. */
  private edited = new Set<Key>();
  /** The last row and column that held a text, by sheet (never lowered when a cell is cleared). */
  private extents = new Map<number, { rows: number; cols: number }>();

  // One pair of parsers serves every workbook: making one analyses the whole grammar, which costs
  // more than opening a small sheet. A parse is synchronous and never starts another workbook's,
  // so `reading` names the workbook whose cells and names the parse in progress reads.
  private static shared: Parsers | null = null;
  private static reading: Workbook | null = null;

  /** What the functions that work on references ask of the workbook of the parse under way. */
  private static host: Host = {
    cell: (ref) => {
      const w = Workbook.reading!;
      return asParserValue(w.read(w.key(ref.sheet ?? Workbook.position(), ref.row, ref.col)));
    },
    range: (ref) =>
      Workbook.reading!.readRange({ ...ref, sheet: ref.sheet ?? Workbook.position() }).map((l) => l.map(asParserValue)),
    stored: (sheet, row, col) => {
      const w = Workbook.reading!;
      const k = w.find(sheet, row, col);
      return { raw: k === undefined ? "" : (w.raw.get(k) ?? ""), formula: k !== undefined && w.reads.has(k) };
    },
    sheetOf: (ref) => ref.sheet ?? Workbook.position(),
    hasSheet: (name) => Workbook.reading!.sheetIds.has(name),
    name: (name) => {
      const names = Workbook.reading!.names;
      const key = name.toUpperCase();
      return names.has(key) ? (names.get(key) ?? null) : undefined;
    },
  };

  /** The sheet of the formula being computed. */
  private static position(): string {
    return (Workbook.shared?.formula as unknown as { position?: { sheet: string } } | undefined)?.position?.sheet ?? "";
  }

  private static parsers(wb: Workbook): Parsers {
    Workbook.reading = wb;
    if (!Workbook.shared) {
      // A name whose cells all went reads a sheet no workbook has, which answers #REF!.
      const onVariable = (name: string) => {
        const ref = Workbook.reading!.names.get(name.toUpperCase());
        return ref === null ? { sheet: GONE, row: 1, col: 1 } : (ref ?? null);
      };
      const table = functionTable(Workbook.host);
      const formula = new FormulaParser({
        functions: table.functions,
        functionsNeedContext: table.withReferences,
        onCell: (ref) => {
          if (ref.sheet === GONE) throw FormulaParser.FormulaError.REF;
          const w = Workbook.reading!;
          return asParserValue(w.read(w.key(ref.sheet ?? "", ref.row, ref.col)));
        },
        onRange: (ref) => {
          if (ref.sheet === GONE) throw FormulaParser.FormulaError.REF;
          return Workbook.reading!.readRange(ref).map((line) => line.map(asParserValue));
        },
        onVariable,
      });
      // The functions that work on references get them unread; the others their values.
      const parts = formula as unknown as { funsNeedContextAndNoDataRetrieve: string[]; funsNeedContext: string[] };
      const plain = (n: string) => !(n in table.functions);
      parts.funsNeedContextAndNoDataRetrieve = [
        ...parts.funsNeedContextAndNoDataRetrieve.filter(plain),
        ...table.unread,
      ];
      parts.funsNeedContext = parts.funsNeedContext.filter(plain);
      elementWise(formula);
      Workbook.shared = { formula, deps: new FormulaParser.DepParser({ onVariable }) };
    }
    return Workbook.shared;
  }

  /** Fast arithmetic on or off, for the tests that hold it against the parser. */
  static simpleFormulas = true;

  /** Names resolve to a cell or a range; a change recalculates every formula. */
  setNames(names: { name: string; ref: CellRef | RangeRef | null }[]): void {
    this.names = new Map(names.map((n) => [n.name.toUpperCase(), n.ref]));
    this.recalculateAll();
  }

  get(sheet: string, row: number, col: number): Value {
    const k = this.find(sheet, row, col);
    return k === undefined ? null : (this.values.get(k) ?? null);
  }

  text(sheet: string, row: number, col: number): string {
    const k = this.find(sheet, row, col);
    return k === undefined ? "" : (this.raw.get(k) ?? "");
  }

  /** Loads many texts at once, then computes every formula (opening a workbook). */
  load(cells: { sheet: string; row: number; col: number; raw: string; text?: boolean }[]): void {
    for (const c of cells) this.put(this.key(c.sheet, c.row, c.col), c.raw, true, c.text);
    this.recalculateAll();
  }

  /**
   * From now on, formulas that read rows for which `loaded` answers false are PENDING until
   * `addLoaded` brings them in; null says everything is in (and computes what was waiting).
   */
  setLoaded(loaded: ((sheet: string, r1: number, r2: number) => boolean) | null): void {
    this.loadedRows = loaded;
    if (loaded) return;
    this.edited.clear();
    if (this.pending.size) this.recalculate([...this.pending]);
  }

  /** Whether some formula still waits for cells being loaded. */
  get waiting(): boolean {
    return this.pending.size > 0;
  }

  /**
   * Adds cells of a sheet that have just been loaded, as the core lists them (rows and columns
   * from 0); a cell the user set here since is left as it is. Computes only what the new cells
   * feed: the new formulas, the formulas reading a new cell or a range over the new rows, array
   * results the new cells stand in, and the waiting formulas whose rows are now all in. The rest
   * of a large sheet is not looked at again.
   */
  addLoaded(
    sheet: string,
    cells: readonly { row: number; col: number; value: string | null; data_type?: string }[],
  ): void {
    const seeds: Key[] = [];
    let top = Infinity;
    let bottom = -Infinity;
    const s = this.sheetIndexOf(sheet);
    const base = s * SHEET_SPAN;
    // Neither grows while cells are put.
    const edits = this.edited.size > 0;
    const spills = this.spilled.size > 0;
    for (const c of cells) {
      if (c.value === null) continue;
      const row = c.row + 1;
      const col = c.col + 1;
      const k =
        row <= MAX_ROW && col <= MAX_COL && row >= 1 && col >= 1
          ? base + row * COL_SPAN + col
          : this.key(sheet, row, col);
      if (edits && this.edited.has(k)) continue;
      const anchor = spills ? this.spilled.get(k) : undefined;
      if (anchor !== undefined) seeds.push(anchor);
      if (this.put(k, c.value, spills, c.data_type === "text")) seeds.push(k);
      const rs = this.readers.get(k);
      if (typeof rs === "number") seeds.push(rs);
      else if (rs) for (const r of rs) seeds.push(r);
      if (row < top) top = row;
      if (row > bottom) bottom = row;
    }
    for (const d of this.ranges) if (d.sheet === s && d.r1 <= bottom && d.r2 >= top) seeds.push(d.from);
    for (const p of this.pending) if (!this.readsUnloaded(p)) seeds.push(p);
    this.recalculate([...seeds, ...this.volatile]);
  }

  /** Changes one text and recalculates what depends on it; answers the cells whose value was computed. */
  /** `text` says the cell is a text even if it begins with "=" (a cell stored as text). */
  set(sheet: string, row: number, col: number, raw: string, text = false): Key[] {
    const k = this.key(sheet, row, col);
    if (this.loadedRows) this.edited.add(k);
    // Array results whose area holds the cell spread again, or stop at it.
    const anchors: Key[] = [];
    for (const [a, area] of this.spills) if (a !== k && inArea(area, k)) anchors.push(a);
    const freed = this.clearSpill(k);
    this.put(k, raw, true, text);
    const changed = [k, ...anchors, ...freed];
    const done = this.recalculate([...changed, ...this.volatile]);
    return [...new Set([...changed.filter((c) => !this.reads.has(c)), ...done])];
  }

  /** The formula cell whose array result a cell shows, if any. */
  spillSource(sheet: string, row: number, col: number): { row: number; col: number } | null {
    const k = this.find(sheet, row, col);
    const a = k === undefined ? undefined : this.spilled.get(k);
    if (a === undefined) return null;
    return { row: rowOf(a), col: colOf(a) };
  }

  /** The last row and column of a sheet that held a text (0 for an empty sheet). */
  extent(sheet: string): { rows: number; cols: number } {
    const s = this.sheetIds.get(sheet);
    const e = s === undefined ? undefined : this.extents.get(s);
    return e ? { ...e } : { rows: 0, cols: 0 };
  }

  /**
   * A band of `count` rows or columns of `sheet` put in before `at` (1-based), or taken out from
   * `at` on, in place, then `writes` put (at their places after the change; "" empties a cell).
   * The sheet's rows of cells are moved, not put again. A formula whose references all move with
   * the band (none into a deleted band, no range it cuts through) keeps what it read, moved
   * along, and its value; with `shifted`, `writes` are such formulas' texts moved by the band (as
   * the change's planner writes them) and only set, but for those marked `moved: false`, put as
   * any write (an undo's old texts of formulas the change cut). The other formulas of the sheet,
   * and those elsewhere that read it from the band on, are read again. Answers false, having changed
   * nothing, where the workbook cannot follow (cells still being loaded, or cells past the
   * sheet's end): the caller then loads it again.
   */
  moveBand(
    sheet: string,
    band: { axis: "row" | "col"; mode: "insert" | "delete"; at: number; count: number },
    writes: readonly { sheet: string; row: number; col: number; raw: string; text?: boolean; moved?: boolean }[],
    shifted = false,
  ): boolean {
    const s = this.sheetIds.get(sheet);
    if (this.loadedRows || this.pending.size || (s !== undefined && this.raw.holdsFar(s))) return false;
    const keys = writes.map((w) => this.key(w.sheet, w.row, w.col));
    const moved = (i: number) => shifted && writes[i]!.moved !== false;
    const texts = new Map<Key, string>();
    const written = new Set<Key>();
    keys.forEach((k, i) => (moved(i) ? texts.set(k, writes[i]!.raw) : written.add(k)));
    const again = s === undefined ? [] : this.moveCells(s, band, texts, written);
    // Writes not taken by a moved formula.
    const put: Key[] = [];
    writes.forEach((w, i) => {
      const k = keys[i]!;
      if (moved(i) && !texts.has(k)) return;
      this.put(k, w.raw, true, w.text);
      put.push(k);
    });
    if (s !== undefined) this.extents.set(s, this.raw.extentOf(s));
    this.recalculate([...put, ...again, ...this.volatile]);
    return true;
  }

  /**
   * Moves the cells of sheet `s` and what its formulas read. `texts` holds moved formulas' new
   * texts by their places after the change: those taken are deleted from it. `written` are
   * places the caller puts next. Answers the formulas to compute again.
   */
  private moveCells(
    s: number,
    band: { axis: "row" | "col"; mode: "insert" | "delete"; at: number; count: number },
    texts: Map<Key, string>,
    written: Set<Key>,
  ): Key[] {
    const { at, count } = band;
    const rows = band.axis === "row";
    const limit = rows ? MAX_ROW : MAX_COL;
    const insert = band.mode === "insert";
    const place = (v: number): number | null => {
      if (insert) return v < at ? v : v + count > limit ? null : v + count;
      return v < at ? v : v < at + count ? null : v - count;
    };
    const along = (k: Key) => (rows ? rowOf(k) : colOf(k));
    const base = s * SHEET_SPAN;
    const onSheet = (k: Key) => k >= base && k < base + SHEET_SPAN;
    const moveKey = (k: Key): Key | null => {
      if (!onSheet(k)) return k;
      const v = place(along(k));
      if (v === null) return null;
      return rows ? base + v * COL_SPAN + colOf(k) : base + rowOf(k) * COL_SPAN + v;
    };
    /** A range's span moved whole; null when the band cuts through it or it is pushed off. */
    const moveSpan = (a: number, b: number): [number, number] | null => {
      if (b < at) return [a, b];
      if (insert) return a >= at && b + count <= limit ? [a + count, b + count] : null;
      return a >= at + count ? [a - count, b - count] : null;
    };
    // The formulas concerned: every one of the sheet, and those elsewhere that read a cell or a
    // range of it from the band on.
    const concerned = new Set<Key>();
    for (const k of this.reads.keys()) if (onSheet(k)) concerned.add(k);
    for (const [target, by] of this.readers) {
      if (!onSheet(target) || along(target) < at) continue;
      if (typeof by === "number") concerned.add(by);
      else for (const r of by) concerned.add(r);
    }
    for (const d of this.ranges) if (d.sheet === s && (rows ? d.r2 : d.c2) >= at) concerned.add(d.from);
    // Each one either follows (what it reads moved along) or is read again from its text.
    const follow: [Key, Key][] = [];
    const again: [Key | null, string][] = [];
    for (const k of concerned) {
      const to = moveKey(k);
      const deps = this.reads.get(k)!;
      let clean = to !== null && !this.spills.has(k) && !written.has(to);
      let moves = false;
      for (let i = 0; clean && i < deps.cells.length; i++) {
        const c = deps.cells[i]!;
        if (!onSheet(c) || along(c) < at) continue;
        moves = true;
        if (place(along(c)) === null) clean = false;
      }
      for (let i = 0; clean && i < deps.ranges.length; i++) {
        const d = deps.ranges[i]!;
        if (d.sheet !== s || (rows ? d.r2 : d.c2) < at) continue;
        moves = true;
        if (!(rows ? moveSpan(d.r1, d.r2) : moveSpan(d.c1, d.c2))) clean = false;
      }
      // A formula whose references move needs its moved text; without one it is read again.
      if (clean && moves && !texts.has(to!)) clean = false;
      if (clean) follow.push([k, to!]);
      else {
        again.push([to, to !== null && texts.has(to) ? texts.get(to)! : this.raw.get(k)!]);
        if (to !== null) texts.delete(to);
        if (this.spills.has(k)) this.clearSpill(k);
      }
    }
    const dirty = new Set(concerned);
    for (const [k] of follow) dirty.delete(k);
    this.forgetMany(dirty);
    this.follow(follow, moveKey, rows ? (d) => moveSpan(d.r1, d.r2) : (d) => moveSpan(d.c1, d.c2), rows, s);
    if (rows) {
      this.raw.moveRows(s, place);
      this.values.moveRows(s, place);
    } else {
      this.raw.spliceCols(s, at, count, insert);
      this.values.spliceCols(s, at, count, insert);
    }
    const out: Key[] = [];
    for (const [, to] of follow) {
      const text = texts.get(to);
      if (text !== undefined) {
        this.raw.set(to, text);
        texts.delete(to);
      }
      // Plain arithmetic keeps its value; a function may read its own place (ROW, CELL…).
      if (!this.simple.has(to)) out.push(to);
    }
    for (const [k, raw] of again) {
      if (k === null || written.has(k)) continue;
      this.put(k, raw);
      out.push(k);
    }
    return out;
  }

  /**
   * The formulas that follow a band: what each reads moved by `moveKey` (its ranges on the sheet
   * `s` by `moveSpan`), and the formula itself from its place to its new one.
   */
  private follow(
    pairs: [Key, Key][],
    moveKey: (k: Key) => Key | null,
    moveSpan: (d: RangeDep) => [number, number] | null,
    rows: boolean,
    s: number,
  ): void {
    for (const [k, to] of pairs) {
      const d = this.reads.get(k)!;
      for (let i = 0; i < d.cells.length; i++) d.cells[i] = moveKey(d.cells[i]!)!;
      for (const r of d.ranges) {
        r.from = to;
        if (r.sheet !== s) continue;
        const span = moveSpan(r);
        if (!span) continue;
        if (rows) [r.r1, r.r2] = span;
        else [r.c1, r.c2] = span;
      }
    }
    // The formulas that do not follow are forgotten by now: every one left takes its place after
    // the band (the same one off the sheet), in maps built afresh rather than moved entry by entry.
    this.reads = movedKeys(this.reads, moveKey);
    this.simple = movedKeys(this.simple, moveKey);
    const volatile = new Set<Key>();
    for (const k of this.volatile) {
      const to = moveKey(k);
      if (to !== null) volatile.add(to);
    }
    this.volatile = volatile;
    // Who reads whom, both ends moved (the formulas read again are out of it by now).
    const readers = new Map<Key, Key | Set<Key>>();
    for (const [target, by] of this.readers) {
      const t = moveKey(target);
      if (t === null) continue;
      if (typeof by === "number") readers.set(t, moveKey(by)!);
      else {
        const set = new Set<Key>();
        for (const r of by) set.add(moveKey(r)!);
        readers.set(t, set);
      }
    }
    this.readers = readers;
  }

  /** Drops what formulas read and wait for, many at once (one pass over the ranges). */
  private forgetMany(keys: Set<Key>): void {
    for (const k of keys) {
      const old = this.reads.get(k);
      if (old)
        for (const c of old.cells) {
          const set = this.readers.get(c);
          if (set === k) this.readers.delete(c);
          else if (set !== undefined && typeof set !== "number") set.delete(k);
        }
      this.reads.delete(k);
      this.pending.delete(k);
      this.simple.delete(k);
      this.volatile.delete(k);
    }
    if (this.ranges.some((r) => keys.has(r.from))) this.ranges = this.ranges.filter((r) => !keys.has(r.from));
  }

  /** The formula cells of a sheet with their texts: a tenth of a large sheet's cells, or less. */
  formulasOf(sheet: string): { row: number; col: number; raw: string }[] {
    const out: { row: number; col: number; raw: string }[] = [];
    const s = this.sheetIds.get(sheet);
    if (s === undefined) return out;
    for (const k of this.reads.keys())
      if (sheetOf(k) === s) out.push({ row: rowOf(k), col: colOf(k), raw: this.raw.get(k)! });
    return out;
  }

  /** The filled cells of rows [r1, r2] (from 1) of a sheet, with their texts. */
  cellsInRows(sheet: string, r1: number, r2: number): { row: number; col: number; raw: string }[] {
    const out: { row: number; col: number; raw: string }[] = [];
    const s = this.sheetIds.get(sheet);
    if (s === undefined) return out;
    for (let row = Math.max(1, r1); row <= Math.min(r2, MAX_ROW); row++)
      this.raw.inRow(s * SHEET_SPAN + row * COL_SPAN, (col, raw) => out.push({ row, col, raw }));
    return out;
  }

  /** Every filled cell of a sheet with its text, for moving cells around. */
  cellsOf(sheet: string): { row: number; col: number; raw: string }[] {
    const out: { row: number; col: number; raw: string }[] = [];
    const s = this.sheetIds.get(sheet);
    if (s === undefined) return out;
    for (const [k, raw] of this.raw.entries()) if (sheetOf(k) === s) out.push({ row: rowOf(k), col: colOf(k), raw });
    return out;
  }

  /** Empties a sheet (before it is loaded again). */
  clearSheet(sheet: string): void {
    const s = this.sheetIds.get(sheet);
    if (s === undefined) return;
    for (const k of [...this.spills.keys()]) if (sheetOf(k) === s) this.clearSpill(k);
    for (const k of [...this.raw.keys()]) if (sheetOf(k) === s) this.put(k, "");
    for (const k of [...this.values.keys()]) if (sheetOf(k) === s) this.values.delete(k);
  }

  private key(sheet: string, row: number, col: number): Key {
    let s = this.sheetIds.get(sheet);
    if (s === undefined) {
      s = this.sheetNames.length;
      this.sheetIds.set(sheet, s);
      this.sheetNames.push(sheet);
    }
    const r = row >= 1 && row <= MAX_ROW ? row : ROW_SPAN - 1;
    const c = col >= 1 && col <= MAX_COL ? col : COL_SPAN - 1;
    return s * SHEET_SPAN + r * COL_SPAN + c;
  }

  /** The key of a cell of a sheet this workbook knows, without making one for a new sheet. */
  private find(sheet: string, row: number, col: number): Key | undefined {
    return this.sheetIds.has(sheet) ? this.key(sheet, row, col) : undefined;
  }

  /**
   * Sets a cell's text and what it reads; answers whether it is a formula. `spills` false says no
   * array result covers any cell (it saves a look-up a cell when a large sheet comes in); `text`
   * that a text beginning with "=" is a text, not a formula.
   */
  private put(k: Key, raw: string, spills = true, text = false): boolean {
    if (raw === "") {
      if (this.raw.delete(k)) this.forget(k);
      this.values.delete(k);
      return false;
    }
    // Only a cell that had a text can have a formula's entries (most cells put are new ones).
    if (!this.raw.set(k, raw)) this.forget(k);
    const s0 = sheetOf(k);
    const e = this.extents.get(s0);
    const row = rowOf(k);
    const col = colOf(k);
    if (row > MAX_ROW || col > MAX_COL) {
      // A place past the sheet's end (a reference that went too far) widens nothing.
    } else if (!e) this.extents.set(s0, { rows: row, cols: col });
    else {
      if (row > e.rows) e.rows = row;
      if (col > e.cols) e.cols = col;
    }
    if (spills) this.spilled.delete(k);
    if (raw.charCodeAt(0) !== 61 /* = */) {
      this.values.set(k, constant(raw));
      return false;
    }
    if (text) {
      this.values.set(k, raw);
      return false;
    }
    const s = sheetOf(k);
    const cells: Key[] = [];
    const ranges: RangeDep[] = [];
    const plain = Workbook.simpleFormulas ? compileSimple(raw) : null;
    if (plain) {
      const base = s * SHEET_SPAN;
      for (const [row, col] of plain.refs) cells.push(base + row * COL_SPAN + col);
      this.simple.set(k, plain);
    } else {
      const sheet = this.sheetNames[s]!;
      let refs: (CellRef | RangeRef)[] = [];
      try {
        refs = Workbook.parsers(this).deps.parse(
          rowDollarsBlank(raw.slice(1)),
          { sheet, row: rowOf(k), col: colOf(k) },
          true,
        );
      } catch {
        refs = [];
      }
      for (const ref of refs) {
        const name = ref.sheet ?? sheet;
        if ("from" in ref) {
          const r: RangeDep = {
            sheet: this.sheetIndexOf(name),
            r1: Math.min(ref.from.row, ref.to.row),
            c1: Math.min(ref.from.col, ref.to.col),
            r2: Math.max(ref.from.row, ref.to.row),
            c2: Math.max(ref.from.col, ref.to.col),
            from: k,
          };
          // A single-cell range is a cell.
          if (r.r1 === r.r2 && r.c1 === r.c2) cells.push(this.key(name, r.r1, r.c1));
          else ranges.push(r);
        } else cells.push(this.key(name, ref.row, ref.col));
      }
    }
    this.reads.set(k, { cells, ranges: ranges.length ? ranges : NO_RANGES });
    if (!plain && VOLATILE.test(raw)) this.volatile.add(k);
    for (const c of cells) {
      const set = this.readers.get(c);
      if (set === undefined) this.readers.set(c, k);
      else if (typeof set !== "number") set.add(k);
      else if (set !== k) this.readers.set(c, new Set([set, k]));
    }
    for (const r of ranges) this.ranges.push(r);
    return true;
  }

  /** Drops what a cell's former text made it read and wait for. */
  private forget(k: Key): void {
    this.unlink(k);
    this.pending.delete(k);
    this.simple.delete(k);
    this.volatile.delete(k);
  }

  private sheetIndexOf(sheet: string): number {
    return sheetOf(this.key(sheet, 1, 1));
  }

  /** Whether rows a formula reads (directly, or through a range) are not all loaded yet. */
  private readsUnloaded(k: Key): boolean {
    const loaded = this.loadedRows;
    const deps = this.reads.get(k);
    if (!loaded || !deps) return false;
    for (const c of deps.cells) {
      const r = rowOf(c);
      if (!loaded(this.sheetNames[sheetOf(c)]!, r, r)) return true;
    }
    for (const d of deps.ranges) if (!loaded(this.sheetNames[d.sheet]!, d.r1, d.r2)) return true;
    return false;
  }

  /** Whether a formula reads a cell not loaded yet, or one still waiting itself. */
  private waitsForCells(k: Key): boolean {
    if (!this.loadedRows) return false;
    // What a volatile formula reads is known only once it runs: it waits for every cell.
    if (this.volatile.has(k)) return true;
    if (this.readsUnloaded(k)) return true;
    const deps = this.reads.get(k);
    if (!deps || this.pending.size === 0) return false;
    for (const c of deps.cells) if (c !== k && this.pending.has(c)) return true;
    for (const d of deps.ranges) {
      // Whichever is smaller: the waiting formulas, or the range's cells.
      if (this.pending.size <= (d.r2 - d.r1 + 1) * (d.c2 - d.c1 + 1)) {
        for (const p of this.pending) if (p !== k && inArea(d, p)) return true;
      } else {
        const base = d.sheet * SHEET_SPAN;
        for (let r = d.r1; r <= d.r2; r++)
          for (let c = d.c1; c <= d.c2; c++) {
            const p = base + r * COL_SPAN + c;
            if (p !== k && this.pending.has(p)) return true;
          }
      }
    }
    return false;
  }

  private unlink(k: Key): void {
    const old = this.reads.get(k);
    if (!old) return;
    for (const c of old.cells) {
      const set = this.readers.get(c);
      if (set === k) this.readers.delete(c);
      else if (set !== undefined && typeof set !== "number") set.delete(k);
    }
    if (old.ranges.length) this.ranges = this.ranges.filter((r) => r.from !== k);
    this.reads.delete(k);
  }

  /** The formula cells reading a cell, directly or through a range, each once. */
  private readersOf(k: Key): Key[] {
    const direct = this.readers.get(k);
    const out = direct === undefined ? [] : typeof direct === "number" ? [direct] : [...direct];
    if (this.ranges.length) {
      const before = out.length;
      for (const d of this.ranges) if (inArea(d, k)) out.push(d.from);
      if (out.length > before && out.length > 1) return [...new Set(out)];
    }
    return out;
  }

  private recalculateAll(): void {
    this.recalculate([...this.reads.keys()]);
  }

  /**
   * Recalculates the changed cells and everything that reads them, each once, precedents first.
   * Cells left over once no cell is ready are on a cycle, or read one.
   */
  private recalculate(changed: Key[], pass = 0): Key[] {
    const dirty = new Set<Key>();
    const stack = [...changed];
    while (stack.length) {
      const k = stack.pop()!;
      if (dirty.has(k)) continue;
      dirty.add(k);
      for (const r of this.readersOf(k)) if (!dirty.has(r)) stack.push(r);
    }
    // For each dirty formula, the dirty formulas it waits for; a formula reading itself waits forever.
    const waiting = new Map<Key, number>();
    for (const k of dirty) if (this.reads.has(k)) waiting.set(k, 0);
    const dependents = new Map<Key, Key[]>();
    for (const p of waiting.keys()) {
      const next = this.readersOf(p).filter((r) => waiting.has(r));
      if (next.length === 0) continue;
      dependents.set(p, next);
      for (const r of next) waiting.set(r, waiting.get(r)! + 1);
    }
    // Volatile formulas come after the others that are ready: the cells they read (unknown
    // beforehand) are then computed already.
    const ready: Key[] = [];
    const late: Key[] = [];
    const push = (k: Key) => (this.volatile.has(k) ? late : ready).push(k);
    for (const [k, n] of waiting) if (n === 0) push(k);
    const done: Key[] = [];
    const moved: Key[] = [];
    while (ready.length || late.length) {
      const k = (ready.length ? ready : late).pop()!;
      moved.push(...this.clearSpill(k));
      this.pending.delete(k);
      const waits = this.waitsForCells(k);
      if (waits) this.pending.add(k);
      const v = waits ? PENDING : this.evaluate(k);
      this.values.set(k, Array.isArray(v) ? this.spread(k, v, moved) : v);
      done.push(k);
      for (const r of dependents.get(k) ?? []) {
        const n = waiting.get(r)! - 1;
        waiting.set(r, n);
        if (n === 0) push(r);
      }
    }
    for (const [k, n] of waiting) {
      if (n > 0) {
        this.values.set(k, CIRCULAR);
        done.push(k);
      }
    }
    let evaluated = done.length;
    // Cells an array result now covers, or no longer covers, are read by other formulas: those
    // are computed again, a few rounds at most (an array result read by another is one round).
    const readersMoved = moved.filter((m) => this.readersOf(m).length > 0);
    if (readersMoved.length && pass < 8) {
      const more = this.recalculate(readersMoved, pass + 1);
      evaluated += this.lastEvaluated;
      done.push(...moved, ...more);
    } else done.push(...moved);
    this.lastEvaluated = evaluated;
    return done;
  }

  /**
   * Spreads an array result from its cell to the right and down; answers the value of the cell
   * itself: the top-left value, or #SPILL! when a filled cell (or another result) is in the way.
   */
  private spread(k: Key, v: Value[][], moved: Key[]): Value {
    const sheet = sheetOf(k);
    const row = rowOf(k);
    const col = colOf(k);
    const base = sheet * SHEET_SPAN;
    const rows = v.length;
    const cols = Math.max(1, ...v.map((l) => l.length));
    const area: SpillArea = {
      sheet,
      r1: row,
      c1: col,
      r2: Math.min(row + rows - 1, MAX_ROW),
      c2: Math.min(col + cols - 1, MAX_COL),
    };
    this.spills.set(k, area);
    if (row + rows - 1 > MAX_ROW || col + cols - 1 > MAX_COL) return SPILL;
    for (let r = area.r1; r <= area.r2; r++)
      for (let c = area.c1; c <= area.c2; c++) {
        if (r === row && c === col) continue;
        const o = base + r * COL_SPAN + c;
        if (this.raw.has(o) || (this.spilled.has(o) && this.spilled.get(o) !== k)) return SPILL;
      }
    for (let r = area.r1; r <= area.r2; r++)
      for (let c = area.c1; c <= area.c2; c++) {
        if (r === row && c === col) continue;
        const o = base + r * COL_SPAN + c;
        this.spilled.set(o, k);
        this.values.set(o, v[r - row]?.[c - col] ?? null);
        moved.push(o);
      }
    return v[0]?.[0] ?? null;
  }

  /** Takes an array result back from the cells it covered; answers those cells. */
  private clearSpill(k: Key): Key[] {
    const area = this.spills.get(k);
    if (!area) return [];
    this.spills.delete(k);
    const out: Key[] = [];
    const base = area.sheet * SHEET_SPAN;
    for (let r = area.r1; r <= area.r2; r++)
      for (let c = area.c1; c <= area.c2; c++) {
        const o = base + r * COL_SPAN + c;
        if (this.spilled.get(o) !== k) continue;
        this.spilled.delete(o);
        this.values.delete(o);
        out.push(o);
      }
    return out;
  }

  private evaluate(k: Key): Value | Value[][] {
    const plain = this.simple.get(k);
    if (plain) {
      const v = plain.run(this.values, this.reads.get(k)!.cells);
      if (v !== undefined) return normalise(v);
    }
    const position = { sheet: this.sheetNames[sheetOf(k)]!, row: rowOf(k), col: colOf(k) };
    try {
      return result(Workbook.parsers(this).formula.parse(rowDollarsBlank(this.raw.get(k)!.slice(1)), position, true));
    } catch (e) {
      // An error thrown by a hook (a deleted name's #REF!) comes wrapped in the parser's own.
      for (const err of [(e as { error?: unknown }).error, (e as { details?: { error?: unknown } }).details?.error])
        if (typeof err === "string" && ERRORS.has(err)) return err;
      return "#NAME?";
    }
  }

  /**
   * A formula computed for a place of a sheet without being stored there (what a conditional
   * format's rule reads); an array result gives its first value.
   */
  evaluateAt(sheet: string, row: number, col: number, formula: string): Value {
    const body = formula.startsWith("=") ? formula.slice(1) : formula;
    try {
      const v = result(Workbook.parsers(this).formula.parse(rowDollarsBlank(body), { sheet, row, col }, true));
      return Array.isArray(v) ? (v[0]?.[0] ?? null) : v;
    } catch (e) {
      for (const err of [(e as { error?: unknown }).error, (e as { details?: { error?: unknown } }).details?.error])
        if (typeof err === "string" && ERRORS.has(err)) return err;
      return "#NAME?";
    }
  }

  private read(k: Key): Value {
    return this.values.get(k) ?? null;
  }

  private readRange(ref: RangeRef): Value[][] {
    const sheet = ref.sheet ?? "";
    const s = this.sheetIds.get(sheet);
    // Whole columns or rows stop at the last filled cell of the sheet.
    let rMax = ref.to.row;
    let cMax = ref.to.col;
    if (rMax - ref.from.row > 10_000 || cMax - ref.from.col > 1_000) {
      rMax = ref.from.row;
      cMax = ref.from.col;
      if (s !== undefined)
        for (const k of this.raw.keys()) {
          if (sheetOf(k) !== s) continue;
          const r = rowOf(k);
          const c = colOf(k);
          if (r <= ref.to.row && r > rMax) rMax = r;
          if (c <= ref.to.col && c > cMax) cMax = c;
        }
    }
    const out: Value[][] = [];
    for (let r = ref.from.row; r <= rMax; r++) {
      const line: Value[] = [];
      for (let c = ref.from.col; c <= cMax; c++) line.push(s === undefined ? null : this.read(this.key(sheet, r, c)));
      out.push(line);
    }
    return out;
  }
}

/** Whether formulas may call a function of this (canonical) name. */
export function knownFunction(name: string): boolean {
  return functionNames().has(name.toUpperCase());
}

/** Every function formulas may call, canonical names. */
export function knownFunctions(): string[] {
  return [...functionNames()];
}

// ---- plain arithmetic ----

/**
 * A formula of plain arithmetic (numbers, cells of its own sheet, + - * / ^, signs and
 * parentheses), which most cells of a large sheet are: computed here without the parser, whose
 * grammar machinery costs tens of microseconds a formula. Only what gives the parser's value for
 * certain is taken: a cell that holds anything but a number or nothing, a division by zero, or a
 * result that is not a finite number hands the formula back to the parser, as does any other form.
 */
interface Simple {
  /** The cells read, 1-based [row, column], in the order `run` takes their keys. */
  refs: [number, number][];
  /** The value from the cells' values, or undefined to leave the formula to the parser. */
  run: (values: CellMap<Value>, keys: Key[]) => Value | undefined;
}

type Ast =
  | { t: "n"; v: number }
  | { t: "r"; i: number }
  | { t: "u"; neg: boolean; a: Ast }
  | { t: "b"; op: string; a: Ast; b: Ast };
type Num = (values: CellMap<Value>, keys: Key[]) => number | undefined;

/** Operators by precedence, lowest first; each level groups from the left, as the parser does. */
const LEVELS = ["+-", "*/", "^"];
/** Past this many operators or parentheses deep the parser takes it (and the stack stays small). */
const SIMPLE_MAX = 256;

const isDigit = (ch: number): boolean => ch >= 48 && ch <= 57;

/** Characters that would glue to a number or a cell into a name, a function, a sheet or a range. */
function glues(ch: number): boolean {
  return (
    (ch >= 48 && ch <= 57) ||
    (ch >= 65 && ch <= 90) ||
    (ch >= 97 && ch <= 122) ||
    ch === 95 ||
    ch === 46 ||
    ch === 63 ||
    ch === 40 ||
    ch === 33 ||
    ch === 58 ||
    ch === 36
  );
}

export function compileSimple(formula: string): Simple | null {
  if (!formula.startsWith("=")) return null;
  const src = formula;
  const n = src.length;
  let i = 1;
  let budget = SIMPLE_MAX;
  const refs: [number, number][] = [];
  const space = () => {
    for (let ch = src.charCodeAt(i); ch === 32 || ch === 9 || ch === 10 || ch === 13; ch = src.charCodeAt(++i));
  };
  const primary = (): Ast | null => {
    space();
    if (src.charCodeAt(i) === 40) {
      if (--budget < 0) return null;
      i++;
      const e = expr(0);
      space();
      if (!e || src.charCodeAt(i) !== 41) return null;
      i++;
      return e;
    }
    const start = i;
    if (isDigit(src.charCodeAt(i))) {
      // As the parser reads a number: digits, a point and digits, an exponent with its sign.
      while (isDigit(src.charCodeAt(i))) i++;
      if (src.charCodeAt(i) === 46) for (i++; isDigit(src.charCodeAt(i)); i++);
      const e = src.charCodeAt(i);
      const sign = src.charCodeAt(i + 1);
      if ((e === 69 || e === 101) && (sign === 43 || sign === 45) && isDigit(src.charCodeAt(i + 2)))
        for (i += 2; isDigit(src.charCodeAt(i)); i++);
      return glues(src.charCodeAt(i)) ? null : { t: "n", v: Number(src.slice(start, i)) };
    }
    // A cell: $?letters$?digits, one to three letters, the row not starting with 0.
    if (src.charCodeAt(i) === 36) i++;
    let col = 0;
    const letters = i;
    for (let ch = src.charCodeAt(i); (ch >= 65 && ch <= 90) || (ch >= 97 && ch <= 122); ch = src.charCodeAt(++i))
      col = col * 26 + ((ch & 0xdf) - 64);
    if (i === letters || i - letters > 3) return null;
    if (src.charCodeAt(i) === 36) i++;
    const digits = i;
    if (src.charCodeAt(i) === 48) return null;
    let row = 0;
    for (; isDigit(src.charCodeAt(i)); i++) row = row * 10 + (src.charCodeAt(i) - 48);
    if (i === digits || glues(src.charCodeAt(i)) || col > MAX_COL || row > MAX_ROW) return null;
    refs.push([row, col]);
    return { t: "r", i: refs.length - 1 };
  };
  const unary = (): Ast | null => {
    let neg = false;
    let signed = false;
    for (;;) {
      space();
      const ch = src.charCodeAt(i);
      if (ch !== 43 && ch !== 45) break;
      if (--budget < 0) return null;
      if (ch === 45) neg = !neg;
      signed = true;
      i++;
    }
    const a = primary();
    return a && signed ? { t: "u", neg, a } : a;
  };
  const expr = (level: number): Ast | null => {
    if (level === LEVELS.length) return unary();
    let a = expr(level + 1);
    while (a) {
      space();
      const op = src[i];
      if (op === undefined || !LEVELS[level]!.includes(op)) return a;
      if (--budget < 0) return null;
      i++;
      const b = expr(level + 1);
      a = b && { t: "b", op, a, b };
    }
    return null;
  };
  const root = expr(0);
  space();
  if (!root || i !== n) return null;
  // A lone cell answers what it holds, whatever it is, as the parser does.
  if (root.t === "r") {
    const j = root.i;
    return { refs, run: (values, keys) => values.get(keys[j]!) ?? null };
  }
  const f = numeric(root);
  return {
    refs,
    run: (values, keys) => {
      const v = f(values, keys);
      // The parser turns -0 into 0.
      return v === undefined ? undefined : v + 0;
    },
  };
}

/** The parser's arithmetic; a division by zero is left to it (an error, not a number). */
const OPS: Record<string, (x: number, y: number) => number> = {
  "+": (x, y) => x + y,
  "-": (x, y) => x - y,
  "*": (x, y) => x * y,
  "/": (x, y) => (y === 0 ? NaN : x / y),
  "^": (x, y) => x ** y,
};

function numeric(a: Ast): Num {
  switch (a.t) {
    case "n": {
      const v = a.v;
      return () => v;
    }
    case "r": {
      const j = a.i;
      return (values, keys) => {
        const v = values.get(keys[j]!);
        return v === undefined || v === null ? 0 : typeof v === "number" ? v : undefined;
      };
    }
    case "u": {
      const f = numeric(a.a);
      return a.neg
        ? (values, keys) => {
            const x = f(values, keys);
            return x === undefined ? undefined : -x;
          }
        : f;
    }
    case "b": {
      const f = numeric(a.a);
      const g = numeric(a.b);
      const op = OPS[a.op]!;
      return (values, keys) => {
        const x = f(values, keys);
        if (x === undefined) return undefined;
        const y = g(values, keys);
        if (y === undefined) return undefined;
        const r = op(x, y);
        return Number.isFinite(r) ? r : undefined;
      };
    }
  }
}

/** A formula's result: one value, or the rows of an array result that spreads over the cells. */
function result(v: unknown): Value | Value[][] {
  if (Array.isArray(v)) {
    const rows = (v as unknown[]).map((l) => (Array.isArray(l) ? l : [l]));
    if (rows.length === 0 || rows.every((l) => l.length === 0)) return "#CALC!";
    if (rows.length === 1 && rows[0]!.length === 1) return normalise(rows[0]![0]);
    return rows.map((l) => l.map(normalise));
  }
  return normalise(v);
}

/** A parser value as a cell shows it: an error's code, the first value of an array. */
function normalise(v: unknown): Value {
  if (v === null || v === undefined) return 0;
  if (Array.isArray(v)) return normalise(Array.isArray(v[0]) ? v[0][0] : v[0]);
  if (typeof v === "object" && typeof (v as { error?: unknown }).error === "string")
    return (v as { error: string }).error;
  if (v instanceof Error) return ERRORS.has(v.message) ? v.message : "#VALUE!";
  if (v instanceof Date) return v.getTime() / 86_400_000 + 25_569;
  if (typeof v === "number") return Number.isFinite(v) ? v : "#NUM!";
  if (typeof v === "string" || typeof v === "boolean") return v;
  return "#VALUE!";
}

// ---- arrays ----

type Grid = unknown[][];
const asGrid = (v: unknown): Grid =>
  Array.isArray(v) ? (v as unknown[]).map((l) => (Array.isArray(l) ? l : [l])) : [[v]];
const isErr = (v: unknown): boolean =>
  v instanceof Error || (v !== null && typeof v === "object" && typeof (v as { error?: unknown }).error === "string");

/**
 * Operators between a range (or an array) and a value, or two of them, work cell by cell, as in
 * B2:B9>5 or (A2:A9="x")*(C2:C9): the parser alone compares only the first cell.
 */
function elementWise(parser: FormulaParser): void {
  const utils = (parser as unknown as { utils: Record<string, (...a: unknown[]) => unknown> }).utils;
  const raw = utils._applyInfix!.bind(utils);
  const prefix = utils._applyPrefix!.bind(utils);
  // An empty cell compares as "" with a text, as 0 with a number, as FALSE with a boolean, and
  // joins as "".
  const infix = (x: unknown, op: unknown, y: unknown) => {
    if (x === null || y === null) {
      if (op === "&") return raw({ val: x ?? "", isArray: false }, op, { val: y ?? "", isArray: false });
      if (typeof op === "string" && /^(=|<>|<|>|<=|>=)$/.test(op)) {
        x = x ?? blankLike(y);
        y = y ?? blankLike(x);
      }
    }
    return raw({ val: x, isArray: false }, op, { val: y, isArray: false });
  };
  utils._applyInfix = (res1: unknown, op: unknown, res2: unknown) => {
    const a = res1 as { val: unknown; isArray: boolean };
    const b = res2 as { val: unknown; isArray: boolean };
    if (!Array.isArray(a.val) && !Array.isArray(b.val)) {
      if (a.val === null || b.val === null) return infix(a.val, op, b.val);
      return raw(res1, op, res2);
    }
    const ga = asGrid(a.val);
    const gb = asGrid(b.val);
    const rows = Math.max(ga.length, gb.length);
    const cols = Math.max(ga[0]?.length ?? 1, gb[0]?.length ?? 1);
    const pick = (g: Grid, r: number, c: number) => {
      const line = g.length === 1 ? g[0]! : g[r];
      if (!line) return fail("#N/A");
      return line.length === 1 ? line[0] : c < line.length ? line[c] : fail("#N/A");
    };
    const out: unknown[][] = [];
    for (let r = 0; r < rows; r++) {
      const line: unknown[] = [];
      for (let c = 0; c < cols; c++) {
        const x = pick(ga, r, c);
        const y = pick(gb, r, c);
        line.push(isErr(x) ? x : isErr(y) ? y : infix(x ?? null, op, y ?? null));
      }
      out.push(line);
    }
    return out;
  };
  utils._applyPrefix = (prefixes: unknown, val: unknown, isArray: unknown) => {
    if (!Array.isArray(val)) return prefix(prefixes, val, isArray);
    return asGrid(val).map((l) => l.map((x) => (isErr(x) ? x : prefix(prefixes, x, false))));
  };
}

/** What an empty cell stands for beside a value: "" beside a text, FALSE beside a boolean, else 0. */
const blankLike = (v: unknown): unknown => (typeof v === "string" ? "" : typeof v === "boolean" ? false : 0);

const fail = (code: string) => new FormulaParser.FormulaError(code);

/** A cell's value as formulas read it: an error as the parser's error, so that it travels. */
function asParserValue(v: Value): unknown {
  return typeof v === "string" && ERRORS.has(v) ? new FormulaParser.FormulaError(v) : v;
}

// ---- addresses ----

export function colName(col: number): string {
  let s = "";
  for (let c = col; c > 0; c = Math.floor((c - 1) / 26)) s = String.fromCharCode(65 + ((c - 1) % 26)) + s;
  return s;
}

export function address(row: number, col: number): string {
  return `${colName(col)}${row}`;
}

/**
 * A formula's body with the dollars of whole-row references ($2:$5) made blanks, which the
 * parser's lexer has no token for; every other character keeps its place, texts and quoted sheet
 * names are left as they are.
 */
export function rowDollarsBlank(src: string): string {
  if (!src.includes("$")) return src;
  let out = "";
  let quote: string | null = null;
  for (let i = 0; i < src.length; i++) {
    const ch = src[i]!;
    if (quote) {
      out += ch;
      if (ch === quote) {
        if (src[i + 1] === quote) out += src[++i]!;
        else quote = null;
      }
      continue;
    }
    if (ch === '"' || ch === "'") quote = ch;
    const before = src[i - 1] ?? "";
    out += ch === "$" && /\d/.test(src[i + 1] ?? "") && !/[A-Za-z]/.test(before) ? " " : ch;
  }
  return out;
}

export function colNumber(letters: string): number {
  let n = 0;
  for (const ch of letters.toUpperCase()) n = n * 26 + (ch.charCodeAt(0) - 64);
  return n;
}
