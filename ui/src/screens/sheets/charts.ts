// Charts a sheet keeps in its "charts" setting: their kind, the range they read (on this sheet
// or another), the column of their labels and the columns of their series, where they sit and
// their size. Turned here into what Chart.js draws; made from a selection when one is inserted.

import { colName, colNumber, type Value } from "./engine";
import { rectOfText } from "./drawn";
import type { Rect } from "./sheetModel";

export type ChartKind = "bar" | "line" | "pie" | "donut" | "scatter";

export interface StoredChart {
  id: string;
  config: {
    type: ChartKind;
    source: { sheetId?: string; range: string; hasHeaderRow?: boolean };
    xAxisColumn?: string;
    series: { column: string; label?: string; color?: string }[];
    title?: string;
    showLegend?: boolean;
    showGrid?: boolean;
    sliceColors?: string[];
  };
  anchor: string;
  width?: number;
  height?: number;
}

export const CHART_COLOURS = ["#4f86c6", "#e07a5f", "#7fb77e", "#f2b84b", "#9c89b8", "#5fa8d3", "#c2417f", "#8a8f99"];

/** The charts of a setting's value that can be drawn; the others are left out. */
export function readCharts(json: string | undefined): StoredChart[] {
  if (!json) return [];
  let v: unknown;
  try {
    v = JSON.parse(json);
  } catch {
    return [];
  }
  if (!Array.isArray(v)) return [];
  return v.filter(
    (c): c is StoredChart =>
      !!c &&
      typeof c === "object" &&
      typeof (c as StoredChart).anchor === "string" &&
      typeof (c as StoredChart).config?.source?.range === "string" &&
      Array.isArray((c as StoredChart).config.series),
  );
}

export interface ChartData {
  kind: ChartKind;
  title: string;
  labels: string[];
  series: { label: string; color: string; data: (number | null)[] }[];
  sliceColors: string[];
}

/** The labels and series a chart reads, from the values its sheet's cells show. */
export function chartData(
  c: StoredChart,
  value: (row: number, col: number) => Value,
  shown: (row: number, col: number) => string,
): ChartData | null {
  const range = rectOfText(c.config.source.range);
  if (!range) return null;
  const header = c.config.source.hasHeaderRow !== false;
  const first = header ? range.r1 + 1 : range.r1;
  // At most a few thousand points are drawn.
  const last = Math.min(range.r2, first + 4_999);
  const xCol = c.config.xAxisColumn ? colNumber(c.config.xAxisColumn) : range.c1;
  const labels: string[] = [];
  for (let r = first; r <= last; r++) labels.push(shown(r, xCol));
  const series = c.config.series.map((s, i) => {
    const col = colNumber(s.column);
    const data: (number | null)[] = [];
    for (let r = first; r <= last; r++) {
      const v = value(r, col);
      data.push(typeof v === "number" ? v : null);
    }
    return {
      label: s.label ?? (header ? shown(range.r1, col) : colName(col)),
      color: s.color ?? CHART_COLOURS[i % CHART_COLOURS.length]!,
      data,
    };
  });
  return {
    kind: c.config.type,
    title: c.config.title ?? "",
    labels,
    series,
    sliceColors: c.config.sliceColors ?? CHART_COLOURS,
  };
}

/**
 * A chart of the selected range: its first column as the labels, each other column a series, a
 * first row of texts as the header; placed two columns right of the range.
 */
export function chartFromRange(
  range: Rect,
  kind: ChartKind,
  sheetId: string,
  value: (row: number, col: number) => Value,
  id: string,
): StoredChart {
  const header = range.r2 > range.r1 && typeof value(range.r1, range.c2) === "string";
  const series: StoredChart["config"]["series"] = [];
  for (let c = range.c1 + (range.c2 > range.c1 ? 1 : 0); c <= range.c2; c++)
    series.push({ column: colName(c), color: CHART_COLOURS[series.length % CHART_COLOURS.length] });
  return {
    id,
    config: {
      type: kind,
      source: {
        sheetId,
        range: `${colName(range.c1)}${range.r1}:${colName(range.c2)}${range.r2}`,
        hasHeaderRow: header,
      },
      xAxisColumn: colName(range.c1),
      series,
      showLegend: true,
      showGrid: kind !== "pie",
    },
    anchor: `${colName(range.c2 + 2)}${range.r1}`,
    width: 480,
    height: 280,
  };
}
