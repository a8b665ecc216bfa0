// What the functions read from their arguments, as desktop spreadsheets read them: the parser
// hands each argument as {value} with how it was written (a typed constant, one cell, a range, an
// array result); a range's numbers only, but a typed "5" or TRUE counted; an empty cell as 0, ""
// or FALSE by what the function wants; an error passed in is the answer. Criteria of the
// conditional functions (">5", "n*", "<>est") and the wildcards of text search live here too.

import FormulaParser, { type FormulaError } from "fast-formula-parser";

/** One argument as the parser hands it to a function. */
export interface Arg {
  value: unknown;
  isArray?: boolean;
  isRangeRef?: boolean;
  isCellRef?: boolean;
  omitted?: boolean;
}

export const FE = FormulaParser.FormulaError;
export const fail = (code: string): FormulaError => new FE(code);
/** Stops a function with an error, which the parser answers as its result. */
export function stop(code: string): never {
  throw fail(code);
}

const CODES = new Set(["#DIV/0!", "#N/A", "#NAME?", "#NULL!", "#NUM!", "#REF!", "#VALUE!", "#CALC!", "#SPILL!"]);

/** Whether a value is an error, the parser's or the function library's. */
export const isErr = (v: unknown): v is Error => v instanceof Error;

/** An error as the parser's, whatever made it. */
export function asFormulaError(e: Error): FormulaError {
  if (e instanceof FE) return e;
  return fail(CODES.has(e.message) ? e.message : "#VALUE!");
}

/** Throws the first error among values. */
export function rethrow(v: unknown): void {
  if (isErr(v)) throw asFormulaError(v);
}

export const isBlank = (v: unknown): boolean => v === null || v === undefined;

/** An argument's value, an array's first value, or the error it holds (thrown). */
export function scalar(a: Arg | undefined): unknown {
  let v = a?.value;
  while (Array.isArray(v)) v = (v as unknown[])[0];
  rethrow(v);
  return v === undefined ? null : v;
}

export const omitted = (a: Arg | undefined): boolean => !a || a.omitted === true;

/**
 * The rows of an argument: a range or an array as it is, a single value as one row of one. An
 * error given in place of a range (a reference that went, #REF!) is the answer.
 */
export function grid(a: Arg | undefined): unknown[][] {
  const v = a?.value;
  if (!Array.isArray(v)) {
    if (isErr(v) && !a?.isCellRef && !a?.isRangeRef) throw asFormulaError(v);
    return [[v === undefined ? null : v]];
  }
  return (v as unknown[]).map((l) => (Array.isArray(l) ? (l as unknown[]) : [l]));
}

/** Every value of an argument, row by row. */
export const flat = (a: Arg | undefined): unknown[] => grid(a).flat();

/** A text read as a number as a typed argument is read: "12.5", "1e3", " 7 "; null when it is none. */
export function textNumber(s: string): number | null {
  const t = s.trim();
  if (t === "" || !/^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?%?$/i.test(t)) return null;
  const pct = t.endsWith("%");
  const n = Number(pct ? t.slice(0, -1) : t);
  return Number.isFinite(n) ? (pct ? n / 100 : n) : null;
}

/** A value as a number: an empty cell is 0, a boolean 0 or 1, a numeric text its number. */
export function toNumber(v: unknown): number {
  rethrow(v);
  if (typeof v === "number") return v;
  if (isBlank(v)) return 0;
  if (typeof v === "boolean") return v ? 1 : 0;
  if (typeof v === "string") {
    const n = textNumber(v);
    if (n !== null) return n;
  }
  return stop("#VALUE!");
}

/** A scalar argument as a number; `def` when omitted. */
export function num(a: Arg | undefined, def?: number): number {
  if (omitted(a)) {
    if (def === undefined) return stop("#VALUE!");
    return def;
  }
  return toNumber(scalar(a));
}

/** A scalar argument as a whole number, its fraction dropped. */
export const int = (a: Arg | undefined, def?: number): number => Math.trunc(num(a, def));

/** A number as a text, the way a cell without a format writes it (15 significant digits). */
export function numberText(n: number): string {
  if (Number.isInteger(n) && Math.abs(n) < 1e15) return String(n);
  const s = String(Number(n.toPrecision(15)));
  return s.includes("e") ? s.replace("e+", "E+").replace("e-", "E-") : s;
}

/** A value as a text: numbers as a cell shows them without a format, booleans in capitals. */
export function toText(v: unknown): string {
  rethrow(v);
  if (isBlank(v)) return "";
  if (typeof v === "number") return numberText(v);
  if (typeof v === "boolean") return v ? "TRUE" : "FALSE";
  return String(v);
}

export function text(a: Arg | undefined, def?: string): string {
  if (omitted(a)) {
    if (def === undefined) return stop("#VALUE!");
    return def;
  }
  return toText(scalar(a));
}

/** A value as a boolean: numbers are true unless 0, an empty cell false; other texts an error. */
export function toBool(v: unknown): boolean {
  rethrow(v);
  if (typeof v === "boolean") return v;
  if (typeof v === "number") return v !== 0;
  if (isBlank(v)) return false;
  if (typeof v === "string") {
    if (/^true$/i.test(v)) return true;
    if (/^false$/i.test(v)) return false;
  }
  return stop("#VALUE!");
}

export function bool(a: Arg | undefined, def?: boolean): boolean {
  if (omitted(a)) {
    if (def === undefined) return stop("#VALUE!");
    return def;
  }
  return toBool(scalar(a));
}

/** Whether an argument was written as a value in the formula (not a cell, a range or an array). */
const typed = (a: Arg) => !a.isCellRef && !a.isRangeRef && !a.isArray;

/**
 * The numbers of a list of arguments, as SUM reads them: those of ranges, arrays and cells, and
 * typed values read as numbers (TRUE is 1, "5" is 5, another text an error). Texts, booleans and
 * empty cells of ranges and cells are passed over; an error anywhere is the answer. With `all`
 * (AVERAGEA, MAXA…), texts of ranges count as 0 and booleans as 0 or 1.
 */
export function numbers(args: readonly (Arg | undefined)[], all = false): number[] {
  const out: number[] = [];
  for (const a of args) {
    if (!a || a.omitted) continue;
    if (typed(a)) {
      out.push(toNumber(scalar(a)));
      continue;
    }
    for (const v of flat(a)) {
      rethrow(v);
      if (typeof v === "number") out.push(v);
      else if (all && typeof v === "boolean") out.push(v ? 1 : 0);
      else if (all && typeof v === "string") out.push(0);
    }
  }
  return out;
}

// ---- text matching with wildcards ----

/**
 * A pattern of "*" (any run), "?" (any one character) and "~" (the next one as itself), as a
 * regular expression matched from `anchored` start to end, or searched anywhere.
 */
export function wildcardPattern(pattern: string, anchored: boolean): RegExp {
  let src = "";
  for (let i = 0; i < pattern.length; i++) {
    const ch = pattern[i]!;
    if (ch === "~" && i + 1 < pattern.length && "*?~".includes(pattern[i + 1]!)) {
      src += `\\${pattern[++i]}`;
      continue;
    }
    if (ch === "*") src += "[\\s\\S]*";
    else if (ch === "?") src += "[\\s\\S]";
    else src += ch.replace(/[.*+?^${}()|[\]\\/-]/g, "\\$&");
  }
  return new RegExp(anchored ? `^${src}$` : src, "iu");
}

const hasWildcards = (s: string) => /[*?~]/.test(s);

/** Two texts compared as the lookup and conditional functions do: ignoring case. */
export const sameText = (a: string, b: string): boolean => a.toLowerCase() === b.toLowerCase();

// ---- criteria ----

/** A condition of COUNTIF, SUMIF and their kin: ">5", "n*", "<>est", 3, "" (empty cells). */
export function criterion(c: unknown): (v: unknown) => boolean {
  rethrow(c);
  if (typeof c === "number" || typeof c === "boolean") {
    const want = c;
    return (v) => v === want || (typeof want === "number" && typeof v === "string" && textNumber(v) === want);
  }
  const s = isBlank(c) ? "" : String(c);
  const m = /^(<=|>=|<>|<|>|=)?([\s\S]*)$/.exec(s)!;
  const op = m[1] ?? "";
  const rest = m[2]!;
  const n = textNumber(rest);
  const isBool = /^(true|false)$/i.test(rest);
  if (op === "" || op === "=" || op === "<>") {
    const neg = op === "<>";
    let test: (v: unknown) => boolean;
    if (rest === "") test = op === "" ? (v) => isBlank(v) || v === "" : (v) => isBlank(v) || v === "";
    else if (n !== null) test = (v) => (typeof v === "number" ? v === n : typeof v === "string" && textNumber(v) === n);
    else if (isBool) {
      const b = /^true$/i.test(rest);
      test = (v) => v === b;
    } else if (hasWildcards(rest)) {
      const re = wildcardPattern(rest, true);
      test = (v) => typeof v === "string" && re.test(v);
    } else test = (v) => typeof v === "string" && sameText(v, rest);
    // "<>x" matches every cell that is not x, the empty ones too.
    return neg ? (v) => !test(v) : test;
  }
  const compare =
    n !== null
      ? (v: unknown) => (typeof v === "number" ? Math.sign(v - n) : null)
      : (v: unknown) =>
          typeof v === "string" ? Math.sign(v.localeCompare(rest, undefined, { sensitivity: "base" })) : null;
  const ok: Record<string, (d: number) => boolean> = {
    "<": (d) => d < 0,
    ">": (d) => d > 0,
    "<=": (d) => d <= 0,
    ">=": (d) => d >= 0,
  };
  const want = ok[op]!;
  return (v) => {
    const d = compare(v);
    return d !== null && want(d);
  };
}
