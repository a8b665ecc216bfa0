// The dashboards' pure pieces: typed-in data read as a table, a saved dashboard's definition read
// back safely, the series a chart draws from a result, and failures in the user's words.

import { CoreError, userMessage } from "../../core/errors";
import { t } from "../../core/i18n";
import { frenchNumber } from "../../app/format";
import type { BiColumn, BiParam, BiQueryResult, BiSource } from "../../core/records";

export type ChartKind = "none" | "bar" | "line" | "scatter" | "pie";

export interface ChartSpec {
  kind: ChartKind;
  x: string;
  y: string;
}

/** One query of a dashboard with its chart (or its table when the chart is "none"). */
export interface TileSpec {
  title: string;
  sql: string;
  chart: ChartSpec;
}

export interface Definition {
  sources: BiSource[];
  params: BiParam[];
  tiles: TileSpec[];
}

/** One CSV line split on commas, with double-quoted fields ("" inside a quote is a quote). */
function splitLine(line: string): string[] {
  const out: string[] = [];
  let cur = "";
  let quoted = false;
  for (let i = 0; i < line.length; i++) {
    const c = line[i]!;
    if (quoted) {
      if (c === '"' && line[i + 1] === '"') {
        cur += '"';
        i++;
      } else if (c === '"') quoted = false;
      else cur += c;
    } else if (c === '"') quoted = true;
    else if (c === ",") {
      out.push(cur.trim());
      cur = "";
    } else cur += c;
  }
  out.push(cur.trim());
  return out;
}

/** Typed-in rows: numbers become numbers, empty cells null; the first line names the columns. */
export function parseInline(text: string): { columns: string[]; rows: unknown[][] } | null {
  const lines = text.split(/\r?\n/).filter((l) => l.trim() !== "");
  if (lines.length === 0) return null;
  const columns = splitLine(lines[0]!);
  if (columns.some((c) => c === "")) return null;
  const rows = lines.slice(1).map((l) => {
    const cells = splitLine(l);
    return columns.map((_, i) => {
      const v = cells[i] ?? "";
      if (v === "") return null;
      const n = Number(v.replace(",", "."));
      return /^-?\d+([.,]\d+)?$/.test(v) && Number.isFinite(n) ? n : v;
    });
  });
  return { columns, rows };
}

const KINDS: ChartKind[] = ["none", "bar", "line", "scatter", "pie"];

function readChart(v: unknown): ChartSpec {
  const chart = (v && typeof v === "object" ? v : {}) as Record<string, unknown>;
  return {
    kind: KINDS.includes(chart.kind as ChartKind) ? (chart.kind as ChartKind) : "none",
    x: typeof chart.x === "string" ? chart.x : "",
    y: typeof chart.y === "string" ? chart.y : "",
  };
}

export const PARAM_TYPES: BiParam["type"][] = ["text", "date", "number", "choice", "date_range"];
/** What a date range's two ends are named in a statement: $periode_debut and $periode_fin. */
export const RANGE_ENDS = ["_debut", "_fin"] as const;

/** A stored parameter read back, or null: a choice keeps its list of texts, no other kind has one. */
function readParam(v: unknown): BiParam | null {
  if (!v || typeof v !== "object") return null;
  const p = v as Record<string, unknown>;
  if (typeof p.name !== "string" || !validParamName(p.name)) return null;
  if (!PARAM_TYPES.includes(p.type as BiParam["type"]) || typeof p.value !== "string") return null;
  const type = p.type as BiParam["type"];
  if (type !== "choice") return { name: p.name, type, value: p.value };
  const choices = Array.isArray(p.choices) ? p.choices.filter((c): c is string => typeof c === "string") : [];
  return { name: p.name, type, value: choices.includes(p.value) ? p.value : "", choices };
}

/** A parameter's name as a statement writes it after "$": a letter or "_", then letters, digits, "_". */
export function validParamName(name: string): boolean {
  return /^[A-Za-z_][A-Za-z0-9_]{0,62}$/.test(name);
}

/**
 * A stored definition read back; anything missing or malformed falls back to an empty piece. A
 * definition of one query ({sql, chart}, as dashboards were first saved) is read as one tile.
 */
export function readDefinition(json: string): Definition {
  let raw: unknown;
  try {
    raw = JSON.parse(json);
  } catch {
    raw = {};
  }
  const o = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
  const sources = Array.isArray(o.sources) ? (o.sources.filter(validSource) as BiSource[]) : [];
  const params = Array.isArray(o.params) ? o.params.map(readParam).filter((p): p is BiParam => p !== null) : [];
  let tiles: TileSpec[] = [];
  if (Array.isArray(o.tiles)) {
    tiles = o.tiles
      .filter((x): x is Record<string, unknown> => !!x && typeof x === "object")
      .map((x) => ({
        title: typeof x.title === "string" ? x.title : "",
        sql: typeof x.sql === "string" ? x.sql : "",
        chart: readChart(x.chart),
      }));
  } else if (typeof o.sql === "string" || o.chart) {
    tiles = [{ title: "", sql: typeof o.sql === "string" ? o.sql : "", chart: readChart(o.chart) }];
  }
  if (tiles.length === 0) tiles = [{ title: "", sql: "", chart: { kind: "none", x: "", y: "" } }];
  return { sources, params, tiles };
}

/** The parameters a statement names ($name), in order of first use. */
export function paramsUsed(sql: string): string[] {
  const out: string[] = [];
  // Strings and quoted names are stepped over: a "$" inside them is text.
  const stripped = sql.replace(/'(?:[^']|'')*'|"(?:[^"]|"")*"|--[^\n]*/g, " ");
  for (const m of stripped.matchAll(/\$([A-Za-z_][A-Za-z0-9_]*)/g)) {
    if (!out.includes(m[1]!)) out.push(m[1]!);
  }
  return out;
}

/** The names a parameter gives a statement: its own, and a date range's two ends. */
export function namesOf(p: BiParam): string[] {
  return p.type === "date_range" ? [p.name, ...RANGE_ENDS.map((end) => p.name + end)] : [p.name];
}

/** The values a statement is sent with: those of the dashboard's parameters it names. */
export function paramsFor(sql: string, params: BiParam[]): BiParam[] {
  const used = paramsUsed(sql);
  return params.filter((p) => namesOf(p).some((n) => used.includes(n)));
}

/** The first name a statement writes that no parameter gives a value, or null when all have one. */
export function missingParam(sql: string, params: BiParam[]): string | null {
  for (const name of paramsUsed(sql)) {
    const own = params.find((p) => p.name === name && p.type !== "date_range");
    if (own?.value) continue;
    if (!own) {
      const ends = rangeEndsOf(name, params);
      if (ends !== null && ends !== "") continue;
    }
    return name;
  }
  return null;
}

/** A choice's list from its box, one a line: blank lines and repeats left out. */
export function readChoices(text: string): string[] {
  return [...new Set(text.split("\n").map((c) => c.trim()))].filter((c) => c !== "");
}

/** A date range's value as its two ends. */
export function splitRange(value: string): [string, string] {
  const [from = "", to = ""] = value.split("/");
  return [from, to];
}

/** The date a range's end gives the statement name, "" when not chosen, null when no range names it. */
function rangeEndsOf(name: string, params: BiParam[]): string | null {
  for (const p of params) {
    if (p.type !== "date_range") continue;
    const i = RANGE_ENDS.findIndex((end) => name === p.name + end);
    if (i >= 0) return splitRange(p.value)[i]!;
  }
  return null;
}

/** What is wrong with parameter `i` among the dashboard's: its name, or a name another one gives. */
export function paramProblem(params: BiParam[], i: number): "name" | "taken" | "range" | null {
  const p = params[i]!;
  if (!validParamName(p.name)) return "name";
  const others = params.flatMap((q, k) => (k === i ? [] : namesOf(q)));
  if (namesOf(p).some((n) => others.includes(n))) return "taken";
  if (p.type === "date_range") {
    const [from, to] = splitRange(p.value);
    if (from && to && to < from) return "range";
  }
  return null;
}

function validSource(s: unknown): boolean {
  if (!s || typeof s !== "object") return false;
  const o = s as Record<string, unknown>;
  if (typeof o.name !== "string") return false;
  if (o.kind === "csv" || o.kind === "parquet") return typeof o.path === "string";
  if (o.kind === "inline") return Array.isArray(o.columns) && Array.isArray(o.rows);
  return false;
}

export function writeDefinition(d: Definition): string {
  return JSON.stringify(d);
}

const NUMERIC =
  /^(TINYINT|SMALLINT|INTEGER|BIGINT|HUGEINT|UTINYINT|USMALLINT|UINTEGER|UBIGINT|FLOAT|REAL|DOUBLE|DECIMAL.*|INT\d*)$/i;

export function isNumeric(c: BiColumn): boolean {
  return NUMERIC.test(c.data_type);
}

/** The default axes of a result: the first text column as labels, the first number as values. */
export function defaultAxes(cols: BiColumn[]): { x: string; y: string } {
  const y = cols.find(isNumeric)?.name ?? cols[1]?.name ?? cols[0]?.name ?? "";
  const x = cols.find((c) => !isNumeric(c))?.name ?? cols.find((c) => c.name !== y)?.name ?? "";
  return { x, y };
}

export function toNumber(v: unknown): number | null {
  if (typeof v === "number") return Number.isFinite(v) ? v : null;
  if (typeof v === "string" && v.trim() !== "") {
    const n = Number(v);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

/** The labels and values a chart draws; rows whose value is not a number are left out. */
export function series(r: BiQueryResult, x: string, y: string): { labels: string[]; values: number[] } {
  const xi = r.columns.findIndex((c) => c.name === x);
  const yi = r.columns.findIndex((c) => c.name === y);
  const labels: string[] = [];
  const values: number[] = [];
  if (xi < 0 || yi < 0) return { labels, values };
  for (const row of r.rows) {
    const v = toNumber(row[yi]);
    if (v === null) continue;
    labels.push(cellText(row[xi]));
    values.push(v);
  }
  return { labels, values };
}

const MAX_DECIMALS = 6;

/** The decimals a number is written with, up to six. */
function decimalsOf(v: number): number {
  if (!Number.isFinite(v) || Number.isInteger(v)) return 0;
  const fixed = v.toFixed(MAX_DECIMALS).replace(/0+$/, "");
  return fixed.length - fixed.indexOf(".") - 1;
}

/**
 * The decimals each column's numbers are shown with: those of its most precise number (up to
 * six), so that the figures of a column line up ("3 682,20" above "3 552,36").
 */
export function columnDecimals(rows: readonly (readonly unknown[])[], columns: number): number[] {
  const out = Array.from({ length: columns }, () => 0);
  for (const r of rows) {
    for (let j = 0; j < columns; j++) {
      const v = r[j];
      if (typeof v === "number" && out[j]! < MAX_DECIMALS) out[j] = Math.max(out[j]!, decimalsOf(v));
    }
  }
  return out;
}

const fixedFormats = new Map<number, Intl.NumberFormat>();

/** A value as a result's table shows it; a number with `decimals` decimals, when given. */
export function cellText(v: unknown, decimals?: number): string {
  if (v === null || v === undefined) return "";
  if (typeof v === "number" && decimals !== undefined && Number.isFinite(v)) {
    let f = fixedFormats.get(decimals);
    if (!f) {
      f = new Intl.NumberFormat("fr-FR", { minimumFractionDigits: decimals, maximumFractionDigits: decimals });
      fixedFormats.set(decimals, f);
    }
    return f.format(v);
  }
  if (typeof v === "number") return frenchNumber(v, MAX_DECIMALS);
  if (typeof v === "string") return v;
  return JSON.stringify(v);
}

export function dashboardsMessage(e: unknown): string {
  // A statement the engine refused: its own words say what is wrong (a column, a type, a value).
  if (e instanceof CoreError && e.kind === "Query" && e.detail) return t.dashboards.queryFailed(e.detail);
  if (e instanceof CoreError && e.kind !== "InvalidInput") {
    const own = t.dashboards.errors[e.kind];
    if (own) return own;
  }
  return userMessage(e);
}
