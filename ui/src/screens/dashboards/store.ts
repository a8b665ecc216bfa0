// The dashboards screen's state and the actions that call the core: the dashboard being edited
// (its sources, named parameters and tiles, each tile a query with its chart and last result),
// the saved dashboards, and the messages shown. One store a session: leaving the screen keeps the
// dashboard being edited, and the session's end drops it with any answer still on its way to it.

import { signal } from "@preact/signals";
import { sessionStore } from "../../app/session";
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

export type ExportFormat = "csv" | "parquet" | "xlsx";
/** The formats a result is exported to, by the name the save dialog and the buttons give them. */
export const EXPORT_NAMES: Record<ExportFormat, string> = { csv: "CSV", parquet: "Parquet", xlsx: "Excel (.xlsx)" };

export class DashboardsStore {
  readonly sources = signal<BiSource[]>([]);
  readonly schema = signal<Record<string, BiColumn[]>>({});
  readonly params = signal<BiParam[]>([]);
  readonly tiles = signal<Tile[]>([blankTile()]);
  readonly selected = signal(0);
  readonly saved = signal<BiDashboard[]>([]);
  readonly current = signal<{ id: string | null; name: string }>({ id: null, name: "" });
  /** The screen's last failure (a tile's own stays with the tile), until an action succeeds. */
  private readonly line = new LastError(dashboardsMessage);
  readonly error = this.line.text;
  readonly info = signal<string | null>(null);
  readonly busy = signal(false);

  // Each tile's latest run, by place: an answer to an older one (a parameter changed meanwhile) is
  // dropped, and so is every answer once the tiles were removed, loaded or reset.
  private latestRun: number[] = [];
  private nextRun = 0;

  private say(message: { error?: string | null; info?: string | null }) {
    this.line.say(message.error ?? null);
    this.info.value = message.info ?? null;
  }

  readonly fail = (e: unknown) => {
    this.say({ error: dashboardsMessage(e) });
  };

  /** A refusal the screen finds itself, or none any more (a file picked after a typed path was refused). */
  readonly sayError = (text: string | null) => this.line.say(text);

  private patchTile(i: number, patch: Partial<Tile>) {
    this.tiles.value = this.tiles.value.map((x, k) => (k === i ? { ...x, ...patch } : x));
  }

  readonly selectedTile = (): Tile => this.tiles.value[this.selected.value] ?? this.tiles.value[0] ?? blankTile();

  readonly setTileSql = (i: number, sql: string) => this.patchTile(i, { sql });
  readonly setTileTitle = (i: number, title: string) => this.patchTile(i, { title });
  readonly setTileChart = (i: number, chart: ChartSpec) => this.patchTile(i, { chart });

  readonly addTile = () => {
    this.tiles.value = [...this.tiles.value, blankTile()];
    this.selected.value = this.tiles.value.length - 1;
  };

  readonly removeTile = (i: number) => {
    if (this.tiles.value.length <= 1) return;
    this.tiles.value = this.tiles.value.filter((_, k) => k !== i);
    this.latestRun = [];
    this.selected.value = Math.min(this.selected.value, this.tiles.value.length - 1);
  };

  /** A tile's query with the dashboard's sources and the values of the parameters it names. */
  private queryOf(tile: TileSpec) {
    return { sources: this.sources.value, sql: tile.sql.trim(), params: paramsFor(tile.sql, this.params.value) };
  }

  /** Runs a tile's query; its result, or its error, stays with the tile. */
  readonly runTile = async (i: number) => {
    const tile = this.tiles.value[i];
    if (!tile || !tile.sql.trim()) return;
    // A parameter the query names without a value: said here, not sent.
    const missing = missingParam(tile.sql, this.params.value);
    if (missing) {
      this.patchTile(i, { result: null, error: t.dashboards.paramMissing(missing) });
      return;
    }
    const run = ++this.nextRun;
    this.latestRun[i] = run;
    const latest = () => this.latestRun[i] === run;
    this.patchTile(i, { running: true, error: null });
    // A new run says nothing about the last save.
    this.info.value = null;
    try {
      const r = await invoke("cmd_bi_query", { input: this.queryOf(tile) });
      if (!latest()) return;
      const names = r.columns.map((c) => c.name);
      const chart = this.tiles.value[i]?.chart ?? NO_CHART;
      const axes = names.includes(chart.x) && names.includes(chart.y) ? {} : defaultAxes(r.columns);
      this.patchTile(i, { result: r, running: false, chart: { ...chart, ...axes } });
      if (i === this.selected.value) this.line.clear();
    } catch (e) {
      if (!latest()) return;
      // A failed run leaves no older result on screen to be taken for its own.
      this.patchTile(i, { result: null, running: false, error: dashboardsMessage(e) });
    }
  };

  /** Every tile again, as after a parameter changed. */
  readonly runAll = async () => {
    await Promise.all(this.tiles.value.map((_, i) => this.runTile(i)));
  };

  /** A new parameter, named after the first $name a query uses that none gives yet (else "param1", …). */
  readonly addParam = () => {
    const given = new Set(this.params.value.flatMap(namesOf));
    const wanted = this.tiles.value.flatMap((tile) => paramsUsed(tile.sql)).find((n) => !given.has(n));
    let name = wanted;
    if (!name) {
      let n = this.params.value.length + 1;
      while (given.has(`param${n}`)) n++;
      name = `param${n}`;
    }
    this.params.value = [...this.params.value, { name, type: "text", value: "" }];
  };
  readonly setParam = (i: number, patch: Partial<BiParam>) => {
    this.params.value = this.params.value.map((p, k) => (k === i ? { ...p, ...patch } : p));
  };
  /** A new kind starts with no value; a choice with an empty list, every other kind with none. */
  readonly setParamType = (i: number, type: BiParam["type"]) => {
    this.params.value = this.params.value.map((p, k) =>
      k === i ? { name: p.name, type, value: "", ...(type === "choice" ? { choices: [] } : {}) } : p,
    );
  };
  /** A choice's list, one text a line (blank lines and repeats left out); a value no longer listed goes. */
  readonly setParamChoices = (i: number, text: string) => {
    const choices = readChoices(text);
    this.params.value = this.params.value.map((p, k) =>
      k === i ? { ...p, choices, value: choices.includes(p.value) ? p.value : "" } : p,
    );
  };
  readonly removeParam = (i: number) => {
    this.params.value = this.params.value.filter((_, k) => k !== i);
  };

  /** A tile's whole result (not only the rows shown) written to a file chosen in the save dialog. */
  readonly exportTile = async (i: number, format: ExportFormat) => {
    const tile = this.tiles.value[i];
    if (!tile || !tile.sql.trim()) return;
    this.say({});
    try {
      const base = (tile.title.trim() || this.current.value.name.trim() || t.dashboards.untitled).replace(
        /[/\\:*?"<>|]+/g,
        "-",
      );
      const path = await pickSaveFile({
        title: t.dashboards.exportTitle,
        defaultPath: saveStart(`${base}.${format}`),
        filters: [{ name: EXPORT_NAMES[format], extensions: [format] }],
      });
      if (!path) return;
      this.busy.value = true;
      const r = await invoke("cmd_bi_export", { input: { query: this.queryOf(tile), format, path } });
      this.info.value = t.dashboards.exported(r.row_count, r.path);
    } catch (e) {
      this.fail(e);
    } finally {
      this.busy.value = false;
    }
  };

  readonly describe = async (s: BiSource) => {
    const d = await invoke("cmd_bi_describe_source", { source: s });
    this.schema.value = { ...this.schema.value, [s.name]: d.columns };
    return d;
  };

  /** Adds (or replaces) a source once the engine has read it. */
  readonly addSource = async (s: BiSource): Promise<boolean> => {
    this.say({});
    try {
      await this.describe(s);
      this.sources.value = [...this.sources.value.filter((x) => x.name !== s.name), s];
      return true;
    } catch (e) {
      this.fail(e);
      return false;
    }
  };

  readonly removeSource = (s: BiSource) => {
    this.sources.value = this.sources.value.filter((x) => x !== s);
  };

  readonly refreshSaved = async () => {
    try {
      this.saved.value = await invoke("cmd_bi_list_dashboards", {});
    } catch (e) {
      this.line.fail(e);
    }
  };

  readonly load = (d: BiDashboard) => {
    const def = readDefinition(d.definition_json);
    this.current.value = { id: d.id, name: d.name };
    this.sources.value = def.sources;
    this.params.value = def.params;
    this.tiles.value = def.tiles.map((x) => ({ ...blankTile(), ...x }));
    this.latestRun = [];
    this.selected.value = 0;
    this.schema.value = {};
    this.say({});
    for (const s of def.sources) void this.describe(s).catch(() => {});
  };

  readonly save = async () => {
    this.say({});
    const name = this.current.value.name.trim() || t.dashboards.untitled;
    const definition_json = writeDefinition({
      sources: this.sources.value,
      params: this.params.value,
      tiles: this.tiles.value.map(({ title, sql, chart }) => ({ title, sql, chart })),
    });
    try {
      const id = this.current.value.id;
      const d = id
        ? await invoke("cmd_bi_update_dashboard", { id, patch: { name, definition_json } })
        : await invoke("cmd_bi_create_dashboard", {
            input: { name, definition_json },
            requestId: crypto.randomUUID(),
          });
      this.current.value = { id: d.id, name: d.name };
      await this.refreshSaved();
      this.info.value = t.dashboards.savedOk;
    } catch (e) {
      this.fail(e);
    }
  };

  readonly reset = () => {
    this.current.value = { id: null, name: "" };
    this.sources.value = [];
    this.schema.value = {};
    this.params.value = [];
    this.tiles.value = [blankTile()];
    this.latestRun = [];
    this.selected.value = 0;
    this.say({});
  };

  readonly deleteDashboard = async (d: BiDashboard) => {
    this.info.value = null;
    await this.line.attempt(async () => {
      await invoke("cmd_bi_delete_dashboard", { id: d.id });
      if (this.current.value.id === d.id) this.reset();
      await this.refreshSaved();
    });
  };

  /** The sample data set as two sources; an empty first tile gets the sample's query. */
  readonly addSample = async (sampleSql: string): Promise<string | null> => {
    this.say({});
    this.busy.value = true;
    try {
      const s = await invoke("cmd_bi_create_sample", {});
      const ok1 = await this.addSource({ kind: "csv", name: "ventes", path: s.sales_csv });
      const ok2 = await this.addSource({ kind: "parquet", name: "produits", path: s.products_parquet });
      if (!ok1 || !ok2) return null;
      this.info.value = t.dashboards.sampleAdded(s.sales_rows, s.products_rows);
      const tile = this.selectedTile();
      if (!tile.sql.trim()) {
        this.patchTile(this.selected.value, { sql: sampleSql });
        return sampleSql;
      }
      return null;
    } catch (e) {
      this.fail(e);
      return null;
    } finally {
      this.busy.value = false;
    }
  };
}

/** The dashboards of the session signed in: made when the screen is first shown, dropped when the session ends. */
export const dashboardsStore = sessionStore(() => new DashboardsStore());
