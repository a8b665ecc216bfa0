// The spreadsheet screen's pieces that need no page: cell formats as shown, tab-separated text
// for the clipboard, column widths and frozen panes kept in a sheet's settings, and names of
// ranges turned into references.

import type { CellRef, RangeRef } from "fast-formula-parser";
import type { CellFormat, SheetSetting } from "../../core/records";
import { colName, colNumber, type Value } from "./engine";
import { sheetLang, type SheetLang } from "./lang";
import { serialText } from "./localeNumber";

// ---- formats ----

/** The eight colours behind the palette ids 1 to 8 (tabs, text and backgrounds). */
export const PALETTE = [
  "#d93025",
  "#e37400",
  "#f9ab00",
  "#188038",
  "#1a73e8",
  "#9334e6",
  "#c5221f",
  "#5f6368",
] as const;

export const paletteHex = (id: number | null | undefined): string | undefined =>
  id && id >= 1 && id <= 8 ? PALETTE[id - 1] : undefined;

/** The eight formatting fields of a cell; `null` everywhere is no formatting. */
export type FormatFields = Omit<CellFormat, "sheet_id" | "row" | "col">;
export const FORMAT_FIELDS = [
  "color_id",
  "bg_color_id",
  "color_hex",
  "bg_color_hex",
  "font_weight",
  "font_style",
  "text_align",
  "number_format",
] as const satisfies readonly (keyof FormatFields)[];

export const isPlain = (f: FormatFields | undefined): boolean =>
  !f || FORMAT_FIELDS.every((k) => f[k] === null || f[k] === undefined);

/** A format with one field changed; the core stores the whole format of a cell each time. */
export function withField<K extends keyof FormatFields>(
  f: FormatFields | undefined,
  k: K,
  v: FormatFields[K],
): FormatFields {
  const out: FormatFields = {};
  for (const key of FORMAT_FIELDS)
    if (f?.[key] !== null && f?.[key] !== undefined) (out as Record<string, unknown>)[key] = f[key];
  if (v === null || v === undefined) delete (out as Record<string, unknown>)[k];
  else out[k] = v;
  return out;
}

/** The style a cell is drawn with: hex colours win over palette ids. */
export function cellStyle(f: FormatFields | undefined): Record<string, string> {
  const s: Record<string, string> = {};
  if (!f) return s;
  const fg = f.color_hex ?? paletteHex(f.color_id);
  const bg = f.bg_color_hex ?? paletteHex(f.bg_color_id);
  if (fg) s.color = fg;
  if (bg) s.background = bg;
  if (f.font_weight === "bold") s.fontWeight = "bold";
  if (f.font_style === "italic") s.fontStyle = "italic";
  if (f.text_align) s.textAlign = f.text_align;
  return s;
}

const nf = (locale: string, opts: Intl.NumberFormatOptions) => new Intl.NumberFormat(locale, opts);
const FORMATS = {
  fr: {
    number: nf("fr-FR", { minimumFractionDigits: 2, maximumFractionDigits: 2 }),
    currency: nf("fr-FR", { style: "currency", currency: "EUR" }),
    percent: nf("fr-FR", { style: "percent", maximumFractionDigits: 2 }),
  },
  en: {
    number: nf("en-US", { minimumFractionDigits: 2, maximumFractionDigits: 2 }),
    currency: nf("en-US", { style: "currency", currency: "USD" }),
    percent: nf("en-US", { style: "percent", maximumFractionDigits: 2 }),
  },
};
// Intl puts narrow no-break spaces in French numbers; the grid shows plain no-break spaces.
const tidy = (s: string) => s.replace(/\u202f/g, "\u00a0");

/**
 * A value as its cell shows it under a number format: texts, booleans and errors are never
 * changed; "general" and no format keep the plain form given by `plain`. A date cell shows its
 * time too when it has one, and only the time below one day.
 */
export function formatValue(
  v: Value,
  format: FormatFields["number_format"],
  plain: (v: Value) => string,
  lang: SheetLang = sheetLang(),
): string {
  if (typeof v !== "number" || !format || format === "general") return plain(v);
  const f = FORMATS[lang];
  switch (format) {
    case "number":
      return tidy(f.number.format(v));
    case "currency":
      return tidy(f.currency.format(v));
    case "percent":
      return tidy(f.percent.format(v));
    case "date":
      return serialText(v, lang);
  }
  return plain(v);
}

// ---- clipboard ----

/** Rows of texts as tab-separated lines; a field with a tab, a line break or a quote is quoted. */
export function toTsv(rows: string[][]): string {
  const field = (s: string) => (/[\t\n\r"]/.test(s) ? `"${s.replace(/"/g, '""')}"` : s);
  return rows.map((r) => r.map(field).join("\t")).join("\r\n");
}

/** Tab-separated text read back into rows, quoted fields included; a final line break ends the last row. */
export function fromTsv(text: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let cur = "";
  let i = 0;
  let quoted = false;
  let fieldStart = true;
  while (i < text.length) {
    const ch = text[i]!;
    if (quoted) {
      if (ch === '"' && text[i + 1] === '"') {
        cur += '"';
        i += 2;
        continue;
      }
      if (ch === '"') {
        quoted = false;
        i++;
        continue;
      }
      cur += ch;
      i++;
      continue;
    }
    if (ch === '"' && fieldStart) {
      quoted = true;
      fieldStart = false;
      i++;
      continue;
    }
    if (ch === "\t") {
      row.push(cur);
      cur = "";
      fieldStart = true;
      i++;
      continue;
    }
    if (ch === "\r" || ch === "\n") {
      row.push(cur);
      rows.push(row);
      row = [];
      cur = "";
      fieldStart = true;
      i += ch === "\r" && text[i + 1] === "\n" ? 2 : 1;
      continue;
    }
    cur += ch;
    fieldStart = false;
    i++;
  }
  if (cur !== "" || row.length > 0 || !fieldStart) {
    row.push(cur);
    rows.push(row);
  }
  return rows;
}

// ---- layout and frozen panes ----

export const DEFAULT_COL_W = 96;
export const MIN_COL_W = 24;
export const MAX_COL_W = 2000;
export const MIN_ROW_H = 8;
export const MAX_ROW_H = 400;

/**
 * Sizes along one axis of the whole sheet: column widths, or row heights (0 for a hidden row): a
 * few set apart, the others at the default. Places are 1-based here; the sheet's "layout"
 * setting keys them from 0. Offsets come from running sums, so a filter hiding thousands of rows
 * costs a binary search a row.
 */
export class ColumnLayout {
  /** The set places in order, and the pixels added past the default before each. */
  private cols: number[];
  private before: number[];
  constructor(
    readonly widths: ReadonlyMap<number, number> = new Map(),
    readonly maxCol = 16_384,
    readonly base = DEFAULT_COL_W,
  ) {
    const set = [...widths.entries()].sort((a, b) => a[0] - b[0]);
    this.cols = set.map(([c]) => c);
    this.before = [0];
    for (const [, w] of set) this.before.push(this.before[this.before.length - 1]! + w - base);
  }
  width(col: number): number {
    return this.widths.get(col) ?? this.base;
  }
  /** Where a place begins, from the start of the sheet. */
  offset(col: number): number {
    // How many set places come before `col`.
    let lo = 0;
    let hi = this.cols.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.cols[mid]! < col) lo = mid + 1;
      else hi = mid;
    }
    return (col - 1) * this.base + this.before[lo]!;
  }
  get total(): number {
    return this.offset(this.maxCol + 1);
  }
  /** The place under a point, from the start of the sheet (the first shown one at a hidden place). */
  colAt(x: number): number {
    let lo = 1;
    let hi = this.maxCol;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.offset(mid) <= x) lo = mid;
      else hi = mid - 1;
    }
    while (lo < this.maxCol && this.width(lo) === 0) lo++;
    return lo;
  }
}

export interface SheetLayout {
  widths: Map<number, number>;
  /** Row heights set apart (1-based). */
  heights: Map<number, number>;
  frozen: { rows: number; cols: number };
  /** The "layout" document as stored, kept whole when the widths change (row heights…). */
  layoutDoc: Record<string, unknown>;
}

/** The widths and frozen panes of a sheet's settings; unreadable or odd values are left out. */
export function readLayout(settings: SheetSetting[]): SheetLayout {
  const out: SheetLayout = { widths: new Map(), heights: new Map(), frozen: { rows: 0, cols: 0 }, layoutDoc: {} };
  const parse = (s: SheetSetting | undefined): unknown => {
    try {
      return s ? JSON.parse(s.value_json) : undefined;
    } catch {
      return undefined;
    }
  };
  const layout = parse(settings.find((s) => s.key === "layout"));
  if (layout && typeof layout === "object" && !Array.isArray(layout)) {
    out.layoutDoc = layout as Record<string, unknown>;
    const cw = (layout as { colWidths?: unknown }).colWidths;
    if (cw && typeof cw === "object")
      for (const [k, v] of Object.entries(cw as Record<string, unknown>)) {
        const col = Number(k);
        if (Number.isInteger(col) && col >= 0 && col < 16_384 && typeof v === "number" && v > 0)
          out.widths.set(col + 1, Math.min(MAX_COL_W, Math.max(MIN_COL_W, Math.round(v))));
      }
    const rh = (layout as { rowHeights?: unknown }).rowHeights;
    if (rh && typeof rh === "object")
      for (const [k, v] of Object.entries(rh as Record<string, unknown>)) {
        const row = Number(k);
        if (Number.isInteger(row) && row >= 0 && row < 1_048_576 && typeof v === "number" && v > 0)
          out.heights.set(row + 1, Math.min(MAX_ROW_H, Math.max(MIN_ROW_H, Math.round(v))));
      }
  }
  const frozen = parse(settings.find((s) => s.key === "frozen")) as { rows?: unknown; cols?: unknown } | undefined;
  if (frozen && typeof frozen === "object") {
    const n = (v: unknown, max: number) =>
      typeof v === "number" && Number.isInteger(v) && v > 0 ? Math.min(v, max) : 0;
    out.frozen = { rows: n(frozen.rows, 100), cols: n(frozen.cols, 50) };
  }
  return out;
}

/** The "layout" document with one column's width changed (null: back to the default). */
export function layoutWithWidth(
  doc: Record<string, unknown>,
  col: number,
  width: number | null,
): Record<string, unknown> {
  const widths = { ...((doc.colWidths as Record<string, number> | undefined) ?? {}) };
  if (width === null) delete widths[String(col - 1)];
  else widths[String(col - 1)] = Math.min(MAX_COL_W, Math.max(MIN_COL_W, Math.round(width)));
  return { ...doc, colWidths: widths };
}

// ---- names and references ----

/** "A1" or "B2:D9" (the forms the core accepts) as a reference into a sheet, or null. */
export function parseRangeRef(ref: string, sheet: string): CellRef | RangeRef | null {
  const m = /^\s*\$?([A-Za-z]{1,3})\$?(\d+)(?::\$?([A-Za-z]{1,3})\$?(\d+))?\s*$/.exec(ref);
  if (!m) return null;
  const c1 = colNumber(m[1]!);
  const r1 = Number(m[2]);
  if (c1 > 16_384 || r1 < 1 || r1 > 1_048_576) return null;
  if (!m[3]) return { sheet, row: r1, col: c1 };
  const c2 = colNumber(m[3]);
  const r2 = Number(m[4]);
  if (c2 > 16_384 || r2 < 1 || r2 > 1_048_576) return null;
  return {
    sheet,
    from: { row: Math.min(r1, r2), col: Math.min(c1, c2) },
    to: { row: Math.max(r1, r2), col: Math.max(c1, c2) },
  };
}

/** A rectangle of the grid in the form a named range stores. */
export function rangeText(r1: number, c1: number, r2: number, c2: number): string {
  const a = `${colName(Math.min(c1, c2))}${Math.min(r1, r2)}`;
  const b = `${colName(Math.max(c1, c2))}${Math.max(r1, r2)}`;
  return a === b ? a : `${a}:${b}`;
}

/** A sheet's name as formulas write it: quoted unless it is a plain word. */
export function sheetPrefix(name: string): string {
  return /^[A-Za-z_\u00C0-\u024F][\w.\u00C0-\u024F]*$/.test(name) ? `${name}!` : `'${name.replace(/'/g, "''")}'!`;
}
