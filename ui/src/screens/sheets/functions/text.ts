// Text functions as desktop spreadsheets compute them: an empty cell is "", a number is written
// as a cell without a format shows it, SEARCH ignores case and takes the wildcards * ? ~, TRIM
// also closes up the spaces inside, and the joining functions read ranges row by row.

import { flat, int, omitted, scalar, stop, text, textNumber, toText, wildcardPattern, type Arg } from "./values";

type Fn = (...args: Arg[]) => unknown;

/** Every value of the arguments as texts, in order: ranges row by row. */
function texts(args: readonly Arg[]): string[] {
  const out: string[] = [];
  for (const a of args) {
    if (omitted(a)) continue;
    for (const v of flat(a)) out.push(toText(v));
  }
  return out;
}

/** The characters of a text (code points, so that an emoji counts once). */
const chars = (s: string) => [...s];

function find(what: string, within: string, from: number, ignoreCase: boolean): number {
  if (from < 1 || from > chars(within).length + (what === "" ? 1 : 0)) return stop("#VALUE!");
  const hay = chars(within);
  const start = hay.slice(0, from - 1).join("").length;
  if (what === "") return from;
  let at: number;
  if (ignoreCase) {
    const m = wildcardPattern(what, false).exec(within.slice(start));
    at = m ? start + m.index : -1;
  } else at = within.indexOf(what, start);
  if (at < 0) return stop("#VALUE!");
  return chars(within.slice(0, at)).length + 1;
}

export const TEXT_FUNCTIONS: Record<string, Fn> = {
  LEN: (a) => chars(text(a)).length,
  LEFT: (a, n) => {
    const k = int(n, 1);
    if (k < 0) return stop("#VALUE!");
    return chars(text(a)).slice(0, k).join("");
  },
  RIGHT: (a, n) => {
    const k = int(n, 1);
    if (k < 0) return stop("#VALUE!");
    const c = chars(text(a));
    return k === 0 ? "" : c.slice(Math.max(0, c.length - k)).join("");
  },
  MID: (a, s, n) => {
    const start = int(s);
    const k = int(n);
    if (start < 1 || k < 0) return stop("#VALUE!");
    return chars(text(a))
      .slice(start - 1, start - 1 + k)
      .join("");
  },
  TRIM: (a) => text(a).replace(/ +/g, " ").replace(/^ | $/g, ""),
  CONCATENATE: (...args) => args.map((a) => text(a, "")).join(""),
  CONCAT: (...args) => texts(args).join(""),
  TEXTJOIN: (sep, skip, ...args) => {
    const delimiters = flat(sep).map(toText);
    const ignore = scalar(skip);
    const parts = texts(args).filter(
      (t) => !(ignore === true || (typeof ignore === "number" && ignore !== 0)) || t !== "",
    );
    let out = "";
    parts.forEach((p, i) => {
      if (i > 0) out += delimiters[(i - 1) % delimiters.length] ?? "";
      out += p;
    });
    if (out.length > 32_767) return stop("#VALUE!");
    return out;
  },
  SUBSTITUTE: (a, from, to, nth) => {
    const s = text(a);
    const f = text(from);
    const t = text(to);
    if (f === "") return s;
    if (omitted(nth)) return s.split(f).join(t);
    const k = int(nth);
    if (k < 1) return stop("#VALUE!");
    let at = -1;
    for (let i = 0; i < k; i++) {
      at = s.indexOf(f, at + 1);
      if (at < 0) return s;
    }
    return s.slice(0, at) + t + s.slice(at + f.length);
  },
  FIND: (what, within, from) => find(text(what), text(within), int(from, 1), false),
  SEARCH: (what, within, from) => find(text(what), text(within), int(from, 1), true),
  VALUE: (a) => {
    const v = scalar(a);
    if (typeof v === "number") return v;
    const s = toText(v).trim();
    if (s === "") return 0;
    const n = textNumber(s.replace(/^\$/, ""));
    if (n === null) return stop("#VALUE!");
    return n;
  },
  T: (a) => {
    const v = scalar(a);
    return typeof v === "string" ? v : "";
  },
  N: (a) => {
    const v = scalar(a);
    return typeof v === "number" ? v : v === true ? 1 : 0;
  },
  REPT: (a, n) => {
    const k = int(n);
    const s = text(a);
    if (k < 0 || s.length * k > 32_767) return stop("#VALUE!");
    return s.repeat(k);
  },
  EXACT: (a, b) => text(a) === text(b),
  // The link is not followed: the cell shows its name, or the address itself.
  HYPERLINK: (url, name) => (omitted(name) ? text(url) : scalar(name)),
};
