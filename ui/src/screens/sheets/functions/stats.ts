// Sums, counts and statistics as desktop spreadsheets compute them: ranges give their numbers,
// typed arguments are read as numbers, an error anywhere is the answer; averages of nothing are
// #DIV/0!; the conditional ones take criteria (">5", "n*"); SUBTOTAL and AGGREGATE pass over the
// subtotals inside their ranges (and AGGREGATE over errors when asked).

import type { Host } from "./host";
import { isRefArg, rectOf } from "./host";
import {
  criterion,
  flat,
  grid,
  int,
  isBlank,
  isErr,
  num,
  numbers,
  omitted,
  rethrow,
  scalar,
  stop,
  toNumber,
  type Arg,
} from "./values";

type Fn = (...args: Arg[]) => unknown;

const sum = (xs: number[]) => xs.reduce((a, b) => a + b, 0);

function mean(xs: number[]): number {
  if (xs.length === 0) return stop("#DIV/0!");
  return sum(xs) / xs.length;
}

/** The squared deviations from the mean over n - 1 (sample) or n (population). */
function variance(xs: number[], sample: boolean): number {
  const n = xs.length;
  if (n === 0 || (sample && n < 2)) return stop("#DIV/0!");
  const m = sum(xs) / n;
  let s = 0;
  for (const x of xs) s += (x - m) * (x - m);
  return s / (sample ? n - 1 : n);
}

function median(xs: number[]): number {
  if (xs.length === 0) return stop("#NUM!");
  const s = [...xs].sort((a, b) => a - b);
  const h = s.length >> 1;
  return s.length % 2 ? s[h]! : (s[h - 1]! + s[h]!) / 2;
}

/** The most frequent value, the first of them in the list's order on a tie. */
function mode(xs: number[]): number {
  const counts = new Map<number, number>();
  for (const x of xs) counts.set(x, (counts.get(x) ?? 0) + 1);
  let most = 1;
  for (const c of counts.values()) if (c > most) most = c;
  const first = most > 1 ? xs.find((x) => counts.get(x) === most) : undefined;
  if (first === undefined) return stop("#N/A");
  return first;
}

function kth(xs: number[], k: number, largest: boolean): number {
  const kk = Math.ceil(k);
  if (xs.length === 0 || kk < 1 || kk > xs.length) return stop("#NUM!");
  const s = [...xs].sort((a, b) => (largest ? b - a : a - b));
  return s[kk - 1]!;
}

/** The value at a fractional place of the sorted values (0 the first). */
function at(sorted: number[], pos: number): number {
  const lo = Math.floor(pos);
  const f = pos - lo;
  return f === 0 || lo + 1 >= sorted.length ? sorted[lo]! : sorted[lo]! + f * (sorted[lo + 1]! - sorted[lo]!);
}

function percentile(xs: number[], p: number, exclusive: boolean): number {
  const n = xs.length;
  if (n === 0) return stop("#NUM!");
  const s = [...xs].sort((a, b) => a - b);
  if (!exclusive) {
    if (p < 0 || p > 1) return stop("#NUM!");
    return at(s, p * (n - 1));
  }
  const pos = p * (n + 1);
  if (p <= 0 || p >= 1 || pos < 1 || pos > n) return stop("#NUM!");
  return at(s, pos - 1);
}

function quartile(xs: number[], q: number, exclusive: boolean): number {
  const k = Math.trunc(q);
  if (exclusive ? k < 1 || k > 3 : k < 0 || k > 4) return stop("#NUM!");
  return percentile(xs, k / 4, exclusive);
}

/** The rank of x among the values as a fraction, rounded down to `digits` digits. */
function percentRank(xs: number[], x: number, digits: number, exclusive: boolean): number {
  const s = [...xs].sort((a, b) => a - b);
  const n = s.length;
  if (n === 0 || x < s[0]! || x > s[n - 1]! || digits < 1) return stop(digits < 1 ? "#NUM!" : "#N/A");
  let smaller = 0;
  let old = s[0]!;
  let i = 1;
  for (; i < n && s[i]! < x; i++)
    if (s[i] !== old) {
      smaller = i;
      old = s[i]!;
    }
  if (i < n && s[i] !== old) smaller = i;
  let r: number;
  if (i < n && s[i] === x) r = exclusive ? (i + 1) / (n + 1) : n === 1 ? 1 : smaller / (n - 1);
  else if (x === s[0]) r = exclusive ? 1 / (n + 1) : 0;
  else {
    const f = (x - s[smaller - 1]!) / (s[smaller]! - s[smaller - 1]!);
    r = exclusive ? (smaller + f) / (n + 1) : (smaller - 1 + f) / (n - 1);
  }
  const p = 10 ** digits;
  return Math.floor(r * p + 1e-9) / p;
}

function rank(x: number, xs: number[], ascending: boolean, average: boolean): number {
  if (!xs.includes(x)) return stop("#N/A");
  const before = xs.filter((v) => (ascending ? v < x : v > x)).length;
  if (!average) return before + 1;
  const ties = xs.filter((v) => v === x).length;
  return before + (ties + 1) / 2;
}

// ---- conditions ----

/** The criteria ranges and conditions of a *IFS function, all of one size. */
function matches(pairs: Arg[]): boolean[] | null {
  let out: boolean[] | null = null;
  let shape: [number, number] | null = null;
  for (let i = 0; i + 1 < pairs.length; i += 2) {
    const g = grid(pairs[i]);
    const s: [number, number] = [g.length, g[0]?.length ?? 0];
    if (shape && (shape[0] !== s[0] || shape[1] !== s[1])) return stop("#VALUE!");
    shape = s;
    const test = criterion(scalar(pairs[i + 1]));
    const hits = g.flat().map((v) => !isErr(v) && test(v));
    out = out ? out.map((h, j) => h && hits[j]!) : hits;
  }
  return out;
}

/** The values of `target` at the places a criteria range matched (the target as big as the range). */
function picked(target: Arg, rows: number, cols: number, hit: boolean[]): unknown[] {
  const g = grid(target);
  const out: unknown[] = [];
  for (let r = 0; r < rows; r++) for (let c = 0; c < cols; c++) if (hit[r * cols + c]) out.push(g[r]?.[c] ?? null);
  return out;
}

const numbersAmong = (vs: unknown[]): number[] => {
  const out: number[] = [];
  for (const v of vs) {
    rethrow(v);
    if (typeof v === "number") out.push(v);
  }
  return out;
};

function ifs(target: Arg, pairs: Arg[]): number[] {
  if (pairs.length < 2 || pairs.length % 2) return stop("#VALUE!");
  const g = grid(pairs[0]);
  const tg = grid(target);
  if (tg.length !== g.length || (tg[0]?.length ?? 0) !== (g[0]?.length ?? 0)) return stop("#VALUE!");
  return numbersAmong(picked(target, g.length, g[0]?.length ?? 0, matches(pairs)!));
}

function ifOne(range: Arg, crit: Arg, target: Arg | undefined): number[] {
  const g = grid(range);
  const test = criterion(scalar(crit));
  const hit = g.flat().map((v) => !isErr(v) && test(v));
  return numbersAmong(picked(omitted(target) ? range : target!, g.length, g[0]?.length ?? 0, hit));
}

// ---- SUBTOTAL and AGGREGATE ----

type Aggregate = (xs: number[], all: unknown[], k?: number) => number;
const AGGREGATES: Record<number, Aggregate> = {
  1: (xs) => mean(xs),
  2: (xs) => xs.length,
  3: (_, all) => all.filter((v) => !isBlank(v)).length,
  4: (xs) => (xs.length ? Math.max(...xs) : 0),
  5: (xs) => (xs.length ? Math.min(...xs) : 0),
  6: (xs) => (xs.length ? xs.reduce((a, b) => a * b, 1) : 0),
  7: (xs) => Math.sqrt(variance(xs, true)),
  8: (xs) => Math.sqrt(variance(xs, false)),
  9: (xs) => sum(xs),
  10: (xs) => variance(xs, true),
  11: (xs) => variance(xs, false),
  12: (xs) => median(xs),
  13: (xs) => mode(xs),
  14: (xs, _, k) => kth(xs, k ?? NaN, true),
  15: (xs, _, k) => kth(xs, k ?? NaN, false),
  16: (xs, _, k) => percentile(xs, k ?? NaN, false),
  17: (xs, _, k) => quartile(xs, k ?? NaN, false),
  18: (xs, _, k) => percentile(xs, k ?? NaN, true),
  19: (xs, _, k) => quartile(xs, k ?? NaN, true),
};

const NESTED = /\b(SUBTOTAL|AGGREGATE)\s*\(/i;

/**
 * The values of SUBTOTAL's and AGGREGATE's references: cells holding a subtotal of their own are
 * passed over; an argument that is no reference (an array) gives its values.
 */
function valuesOf(host: Host, ctx: Context, args: unknown[], skipNested: boolean): unknown[] {
  const out: unknown[] = [];
  for (const a of args) {
    if (a === null || a === undefined) continue;
    if (!isRefArg(a)) {
      const v = ctx.utils.extractRefValue(a).val;
      out.push(...(Array.isArray(v) ? (v as unknown[][]).flat() : [v]));
      continue;
    }
    const sheet = host.sheetOf(a.ref);
    const r = rectOf(a.ref);
    const values = a.ref.from
      ? host.range({ sheet, from: a.ref.from, to: a.ref.to! } as never)
      : [[host.cell(a.ref as never)]];
    values.forEach((line, i) =>
      line.forEach((v, j) => {
        if (
          skipNested &&
          host.stored(sheet, r.r1 + i, r.c1 + j).formula &&
          NESTED.test(host.stored(sheet, r.r1 + i, r.c1 + j).raw)
        )
          return;
        out.push(v);
      }),
    );
  }
  return out;
}

/** The parser as functions that take their references unread receive it. */
export interface Context {
  utils: { extractRefValue(a: unknown): { val: unknown; isArray: boolean } };
}

function aggregate(code: number, values: unknown[], skipErrors: boolean, k?: number): number {
  const fn = AGGREGATES[code];
  if (!fn) return stop("#VALUE!");
  const xs: number[] = [];
  const all: unknown[] = [];
  for (const v of values) {
    if (isErr(v)) {
      if (skipErrors) continue;
      throw v;
    }
    all.push(v);
    if (typeof v === "number") xs.push(v);
  }
  return fn(xs, all, k);
}

export function referenceStats(host: Host): Record<string, (ctx: Context, ...args: unknown[]) => unknown> {
  const value = (ctx: Context, a: unknown) => {
    const v = ctx.utils.extractRefValue(a).val;
    const s = Array.isArray(v) ? (v as unknown[][])[0]?.[0] : v;
    return toNumber(s);
  };
  return {
    SUBTOTAL: (ctx, fn, ...refs) => {
      const code = Math.trunc(value(ctx, fn));
      const base = code > 100 ? code - 100 : code;
      if (base < 1 || base > 11) return stop("#VALUE!");
      return aggregate(base, valuesOf(host, ctx, refs, true), false);
    },
    AGGREGATE: (ctx, fn, options, ...refs) => {
      const code = Math.trunc(value(ctx, fn));
      const opt = options === null || options === undefined ? 0 : Math.trunc(value(ctx, options));
      if (code < 1 || code > 19 || opt < 0 || opt > 7) return stop("#VALUE!");
      const skipErrors = opt === 2 || opt === 3 || opt === 6 || opt === 7;
      const skipNested = opt <= 3;
      if (code >= 14) {
        if (refs.length < 2) return stop("#VALUE!");
        const k = value(ctx, refs[refs.length - 1]);
        return aggregate(code, valuesOf(host, ctx, refs.slice(0, -1), skipNested), skipErrors, k);
      }
      return aggregate(code, valuesOf(host, ctx, refs, skipNested), skipErrors);
    },
  };
}

export const STAT_FUNCTIONS: Record<string, Fn> = {
  SUM: (...args) => sum(numbers(args)),
  PRODUCT: (...args) => {
    const xs = numbers(args);
    return xs.length ? xs.reduce((a, b) => a * b, 1) : 0;
  },
  SUMSQ: (...args) => sum(numbers(args).map((x) => x * x)),
  SUMIF: (range, crit, target) => sum(ifOne(range!, crit!, target)),
  SUMIFS: (target, ...pairs) => sum(ifs(target!, pairs)),
  AVERAGEIF: (range, crit, target) => mean(ifOne(range!, crit!, target)),
  AVERAGEIFS: (target, ...pairs) => mean(ifs(target!, pairs)),
  MAXIFS: (target, ...pairs) => {
    const xs = ifs(target!, pairs);
    return xs.length ? Math.max(...xs) : 0;
  },
  MINIFS: (target, ...pairs) => {
    const xs = ifs(target!, pairs);
    return xs.length ? Math.min(...xs) : 0;
  },
  COUNTIF: (range, crit) => {
    const test = criterion(scalar(crit));
    return flat(range).filter((v) => !isErr(v) && test(v)).length;
  },
  COUNTIFS: (...pairs) => {
    if (pairs.length < 2 || pairs.length % 2) return stop("#VALUE!");
    return matches(pairs)!.filter(Boolean).length;
  },
  COUNT: (...args) => {
    let n = 0;
    for (const a of args) {
      if (!a || a.omitted) continue;
      if (!a.isCellRef && !a.isRangeRef && !a.isArray) {
        const v = a.value;
        if (typeof v === "number" || typeof v === "boolean") n++;
        else if (typeof v === "string")
          try {
            toNumber(v);
            n++;
          } catch {
            /* a text that is no number is not counted */
          }
        continue;
      }
      for (const v of flat(a)) if (typeof v === "number") n++;
    }
    return n;
  },
  COUNTA: (...args) => {
    let n = 0;
    for (const a of args) {
      if (!a || a.omitted) continue;
      if (!a.isCellRef && !a.isRangeRef && !a.isArray) n++;
      else for (const v of flat(a)) if (!isBlank(v)) n++;
    }
    return n;
  },
  COUNTBLANK: (range) => flat(range).filter((v) => isBlank(v) || v === "").length,
  AVERAGE: (...args) => mean(numbers(args)),
  AVERAGEA: (...args) => mean(numbers(args, true)),
  MAX: (...args) => {
    const xs = numbers(args);
    return xs.length ? Math.max(...xs) : 0;
  },
  MIN: (...args) => {
    const xs = numbers(args);
    return xs.length ? Math.min(...xs) : 0;
  },
  MAXA: (...args) => {
    const xs = numbers(args, true);
    return xs.length ? Math.max(...xs) : 0;
  },
  MINA: (...args) => {
    const xs = numbers(args, true);
    return xs.length ? Math.min(...xs) : 0;
  },
  MEDIAN: (...args) => median(numbers(args)),
  "MODE.SNGL": (...args) => mode(numbers(args)),
  "STDEV.S": (...args) => Math.sqrt(variance(numbers(args), true)),
  "STDEV.P": (...args) => Math.sqrt(variance(numbers(args), false)),
  STDEVA: (...args) => Math.sqrt(variance(numbers(args, true), true)),
  STDEVPA: (...args) => Math.sqrt(variance(numbers(args, true), false)),
  "VAR.S": (...args) => variance(numbers(args), true),
  "VAR.P": (...args) => variance(numbers(args), false),
  VARA: (...args) => variance(numbers(args, true), true),
  VARPA: (...args) => variance(numbers(args, true), false),
  LARGE: (a, k) => kth(numbers([a]), num(k), true),
  SMALL: (a, k) => kth(numbers([a]), num(k), false),
  "PERCENTILE.INC": (a, p) => percentile(numbers([a]), num(p), false),
  "PERCENTILE.EXC": (a, p) => percentile(numbers([a]), num(p), true),
  "QUARTILE.INC": (a, q) => quartile(numbers([a]), num(q), false),
  "QUARTILE.EXC": (a, q) => quartile(numbers([a]), num(q), true),
  "PERCENTRANK.INC": (a, x, d) => percentRank(numbers([a]), num(x), int(d, 3), false),
  "PERCENTRANK.EXC": (a, x, d) => percentRank(numbers([a]), num(x), int(d, 3), true),
  "RANK.EQ": (x, ref, order) => rank(num(x), numbers([ref]), num(order, 0) !== 0, false),
  "RANK.AVG": (x, ref, order) => rank(num(x), numbers([ref]), num(order, 0) !== 0, true),
};
