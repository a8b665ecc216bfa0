// The positions a sheet's settings hold, moved with a band of rows or columns as the cells are:
// cell-keyed documents ("row,col" from 0: borders, comments, text and number styles, check
// boxes), merged areas, rules over a range (conditional formats, validation), the ranges of the
// number format texts, the filter, hidden
// rows, column widths and row heights, charts (their place, and their data wherever it lies) and
// scenarios. What lay wholly in a deleted band goes.

import { colName } from "./engine";
import { MAX_COL, MAX_ROW, REF, shiftAreaText, shiftSpan, type Band } from "./refs";

/** What shiftSetting answers for a setting that goes. */
export const REMOVED = "";

type Json = Record<string, unknown>;
const isObject = (v: unknown): v is Json => !!v && typeof v === "object" && !Array.isArray(v);

const CELL_KEYED = new Set(["borders", "comments", "text_styles", "number_styles", "checkboxes"]);

/** A position from 0 along the band's axis, moved; null when it was deleted. */
function moveIndex(i: number, band: Band): number | null {
  const limit = band.axis === "row" ? MAX_ROW : MAX_COL;
  const s = shiftSpan(i + 1, i + 1, band, limit);
  return s ? s[0] - 1 : null;
}

/** An object keyed by "row,col" (from 0) with its keys moved. */
function moveCellKeys(doc: Json, band: Band): Json {
  const out: Json = {};
  for (const [k, v] of Object.entries(doc)) {
    const m = /^(\d+),(\d+)$/.exec(k);
    if (!m) {
      out[k] = v;
      continue;
    }
    let r = Number(m[1]);
    let c = Number(m[2]);
    const moved = moveIndex(band.axis === "row" ? r : c, band);
    if (moved === null) continue;
    if (band.axis === "row") r = moved;
    else c = moved;
    out[`${r},${c}`] = v;
  }
  return out;
}

/** An object keyed by one index (from 0) of the band's axis, moved. */
function moveIndexKeys(doc: Json, band: Band): Json {
  const out: Json = {};
  for (const [k, v] of Object.entries(doc)) {
    if (!/^\d+$/.test(k)) {
      out[k] = v;
      continue;
    }
    const moved = moveIndex(Number(k), band);
    if (moved !== null) out[String(moved)] = v;
  }
  return out;
}

/** Areas {r1, r2, c1, c2} from 0, inclusive. */
function moveMerges(list: unknown[], band: Band): unknown[] {
  const out: unknown[] = [];
  const limit = band.axis === "row" ? MAX_ROW : MAX_COL;
  for (const m of list) {
    if (!isObject(m)) continue;
    const [a, b] = band.axis === "row" ? ["r1", "r2"] : ["c1", "c2"];
    const lo = Number(m[a]);
    const hi = Number(m[b]);
    if (!Number.isInteger(lo) || !Number.isInteger(hi)) continue;
    const s = shiftSpan(lo + 1, hi + 1, band, limit);
    if (!s) continue;
    const next = { ...m, [a]: s[0] - 1, [b]: s[1] - 1 };
    // An area of one cell is no merge.
    if (next.r1 === next.r2 && next.c1 === next.c2) continue;
    out.push(next);
  }
  return out;
}

/** Rules over a "range": the range follows; a rule whose range went goes. */
function moveRanged(list: unknown[], band: Band): unknown[] {
  const out: unknown[] = [];
  for (const r of list) {
    if (!isObject(r) || typeof r.range !== "string") {
      out.push(r);
      continue;
    }
    const range = shiftAreaText(r.range, band);
    if (range !== REF) out.push({ ...r, range });
  }
  return out;
}

/** Format texts over ranges: each range follows; one wholly in a deleted band goes. */
function moveRuns(list: unknown[], band: Band): unknown[] {
  const out: unknown[] = [];
  for (const e of list) {
    if (!isObject(e) || !Array.isArray(e.ranges)) continue;
    const ranges = e.ranges
      .filter((r): r is string => typeof r === "string")
      .map((r) => shiftAreaText(r, band))
      .filter((r) => r !== REF);
    if (ranges.length) out.push({ ...e, ranges });
  }
  return out;
}

/** A chart whose anchor row or column went sits where the band was. */
function whereBandWas(anchor: string, band: Band): string {
  const m = /^(\$?[A-Za-z]+)(\$?)(\d+)$/.exec(anchor.trim());
  if (!m) return anchor;
  return band.axis === "row" ? `${m[1]}${m[2]}${band.at}` : `${colName(band.at)}${m[2]}${m[3]}`;
}

/** Charts drawn on the sheet `own`: their place follows a band of it, their data a band of the sheet it reads. */
function moveCharts(list: unknown[], own: string, band: Band, bandSheetId: string): unknown[] {
  return list.map((c) => {
    if (!isObject(c)) return c;
    let next: Json = c;
    if (own === bandSheetId && typeof c.anchor === "string") {
      const anchor = shiftAreaText(c.anchor, band);
      next = { ...next, anchor: anchor === REF ? whereBandWas(c.anchor, band) : anchor };
    }
    const config = isObject(c.config) ? c.config : null;
    const source = config && isObject(config.source) ? config.source : null;
    if (source && typeof source.range === "string" && (source.sheetId ?? own) === bandSheetId) {
      next = { ...next, config: { ...config, source: { ...source, range: shiftAreaText(source.range, band) } } };
    }
    return next;
  });
}

function moveScenarios(doc: Json, band: Band): Json {
  const addr = (a: unknown) => (typeof a === "string" ? shiftAreaText(a, band) : a);
  const list = (v: unknown) => (Array.isArray(v) ? v.map(addr).filter((a) => a !== REF) : v);
  const scenarios = Array.isArray(doc.scenarios)
    ? doc.scenarios.map((s) => {
        if (!isObject(s) || !isObject(s.values)) return s;
        const values: Json = {};
        for (const [k, v] of Object.entries(s.values)) {
          const a = shiftAreaText(k, band);
          if (a !== REF) values[a] = v;
        }
        return { ...s, values };
      })
    : doc.scenarios;
  return { ...doc, inputs: list(doc.inputs), outputs: list(doc.outputs), scenarios };
}

/**
 * A setting of the sheet `own` after `band` (on the sheet `bandSheetId`) went in or out: its new
 * JSON text, REMOVED when it goes, or null when nothing in it moves.
 */
export function shiftSetting(
  key: string,
  valueJson: string,
  own: string,
  bandSheetId: string,
  band: Band,
): string | null {
  let v: unknown;
  try {
    v = JSON.parse(valueJson);
  } catch {
    return null;
  }
  let next: unknown = v;
  if (key === "charts" && Array.isArray(v)) next = moveCharts(v, own, band, bandSheetId);
  else if (own !== bandSheetId) return null;
  else if (CELL_KEYED.has(key) && isObject(v)) next = moveCellKeys(v, band);
  else if (key === "merges" && Array.isArray(v)) next = moveMerges(v, band);
  else if ((key === "cond_format" || key === "validation") && Array.isArray(v)) next = moveRanged(v, band);
  else if (key === "number_codes" && Array.isArray(v)) next = moveRuns(v, band);
  else if (key === "hidden_rows" && isObject(v) && band.axis === "row") next = moveIndexKeys(v, band);
  else if (key === "scenarios" && isObject(v)) next = moveScenarios(v, band);
  else if (key === "filter" && isObject(v)) {
    const range = typeof v.range === "string" ? shiftAreaText(v.range, band) : v.range;
    if (range === REF) return REMOVED;
    const columns = isObject(v.columns) && band.axis === "col" ? moveIndexKeys(v.columns, band) : v.columns;
    next = { ...v, range, columns };
  } else if (key === "layout" && isObject(v)) {
    const k = band.axis === "col" ? "colWidths" : "rowHeights";
    if (isObject(v[k])) next = { ...v, [k]: moveIndexKeys(v[k], band) };
  }
  const text = JSON.stringify(next);
  return text === JSON.stringify(v) ? null : text;
}
