// Formulas of a workbook evaluated in the interface: the stored texts per sheet, the computed
// values, and a graph of who reads whom, so that a change recalculates only what depends on it.
// A cycle gets "#CIRC!" on each cell that takes part in it or reads from it; nothing loops.
// Rows and columns here are 1-based, as in A1 notation.

import * as formulajs from "@formulajs/formulajs";
import FormulaParser, { type CellRef, type FormulaError, type RangeRef } from "fast-formula-parser";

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

type Key = string;
const key = (sheet: string, row: number, col: number): Key => `${sheet}\u0000${row}\u0000${col}`;
function unkey(k: Key): [string, number, number] {
  const [s, r, c] = k.split("\u0000");
  return [s!, Number(r), Number(c)];
}

/** The area an array result covers, its formula's cell at the top left. */
interface SpillArea {
  sheet: string;
  r1: number;
  c1: number;
  r2: number;
  c2: number;
}

interface RangeDep {
  sheet: string;
  r1: number;
  c1: number;
  r2: number;
  c2: number;
  from: Key;
}

function inArea(a: SpillArea, sheet: string, row: number, col: number): boolean {
  return a.sheet === sheet && row >= a.r1 && row <= a.r2 && col >= a.c1 && col <= a.c2;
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
  /** Formula cell with an array result → the area the result needs, spread or blocked. */
  private spills = new Map<Key, SpillArea>();
  /** Cell showing part of an array result → the formula cell it comes from. */
  private spilled = new Map<Key, Key>();
  private parser: FormulaParser;
  private deps: InstanceType<typeof FormulaParser.DepParser>;
  /** Cells evaluated by the last change, for the tests and the benchmark. */
  lastEvaluated = 0;
  /** Whether rows [r1, r2] (1-based) of a sheet are all loaded; null once everything is in. */
  private loadedRows: ((sheet: string, r1: number, r2: number) => boolean) | null = null;
  /** Formula cells waiting for cells still being loaded. */
  private pending = new Set<Key>();
  /** Cells the user set: a band of loaded cells arriving later leaves them as they are. */
  private edited = new Set<Key>();

  constructor() {
    const onVariable = (name: string) => this.names.get(name.toUpperCase()) ?? null;
    this.parser = new FormulaParser({
      functions: extraFunctions(),
      onCell: (ref) => this.read(key(ref.sheet ?? "", ref.row, ref.col)),
      onRange: (ref) => this.readRange(ref),
      onVariable,
    });
    this.deps = new FormulaParser.DepParser({ onVariable });
    elementWise(this.parser);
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

  /**
   * From now on, formulas that read rows for which `loaded` answers false are PENDING until
   * `add` brings them in; null says everything is in (and computes what was waiting).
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
   * Adds cells that have just been loaded (rows 1-based); a cell already set here since is left
   * alone by the caller. Recomputes the new formulas, what reads the new cells, and what waited.
   */
  add(cells: { sheet: string; row: number; col: number; raw: string }[]): void {
    const changed: Key[] = [];
    const added: typeof cells = [];
    for (const c of cells) {
      const k = key(c.sheet, c.row, c.col);
      if (this.edited.has(k)) continue;
      this.put(k, c.raw);
      changed.push(k);
      added.push(c);
    }
    if (this.spills.size)
      for (const [a, area] of this.spills) if (added.some((c) => inArea(area, c.sheet, c.row, c.col))) changed.push(a);
    changed.push(...this.pending);
    this.recalculate(changed);
  }

  /** Changes one text and recalculates what depends on it; answers the cells whose value was computed. */
  set(sheet: string, row: number, col: number, raw: string): Key[] {
    const k = key(sheet, row, col);
    if (this.loadedRows) this.edited.add(k);
    // Array results whose area holds the cell spread again, or stop at it.
    const anchors: Key[] = [];
    for (const [a, area] of this.spills) if (a !== k && inArea(area, sheet, row, col)) anchors.push(a);
    const freed = this.clearSpill(k);
    this.put(k, raw);
    return this.recalculate([k, ...anchors, ...freed]);
  }

  /** The formula cell whose array result a cell shows, if any. */
  spillSource(sheet: string, row: number, col: number): { row: number; col: number } | null {
    const a = this.spilled.get(key(sheet, row, col));
    if (!a) return null;
    const [, r, c] = unkey(a);
    return { row: r, col: c };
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
    for (const k of [...this.spills.keys()]) if (unkey(k)[0] === sheet) this.clearSpill(k);
    for (const k of [...this.raw.keys()]) if (unkey(k)[0] === sheet) this.put(k, "");
    for (const k of [...this.values.keys()]) if (unkey(k)[0] === sheet) this.values.delete(k);
  }

  private put(k: Key, raw: string): void {
    this.unlink(k);
    this.pending.delete(k);
    if (raw === "") {
      this.raw.delete(k);
      this.values.delete(k);
      return;
    }
    this.raw.set(k, raw);
    this.spilled.delete(k);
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

  /** Whether a formula reads a cell not loaded yet, or one still waiting itself. */
  private waitsForCells(k: Key): boolean {
    const loaded = this.loadedRows;
    const deps = this.reads.get(k);
    if (!loaded || !deps) return false;
    for (const c of deps.cells) {
      if (this.pending.has(c) && c !== k) return true;
      const [s, r] = unkey(c);
      if (!loaded(s, r, r)) return true;
    }
    for (const d of deps.ranges) {
      if (!loaded(d.sheet, d.r1, d.r2)) return true;
      for (const p of this.pending) {
        if (p === k) continue;
        const [s, r, c] = unkey(p);
        if (s === d.sheet && r >= d.r1 && r <= d.r2 && c >= d.c1 && c <= d.c2) return true;
      }
    }
    return false;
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
    const dependents = new Map<Key, Set<Key>>();
    for (const p of waiting.keys()) {
      const next = new Set(this.readersOf(p).filter((r) => waiting.has(r)));
      dependents.set(p, next);
      for (const r of next) waiting.set(r, waiting.get(r)! + 1);
    }
    const ready: Key[] = [];
    for (const [k, n] of waiting) if (n === 0) ready.push(k);
    const done: Key[] = [];
    const moved: Key[] = [];
    while (ready.length) {
      const k = ready.pop()!;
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
        if (n === 0) ready.push(r);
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
      done.push(...more);
    } else done.push(...moved);
    this.lastEvaluated = evaluated;
    return [...new Set([...changed.filter((k) => !this.reads.has(k)), ...done])];
  }

  /**
   * Spreads an array result from its cell to the right and down; answers the value of the cell
   * itself: the top-left value, or #SPILL! when a filled cell (or another result) is in the way.
   */
  private spread(k: Key, v: Value[][], moved: Key[]): Value {
    const [sheet, row, col] = unkey(k);
    const rows = v.length;
    const cols = Math.max(1, ...v.map((l) => l.length));
    const area: SpillArea = { sheet, r1: row, c1: col, r2: Math.min(row + rows - 1, MAX_ROW), c2: Math.min(col + cols - 1, MAX_COL) };
    this.spills.set(k, area);
    if (row + rows - 1 > MAX_ROW || col + cols - 1 > MAX_COL) return SPILL;
    for (let r = area.r1; r <= area.r2; r++)
      for (let c = area.c1; c <= area.c2; c++) {
        if (r === row && c === col) continue;
        const o = key(sheet, r, c);
        if (this.raw.has(o) || (this.spilled.has(o) && this.spilled.get(o) !== k)) return SPILL;
      }
    for (let r = area.r1; r <= area.r2; r++)
      for (let c = area.c1; c <= area.c2; c++) {
        if (r === row && c === col) continue;
        const o = key(sheet, r, c);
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
    for (let r = area.r1; r <= area.r2; r++)
      for (let c = area.c1; c <= area.c2; c++) {
        const o = key(area.sheet, r, c);
        if (this.spilled.get(o) !== k) continue;
        this.spilled.delete(o);
        this.values.delete(o);
        out.push(o);
      }
    return out;
  }

  private evaluate(k: Key): Value | Value[][] {
    const [sheet, row, col] = unkey(k);
    try {
      return result(this.parser.parse(this.raw.get(k)!.slice(1), { sheet, row, col }, true));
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
  // The parser lists some functions it leaves empty (STDEV.S, RANK.EQ…): formulajs brings those.
  const builtin = (new FormulaParser() as unknown as { functions: Record<string, unknown> }).functions;
  const known = new Set(Object.keys(builtin).filter((n) => !/^\(\)\s*=>\s*\{\s*\}$/.test(String(builtin[n]))));
  extras = arrayFunctions();
  const entries: [string, unknown][] = [];
  for (const [name, fn] of Object.entries(formulajs as Record<string, unknown>)) {
    entries.push([name, fn]);
    // Dotted names (STDEV.S, CHISQ.DIST…) are members of the function of their first part.
    if (fn && (typeof fn === "function" || typeof fn === "object")) for (const [sub, f] of Object.entries(fn)) entries.push([`${name}.${sub}`, f]);
  }
  for (const [name, fn] of entries) {
    if (typeof fn !== "function" || known.has(name) || name in extras || name !== name.toUpperCase()) continue;
    extras[name] = (...args: unknown[]) => {
      // An error handed in (as a failed FILTER inside TAKE) is the answer.
      for (const a of args) if (isErr(argValue(a))) return argValue(a);
      const r = (fn as (...a: unknown[]) => unknown)(...args.map((a) => (a as { value?: unknown } | null)?.value ?? a));
      if (r instanceof Error) return fail(ERRORS.has(r.message) ? r.message : "#VALUE!");
      return r;
    };
  }
  return extras;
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
  if (typeof v === "object" && typeof (v as { error?: unknown }).error === "string") return (v as { error: string }).error;
  if (v instanceof Error) return ERRORS.has(v.message) ? v.message : "#VALUE!";
  if (v instanceof Date) return v.getTime() / 86_400_000 + 25_569;
  if (typeof v === "number") return Number.isFinite(v) ? v : "#NUM!";
  if (typeof v === "string" || typeof v === "boolean") return v;
  return "#VALUE!";
}

// ---- arrays ----

type Grid = unknown[][];
const asGrid = (v: unknown): Grid => (Array.isArray(v) ? (v as unknown[]).map((l) => (Array.isArray(l) ? l : [l])) : [[v]]);
const argValue = (a: unknown): unknown => (a !== null && typeof a === "object" && "value" in (a as object) ? (a as { value: unknown }).value : a);
const isErr = (v: unknown): boolean =>
  v instanceof Error || (v !== null && typeof v === "object" && typeof (v as { error?: unknown }).error === "string");

/**
 * Operators between a range (or an array) and a value, or two of them, work cell by cell, as in
 * B2:B9>5 or (A2:A9="x")*(C2:C9): the parser alone compares only the first cell.
 */
function elementWise(parser: FormulaParser): void {
  const utils = (parser as unknown as { utils: Record<string, (...a: unknown[]) => unknown> }).utils;
  const infix = utils._applyInfix!.bind(utils);
  const prefix = utils._applyPrefix!.bind(utils);
  utils._applyInfix = (res1: unknown, op: unknown, res2: unknown) => {
    const a = res1 as { val: unknown; isArray: boolean };
    const b = res2 as { val: unknown; isArray: boolean };
    if (!Array.isArray(a.val) && !Array.isArray(b.val)) return infix(res1, op, res2);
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
        line.push(isErr(x) ? x : isErr(y) ? y : infix({ val: x, isArray: false }, op, { val: y, isArray: false }));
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

const fail = (code: string) => new FormulaParser.FormulaError(code);

const truthy = (v: unknown): boolean => v === true || (typeof v === "number" && v !== 0);

const isBlank = (v: unknown): boolean => v === null || v === undefined || v === "";

/** Orders values as spreadsheets do: numbers, then texts (ignoring case), then booleans, empty last. */
function compareValues(a: unknown, b: unknown): number {
  const rank = (v: unknown) => (v === null || v === undefined || v === "" ? 3 : typeof v === "number" ? 0 : typeof v === "string" ? 1 : 2);
  const ra = rank(a);
  const rb = rank(b);
  if (ra !== rb) return ra - rb;
  if (ra === 0) return (a as number) - (b as number);
  if (ra === 1) return (a as string).localeCompare(b as string, "fr", { sensitivity: "base" });
  if (ra === 2) return Number(a) - Number(b);
  return 0;
}

const sameValue = (a: unknown, b: unknown): boolean =>
  typeof a === "string" && typeof b === "string" ? a.toLowerCase() === b.toLowerCase() : a === b;

const TEMPERATURE: Record<string, [number, number]> = {
  // unit → [scale to kelvin, offset in kelvin]: K = v * scale + offset
  C: [1, 273.15],
  cel: [1, 273.15],
  F: [5 / 9, 273.15 - (32 * 5) / 9],
  fah: [5 / 9, 273.15 - (32 * 5) / 9],
  K: [1, 0],
  kel: [1, 0],
  Rank: [5 / 9, 0],
};
const PRESSURE: Record<string, number> = { Pa: 1, p: 1, atm: 101_325, at: 101_325, mmHg: 133.322, psi: 6_894.757, Torr: 133.322, bar: 100_000 };

/** Conversions between temperatures and between pressures; undefined for the other units. */
function convertSpecial(x: number, from: string, to: string): number | FormulaError | undefined {
  const tf = TEMPERATURE[from];
  const tt = TEMPERATURE[to];
  if (tf || tt) return tf && tt ? (x * tf[0] + tf[1] - tt[1]) / tt[0] : fail("#N/A");
  const pf = PRESSURE[from];
  const pt = PRESSURE[to];
  if (pf && pt) return (x * pf) / pt;
  return undefined;
}

/** The dynamic-array and lookup functions neither library brings. */
function arrayFunctions(): Record<string, (...args: unknown[]) => unknown> {
  return {
    FILTER: (arr, include, ifEmpty) => {
      const g = asGrid(argValue(arr));
      const inc = asGrid(argValue(include));
      let out: unknown[][];
      if (inc.length === g.length && (inc[0]?.length ?? 0) === 1) {
        for (const l of inc) if (isErr(l[0])) return l[0];
        out = g.filter((_, i) => truthy(inc[i]![0]));
      } else if (inc.length === 1 && inc[0]!.length === (g[0]?.length ?? 0)) {
        const keep = inc[0]!.map(truthy);
        out = g.map((l) => l.filter((_, j) => keep[j]));
        if (out.every((l) => l.length === 0)) out = [];
      } else return fail("#VALUE!");
      if (out.length === 0) return ifEmpty === undefined || (ifEmpty as { omitted?: boolean }).omitted ? fail("#CALC!") : argValue(ifEmpty);
      return out;
    },
    SORTBY: (arr, ...keys) => {
      const g = asGrid(argValue(arr));
      const by: { values: unknown[]; order: number }[] = [];
      for (let i = 0; i < keys.length; i += 2) {
        const k = asGrid(argValue(keys[i]));
        const order = keys[i + 1] === undefined ? 1 : Number(argValue(keys[i + 1]) ?? 1);
        if (order !== 1 && order !== -1) return fail("#VALUE!");
        if (k.length === g.length && (k[0]?.length ?? 0) === 1) by.push({ values: k.map((l) => l[0]), order });
        else return fail("#VALUE!");
      }
      if (by.length === 0) return fail("#VALUE!");
      const idx = g.map((_, i) => i);
      idx.sort((x, y) => {
        for (const b of by) {
          // Empty keys go last whichever the order.
          const ex = isBlank(b.values[x]);
          const ey = isBlank(b.values[y]);
          if (ex !== ey) return ex ? 1 : -1;
          const d = compareValues(b.values[x], b.values[y]) * b.order;
          if (d !== 0) return d;
        }
        return x - y;
      });
      return idx.map((i) => g[i]!);
    },
    XLOOKUP: (lookup, lookupArr, returnArr, notFound, matchMode, searchMode) => {
      const want = argValue(lookup);
      const la = asGrid(argValue(lookupArr));
      const ra = asGrid(argValue(returnArr));
      const vertical = (la[0]?.length ?? 0) === 1;
      const list = vertical ? la.map((l) => l[0]) : (la[0] ?? []);
      const mode = Number(argValue(matchMode) ?? 0) || 0;
      const fromEnd = Number(argValue(searchMode) ?? 1) === -1;
      const order = list.map((_, i) => i);
      if (fromEnd) order.reverse();
      let found = order.find((i) => sameValue(list[i], want));
      if (found === undefined && (mode === -1 || mode === 1)) {
        let best: number | undefined;
        for (const i of order) {
          const d = compareValues(list[i], want);
          if ((mode === -1 && d < 0) || (mode === 1 && d > 0))
            if (best === undefined || compareValues(list[i], list[best]) * mode < 0) best = i;
        }
        found = best;
      }
      if (found === undefined) return notFound === undefined || (notFound as { omitted?: boolean }).omitted ? fail("#N/A") : argValue(notFound);
      return vertical ? [ra[found] ?? [fail("#REF!")]] : ra.map((l) => [l[found!] ?? fail("#REF!")]);
    },
    // formulajs leaves temperatures and some pressures out of CONVERT.
    CONVERT: (n, from, to) => {
      const x = argValue(n);
      const a = String(argValue(from));
      const b = String(argValue(to));
      if (typeof x !== "number") return fail("#VALUE!");
      const t = convertSpecial(x, a, b);
      if (t !== undefined) return t;
      const r = (formulajs as unknown as { CONVERT: (...a: unknown[]) => unknown }).CONVERT(x, a, b);
      return r instanceof Error ? fail(ERRORS.has(r.message) ? r.message : "#N/A") : r;
    },
    RANK: (n, ref, order) => {
      const x = Number(argValue(n));
      const all = asGrid(argValue(ref)).flat().filter((v): v is number => typeof v === "number");
      if (!all.includes(x)) return fail("#N/A");
      const asc = Number(argValue(order) ?? 0) !== 0;
      return 1 + all.filter((v) => (asc ? v < x : v > x)).length;
    },
  };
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
