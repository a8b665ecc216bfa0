// The dynamic-array and lookup functions neither library brings (FILTER, SORTBY, XLOOKUP), RANK
// over a range, and CONVERT with the temperatures and pressures the function library leaves out.

import * as formulajs from "@formulajs/formulajs";
import FormulaParser, { type FormulaError } from "fast-formula-parser";

type Grid = unknown[][];
const asGrid = (v: unknown): Grid =>
  Array.isArray(v) ? (v as unknown[]).map((l) => (Array.isArray(l) ? l : [l])) : [[v]];
const argValue = (a: unknown): unknown =>
  a !== null && typeof a === "object" && "value" in (a as object) ? (a as { value: unknown }).value : a;
const isErr = (v: unknown): boolean =>
  v instanceof Error || (v !== null && typeof v === "object" && typeof (v as { error?: unknown }).error === "string");
const ERRORS = new Set(["#DIV/0!", "#N/A", "#NAME?", "#NULL!", "#NUM!", "#REF!", "#VALUE!", "#CALC!"]);

const fail = (code: string) => new FormulaParser.FormulaError(code);

const truthy = (v: unknown): boolean => v === true || (typeof v === "number" && v !== 0);

const isBlank = (v: unknown): boolean => v === null || v === undefined || v === "";

/** Orders values as spreadsheets do: numbers, then texts (ignoring case), then booleans, empty last. */
function compareValues(a: unknown, b: unknown): number {
  const rank = (v: unknown) =>
    v === null || v === undefined || v === "" ? 3 : typeof v === "number" ? 0 : typeof v === "string" ? 1 : 2;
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
const PRESSURE: Record<string, number> = {
  Pa: 1,
  p: 1,
  atm: 101_325,
  at: 101_325,
  mmHg: 133.322,
  psi: 6_894.757,
  Torr: 133.322,
  bar: 100_000,
};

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
export function arrayFunctions(): Record<string, (...args: unknown[]) => unknown> {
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
      if (out.length === 0)
        return ifEmpty === undefined || (ifEmpty as { omitted?: boolean }).omitted ? fail("#CALC!") : argValue(ifEmpty);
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
      if (found === undefined)
        return notFound === undefined || (notFound as { omitted?: boolean }).omitted
          ? fail("#N/A")
          : argValue(notFound);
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
      const all = asGrid(argValue(ref))
        .flat()
        .filter((v): v is number => typeof v === "number");
      if (!all.includes(x)) return fail("#N/A");
      const asc = Number(argValue(order) ?? 0) !== 0;
      return 1 + all.filter((v) => (asc ? v < x : v > x)).length;
    },
  };
}
