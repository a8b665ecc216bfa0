// The spreadsheet screen's pieces that need no page: cell formats as shown, tab-separated text
// for the clipboard, column widths and frozen panes kept in a sheet's settings, names of ranges
// turned into references, and formulas following a renamed sheet.

import type { CellRef, RangeRef } from "fast-formula-parser";
import type { CellFormat, SheetSetting } from "../../core/records";
import { colName, colNumber, type Value } from "./engine";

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

const nf = (opts: Intl.NumberFormatOptions) => new Intl.NumberFormat("fr-FR", opts);
const NUMBER = nf({ minimumFractionDigits: 2, maximumFractionDigits: 2 });
const CURRENCY = nf({ style: "currency", currency: "EUR" });
const PERCENT = nf({ style: "percent", maximumFractionDigits: 2 });
// Intl puts narrow no-break spaces in French numbers; the grid shows plain no-break spaces.
const tidy = (s: string) => s.replace(/\u202f/g, "\u00a0");

/** A date serial (days since 30 December 1899) as a French date. */
export function serialDate(n: number): string {
  const d = new Date(Math.round((n - 25_569) * 86_400_000));
  const p = (x: number) => String(x).padStart(2, "0");
  return `${p(d.getUTCDate())}/${p(d.getUTCMonth() + 1)}/${d.getUTCFullYear()}`;
}

/**
 * A value as its cell shows it under a number format: texts, booleans and errors are never
 * changed; "general" and no format keep the plain form given by `plain`.
 */
export function formatValue(v: Value, format: FormatFields["number_format"], plain: (v: Value) => string): string {
  if (typeof v !== "number" || !format || format === "general") return plain(v);
  switch (format) {
    case "number":
      return tidy(NUMBER.format(v));
    case "currency":
      return tidy(CURRENCY.format(v));
    case "percent":
      return tidy(PERCENT.format(v));
    case "date":
      return serialDate(v);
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

/**
 * Column widths over the whole sheet: a few columns set apart, the others at the default width.
 * Columns are 1-based here; the sheet's "layout" setting keys them from 0.
 */
export class ColumnLayout {
  /** Set columns in order, with the pixels they add past the default width. */
  private set: { col: number; extra: number }[];
  constructor(
    readonly widths: ReadonlyMap<number, number> = new Map(),
    readonly maxCol = 16_384,
  ) {
    this.set = [...widths.entries()]
      .map(([col, w]) => ({ col, extra: w - DEFAULT_COL_W }))
      .sort((a, b) => a.col - b.col);
  }
  width(col: number): number {
    return this.widths.get(col) ?? DEFAULT_COL_W;
  }
  /** Where a column begins, from the left of column A. */
  offset(col: number): number {
    let x = (col - 1) * DEFAULT_COL_W;
    for (const s of this.set) {
      if (s.col >= col) break;
      x += s.extra;
    }
    return x;
  }
  get total(): number {
    return this.offset(this.maxCol + 1);
  }
  /** The column under a place, from the left of column A. */
  colAt(x: number): number {
    let lo = 1;
    let hi = this.maxCol;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.offset(mid) <= x) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }
}

export interface SheetLayout {
  widths: Map<number, number>;
  frozen: { rows: number; cols: number };
  /** The "layout" document as stored, kept whole when the widths change (row heights…). */
  layoutDoc: Record<string, unknown>;
}

/** The widths and frozen panes of a sheet's settings; unreadable or odd values are left out. */
export function readLayout(settings: SheetSetting[]): SheetLayout {
  const out: SheetLayout = { widths: new Map(), frozen: { rows: 0, cols: 0 }, layoutDoc: {} };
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

/**
 * The "layout" document after one column is inserted or deleted at `col` (1-based): widths past
 * it move with their columns, the deleted column's width goes. Null when nothing changes.
 */
export function layoutAfterColumnChange(
  doc: Record<string, unknown>,
  col: number,
  mode: "insert" | "delete",
): Record<string, unknown> | null {
  const widths = doc.colWidths as Record<string, unknown> | undefined;
  if (!widths || typeof widths !== "object") return null;
  const at = col - 1;
  const next: Record<string, unknown> = {};
  let changed = false;
  for (const [k, v] of Object.entries(widths)) {
    const i = Number(k);
    if (!Number.isInteger(i)) {
      next[k] = v;
      continue;
    }
    if (mode === "delete" && i === at) {
      changed = true;
      continue;
    }
    const j = i >= at ? (mode === "insert" ? i + 1 : i - 1) : i;
    if (j !== i) changed = true;
    if (j < 16_384) next[String(j)] = v;
  }
  return changed ? { ...doc, colWidths: next } : null;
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

/** A formula whose references to a sheet follow that sheet's new name; texts in quotes are left alone. */
export function renameSheetIn(formula: string, from: string, to: string): string {
  if (!formula.startsWith("=")) return formula;
  const re = /("(?:[^"]|"")*")|('(?:[^']|'')+'|[A-Za-z_\u00C0-\u024F][\w.\u00C0-\u024F]*)!/g;
  return (
    "=" +
    formula.slice(1).replace(re, (m, str: string | undefined, name: string) => {
      if (str) return m;
      const plain = name.startsWith("'") ? name.slice(1, -1).replace(/''/g, "'") : name;
      return plain === from ? sheetPrefix(to) : m;
    })
  );
}
