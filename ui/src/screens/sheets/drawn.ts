// What a sheet's settings ask the grid to draw besides the cells' own formats: merged areas,
// borders, conditional formats (rules on a value, a text or a formula, colour scales and data
// bars), text sizes, number format texts kept from a file and cell comments. Read once per
// settings change; the styles of a cell are asked for as it is drawn.

import type { SheetSetting } from "../../core/records";
import type { Value } from "./engine";
import type { SheetLang } from "./lang";
import { CodeIndex, codeFor, drawWithCode } from "./numberCodes";
import { offsetFormula } from "./refs";
import { formatValue, parseRangeRef, type FormatFields } from "./sheetparts";
import type { Rect } from "./sheetModel";

type Json = Record<string, unknown>;

function parse(list: SheetSetting[], key: string): unknown {
  const s = list.find((x) => x.key === key);
  if (!s) return undefined;
  try {
    return JSON.parse(s.value_json);
  } catch {
    return undefined;
  }
}

/** "B2:D9" or "B2" as a rectangle (from 1); null when it is none. */
export function rectOfText(text: unknown): Rect | null {
  if (typeof text !== "string") return null;
  const ref = parseRangeRef(text, "");
  if (!ref) return null;
  return "from" in ref
    ? { r1: ref.from.row, c1: ref.from.col, r2: ref.to.row, c2: ref.to.col }
    : { r1: ref.row, c1: ref.col, r2: ref.row, c2: ref.col };
}

const inRect = (r: Rect, row: number, col: number) => row >= r.r1 && row <= r.r2 && col >= r.c1 && col <= r.c2;
const HEX = /^#[0-9a-fA-F]{6}$/;
const colour = (v: unknown): string | undefined => (typeof v === "string" && HEX.test(v) ? v : undefined);

export interface Rule {
  range: Rect;
  op: string;
  threshold?: unknown;
  min?: number;
  max?: number;
  bg?: string;
  fg?: string;
  bar?: string;
  /** The cell a formula rule is written for (from 1), moved along the range; absent: "cell" stands for each cell. */
  anchor?: { row: number; col: number };
}

export type Merge = Rect;

const BORDER: Record<string, string> = { thin: "1px solid #222", medium: "2px solid #222", thick: "3px solid #222" };

/** Mixes two colours, `t` from 0 (the first) to 1 (the second). */
export function mix(a: string, b: string, t: number): string {
  const n = (h: string, i: number) => parseInt(h.slice(1 + 2 * i, 3 + 2 * i), 16);
  const c = [0, 1, 2].map((i) => Math.round(n(a, i) + (n(b, i) - n(a, i)) * Math.min(1, Math.max(0, t))));
  return `#${c.map((x) => x.toString(16).padStart(2, "0")).join("")}`;
}

/** Black or white, whichever reads better on a background. */
const inkOn = (bg: string) => {
  const n = (i: number) => parseInt(bg.slice(1 + 2 * i, 3 + 2 * i), 16);
  return 0.299 * n(0) + 0.587 * n(1) + 0.114 * n(2) > 140 ? "#000000" : "#ffffff";
};

export class SheetDrawing {
  readonly merges: Merge[] = [];
  private covered = new Map<string, Merge>();
  private borders = new Map<string, Json>();
  private sizes = new Map<string, number>();
  readonly rules: Rule[] = [];
  /** The number format texts kept from a file. */
  readonly codes: CodeIndex;
  /** Comments by "row,col" from 1. */
  readonly comments = new Map<string, string>();

  constructor(settings: SheetSetting[]) {
    const merges = parse(settings, "merges");
    if (Array.isArray(merges))
      for (const m of merges as Json[]) {
        const [r1, r2, c1, c2] = [m.r1, m.r2, m.c1, m.c2].map(Number) as [number, number, number, number];
        if (![r1, r2, c1, c2].every(Number.isInteger) || r2 < r1 || c2 < c1) continue;
        // At most a screenful of cells are marked covered by one merge.
        if ((r2 - r1 + 1) * (c2 - c1 + 1) > 10_000) continue;
        const area = { r1: r1 + 1, r2: r2 + 1, c1: c1 + 1, c2: c2 + 1 };
        this.merges.push(area);
        for (let r = area.r1; r <= area.r2; r++)
          for (let c = area.c1; c <= area.c2; c++)
            if (r !== area.r1 || c !== area.c1) this.covered.set(`${r},${c}`, area);
      }
    const borders = parse(settings, "borders");
    if (borders && typeof borders === "object")
      for (const [k, v] of Object.entries(borders as Json)) {
        const m = /^(\d+),(\d+)$/.exec(k);
        if (m && v && typeof v === "object") this.borders.set(`${Number(m[1]) + 1},${Number(m[2]) + 1}`, v as Json);
      }
    const styles = parse(settings, "text_styles");
    if (styles && typeof styles === "object")
      for (const [k, v] of Object.entries(styles as Json)) {
        const m = /^(\d+),(\d+)$/.exec(k);
        const size = (v as Json | null)?.size;
        if (m && typeof size === "number" && size >= 6 && size <= 72)
          this.sizes.set(`${Number(m[1]) + 1},${Number(m[2]) + 1}`, size);
      }
    this.codes = new CodeIndex(settings);
    const notes = parse(settings, "comments");
    if (notes && typeof notes === "object")
      for (const [k, v] of Object.entries(notes as Json)) {
        const m = /^(\d+),(\d+)$/.exec(k);
        if (m && typeof v === "string" && v !== "") this.comments.set(`${Number(m[1]) + 1},${Number(m[2]) + 1}`, v);
      }
    const rules = parse(settings, "cond_format");
    if (Array.isArray(rules))
      for (const r of rules as Json[]) {
        const range = rectOfText(r.range);
        if (!range || typeof r.op !== "string") continue;
        const anchor = rectOfText(r.anchor);
        this.rules.push({
          ...(anchor ? { anchor: { row: anchor.r1, col: anchor.c1 } } : {}),
          range,
          op: r.op,
          threshold: r.threshold,
          min: typeof r.scaleMin === "number" ? r.scaleMin : undefined,
          max: typeof r.scaleMax === "number" ? r.scaleMax : undefined,
          bg: colour(r.bgColor),
          fg: colour(r.fgColor),
          bar: colour(r.barColor),
        });
      }
  }

  /** A value as its cell shows it: with the number format text kept from a file, or its kind's. */
  shownValue(
    v: Value,
    row: number,
    col: number,
    kind: FormatFields["number_format"],
    plain: (v: Value) => string,
    lang: SheetLang,
  ): string {
    if (typeof v === "number" && this.codes.size) {
      const code = codeFor(this.codes.at(row - 1, col - 1), kind);
      const text = code === undefined ? null : drawWithCode(v, code, lang);
      if (text !== null) return text;
    }
    return formatValue(v, kind, plain, lang);
  }

  /** The merged area a cell begins, if any. */
  mergeAt(row: number, col: number): Merge | undefined {
    return this.merges.find((m) => m.r1 === row && m.c1 === col);
  }

  /** The merged area a cell lies under (its first cell excepted). */
  coveredBy(row: number, col: number): Merge | undefined {
    return this.covered.get(`${row},${col}`);
  }

  /** Borders and text size of a cell as styles. */
  cellStyle(row: number, col: number): Record<string, string> {
    const out: Record<string, string> = {};
    const b = this.borders.get(`${row},${col}`);
    if (b)
      for (const side of ["top", "bottom", "left", "right"] as const) {
        const v = BORDER[String(b[side])];
        if (v) out[`border${side[0]!.toUpperCase()}${side.slice(1)}`] = v;
      }
    const size = this.sizes.get(`${row},${col}`);
    if (size) out.fontSize = `${size}px`;
    return out;
  }

  /**
   * The colours the conditional formats give a cell of value `v`. `evaluate` computes a rule's
   * formula for the cell (the word "cell" standing for it); `rangeValues` the numbers of a
   * rule's range, for a scale without bounds.
   */
  condStyle(
    row: number,
    col: number,
    v: Value,
    evaluate: (formula: string, row: number, col: number) => Value,
    rangeValues: (r: Rect) => number[],
  ): Record<string, string> {
    const out: Record<string, string> = {};
    for (const rule of this.rules) {
      if (!inRect(rule.range, row, col)) continue;
      const t = rule.threshold;
      const num = typeof v === "number" ? v : null;
      const bound = (b: number | undefined, pick: (xs: number[]) => number) => {
        if (b !== undefined) return b;
        const xs = rangeValues(rule.range);
        return xs.length ? pick(xs) : 0;
      };
      if (rule.op === "color_scale" || rule.op === "data_bar") {
        if (num === null) continue;
        const lo = bound(rule.min, (xs) => Math.min(...xs));
        const hi = bound(rule.max, (xs) => Math.max(...xs));
        const at = hi === lo ? 1 : (num - lo) / (hi - lo);
        if (rule.op === "color_scale" && rule.bg && rule.fg) {
          out.background = mix(rule.bg, rule.fg, at);
          out.color = inkOn(out.background);
        } else if (rule.bar) {
          const pct = Math.round(Math.min(1, Math.max(0, at)) * 100);
          out.background = `linear-gradient(to right, ${rule.bar} ${pct}%, transparent ${pct}%)`;
        }
        continue;
      }
      let hit = false;
      switch (rule.op) {
        case "eq":
          hit = num !== null ? num === Number(t) : v === t;
          break;
        case "text_eq":
          hit = typeof v === "string" && typeof t === "string" && v.toLowerCase() === t.toLowerCase();
          break;
        case "gt":
          hit = num !== null && num > Number(t);
          break;
        case "gte":
          hit = num !== null && num >= Number(t);
          break;
        case "lt":
          hit = num !== null && num < Number(t);
          break;
        case "lte":
          hit = num !== null && num <= Number(t);
          break;
        case "between":
          hit = num !== null && num >= Number(t) && num <= (rule.max ?? Infinity);
          break;
        case "not_between":
          hit = num !== null && (num < Number(t) || num > (rule.max ?? Infinity));
          break;
        case "formula": {
          if (typeof t !== "string") break;
          const a = rule.anchor;
          const r = evaluate(
            a ? offsetFormula(t.startsWith("=") ? t : `=${t}`, row - a.row, col - a.col) : t,
            row,
            col,
          );
          hit = r === true || (typeof r === "number" && r !== 0);
          break;
        }
      }
      if (hit) {
        if (rule.bg) out.background = rule.bg;
        if (rule.fg) out.color = rule.fg;
      }
    }
    return out;
  }
}
