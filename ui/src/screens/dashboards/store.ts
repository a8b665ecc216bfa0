// The dashboards screen's state and the actions that call the core: the dashboard being edited
// (its sources, named parameters and tiles, each tile a query with its chart and last result),
// the saved dashboards, and the messages shown.

import { onSessionEnd, sessionSignal } from "../../app/session";
import { invoke } from "../../core/client";
import { pickSaveFile } from "../../core/shell";
import { saveStart } from "../../core/files";
import { t } from "../../core/i18n";
import type { BiColumn, BiDashboard, BiParam, BiQueryResult, BiSource } from "../../core/records";
import { LastError } from "../../app/lastError";
import {
  dashboardsMessage,
  defaultAxes,
  missingParam,
  namesOf,
  paramsFor,
  paramsUsed,
  readChoices,
  readDefinition,
  writeDefinition,
  type ChartSpec,
  type TileSpec,
} from "./logic";

export interface Tile extends TileSpec {
  result: BiQueryResult | null;
  error: string | null;
  running: boolean;
}

const NO_CHART: ChartSpec = { kind: "none", x: "", y: "" };

function blankTile(sql = ""): Tile {
  return { title: "", sql, chart: { ...NO_CHART }, result: null, error: null, running: false };
}

export const sources = sessionSignal<BiSource[]>(() => []);
export const schema = sessionSignal<Record<string, BiColumn[]>>(() => ({}));
export const params = sessionSignal<BiParam[]>(() => []);
export const tiles = sessionSignal<Tile[]>(() => [blankTile()]);
export const selected = sessionSignal(() => 0);
export const saved = sessionSignal<BiDashboard[]>(() => []);
export const current = sessionSignal<{ id: string | null; name: string }>(() => ({ id: null, name: "" }));
/** The screen's last failure (a tile's own stays with the tile), until an action succeeds. */
const line = new LastError(
  dashboardsMessage,
  sessionSignal<string | null>(() => null),
);
export const error = line.text;
export const info = sessionSignal<string | null>(() => null);
export const busy = sessionSignal(() => false);

function say(message: { error?: string | null; info?: string | null }) {
  line.say(message.error ?? null);
  info.value = message.info ?? null;
}

export function fail(e: unknown) {
  say({ error: dashboardsMessage(e) });
}

/** A refusal the screen finds itself, or none any more (a file picked after a typed path was refused). */
export const sayError = line.say;

function patchTile(i: number, patch: Partial<Tile>) {
  tiles.value = tiles.value.map((x, k) => (k === i ? { ...x, ...patch } : x));
}

export function selectedTile(): Tile {
  return tiles.value[selected.value] ?? tiles.value[0] ?? blankTile();
}

export function setTileSql(i: number, sql: string) {
  patchTile(i, { sql });
}
export function setTileTitle(i: number, title: string) {
  patchTile(i, { title });
}
export function setTileChart(i: number, chart: ChartSpec) {
  patchTile(i, { chart });
}

export function addTile() {
  tiles.value = [...tiles.value, blankTile()];
  selected.value = tiles.value.length - 1;
}

export function removeTile(i: number) {
  if (tiles.value.length <= 1) return;
  tiles.value = tiles.value.filter((_, k) => k !== i);
  latestRun = [];
  selected.value = Math.min(selected.value, tiles.value.length - 1);
}

/** A tile's query with the dashboard's sources and the values of the parameters it names. */
function queryOf(tile: TileSpec) {
  return { sources: sources.value, sql: tile.sql.trim(), params: paramsFor(tile.sql, params.value) };
}

// Each tile's latest run, by place: an answer to an older one (a parameter changed meanwhile) is
// dropped, and so is every answer once the tiles were removed, loaded or reset.
let latestRun: number[] = [];
let nextRun = 0;
onSessionEnd(() => (latestRun = []));

/** Runs a tile's query; its result, or its error, stays with the tile. */
export async function runTile(i: number) {
  const tile = tiles.value[i];
  if (!tile || !tile.sql.trim()) return;
  // A parameter the query names without a value: said here, not sent.
  const missing = missingParam(tile.sql, params.value);
  if (missing) {
    patchTile(i, { result: null, error: t.dashboards.paramMissing(missing) });
    return;
  }
  const run = ++nextRun;
  latestRun[i] = run;
  const latest = () => latestRun[i] === run;
  patchTile(i, { running: true, error: null });
  // A new run says nothing about the last save.
  info.value = null;
  try {
    const r = await invoke("cmd_bi_query", { input: queryOf(tile) });
    if (!latest()) return;
    const names = r.columns.map((c) => c.name);
    const chart = tiles.value[i]?.chart ?? NO_CHART;
    const axes = names.includes(chart.x) && names.includes(chart.y) ? {} : defaultAxes(r.columns);
    patchTile(i, { result: r, running: false, chart: { ...chart, ...axes } });
    if (i === selected.value) line.clear();
  } catch (e) {
    if (!latest()) return;
    // A failed run leaves no older result on screen to be taken for its own.
    patchTile(i, { result: null, running: false, error: dashboardsMessage(e) });
  }
}

/** Every tile again, as after a parameter changed. */
export async function runAll() {
  await Promise.all(tiles.value.map((_, i) => runTile(i)));
}

/** A new parameter, named after the first $name a query uses that none gives yet (else "param1", …). */
export function addParam() {
  const given = new Set(params.value.flatMap(namesOf));
  const wanted = tiles.value.flatMap((tile) => paramsUsed(tile.sql)).find((n) => !given.has(n));
  let name = wanted;
  if (!name) {
    let n = params.value.length + 1;
    while (given.has(`param${n}`)) n++;
    name = `param${n}`;
  }
  params.value = [...params.value, { name, type: "text", value: "" }];
}
export function setParam(i: number, patch: Partial<BiParam>) {
  params.value = params.value.map((p, k) => (k === i ? { ...p, ...patch } : p));
}
/** A new kind starts with no value; a choice with an empty list, every other kind with none. */
export function setParamType(i: number, type: BiParam["type"]) {
  params.value = params.value.map((p, k) =>
    k === i ? { name: p.name, type, value: "", ...(type === "choice" ? { choices: [] } : {}) } : p,
  );
}
/** A choice's list, one text a line (blank lines and repeats left out); a value no longer listed goes. */
export function setParamChoices(i: number, text: string) {
  const choices = readChoices(text);
  params.value = params.value.map((p, k) =>
    k === i ? { ...p, choices, value: choices.includes(p.value) ? p.value : "" } : p,
  );
}
export function removeParam(i: number) {
  params.value = params.value.filter((_, k) => k !== i);
}

export type ExportFormat = "csv" | "parquet" | "xlsx";
/** The formats a result is exported to, by the name the save dialog and the buttons give them. */
export const EXPORT_NAMES: Record<ExportFormat, string> = { csv: "CSV", parquet: "Parquet", xlsx: "Excel (.xlsx)" };

/** A tile's whole result (not only the rows shown) written to a file chosen in the save dialog. */
export async function exportTile(i: number, format: ExportFormat) {
  const tile = tiles.value[i];
  if (!tile || !tile.sql.trim()) return;
  say({});
  try {
    const base = (tile.title.trim() || current.value.name.trim() || t.dashboards.untitled).replace(
      /[/\\:*?"<>|]+/g,
      "-",
    );
    const path = await pickSaveFile({
      title: t.dashboards.exportTitle,
      defaultPath: saveStart(`${base}.${format}`),
      filters: [{ name: EXPORT_NAMES[format], extensions: [format] }],
    });
    if (!path) return;
    busy.value = true;
    const r = await invoke("cmd_bi_export", { input: { query: queryOf(tile), format, path } });
    info.value = t.dashboards.exported(r.row_count, r.path);
  } catch (e) {
    fail(e);
  } finally {
    busy.value = false;
  }
}

export async function describe(s: BiSource) {
  const d = await invoke("cmd_bi_describe_source", { source: s });
  schema.value = { ...schema.value, [s.name]: d.columns };
  return d;
}

/** Adds (or replaces) a source once the engine has read it. */
export async function addSource(s: BiSource): Promise<boolean> {
  say({});
  try {
    await describe(s);
    sources.value = [...sources.value.filter((x) => x.name !== s.name), s];
    return true;
  } catch (e) {
    fail(e);
    return false;
  }
}

export function removeSource(s: BiSource) {
  sources.value = sources.value.filter((x) => x !== s);
}

export async function refreshSaved() {
  try {
    saved.value = await invoke("cmd_bi_list_dashboards", {});
  } catch (e) {
    line.fail(e);
  }
}

export function load(d: BiDashboard) {
  const def = readDefinition(d.definition_json);
  current.value = { id: d.id, name: d.name };
  sources.value = def.sources;
  params.value = def.params;
  tiles.value = def.tiles.map((x) => ({ ...blankTile(), ...x }));
  latestRun = [];
  selected.value = 0;
  schema.value = {};
  say({});
  for (const s of def.sources) void describe(s).catch(() => {});
}

export async function save() {
  say({});
  const name = current.value.name.trim() || t.dashboards.untitled;
  const definition_json = writeDefinition({
    sources: sources.value,
    params: params.value,
    tiles: tiles.value.map(({ title, sql, chart }) => ({ title, sql, chart })),
  });
  try {
    const id = current.value.id;
    const d = id
      ? await invoke("cmd_bi_update_dashboard", { id, patch: { name, definition_json } })
      : await invoke("cmd_bi_create_dashboard", { input: { name, definition_json }, requestId: crypto.randomUUID() });
    current.value = { id: d.id, name: d.name };
    await refreshSaved();
    info.value = t.dashboards.savedOk;
  } catch (e) {
    fail(e);
  }
}

export function reset() {
  current.value = { id: null, name: "" };
  sources.value = [];
  schema.value = {};
  params.value = [];
  tiles.value = [blankTile()];
  latestRun = [];
  selected.value = 0;
  say({});
}

export async function deleteDashboard(d: BiDashboard) {
  info.value = null;
  await line.attempt(async () => {
    await invoke("cmd_bi_delete_dashboard", { id: d.id });
    if (current.value.id === d.id) reset();
    await refreshSaved();
  });
}

/** The sample data set as two sources; an empty first tile gets the sample's query. */
export async function addSample(sampleSql: string): Promise<string | null> {
  say({});
  busy.value = true;
  try {
    const s = await invoke("cmd_bi_create_sample", {});
    const ok1 = await addSource({ kind: "csv", name: "ventes", path: s.sales_csv });
    const ok2 = await addSource({ kind: "parquet", name: "produits", path: s.products_parquet });
    if (!ok1 || !ok2) return null;
    info.value = t.dashboards.sampleAdded(s.sales_rows, s.products_rows);
    const tile = selectedTile();
    if (!tile.sql.trim()) {
      patchTile(selected.value, { sql: sampleSql });
      return sampleSql;
    }
    return null;
  } catch (e) {
    fail(e);
    return null;
  } finally {
    busy.value = false;
  }
}
