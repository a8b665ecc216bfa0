// Number formats as files write them ("0.0%", '#,##0.00" €"', "DD/MM/YYYY"): the kind of the
// five a cell keeps that a format is (a percentage, an amount, a date…), the format a kind is
// written with when a cell has no format text of its own, and a value drawn with the format
// text exactly, in the interface's language. The cells' own format texts are kept in the sheet's
// "number_codes" setting, each text with the ranges of cells it applies to
// ([{"code": "0.0%", "ranges": ["B2:B900", "D4"]}], a column's run of cells as one range), beside
// the kind of each cell's formatting row: a text is drawn and written back while the kind it is
// of is the cell's.

import SSF from "fast-formula-parser/ssf/ssf.js";
import type { CellFormat, SheetSetting } from "../../core/records";
import type { SheetLang } from "./lang";
import { parseRangeRef, rangeText } from "./sheetparts";

type Kind = CellFormat["number_format"];

/** The kind of the five a number format is; undefined for "General" and text. */
export function kindOfCode(code: string | undefined | null): Kind {
  if (!code || /^(general|@)$/i.test(code)) return undefined;
  // Quoted texts and [..] sections say nothing of the kind, except a currency's [$€-…].
  const bare = code.replace(/"[^"]*"/g, "").replace(/\[(?!\$)[^\]]*\]/g, "");
  if (/[€$£¥]|\[\$/.test(code) || /EUR|USD/.test(bare)) return "currency";
  if (bare.includes("%")) return "percent";
  if (/[dmyhs]/i.test(bare.replace(/\\./g, ""))) return "date";
  if (/[0#]/.test(bare)) return "number";
  return undefined;
}

/** The format text a kind is written with; `time` for a date with a time of day. */
export function codeOfKind(f: Kind, lang: SheetLang, time = false): string | undefined {
  switch (f) {
    case "number":
      return "#,##0.00";
    case "currency":
      return lang === "fr" ? '#,##0.00 "€"' : '"$"#,##0.00';
    case "percent":
      return "0.00%";
    case "date":
      return lang === "fr" ? (time ? "dd/mm/yyyy hh:mm" : "dd/mm/yyyy") : time ? "m/d/yyyy h:mm AM/PM" : "m/d/yyyy";
  }
  return undefined;
}

/** Whether a format text is the one a kind is written with anyway (in either language): no need to keep it. */
export const isDefaultCode = (code: string, kind: Kind): boolean =>
  (["fr", "en"] as const).some((l) => code === codeOfKind(kind, l) || code === codeOfKind(kind, l, true));

export type CodeRuns = { code: string; ranges: string[] }[];

/** Format texts by cell ("row,col" from 0) as the setting keeps them: runs down each column. */
export function runsOf(codes: ReadonlyMap<string, string>): CodeRuns {
  const byCode = new Map<string, Map<number, number[]>>();
  for (const [k, code] of codes) {
    const [r, c] = k.split(",").map(Number) as [number, number];
    let cols = byCode.get(code);
    if (!cols) byCode.set(code, (cols = new Map()));
    let rows = cols.get(c);
    if (!rows) cols.set(c, (rows = []));
    rows.push(r);
  }
  const out: CodeRuns = [];
  for (const [code, cols] of byCode) {
    const ranges: string[] = [];
    for (const [c, rows] of [...cols].sort((a, b) => a[0] - b[0])) {
      rows.sort((a, b) => a - b);
      for (let i = 0; i < rows.length;) {
        let j = i;
        while (j + 1 < rows.length && rows[j + 1] === rows[j]! + 1) j++;
        ranges.push(rangeText(rows[i]! + 1, c + 1, rows[j]! + 1, c + 1));
        i = j + 1;
      }
    }
    out.push({ code, ranges });
  }
  return out;
}

/** The format texts of a sheet's cells, read from its settings (a list, or the model's record). */
export class CodeIndex {
  /** By column (from 0): the runs of rows (from 0, inclusive) and their text, sorted. */
  private cols = new Map<number, { r1: number; r2: number; code: string }[]>();

  constructor(settings: readonly SheetSetting[] | Record<string, unknown>) {
    let doc: unknown;
    if (Array.isArray(settings)) {
      const s = settings.find((x) => x.key === "number_codes");
      try {
        doc = s ? JSON.parse(s.value_json) : undefined;
      } catch {
        doc = undefined;
      }
    } else doc = (settings as Record<string, unknown>).number_codes;
    if (!Array.isArray(doc)) return;
    for (const e of doc as { code?: unknown; ranges?: unknown }[]) {
      if (typeof e?.code !== "string" || e.code.length === 0 || e.code.length > 255 || !Array.isArray(e.ranges))
        continue;
      for (const text of e.ranges) {
        const ref = typeof text === "string" ? parseRangeRef(text, "") : null;
        if (!ref) continue;
        const [r1, c1, r2, c2] =
          "from" in ref ? [ref.from.row, ref.from.col, ref.to.row, ref.to.col] : [ref.row, ref.col, ref.row, ref.col];
        // A range over many columns is cut: a sheet's formats stay within its used columns.
        for (let c = c1; c <= Math.min(c2, c1 + 1_000); c++) {
          let list = this.cols.get(c - 1);
          if (!list) this.cols.set(c - 1, (list = []));
          list.push({ r1: r1 - 1, r2: r2 - 1, code: e.code });
        }
      }
    }
    for (const list of this.cols.values()) list.sort((a, b) => a.r1 - b.r1);
  }

  get size(): number {
    return this.cols.size;
  }

  /** The format text of a cell (row and column from 0). */
  at(row: number, col: number): string | undefined {
    const list = this.cols.get(col);
    if (!list) return undefined;
    let lo = 0;
    let hi = list.length - 1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      const run = list[mid]!;
      if (row < run.r1) hi = mid - 1;
      else if (row > run.r2) lo = mid + 1;
      else return run.code;
    }
    return undefined;
  }
}

/** The format text a cell is drawn and written with: its own while it is of the cell's kind. */
export function codeFor(own: string | undefined, kind: Kind): string | undefined {
  return own !== undefined && kindOfCode(own) === (kind ?? undefined) ? own : undefined;
}

const FR_MONTHS = [
  "janvier",
  "février",
  "mars",
  "avril",
  "mai",
  "juin",
  "juillet",
  "août",
  "septembre",
  "octobre",
  "novembre",
  "décembre",
];
const EN_MONTHS = [
  "January",
  "February",
  "March",
  "April",
  "May",
  "June",
  "July",
  "August",
  "September",
  "October",
  "November",
  "December",
];
const FR_DAYS = ["dimanche", "lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi"];
const EN_DAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];

const FR_MONTHS_SHORT = [
  "janv.",
  "févr.",
  "mars",
  "avr.",
  "mai",
  "juin",
  "juil.",
  "août",
  "sept.",
  "oct.",
  "nov.",
  "déc.",
];
const FR_DAYS_SHORT = ["dim.", "lun.", "mar.", "mer.", "jeu.", "ven.", "sam."];

/** English month and day names as French ones, whole or cut to three letters. */
function frenchNames(s: string): string {
  let out = s;
  EN_MONTHS.forEach((m, i) => {
    out = out.replace(new RegExp(`\\b${m}\\b`, "g"), FR_MONTHS[i]!);
    out = out.replace(new RegExp(`\\b${m.slice(0, 3)}\\b`, "g"), FR_MONTHS_SHORT[i]!);
  });
  EN_DAYS.forEach((d, i) => {
    out = out.replace(new RegExp(`\\b${d}\\b`, "g"), FR_DAYS[i]!);
    out = out.replace(new RegExp(`\\b${d.slice(0, 3)}\\b`, "g"), FR_DAYS_SHORT[i]!);
  });
  return out;
}

/**
 * A number drawn with a format text; null when the text cannot be read (the cell is then drawn
 * with its kind). In French the digits are grouped by spaces with a decimal comma, and month and
 * day names are French.
 */
export function drawWithCode(v: number, code: string, lang: SheetLang): string | null {
  let s: string;
  try {
    s = (SSF as { format: (f: string, v: number) => string }).format(code, v);
  } catch {
    return null;
  }
  if (lang !== "fr") return s;
  if (kindOfCode(code) === "date") return frenchNames(s);
  return s.replace(/(\d),(?=\d{3})/g, "$1\u00a0").replace(/(\d)\.(\d)/g, "$1,$2");
}
