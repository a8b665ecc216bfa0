// Looking up and referring, as desktop spreadsheets do: VLOOKUP, HLOOKUP and MATCH ignore case
// and take wildcards when they match exactly; INDEX, CHOOSE, IF, OFFSET and INDIRECT answer
// references (so that SUM(OFFSET(…)) reads the cells they point at), and OFFSET and INDIRECT are
// computed again at every change of the workbook (the engine marks them volatile). The
// conditions (IFS, SWITCH, AND, OR, NOT, XOR) read an empty cell as FALSE.

import type { Context } from "./stats";
import { isRefArg, rectOf, refOf, type Host, type RefArg } from "./host";
import {
  flat,
  grid,
  isErr,
  omitted,
  rethrow,
  sameText,
  scalar,
  stop,
  toBool,
  toNumber,
  wildcardPattern,
  type Arg,
} from "./values";

type Fn = (...args: Arg[]) => unknown;
type CtxFn = (ctx: Context & { position?: { sheet: string; row: number; col: number } }, ...args: unknown[]) => unknown;

const MAX_ROW = 1_048_576;
const MAX_COL = 16_384;

/** Whether `v` is what an exact look-up asks for: texts ignoring case, with wildcards. */
function exactTest(want: unknown): (v: unknown) => boolean {
  if (typeof want === "string") {
    if (/[*?~]/.test(want)) {
      const re = wildcardPattern(want, true);
      return (v) => typeof v === "string" && re.test(v);
    }
    return (v) => typeof v === "string" && sameText(v, want);
  }
  return (v) => v === want;
}

/** Orders two values of one kind; null when their kinds differ (they are never compared). */
function order(a: unknown, b: unknown): number | null {
  if (typeof a === "number" && typeof b === "number") return a - b;
  if (typeof a === "string" && typeof b === "string") return a.localeCompare(b, undefined, { sensitivity: "base" });
  if (typeof a === "boolean" && typeof b === "boolean") return Number(a) - Number(b);
  return null;
}

/**
 * The place (from 0) of `want` in a list: exact (0), the largest not above it (1, the list
 * ascending) or the smallest not below it (-1, descending); -1 when there is none.
 */
function position(list: unknown[], want: unknown, mode: number): number {
  if (mode === 0) {
    const test = exactTest(want);
    return list.findIndex((v) => test(v));
  }
  let found = -1;
  for (let i = 0; i < list.length; i++) {
    const d = order(list[i], want);
    if (d === null) continue;
    if (mode > 0 ? d <= 0 : d >= 0) found = i;
    else break;
  }
  return found;
}

function lookupIn(want: unknown, table: unknown[][], index: number, approx: boolean, byColumns: boolean): unknown {
  rethrow(want);
  if (index < 1) return stop("#VALUE!");
  const lines = byColumns ? table : (table[0] ?? []).map((_, c) => table.map((l) => l[c]));
  const keys = lines.map((l) => l[0]);
  const width = lines[0]?.length ?? 0;
  if (index > width) return stop("#REF!");
  const at = position(keys, want, approx ? 1 : 0);
  if (at < 0) return stop("#N/A");
  const v = lines[at]![index - 1];
  return v === undefined ? null : v;
}

/** The references and values of the functions that answer references. */
export function referenceFunctions(host: Host): Record<string, CtxFn> {
  const value = (ctx: Context, a: unknown): unknown => {
    if (a === null || a === undefined) return null;
    const v = ctx.utils.extractRefValue(a).val;
    const s = Array.isArray(v) ? (v as unknown[][])[0]?.[0] : v;
    rethrow(s);
    return s === undefined ? null : s;
  };
  const number = (ctx: Context, a: unknown, def: number) =>
    a === null || a === undefined ? def : toNumber(value(ctx, a));

  /** A reference written as a text: "B2", "$A$1:$C$3", "Feuille1!A3", "'Mes données'!A:A", a name. */
  const parseRef = (t: string, a1: boolean, at: { row: number; col: number }): RefArg | null => {
    const s = t.trim();
    let sheet: string | undefined;
    let body = s;
    const m = /^(?:'((?:[^']|'')+)'|([^'!]+?))[!.](?=\$?[A-Za-z]|\$?\d|R)/.exec(s);
    if (m && !/^\$?[A-Za-z]{1,3}\$?\d+$/.test(m[2] ?? "x.")) {
      const name = (m[1] ?? m[2]!).replace(/''/g, "'").replace(/^\$/, "");
      if (!host.hasSheet(name)) return null;
      sheet = name;
      body = s.slice(m[0].length);
    }
    if (!a1) {
      const part = (p: string, here: number) => {
        if (p === "") return here;
        const rel = /^\[(-?\d+)\]$/.exec(p);
        return rel ? here + Number(rel[1]) : Number(p);
      };
      const rc = /^R(\[-?\d+\]|\d*)C(\[-?\d+\]|\d*)$/i;
      const [x, y = x] = body.split(":");
      const p = rc.exec(x!);
      const q = rc.exec(y!);
      if (!p || !q) return null;
      const r1 = part(p[1]!, at.row);
      const c1 = part(p[2]!, at.col);
      const r2 = part(q[1]!, at.row);
      const c2 = part(q[2]!, at.col);
      if ([r1, r2].some((r) => r < 1 || r > MAX_ROW) || [c1, c2].some((c) => c < 1 || c > MAX_COL)) return null;
      return refOf(sheet, Math.min(r1, r2), Math.min(c1, c2), Math.max(r1, r2), Math.max(c1, c2));
    }
    const cell = /^\$?([A-Za-z]{1,3})\$?(\d+)$/;
    const col = (l: string) => [...l.toUpperCase()].reduce((n, ch) => n * 26 + ch.charCodeAt(0) - 64, 0);
    const [x, y] = body.split(":");
    if (y === undefined) {
      const c = cell.exec(x!);
      if (c) {
        const r = Number(c[2]);
        const k = col(c[1]!);
        return r >= 1 && r <= MAX_ROW && k <= MAX_COL ? refOf(sheet, r, k, r, k) : null;
      }
      if (sheet === undefined) {
        const n = host.name(x!);
        if (n) return { ref: n as RefArg["ref"] };
      }
      return null;
    }
    const p = cell.exec(x!);
    const q = cell.exec(y);
    if (p && q) {
      const [r1, r2] = [Number(p[2]), Number(q[2])];
      const [c1, c2] = [col(p[1]!), col(q[1]!)];
      if ([r1, r2].some((r) => r < 1 || r > MAX_ROW) || [c1, c2].some((c) => c > MAX_COL)) return null;
      return refOf(sheet, Math.min(r1, r2), Math.min(c1, c2), Math.max(r1, r2), Math.max(c1, c2));
    }
    const cols = /^\$?([A-Za-z]{1,3})$/;
    const rows = /^\$?(\d+)$/;
    const cp = cols.exec(x!);
    const cq = cols.exec(y);
    if (cp && cq) {
      const [a, b] = [col(cp[1]!), col(cq[1]!)];
      return { ref: { sheet, from: { row: 1, col: Math.min(a, b) }, to: { row: MAX_ROW, col: Math.max(a, b) } } };
    }
    const rp = rows.exec(x!);
    const rq = rows.exec(y);
    if (rp && rq) {
      const [a, b] = [Number(rp[1]), Number(rq[1])];
      return { ref: { sheet, from: { row: Math.min(a, b), col: 1 }, to: { row: Math.max(a, b), col: MAX_COL } } };
    }
    return null;
  };

  /** A reference argument's rectangle, or an array's size; an error in its place is the answer. */
  const shape = (ctx: Context, a: unknown): { r1: number; c1: number; r2: number; c2: number } => {
    if (isErr(a)) throw a;
    if (isRefArg(a)) return rectOf(a.ref);
    const v = ctx.utils.extractRefValue(a).val;
    rethrow(v);
    const g = grid({ value: v });
    return { r1: 1, c1: 1, r2: g.length, c2: g[0]?.length ?? 1 };
  };
  const here = (ctx: { position?: { row: number; col: number } }) => ctx.position ?? { row: 1, col: 1 };

  return {
    ROWS: (ctx, a) => {
      const r = shape(ctx, a);
      return r.r2 - r.r1 + 1;
    },
    COLUMNS: (ctx, a) => {
      const r = shape(ctx, a);
      return r.c2 - r.c1 + 1;
    },
    ROW: (ctx, a) =>
      a === null || a === undefined ? here(ctx).row : isRefArg(a) || isErr(a) ? shape(ctx, a).r1 : stop("#VALUE!"),
    COLUMN: (ctx, a) =>
      a === null || a === undefined ? here(ctx).col : isRefArg(a) || isErr(a) ? shape(ctx, a).c1 : stop("#VALUE!"),
    OFFSET: (ctx, base, rows, cols, height, width) => {
      if (isErr(base)) throw base;
      if (!isRefArg(base)) return stop("#VALUE!");
      const r = rectOf(base.ref);
      const top = r.r1 + Math.trunc(number(ctx, rows, 0));
      const left = r.c1 + Math.trunc(number(ctx, cols, 0));
      const h = Math.trunc(number(ctx, height, r.r2 - r.r1 + 1));
      const w = Math.trunc(number(ctx, width, r.c2 - r.c1 + 1));
      if (h < 1 || w < 1) return stop("#REF!");
      const bottom = top + h - 1;
      const right = left + w - 1;
      if (top < 1 || left < 1 || bottom > MAX_ROW || right > MAX_COL) return stop("#REF!");
      return refOf(base.ref.sheet, top, left, bottom, right);
    },
    INDIRECT: (ctx, ref, style) => {
      const t = value(ctx, ref);
      if (typeof t !== "string") return stop("#REF!");
      const a1 = style === null || style === undefined ? true : toBool(value(ctx, style));
      const at = ctx.position ?? { row: 1, col: 1 };
      return parseRef(t, a1, at) ?? stop("#REF!");
    },
    INDEX: (ctx, ranges, rowArg, colArg, areaArg) => {
      if (isErr(ranges)) throw ranges;
      if (number(ctx, areaArg, 1) !== 1) return stop("#REF!");
      const rowN = Math.trunc(number(ctx, rowArg, 0));
      const colGiven = colArg !== null && colArg !== undefined;
      let colN = Math.trunc(number(ctx, colArg, 0));
      if (rowN < 0 || colN < 0) return stop("#VALUE!");
      if (isRefArg(ranges)) {
        const r = rectOf(ranges.ref);
        const height = r.r2 - r.r1 + 1;
        const width = r.c2 - r.c1 + 1;
        // One index into a single row picks a column.
        let rn = rowN;
        if (!colGiven && height === 1 && width > 1) [rn, colN] = [1, rowN];
        else if (!colGiven) colN = width === 1 ? 1 : 0;
        if (rn > height || colN > width) return stop("#REF!");
        const r1 = rn === 0 ? r.r1 : r.r1 + rn - 1;
        const r2 = rn === 0 ? r.r2 : r1;
        const c1 = colN === 0 ? r.c1 : r.c1 + colN - 1;
        const c2 = colN === 0 ? r.c2 : c1;
        return refOf(ranges.ref.sheet, r1, c1, r2, c2);
      }
      const g = grid({ value: ctx.utils.extractRefValue(ranges).val });
      let rn = rowN;
      if (!colGiven && g.length === 1) [rn, colN] = [1, rowN];
      else if (!colGiven) colN = 1;
      if (rn > g.length || colN > (g[0]?.length ?? 0)) return stop("#REF!");
      if (rn === 0) return g.map((l) => [l[colN - 1]]);
      if (colN === 0) return [g[rn - 1]];
      return g[rn - 1]![colN - 1];
    },
    CHOOSE: (ctx, index, ...options) => {
      const i = Math.trunc(toNumber(value(ctx, index)));
      if (i < 1 || i > options.length) return stop("#VALUE!");
      const chosen = options[i - 1];
      return chosen === null || chosen === undefined ? 0 : chosen;
    },
    IF: (ctx, cond, yes, no) => {
      const c = ctx.utils.extractRefValue(cond ?? false).val;
      const pick = (b: boolean) => {
        const r = b ? yes : no;
        if (r === undefined) return b ? 0 : false;
        return r === null ? 0 : r;
      };
      if (Array.isArray(c)) {
        const val = (a: unknown) => (a === null || a === undefined ? a : ctx.utils.extractRefValue(a).val);
        const ys = grid({ value: val(yes) });
        const ns = grid({ value: val(no) });
        const get = (g: unknown[][], r: number, k: number) =>
          g.length === 1 && g[0]!.length === 1 ? g[0]![0] : g[r]?.[k];
        return (c as unknown[][]).map((line, r) =>
          (Array.isArray(line) ? line : [line]).map((v, k) => {
            if (isErr(v)) return v;
            const b = toBool(v);
            const out = get(b ? ys : ns, r, k);
            return out === undefined ? (b ? 0 : false) : out;
          }),
        );
      }
      rethrow(c);
      return pick(toBool(c));
    },
    ISFORMULA: (_ctx, ref) => {
      if (isErr(ref)) throw ref;
      if (!isRefArg(ref)) return stop("#N/A");
      const r = rectOf(ref.ref);
      return host.stored(host.sheetOf(ref.ref), r.r1, r.c1).formula;
    },
    FORMULATEXT: (_ctx, ref) => {
      if (!isRefArg(ref)) return stop("#N/A");
      const r = rectOf(ref.ref);
      const s = host.stored(host.sheetOf(ref.ref), r.r1, r.c1);
      return s.formula ? s.raw : stop("#N/A");
    },
  };
}

/** The conditions read from their values: every value of ranges, booleans and numbers. */
function conditions(args: readonly Arg[]): boolean[] {
  const out: boolean[] = [];
  for (const a of args) {
    if (omitted(a)) continue;
    if (!a.isCellRef && !a.isRangeRef && !a.isArray) {
      out.push(toBool(scalar(a)));
      continue;
    }
    for (const v of flat(a)) {
      rethrow(v);
      if (typeof v === "boolean") out.push(v);
      else if (typeof v === "number") out.push(v !== 0);
    }
  }
  if (out.length === 0) return stop("#VALUE!");
  return out;
}

export const LOOKUP_FUNCTIONS: Record<string, Fn> = {
  VLOOKUP: (want, table, index, approx) =>
    lookupIn(
      scalar(want),
      grid(table),
      Math.trunc(toNumber(scalar(index))),
      omitted(approx) || toBool(scalar(approx)),
      true,
    ),
  HLOOKUP: (want, table, index, approx) =>
    lookupIn(
      scalar(want),
      grid(table),
      Math.trunc(toNumber(scalar(index))),
      omitted(approx) || toBool(scalar(approx)),
      false,
    ),
  MATCH: (want, list, mode) => {
    const g = grid(list);
    if (g.length > 1 && (g[0]?.length ?? 0) > 1) return stop("#N/A");
    const m = omitted(mode) ? 1 : Math.sign(Math.trunc(toNumber(scalar(mode))));
    const at = position(g.flat(), scalar(want), m);
    if (at < 0) return stop("#N/A");
    return at + 1;
  },
  SWITCH: (expr, ...cases) => {
    const v = scalar(expr);
    const test =
      typeof v === "string" ? (x: unknown) => typeof x === "string" && sameText(x, v) : (x: unknown) => x === v;
    for (let i = 0; i + 1 < cases.length; i += 2) if (test(scalar(cases[i]))) return scalar(cases[i + 1]);
    if (cases.length % 2 === 1) return scalar(cases[cases.length - 1]);
    return stop("#N/A");
  },
  IFS: (...pairs) => {
    for (let i = 0; i + 1 < pairs.length; i += 2) if (toBool(scalar(pairs[i]))) return scalar(pairs[i + 1]);
    return stop("#N/A");
  },
  AND: (...args) => conditions(args).every(Boolean),
  OR: (...args) => conditions(args).some(Boolean),
  XOR: (...args) => conditions(args).filter(Boolean).length % 2 === 1,
  NOT: (a) => !toBool(scalar(a)),
  TYPE: (a) => {
    if (a?.isArray || a?.isRangeRef) return 64;
    const v = a?.value;
    if (isErr(v)) return 16;
    if (typeof v === "string") return 2;
    if (typeof v === "boolean") return 4;
    return 1;
  },
  "ERROR.TYPE": (a) => {
    const v = a?.value;
    const codes: Record<string, number> = {
      "#NULL!": 1,
      "#DIV/0!": 2,
      "#VALUE!": 3,
      "#REF!": 4,
      "#NAME?": 5,
      "#NUM!": 6,
      "#N/A": 7,
    };
    const n = isErr(v) ? codes[(v as { error?: string }).error ?? v.message] : undefined;
    return n ?? stop("#N/A");
  },
};
