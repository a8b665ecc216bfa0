// References that follow the cells: every reference of a formula, read from the formula engine's
// own token stream, moved as a desktop spreadsheet moves it when rows or columns are inserted or
// deleted (a range shrinks when its edge goes and becomes #REF! only when all of it goes; whole
// rows and columns; absolute and relative alike; references from other sheets), renamed with its
// sheet, turned into #REF! with a deleted sheet, and shifted by a copy's offset (relative parts
// only). Named ranges and the positions the sheet settings hold use the same span arithmetic.
// Rows and columns are 1-based here.

import lexing from "fast-formula-parser/grammar/lexing.js";
import { colName, colNumber, rowDollarsBlank } from "./engine";
import { sheetPrefix } from "./sheetparts";

export const MAX_ROW = 1_048_576;
export const MAX_COL = 16_384;
export const REF = "#REF!";

export type Axis = "row" | "col";

/** A band of whole rows or columns inserted before `at`, or deleted from `at` on. */
export interface Band {
  sheet: string;
  axis: Axis;
  mode: "insert" | "delete";
  at: number;
  count: number;
}

/**
 * A span [a, b] of rows or columns after a band went in or out of its axis; null when all of it
 * went (or was pushed past the sheet's end).
 */
export function shiftSpan(a: number, b: number, band: Pick<Band, "mode" | "at" | "count">, limit: number) {
  const { at, count } = band;
  if (band.mode === "insert") {
    const na = a >= at ? a + count : a;
    const nb = b >= at ? b + count : b;
    if (na > limit) return null;
    return [na, Math.min(nb, limit)] as [number, number];
  }
  const last = at + count - 1;
  if (a >= at && b <= last) return null;
  const na = a < at ? a : a > last ? a - count : at;
  const nb = b < at ? b : b > last ? b - count : at - 1;
  return [na, nb] as [number, number];
}

// ---- tokens ----

interface Token {
  kind: string;
  start: number;
  /** One past the last character. */
  end: number;
}

/**
 * The tokens of a formula (without its "="), by the engine's own lexer; null when it cannot
 * read it. The lexer has no token for a row with a dollar ($2:$5): such dollars are read as
 * blanks, which keeps every offset, and put back from the text.
 */
function tokens(src: string): Token[] | null {
  const masked = rowDollarsBlank(src);
  try {
    return lexing.lex(masked).tokens.map((t) => ({
      kind: t.tokenType.name,
      start: t.startOffset,
      end: t.startOffset + t.image.length,
    }));
  } catch {
    return null;
  }
}

/** A sheet token's name: quotes and the "!" taken off. */
function sheetOf(text: string): string {
  const t = text.slice(0, -1);
  return t.startsWith("'") ? t.slice(1, -1).replace(/''/g, "'") : t;
}

/** One side of a reference: a column, a row, or both, each with its dollar. */
export interface Part {
  col?: number;
  colAbs?: boolean;
  row?: number;
  rowAbs?: boolean;
}

/** A reference found in a formula: [start, end) of its text, its sheet token, its one or two parts. */
export interface Ref {
  start: number;
  end: number;
  sheet?: { text: string; name: string };
  kind: "cell" | "area" | "cols" | "rows";
  parts: Part[];
}

function cellPart(text: string): Part {
  const m = /^(\$?)([A-Za-z]{1,3})(\$?)(\d+)$/.exec(text)!;
  return { colAbs: m[1] === "$", col: colNumber(m[2]!), rowAbs: m[3] === "$", row: Number(m[4]) };
}

function colPart(text: string): Part {
  const m = /^(\$?)([A-Za-z]{1,3})$/.exec(text)!;
  return { colAbs: m[1] === "$", col: colNumber(m[2]!) };
}

function rowPart(src: string, t: Token): Part {
  return { rowAbs: src[t.start - 1] === "$", row: Number(src.slice(t.start, t.end)) };
}

/** Whether only dollars stand between two tokens. */
const joined = (src: string, a: Token, b: Token) => /^\$?$/.test(src.slice(a.end, b.start));

const isUpper = (c: number) => c >= 65 && c <= 90;
const isDigit = (c: number) => c >= 48 && c <= 57;
/** What may follow a token that the lexer would read on into a longer one (a name, a number, a sheet). */
const goesOn = (c: number) =>
  isUpper(c) ||
  isDigit(c) ||
  (c >= 97 && c <= 122) ||
  c === 95 /* _ */ ||
  c === 46 /* . */ ||
  c === 36 /* $ */ ||
  c === 33 /* ! */ ||
  c === 58 /* : */ ||
  c === 40 /* ( */ ||
  c === 63 /* ? */ ||
  c >= 0x7f;
const SIMPLE_OPS = new Set("+-*/^&=<>(),;% \t\n\r");

/**
 * A cell written in capitals ($A$1, B12) at `i`: its part and where it ends; null when there is
 * none there, or when what follows would make the lexer read something longer.
 */
function plainCell(src: string, i: number): { part: Part; end: number } | null {
  let j = i;
  const colAbs = src.charCodeAt(j) === 36;
  if (colAbs) j++;
  const c0 = j;
  while (j < src.length && isUpper(src.charCodeAt(j)) && j - c0 < 4) j++;
  const letters = j - c0;
  if (letters < 1 || letters > 3) return null;
  const rowAbs = src.charCodeAt(j) === 36;
  if (rowAbs) j++;
  const r0 = j;
  if (!(src.charCodeAt(j) >= 49 && src.charCodeAt(j) <= 57)) return null;
  while (j < src.length && isDigit(src.charCodeAt(j))) j++;
  const row = Number(src.slice(r0, j));
  let col = 0;
  for (let x = c0; x < c0 + letters; x++) col = col * 26 + (src.charCodeAt(x) - 64);
  if (row > MAX_ROW || col > MAX_COL) return null;
  return { part: { colAbs, col, rowAbs, row }, end: j };
}

/**
 * The references of a body made only of cells and ranges of cells written in capitals, numbers,
 * texts in double quotes, operators and calls of functions, read by hand: the lexer costs far
 * more than the arithmetic of a structural change over thousands of such formulas. Null for
 * anything else (names, sheets, whole rows or columns, errors, arrays, a colon or dollar
 * elsewhere), which the lexer then reads; where this answers, it answers what the lexer does.
 */
function plainRefs(src: string): Ref[] | null {
  const out: Ref[] = [];
  let i = 0;
  const n = src.length;
  while (i < n) {
    const ch = src[i]!;
    const c = src.charCodeAt(i);
    if (ch === '"') {
      // A text: "" inside it is one quote.
      let j = i + 1;
      for (;;) {
        const q = src.indexOf('"', j);
        if (q < 0) return null;
        if (src[q + 1] === '"') j = q + 2;
        else {
          i = q + 1;
          break;
        }
      }
      continue;
    }
    if (SIMPLE_OPS.has(ch)) {
      i++;
      continue;
    }
    if (isDigit(c)) {
      // A number, without an exponent; a letter, a dot or a colon after it is another token.
      let j = i;
      while (j < n && isDigit(src.charCodeAt(j))) j++;
      if (src[j] === ".") {
        j++;
        while (j < n && isDigit(src.charCodeAt(j))) j++;
      }
      if (j < n && goesOn(src.charCodeAt(j))) return null;
      i = j;
      continue;
    }
    if (isUpper(c) || c === 36) {
      // A function's name (letters, digits, dots) up to its parenthesis.
      if (c !== 36) {
        let j = i;
        while (j < n && (isUpper(src.charCodeAt(j)) || isDigit(src.charCodeAt(j)) || src[j] === ".")) j++;
        if (src[j] === "(") {
          i = j + 1;
          continue;
        }
      }
      const first = plainCell(src, i);
      if (!first) return null;
      if (src[first.end] === ":") {
        const second = plainCell(src, first.end + 1);
        if (!second || (second.end < n && goesOn(src.charCodeAt(second.end)))) return null;
        out.push({ start: i, end: second.end, kind: "area", parts: [first.part, second.part] });
        i = second.end;
        continue;
      }
      if (first.end < n && goesOn(src.charCodeAt(first.end))) return null;
      out.push({ start: i, end: first.end, kind: "cell", parts: [first.part] });
      i = first.end;
      continue;
    }
    return null;
  }
  return out;
}

/** The references of a formula's body, in order; null when the body cannot be read. */
export function findRefs(src: string): Ref[] | null {
  return plainRefs(src) ?? lexedRefs(src);
}

/** The references of a body read by the formula engine's own lexer. */
export function lexedRefs(src: string): Ref[] | null {
  const ts = tokens(src);
  if (!ts) return null;
  const out: Ref[] = [];
  const text = (t: Token) => src.slice(t.start, t.end);
  for (let i = 0; i < ts.length; i++) {
    let t = ts[i]!;
    let sheet: Ref["sheet"];
    const start = t.start;
    if ((t.kind === "Sheet" || t.kind === "SheetQuoted") && ts[i + 1]) {
      sheet = { text: text(t), name: sheetOf(text(t)) };
      t = ts[++i]!;
    }
    const colon = ts[i + 1];
    const second = ts[i + 2];
    const pair = colon?.kind === "Colon" && second && joined(src, t, colon) && joined(src, colon, second);
    if (t.kind === "Cell") {
      if (pair && second.kind === "Cell") {
        out.push({ start, end: second.end, sheet, kind: "area", parts: [cellPart(text(t)), cellPart(text(second))] });
        i += 2;
      } else out.push({ start, end: t.end, sheet, kind: "cell", parts: [cellPart(text(t))] });
    } else if (t.kind === "Column" && pair && second.kind === "Column") {
      out.push({ start, end: second.end, sheet, kind: "cols", parts: [colPart(text(t)), colPart(text(second))] });
      i += 2;
    } else if (t.kind === "Number" && pair && second.kind === "Number" && /^\d+$/.test(text(t) + text(second))) {
      const from = src[t.start - 1] === "$" ? t.start - 1 : t.start;
      out.push({
        start: sheet ? start : from,
        end: second.end,
        sheet,
        kind: "rows",
        parts: [rowPart(src, t), rowPart(src, second)],
      });
      i += 2;
    } else if (sheet && t.kind === "RefError") {
      // A reference already gone, with its sheet: left as it is.
      continue;
    }
  }
  return out;
}

function partText(p: Part): string {
  return (
    (p.col !== undefined ? `${p.colAbs ? "$" : ""}${colName(p.col)}` : "") +
    (p.row !== undefined ? `${p.rowAbs ? "$" : ""}${p.row}` : "")
  );
}

function refText(r: Ref, sheetText = r.sheet?.text ?? ""): string {
  return sheetText + r.parts.map(partText).join(":");
}

/** Rewrites each reference of a formula with `f` (its new text, or undefined to keep it). */
function rewrite(formula: string, f: (r: Ref) => string | undefined): string {
  if (!formula.startsWith("=")) return formula;
  const src = formula.slice(1);
  const refs = findRefs(src);
  if (!refs) return formula;
  let out = "";
  let at = 0;
  for (const r of refs) {
    const next = f(r);
    if (next === undefined) continue;
    out += src.slice(at, r.start) + next;
    at = r.end;
  }
  return at === 0 ? formula : `=${out}${src.slice(at)}`;
}

/** A reference's sides moved by a band along its axis; null when the reference is gone. */
function moved(r: Ref, band: Band): Part[] | null {
  const key = band.axis === "row" ? "row" : "col";
  const limit = band.axis === "row" ? MAX_ROW : MAX_COL;
  const [p, q] = r.parts as [Part, Part | undefined];
  const a = p[key];
  if (a === undefined) return r.parts; // a whole column under a row change, or the reverse
  const b = q ? q[key]! : a;
  const span = shiftSpan(Math.min(a, b), Math.max(a, b), band, limit);
  if (!span) return null;
  // The sides keep their order as written.
  const [na, nb] = a <= b ? span : [span[1], span[0]];
  const out: Part[] = [{ ...p, [key]: na }];
  if (q) out.push({ ...q, [key]: nb });
  return out;
}

/** A formula of sheet `own` after a band of rows or columns of sheet `band.sheet` went in or out. */
export function shiftFormula(formula: string, own: string, band: Band): string {
  return rewrite(formula, (r) => {
    if ((r.sheet?.name ?? own) !== band.sheet) return undefined;
    const parts = moved(r, band);
    if (!parts) return REF;
    // Unmoved sides write the same text: most references of a change far below them.
    if (parts.every((p, i) => p.row === r.parts[i]!.row && p.col === r.parts[i]!.col)) return undefined;
    return refText({ ...r, parts });
  });
}

/** A formula whose references to the sheet `from` name it `to`. */
export function renameInFormula(formula: string, from: string, to: string): string {
  return rewrite(formula, (r) => (r.sheet?.name === from ? refText(r, sheetPrefix(to)) : undefined));
}

/** A formula whose references to the deleted sheet are #REF!. */
export function dropSheetInFormula(formula: string, sheet: string): string {
  return rewrite(formula, (r) => (r.sheet?.name === sheet ? REF : undefined));
}

/**
 * A formula copied `dr` rows down and `dc` columns right: its relative parts follow, its
 * absolute ones ($) stay; a reference pushed off the sheet is #REF!.
 */
export function offsetFormula(formula: string, dr: number, dc: number): string {
  if (dr === 0 && dc === 0) return formula;
  return rewrite(formula, (r) => {
    const parts: Part[] = [];
    for (const p of r.parts) {
      const q: Part = { ...p };
      if (q.row !== undefined && !q.rowAbs) q.row += dr;
      if (q.col !== undefined && !q.colAbs) q.col += dc;
      if (
        (q.row !== undefined && (q.row < 1 || q.row > MAX_ROW)) ||
        (q.col !== undefined && (q.col < 1 || q.col > MAX_COL))
      )
        return REF;
      parts.push(q);
    }
    return refText({ ...r, parts });
  });
}

/**
 * A rectangle written as a named range or a setting stores it ("B2" or "B2:D9", dollars kept)
 * after a band of its sheet went in or out; REF when all of it went, the text itself when it is
 * not a rectangle.
 */
export function shiftAreaText(text: string, band: Band): string {
  const refs = findRefs(text.trim());
  if (!refs || refs.length !== 1 || refs[0]!.start !== 0 || refs[0]!.end !== text.trim().length) return text;
  const r = refs[0]!;
  if (r.sheet) return text;
  const parts = moved(r, band);
  return parts ? refText({ ...r, parts }) : REF;
}
