// Formulas of a workbook evaluated in the interface: the stored texts per sheet, the computed
// values, and a graph of who reads whom, so that a change recalculates only what depends on it.
// A cycle gets "#CIRC!" on each cell that takes part in it or reads from it; nothing loops.
// Rows and columns here are 1-based, as in A1 notation.

import * as formulajs from "@formulajs/formulajs";
import FormulaParser, { type CellRef, type RangeRef } from "fast-formula-parser";

export type Value = number | string | boolean | null;
export const CIRCULAR = "#CIRC!";
const ERRORS = new Set(["#DIV/0!", "#N/A", "#NAME?", "#NULL!", "#NUM!", "#REF!", "#VALUE!", CIRCULAR]);

export function isError(v: Value): v is string {
  return typeof v === "string" && ERRORS.has(v);
}

type Key = string;
const key = (sheet: string, row: number, col: number): Key => `${sheet}\u0000${row}\u0000${col}`;
function unkey(k: Key): [string, number, number] {
  const [s, r, c] = k.split("\u0000");
  return [s!, Number(r), Number(c)];
}

interface RangeDep {
  sheet: string;
  r1: number;
  c1: number;
  r2: number;
  c2: number;
  from: Key;
}

/** A stored text read as a constant: a number, a boolean, or the text itself. */
export function constant(raw: string): Value {
  const t = raw.trim();
  if (t === "") return null;
  if (/^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i.test(t)) return Number(t);
  if (/^(true|vrai)$/i.test(t)) return true;
  if (/^(false|faux)$/i.test(t)) return false;
  return raw;
}

export class Workbook {
  private raw = new Map<Key, string>();
  private values = new Map<Key, Value>();
  /** Formula cell → the cells and ranges it reads. */
  private reads = new Map<Key, { cells: Key[]; ranges: RangeDep[] }>();
  /** Cell → formula cells reading it directly. */
  private readers = new Map<Key, Set<Key>>();
  private ranges: RangeDep[] = [];
  private names = new Map<string, CellRef | RangeRef>();
  private parser: FormulaParser;
  private deps: InstanceType<typeof FormulaParser.DepParser>;
  /** Cells evaluated by the last change, for the tests and the benchmark. */
  lastEvaluated = 0;

  constructor() {
    const onVariable = (name: string) => this.names.get(name.toUpperCase()) ?? null;
    this.parser = new FormulaParser({
      functions: extraFunctions(),
      onCell: (ref) => this.read(key(ref.sheet ?? "", ref.row, ref.col)),
      onRange: (ref) => this.readRange(ref),
      onVariable,
    });
    this.deps = new FormulaParser.DepParser({ onVariable });
  }

  /** Names resolve to a cell or a range; a change recalculates every formula. */
  setNames(names: { name: string; ref: CellRef | RangeRef }[]): void {
    this.names = new Map(names.map((n) => [n.name.toUpperCase(), n.ref]));
    this.recalculateAll();
  }

  get(sheet: string, row: number, col: number): Value {
    return this.values.get(key(sheet, row, col)) ?? null;
  }

  text(sheet: string, row: number, col: number): string {
    return this.raw.get(key(sheet, row, col)) ?? "";
  }

  /** Loads many texts at once, then computes every formula (opening a workbook). */
  load(cells: { sheet: string; row: number; col: number; raw: string }[]): void {
    for (const c of cells) this.put(key(c.sheet, c.row, c.col), c.raw);
    this.recalculateAll();
  }

  /** Changes one text and recalculates what depends on it; answers the cells whose value was computed. */
  set(sheet: string, row: number, col: number, raw: string): Key[] {
    const k = key(sheet, row, col);
    this.put(k, raw);
    return this.recalculate([k]);
  }

  /** Every filled cell of a sheet with its text, for moving cells around. */
  cellsOf(sheet: string): { row: number; col: number; raw: string }[] {
    const out: { row: number; col: number; raw: string }[] = [];
    for (const [k, raw] of this.raw) {
      const [s, r, c] = unkey(k);
      if (s === sheet) out.push({ row: r, col: c, raw });
    }
    return out;
  }

  /** Empties a sheet (before it is loaded again). */
  clearSheet(sheet: string): void {
    for (const k of [...this.raw.keys()]) if (unkey(k)[0] === sheet) this.put(k, "");
    for (const k of [...this.values.keys()]) if (unkey(k)[0] === sheet) this.values.delete(k);
  }

  private put(k: Key, raw: string): void {
    this.unlink(k);
    if (raw === "") {
      this.raw.delete(k);
      this.values.delete(k);
      return;
    }
    this.raw.set(k, raw);
    if (!raw.startsWith("=")) {
      this.values.set(k, constant(raw));
      return;
    }
    const [sheet, row, col] = unkey(k);
    let refs: (CellRef | RangeRef)[] = [];
    try {
      refs = this.deps.parse(raw.slice(1), { sheet, row, col }, true);
    } catch {
      refs = [];
    }
    const cells: Key[] = [];
    const ranges: RangeDep[] = [];
    for (const ref of refs) {
      const s = ref.sheet ?? sheet;
      if ("from" in ref) {
        const r: RangeDep = {
          sheet: s,
          r1: Math.min(ref.from.row, ref.to.row),
          c1: Math.min(ref.from.col, ref.to.col),
          r2: Math.max(ref.from.row, ref.to.row),
          c2: Math.max(ref.from.col, ref.to.col),
          from: k,
        };
        // A single-cell range is a cell.
        if (r.r1 === r.r2 && r.c1 === r.c2) cells.push(key(s, r.r1, r.c1));
        else ranges.push(r);
      } else cells.push(key(s, ref.row, ref.col));
    }
    this.reads.set(k, { cells, ranges });
    for (const c of cells) {
      let set = this.readers.get(c);
      if (!set) this.readers.set(c, (set = new Set()));
      set.add(k);
    }
    this.ranges.push(...ranges);
  }

  private unlink(k: Key): void {
    const old = this.reads.get(k);
    if (!old) return;
    for (const c of old.cells) this.readers.get(c)?.delete(k);
    if (old.ranges.length) this.ranges = this.ranges.filter((r) => r.from !== k);
    this.reads.delete(k);
  }

  /** The formula cells reading a cell, directly or through a range. */
  private readersOf(k: Key): Key[] {
    const out = [...(this.readers.get(k) ?? [])];
    if (this.ranges.length) {
      const [s, r, c] = unkey(k);
      for (const d of this.ranges) if (d.sheet === s && r >= d.r1 && r <= d.r2 && c >= d.c1 && c <= d.c2) out.push(d.from);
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
  private recalculate(changed: Key[]): Key[] {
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
    const dependents = new Map<Key, Set<Key>>();
    for (const p of waiting.keys()) {
      const next = new Set(this.readersOf(p).filter((r) => waiting.has(r)));
      dependents.set(p, next);
      for (const r of next) waiting.set(r, waiting.get(r)! + 1);
    }
    const ready: Key[] = [];
    for (const [k, n] of waiting) if (n === 0) ready.push(k);
    const done: Key[] = [];
    while (ready.length) {
      const k = ready.pop()!;
      this.values.set(k, this.evaluate(k));
      done.push(k);
      for (const r of dependents.get(k) ?? []) {
        const n = waiting.get(r)! - 1;
        waiting.set(r, n);
        if (n === 0) ready.push(r);
      }
    }
    for (const [k, n] of waiting) {
      if (n > 0) {
        this.values.set(k, CIRCULAR);
        done.push(k);
      }
    }
    this.lastEvaluated = done.length;
    return [...new Set([...changed.filter((k) => !this.reads.has(k)), ...done])];
  }

  private evaluate(k: Key): Value {
    const [sheet, row, col] = unkey(k);
    try {
      return normalise(this.parser.parse(this.raw.get(k)!.slice(1), { sheet, row, col }, true));
    } catch (e) {
      const err = (e as { error?: unknown }).error;
      return typeof err === "string" && ERRORS.has(err) ? err : "#NAME?";
    }
  }

  private read(k: Key): Value {
    return this.values.get(k) ?? null;
  }

  private readRange(ref: RangeRef): Value[][] {
    const sheet = ref.sheet ?? "";
    // Whole columns or rows stop at the last filled cell of the sheet.
    let rMax = ref.to.row;
    let cMax = ref.to.col;
    if (rMax - ref.from.row > 10_000 || cMax - ref.from.col > 1_000) {
      rMax = ref.from.row;
      cMax = ref.from.col;
      for (const k of this.raw.keys()) {
        const [s, r, c] = unkey(k);
        if (s !== sheet) continue;
        if (r <= ref.to.row && r > rMax) rMax = r;
        if (c <= ref.to.col && c > cMax) cMax = c;
      }
    }
    const out: Value[][] = [];
    for (let r = ref.from.row; r <= rMax; r++) {
      const line: Value[] = [];
      for (let c = ref.from.col; c <= cMax; c++) line.push(this.read(key(sheet, r, c)));
      out.push(line);
    }
    return out;
  }
}

/**
 * Functions the parser does not know, taken from formulajs: the parser hands each argument as
 * {value} (a range as rows of values), formulajs takes the values.
 */
let extras: Record<string, (...args: unknown[]) => unknown> | null = null;
function extraFunctions(): Record<string, (...args: unknown[]) => unknown> {
  if (extras) return extras;
  const known = new Set(new FormulaParser().supportedFunctions());
  extras = {};
  for (const [name, fn] of Object.entries(formulajs as Record<string, unknown>)) {
    if (typeof fn !== "function" || known.has(name) || name !== name.toUpperCase()) continue;
    extras[name] = (...args: unknown[]) => {
      const r = (fn as (...a: unknown[]) => unknown)(...args.map((a) => (a as { value?: unknown } | null)?.value ?? a));
      if (r instanceof Error) throw Object.assign(new Error(r.message), { error: r.message });
      return r;
    };
  }
  return extras;
}

/** A parser result as a cell shows it: an error's code, the first value of an array. */
function normalise(v: unknown): Value {
  if (v === null || v === undefined) return 0;
  if (Array.isArray(v)) return normalise(Array.isArray(v[0]) ? v[0][0] : v[0]);
  if (typeof v === "object" && typeof (v as { error?: unknown }).error === "string") return (v as { error: string }).error;
  if (v instanceof Error) return ERRORS.has(v.message) ? v.message : "#VALUE!";
  if (v instanceof Date) return v.getTime() / 86_400_000 + 25_569;
  if (typeof v === "number") return Number.isFinite(v) ? v : "#NUM!";
  if (typeof v === "string" || typeof v === "boolean") return v;
  return "#VALUE!";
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
 * A formula's references moved by an inserted or deleted band of rows (or columns): references
 * past the band move with the cells, those inside a deleted band become #REF!. Texts in quotes
 * are left alone; references to other sheets are moved only when `sheet` names them.
 */
export function shiftFormula(
  formula: string,
  axis: "row" | "col",
  mode: "insert" | "delete",
  at: number,
  count: number,
  ownSheet: string,
  changedSheet: string,
): string {
  if (!formula.startsWith("=")) return formula;
  const re = /("(?:[^"]|"")*")|((?:'(?:[^']|'')+'|[A-Za-z_][\w.]*)!)?(\$?)([A-Za-z]{1,3})(\$?)(\d+)(?![\w(])/g;
  return (
    "=" +
    formula.slice(1).replace(re, (m, str: string | undefined, sheetPart: string | undefined, d1: string, letters: string, d2: string, digits: string) => {
      if (str) return m;
      const sheetName = sheetPart ? sheetPart.slice(0, -1).replace(/^'|'$/g, "").replace(/''/g, "'") : ownSheet;
      if (sheetName !== changedSheet) return m;
      let row = Number(digits);
      let col = colNumber(letters);
      if (col === 0 || col > 16384) return m;
      const v = axis === "row" ? row : col;
      let next = v;
      if (mode === "insert") {
        if (v >= at) next = v + count;
      } else if (v >= at + count) next = v - count;
      else if (v >= at) return "#REF!";
      if (axis === "row") row = next;
      else col = next;
      return `${sheetPart ?? ""}${d1}${colName(col)}${d2}${row}`;
    })
  );
}

export function colNumber(letters: string): number {
  let n = 0;
  for (const ch of letters.toUpperCase()) n = n * 26 + (ch.charCodeAt(0) - 64);
  return n;
}
