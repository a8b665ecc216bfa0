// The spreadsheet screen's shared pieces that draw nothing: the sheet's address space, the grid's
// measures and the arithmetic of its scroll space, the rectangle of a selection, the template
// gallery's order, the stored type of a typed text, values as cells show them, and named ranges
// as the engine reads them.

import type { CellRef, RangeRef } from "fast-formula-parser";
import type { CellDataType, NamedRange, Sheet, TemplateSummary } from "../../core/records";
import { constant, type Value } from "./engine";
import { sheetLang, type SheetLang } from "./lang";
import { plainNumber } from "./localeNumber";
import { parseRangeRef } from "./sheetparts";

export const MAX_ROWS = 1_048_576;
export const MAX_COLS = 16_384;
export const ROW_H = 22;
export const COL_W = 96;
export const HEAD_W = 64;

/** The style of a row (or cell) of another height than the default; the default is the style sheet's. */
export const tallPx = (h: number) => (h === ROW_H ? {} : { height: `${h}px`, lineHeight: `${h}px` });

/** One cell's place in the grid, 1-based. */
export interface Pos {
  row: number;
  col: number;
}

/** The rectangle between two corners. */
export function rectOf(a: Pos, b: Pos) {
  return {
    r1: Math.min(a.row, b.row),
    c1: Math.min(a.col, b.col),
    r2: Math.max(a.row, b.row),
    c2: Math.max(a.col, b.col),
  };
}
export type Rect = ReturnType<typeof rectOf>;

export const CATEGORIES: Record<TemplateSummary["category"], string> = {
  finance: "Finances",
  productivity: "Productivité",
  business: "Entreprise",
  study: "Études",
  science: "Sciences",
  personal: "Personnel",
};

/** Templates by category, featured ones first within each. */
export function gallery(list: TemplateSummary[]): [string, TemplateSummary[]][] {
  const groups = new Map<string, TemplateSummary[]>();
  const sorted = [...list].sort((a, b) => Number(b.featured) - Number(a.featured));
  for (const t of sorted) {
    const g = groups.get(t.category) ?? [];
    g.push(t);
    groups.set(t.category, g);
  }
  return [...groups.entries()].sort((a, b) => Number(b[1][0]!.featured) - Number(a[1][0]!.featured));
}

/** The type a typed text is stored with. */
export function dataType(raw: string): CellDataType {
  if (raw.startsWith("=")) return "formula";
  const v = constant(raw);
  return typeof v === "number" ? "number" : typeof v === "boolean" ? "boolean" : "text";
}

/** A value as a cell without a number format shows it, in the interface's language. */
export function shown(v: Value, lang: SheetLang = sheetLang()): string {
  if (v === null) return "";
  if (typeof v === "boolean") return lang === "fr" ? (v ? "VRAI" : "FAUX") : v ? "TRUE" : "FALSE";
  if (typeof v === "number") return plainNumber(v, lang);
  return v;
}

/**
 * Named ranges as the engine reads them: a range scoped to a sheet points into it, the others
 * into the first sheet; one whose cells were all deleted stands for #REF!.
 */
export function namedRefs(ranges: NamedRange[], sheets: Sheet[]): { name: string; ref: CellRef | RangeRef | null }[] {
  const first = [...sheets].sort((a, b) => a.order_index - b.order_index)[0];
  const out: { name: string; ref: CellRef | RangeRef | null }[] = [];
  for (const n of ranges) {
    if (n.range_ref.trim() === "#REF!") {
      out.push({ name: n.name, ref: null });
      continue;
    }
    const sheet = sheets.find((s) => s.id === n.sheet_id) ?? first;
    const ref = sheet ? parseRangeRef(n.range_ref, sheet.name) : null;
    if (ref) out.push({ name: n.name, ref });
  }
  return out;
}

// ---- the grid's scroll space ----

// The page never holds a box as tall as the sheet (23 million pixels): the scroll space is capped
// and a scroll position stands for a proportional place in the sheet.
const FULL_H = MAX_ROWS * ROW_H;
const FULL_W = MAX_COLS * COL_W;
export const SPACE_H = Math.min(FULL_H, 4_000_000);
export const SPACE_W = Math.min(FULL_W, 1_000_000);

/** The place in the sheet a scroll position stands for, in sheet pixels. */
export function sheetOffset(scroll: number, view: number, space: number, full: number): number {
  if (space - view <= 0) return 0;
  return Math.round((Math.min(scroll, space - view) * (full - view)) / (space - view));
}

/** The scroll position that shows a place of the sheet. */
export function scrollFor(offset: number, view: number, space: number, full: number): number {
  if (full - view <= 0) return 0;
  return Math.round((offset * (space - view)) / (full - view));
}

/** The cells a view shows from a place of the sheet (in sheet pixels), one more each way for the part-shown ones. */
export function visibleWindow(top: number, left: number, height: number, width: number) {
  const r1 = Math.max(1, Math.floor(top / ROW_H) + 1);
  const c1 = Math.max(1, Math.floor(left / COL_W) + 1);
  const r2 = Math.min(MAX_ROWS, r1 + Math.ceil(height / ROW_H) + 1);
  const c2 = Math.min(MAX_COLS, c1 + Math.ceil(width / COL_W) + 1);
  return { r1, c1, r2, c2, dy: top - (r1 - 1) * ROW_H, dx: left - (c1 - 1) * COL_W };
}

/**
 * The part of the grid box on screen. The box is never taller or wider than the window: were the
 * layout to let it grow to its scroll space, the grid would otherwise put millions of cells in
 * the page.
 */
export function viewSize(el: HTMLElement): { height: number; width: number } {
  const height = Math.min(el.clientHeight || 600, window.innerHeight || 600);
  const width = Math.min(el.clientWidth || 1000, window.innerWidth || 1000);
  return { height, width };
}

export { FULL_H };
