// The functions formulas may call, gathered once: the parser's own that compute something (it
// also declares some it leaves empty, with or without parameters, which are passed over), the
// function library's (its dotted members as their dotted names: STDEV.S, NORM.S.DIST…), the
// older names mapped onto the newer ones (STDEV is STDEV.S, PERCENTILE is PERCENTILE.INC…), and
// this folder's own, which win where the others compute otherwise than desktop spreadsheets.

import * as formulajs from "@formulajs/formulajs";
import FormulaParser from "fast-formula-parser";
import { arrayFunctions } from "./arrays";
import { DATE_FUNCTIONS } from "./dates";
import type { Host } from "./host";
import { LOOKUP_FUNCTIONS, referenceFunctions } from "./lookup";
import { MATH_FUNCTIONS } from "./maths";
import { referenceStats, STAT_FUNCTIONS } from "./stats";
import { TEXT_FUNCTIONS } from "./text";
import { asFormulaError, isErr, type Arg } from "./values";

type Fn = (...args: unknown[]) => unknown;

/** Whether a function's source is an empty body, whatever its parameters and comments. */
export function isStub(fn: unknown): boolean {
  if (typeof fn !== "function") return true;
  const src = String(fn);
  const body = /=>\s*\{([\s\S]*)\}\s*$/.exec(src) ?? /\)\s*\{([\s\S]*)\}\s*$/.exec(src);
  if (!body) return false;
  return (
    body[1]!
      .replace(/\/\*[\s\S]*?\*\//g, "")
      .replace(/\/\/[^\n]*/g, "")
      .trim() === ""
  );
}

/** The parser's own functions that compute something, by name. */
function parserFunctions(): Record<string, Fn> {
  const all = (new FormulaParser() as unknown as { functions: Record<string, Fn> }).functions;
  const out: Record<string, Fn> = {};
  for (const [name, fn] of Object.entries(all)) if (!isStub(fn)) out[name] = fn;
  return out;
}

/** The function library's functions by name, members of an object under their dotted names. */
function libraryFunctions(): Record<string, Fn> {
  const out: Record<string, Fn> = {};
  const walk = (name: string, v: unknown, depth: number) => {
    if (typeof v === "function" && !(name in out)) out[name] = v as Fn;
    if (depth < 2 && v && (typeof v === "function" || typeof v === "object"))
      for (const [sub, f] of Object.entries(v)) if (sub === sub.toUpperCase()) walk(`${name}.${sub}`, f, depth + 1);
  };
  for (const [name, v] of Object.entries(formulajs as Record<string, unknown>))
    if (name === name.toUpperCase()) walk(name, v, 0);
  return out;
}

/** A library function as the parser calls it: values in, an error handed in or made is the answer. */
function fromLibrary(fn: Fn): Fn {
  return (...args: unknown[]) => {
    for (const a of args) {
      const v = (a as Arg | null)?.value;
      if (isErr(v)) return asFormulaError(v);
    }
    const r = fn(...args.map((a) => (a as Arg | null)?.value ?? null));
    if (isErr(r)) return asFormulaError(r);
    return r;
  };
}

const TRUE_ARG: Arg = { value: true };
const FALSE_ARG: Arg = { value: false };

/** Older names as calls of the newer ones, their arguments adjusted where they differ. */
const ALIASES: Record<string, [string, ((args: Arg[]) => Arg[])?]> = {
  STDEV: ["STDEV.S"],
  STDEVP: ["STDEV.P"],
  VAR: ["VAR.S"],
  VARP: ["VAR.P"],
  PERCENTILE: ["PERCENTILE.INC"],
  QUARTILE: ["QUARTILE.INC"],
  PERCENTRANK: ["PERCENTRANK.INC"],
  MODE: ["MODE.SNGL"],
  RANK: ["RANK.EQ"],
  COVAR: ["COVARIANCE.P"],
  CONFIDENCE: ["CONFIDENCE.NORM"],
  CRITBINOM: ["BINOM.INV"],
  NORMDIST: ["NORM.DIST"],
  NORMINV: ["NORM.INV"],
  NORMSDIST: ["NORM.S.DIST", (a) => [a[0]!, TRUE_ARG]],
  NORMSINV: ["NORM.S.INV"],
  LOGINV: ["LOGNORM.INV"],
  LOGNORMDIST: ["LOGNORM.DIST", (a) => [a[0]!, a[1]!, a[2]!, TRUE_ARG]],
  BINOMDIST: ["BINOM.DIST"],
  POISSON: ["POISSON.DIST"],
  EXPONDIST: ["EXPON.DIST"],
  GAMMADIST: ["GAMMA.DIST"],
  GAMMAINV: ["GAMMA.INV"],
  WEIBULL: ["WEIBULL.DIST"],
  HYPGEOMDIST: ["HYPGEOM.DIST", (a) => [...a.slice(0, 4), FALSE_ARG]],
  NEGBINOMDIST: ["NEGBINOM.DIST", (a) => [...a.slice(0, 3), FALSE_ARG]],
  CHIDIST: ["CHISQ.DIST.RT"],
  CHIINV: ["CHISQ.INV.RT"],
  CHITEST: ["CHISQ.TEST"],
  FDIST: ["F.DIST.RT"],
  FINV: ["F.INV.RT"],
  FTEST: ["F.TEST"],
  TINV: ["T.INV.2T"],
  TTEST: ["T.TEST"],
  ZTEST: ["Z.TEST"],
  BETAINV: ["BETA.INV"],
  BETADIST: ["BETA.DIST", (a) => [a[0]!, a[1]!, a[2]!, TRUE_ARG, ...a.slice(3)]],
  FORECAST: ["FORECAST.LINEAR"],
  "ERF.PRECISE": ["ERF", (a) => [a[0]!]],
  "ERFC.PRECISE": ["ERFC", (a) => [a[0]!]],
};

/** Functions that read references unread, and the parser given to them first. */
const REFERENCE_FUNCTIONS = [
  "ROW",
  "ROWS",
  "COLUMN",
  "COLUMNS",
  "OFFSET",
  "INDIRECT",
  "INDEX",
  "CHOOSE",
  "IF",
  "ISFORMULA",
  "FORMULATEXT",
  "SUBTOTAL",
  "AGGREGATE",
];

/** Functions whose value may change whatever cells change: computed again at every change. */
export const VOLATILE = /\b(OFFSET|INDIRECT|NOW|TODAY|RAND|RANDBETWEEN)\s*\(/i;

export interface FunctionTable {
  /** Called with the arguments' values. */
  functions: Record<string, Fn>;
  /** Called with the parser, then the references unread. */
  withReferences: Record<string, Fn>;
  /** The names of `withReferences`, which the parser must hand unread. */
  unread: string[];
}

let names: Set<string> | null = null;

/** The table for a parser whose references the host answers. */
export function functionTable(host: Host): FunctionTable {
  const functions: Record<string, Fn> = {};
  for (const [name, fn] of Object.entries(libraryFunctions())) functions[name] = fromLibrary(fn);
  // The parser's own come after the library's: they take precedence where both compute.
  const own = parserFunctions();
  for (const name of Object.keys(own)) delete functions[name];
  const ours: Record<string, Fn> = {
    ...arrayFunctions(),
    ...(DATE_FUNCTIONS as Record<string, Fn>),
    ...(TEXT_FUNCTIONS as Record<string, Fn>),
    ...(STAT_FUNCTIONS as Record<string, Fn>),
    ...(LOOKUP_FUNCTIONS as Record<string, Fn>),
    ...(MATH_FUNCTIONS as Record<string, Fn>),
  };
  Object.assign(functions, ours);
  for (const [name, [target, adapt]] of Object.entries(ALIASES)) {
    const fn = functions[target] ?? own[target];
    if (fn) functions[name] = adapt ? (...args: unknown[]) => fn(...adapt(args as Arg[])) : fn;
  }
  const withReferences: Record<string, Fn> = {
    ...(referenceFunctions(host) as Record<string, Fn>),
    ...(referenceStats(host) as Record<string, Fn>),
  };
  for (const name of Object.keys(withReferences)) delete functions[name];
  names = new Set([...Object.keys(own), ...Object.keys(functions), ...Object.keys(withReferences)]);
  return { functions, withReferences, unread: REFERENCE_FUNCTIONS };
}

/** Every function formulas may call, by canonical name (the table must have been made). */
export function functionNames(): Set<string> {
  if (!names) functionTable(NO_HOST);
  return names!;
}

const NO_HOST: Host = {
  cell: () => null,
  range: () => [],
  stored: () => ({ raw: "", formula: false }),
  sheetOf: () => "",
  hasSheet: () => false,
  name: () => undefined,
};
