// Dashboards: the sources of a dashboard, its SQL query, the result in a windowed table, a chart
// of the result, and the saved dashboards.

import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { invoke } from "../../core/client";
import { pickFile } from "../../core/shell";
import { t } from "../../core/i18n";
import type { BiColumn, BiDashboard, BiQueryResult, BiSource } from "../../core/records";
import { Busy, ErrorLine, Field, InfoLine } from "../../app/ui";
import { VirtualList } from "../files/VirtualList";
import { ResultChart } from "./Chart";
import {
  cellText,
  dashboardsMessage,
  defaultAxes,
  parseInline,
  readDefinition,
  series,
  writeDefinition,
  type ChartKind,
  type ChartSpec,
} from "./logic";
import { createSqlEditor, type SqlEditor } from "./sqlEditor";
import { pendingSource, takePendingSource } from "../../app/opened/logic";

const ROW = 28;
const SAMPLE_SQL = "SELECT canal, sum(quantite) AS quantite\nFROM ventes\nGROUP BY canal\nORDER BY quantite DESC";

export function DashboardsScreen() {
  const [sources, setSources] = useState<BiSource[]>([]);
  const [schema, setSchema] = useState<Record<string, BiColumn[]>>({});
  const [sql, setSql] = useState("");
  const [result, setResult] = useState<BiQueryResult | null>(null);
  const [chart, setChart] = useState<ChartSpec>({ kind: "none", x: "", y: "" });
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [info, setInfo] = useState<string | null>(null);
  const [saved, setSaved] = useState<BiDashboard[]>([]);
  const [current, setCurrent] = useState<{ id: string | null; name: string }>({ id: null, name: "" });
  const [fileForm, setFileForm] = useState<{ kind: "csv" | "parquet"; name: string; path: string } | null>(null);
  const [inlineForm, setInlineForm] = useState<{ name: string; text: string } | null>(null);
  const [confirmDelete, setConfirmDelete] = useState<BiDashboard | null>(null);
  const host = useRef<HTMLDivElement>(null);
  const editor = useRef<SqlEditor | null>(null);
  const sqlRef = useRef(sql);
  sqlRef.current = sql;
  const sourcesRef = useRef(sources);
  sourcesRef.current = sources;

  const fail = (e: unknown) => setError(dashboardsMessage(e));

  const run = async () => {
    const text = sqlRef.current.trim();
    if (!text) return;
    setRunning(true);
    setError(null);
    // A new run says nothing about the last save, and a failed one leaves no older result on
    // screen to be taken for its own.
    setInfo(null);
    try {
      const r = await invoke("cmd_bi_query", { input: { sources: sourcesRef.current, sql: text } });
      setResult(r);
      setChart((c) => {
        const names = r.columns.map((col) => col.name);
        if (names.includes(c.x) && names.includes(c.y)) return c;
        return { ...c, ...defaultAxes(r.columns) };
      });
    } catch (e) {
      setResult(null);
      fail(e);
    } finally {
      setRunning(false);
    }
  };

  useEffect(() => {
    if (!host.current) return;
    editor.current = createSqlEditor(host.current, sqlRef.current, setSql, () => void run());
    void invoke("cmd_bi_list_dashboards", {}).then(setSaved, fail);
    return () => editor.current?.destroy();
  }, []);

  // A data file opened with VALTRIX arrives as a source.
  useEffect(() => {
    const s = takePendingSource();
    if (s) void addSource(s);
  }, [pendingSource.value]);

  useEffect(() => {
    editor.current?.setSchema(
      Object.fromEntries(Object.entries(schema).map(([k, cols]) => [k, cols.map((c) => c.name)])),
    );
  }, [schema]);

  const describe = async (s: BiSource) => {
    const d = await invoke("cmd_bi_describe_source", { source: s });
    setSchema((m) => ({ ...m, [s.name]: d.columns }));
    return d;
  };

  const addSource = async (s: BiSource) => {
    setError(null);
    try {
      await describe(s);
      setSources((list) => [...list.filter((x) => x.name !== s.name), s]);
      return true;
    } catch (e) {
      fail(e);
      return false;
    }
  };

  // The system's file dialog; the file chosen there is granted to the application.
  const browse = async () => {
    const kind = fileForm?.kind ?? "csv";
    try {
      const path = await pickFile({
        title: t.dashboards.browseTitle,
        filters: [
          kind === "csv"
            ? { name: "CSV", extensions: ["csv", "tsv", "txt"] }
            : { name: "Parquet", extensions: ["parquet"] },
        ],
      });
      if (!path) return;
      const base = path.slice(path.lastIndexOf("/") + 1).replace(/\.[^.]*$/, "");
      const suggested = base
        .toLowerCase()
        .normalize("NFD")
        .replace(/[\u0300-\u036f]/g, "")
        .replace(/[^a-z0-9_]+/g, "_")
        .replace(/^_+|_+$/g, "");
      setFileForm((f) => f && { ...f, path, name: f.name || suggested });
    } catch (e) {
      setError(dashboardsMessage(e));
    }
  };
  const addSample = async () => {
    setError(null);
    setInfo(null);
    setRunning(true);
    try {
      const s = await invoke("cmd_bi_create_sample", {});
      const ok1 = await addSource({ kind: "csv", name: "ventes", path: s.sales_csv });
      const ok2 = await addSource({ kind: "parquet", name: "produits", path: s.products_parquet });
      if (ok1 && ok2) {
        setInfo(t.dashboards.sampleAdded(s.sales_rows, s.products_rows));
        if (!sqlRef.current.trim()) {
          setSql(SAMPLE_SQL);
          editor.current?.setText(SAMPLE_SQL);
        }
      }
    } catch (e) {
      fail(e);
    } finally {
      setRunning(false);
    }
  };

  const load = async (d: BiDashboard) => {
    const def = readDefinition(d.definition_json);
    setCurrent({ id: d.id, name: d.name });
    setSources(def.sources);
    setSql(def.sql);
    editor.current?.setText(def.sql);
    setChart(def.chart);
    setResult(null);
    setSchema({});
    setError(null);
    setInfo(null);
    for (const s of def.sources) void describe(s).catch(() => {});
  };

  const save = async () => {
    setError(null);
    const name = current.name.trim() || t.dashboards.untitled;
    const definition_json = writeDefinition({ sources, sql, chart });
    try {
      const d = current.id
        ? await invoke("cmd_bi_update_dashboard", { id: current.id, patch: { name, definition_json } })
        : await invoke("cmd_bi_create_dashboard", { input: { name, definition_json }, requestId: crypto.randomUUID() });
      setCurrent({ id: d.id, name: d.name });
      setSaved(await invoke("cmd_bi_list_dashboards", {}));
      setInfo(t.dashboards.savedOk);
    } catch (e) {
      fail(e);
    }
  };

  const reset = () => {
    setCurrent({ id: null, name: "" });
    setSources([]);
    setSchema({});
    setSql("");
    editor.current?.setText("");
    setResult(null);
    setChart({ kind: "none", x: "", y: "" });
  };

  const points = useMemo(
    () => (result ? series(result, chart.x, chart.y) : { labels: [], values: [] }),
    [result, chart.x, chart.y],
  );
  const tableHeight = Math.max(200, (typeof window !== "undefined" ? window.innerHeight : 800) * 0.35);
  const cols = result?.columns ?? [];
  const grid = `repeat(${Math.max(cols.length, 1)}, minmax(110px, 1fr))`;

  return (
    <div class="dash">
      <aside class="dash-side">
        <h2>{t.dashboards.saved}</h2>
        <button type="button" class="ghost" onClick={reset}>
          {t.dashboards.newDashboard}
        </button>
        {saved.length === 0 && <p class="muted">{t.dashboards.noSaved}</p>}
        <ul class="dash-saved">
          {saved.map((d) => (
            <li key={d.id} class={current.id === d.id ? "sel" : ""}>
              <button type="button" class="linkish" onClick={() => void load(d)}>
                {d.name}
              </button>
              <button
                type="button"
                class="linkish"
                aria-label={`${t.dashboards.delete} ${d.name}`}
                onClick={() => setConfirmDelete(d)}
              >
                ✕
              </button>
            </li>
          ))}
        </ul>
        {confirmDelete && (
          <div class="confirm" role="alertdialog">
            <p>{t.dashboards.deleteConfirm(confirmDelete.name)}</p>
            <button
              type="button"
              class="danger"
              onClick={() => {
                const d = confirmDelete;
                setConfirmDelete(null);
                invoke("cmd_bi_delete_dashboard", { id: d.id })
                  .then(() => {
                    if (current.id === d.id) reset();
                    return invoke("cmd_bi_list_dashboards", {});
                  })
                  .then(setSaved, fail);
              }}
            >
              {t.dashboards.confirm}
            </button>
            <button type="button" class="ghost" onClick={() => setConfirmDelete(null)}>
              {t.dashboards.cancel}
            </button>
          </div>
        )}

        <h2>{t.dashboards.sources}</h2>
        {sources.length === 0 && <p class="muted">{t.dashboards.noSource}</p>}
        <ul class="dash-sources" id="dash-sources">
          {sources.map((s) => (
            <li key={s.name}>
              <strong>{s.name}</strong>{" "}
              <span class="muted small">{s.kind === "inline" ? t.dashboards.rows(s.rows.length) : s.kind}</span>
              <button type="button" class="linkish" onClick={() => setSources((l) => l.filter((x) => x !== s))}>
                {t.dashboards.remove}
              </button>
              {schema[s.name] && <div class="muted small">{schema[s.name]!.map((c) => c.name).join(", ")}</div>}
            </li>
          ))}
        </ul>
        <div class="dash-add">
          <button type="button" id="dash-sample" onClick={() => void addSample()}>
            {t.dashboards.sample}
          </button>
          <button
            type="button"
            class="ghost"
            id="dash-add-file"
            onClick={() => setFileForm({ kind: "csv", name: "", path: "" })}
          >
            {t.dashboards.addFile}
          </button>
          <button type="button" class="ghost" onClick={() => setInlineForm({ name: "", text: "" })}>
            {t.dashboards.addInline}
          </button>
        </div>
        {fileForm && (
          <form
            class="dash-form"
            onSubmit={(e) => {
              e.preventDefault();
              void addSource({ kind: fileForm.kind, name: fileForm.name.trim(), path: fileForm.path.trim() }).then(
                (ok) => ok && setFileForm(null),
              );
            }}
          >
            <label class="field">
              {t.dashboards.fileKind}
              <select
                value={fileForm.kind}
                onChange={(e) =>
                  setFileForm({ ...fileForm, kind: (e.currentTarget as HTMLSelectElement).value as "csv" | "parquet" })
                }
              >
                <option value="csv">CSV</option>
                <option value="parquet">Parquet</option>
              </select>
            </label>
            <Field
              label={t.dashboards.sourceName}
              type="text"
              value={fileForm.name}
              onInput={(e) => setFileForm({ ...fileForm, name: (e.currentTarget as HTMLInputElement).value })}
            />
            <Field
              label={t.dashboards.sourcePath}
              type="text"
              value={fileForm.path}
              onInput={(e) => {
                const path = (e.currentTarget as HTMLInputElement).value;
                setFileForm((f) => f && { ...f, path });
              }}
            />
            <button type="button" class="ghost" id="dash-browse" onClick={() => void browse()}>
              {t.dashboards.browse}
            </button>
            <button type="submit">{t.dashboards.add}</button>
            <button type="button" class="ghost" onClick={() => setFileForm(null)}>
              {t.dashboards.cancel}
            </button>
          </form>
        )}
        {inlineForm && (
          <form
            class="dash-form"
            onSubmit={(e) => {
              e.preventDefault();
              const parsed = parseInline(inlineForm.text);
              if (!parsed) return setError(t.dashboards.inlineHint);
              void addSource({ kind: "inline", name: inlineForm.name.trim(), ...parsed }).then(
                (ok) => ok && setInlineForm(null),
              );
            }}
          >
            <Field
              label={t.dashboards.sourceName}
              type="text"
              value={inlineForm.name}
              onInput={(e) => setInlineForm({ ...inlineForm, name: (e.currentTarget as HTMLInputElement).value })}
            />
            <p class="muted small">{t.dashboards.inlineHint}</p>
            <textarea
              rows={5}
              value={inlineForm.text}
              onInput={(e) => setInlineForm({ ...inlineForm, text: (e.currentTarget as HTMLTextAreaElement).value })}
            />
            <button type="submit">{t.dashboards.add}</button>
            <button type="button" class="ghost" onClick={() => setInlineForm(null)}>
              {t.dashboards.cancel}
            </button>
          </form>
        )}
      </aside>

      <section class="dash-main">
        <div class="row">
          <input
            type="text"
            class="dash-name"
            aria-label={t.dashboards.name}
            placeholder={t.dashboards.name}
            value={current.name}
            onInput={(e) => setCurrent({ ...current, name: (e.currentTarget as HTMLInputElement).value })}
          />
          <button type="button" id="dash-save" onClick={() => void save()}>
            {t.dashboards.save}
          </button>
        </div>
        <h3>{t.dashboards.sql}</h3>
        <div class="sql-editor" ref={host} id="dash-sql" />
        <div class="row">
          <button type="button" id="dash-run" onClick={() => void run()} disabled={running}>
            {t.dashboards.run}
          </button>
          <span class="muted small">Ctrl+Entrée</span>
          {running && <Busy>{t.dashboards.running}</Busy>}
        </div>
        <ErrorLine error={error} />
        <InfoLine info={info} />
        {result && (
          <>
            <p class="muted" id="dash-result-meta">
              {t.dashboards.result(result.row_count, result.duration_ms)}
            </p>
            {result.truncated && (
              <p class="warn" id="dash-truncated">
                {t.dashboards.truncated(result.rows.length)}
              </p>
            )}
            <div class="rtable" id="dash-result">
              <div class="rhead" style={{ gridTemplateColumns: grid }}>
                {cols.map((c) => (
                  <span key={c.name} title={c.data_type}>
                    {c.name}
                  </span>
                ))}
              </div>
              <VirtualList
                items={result.rows}
                rowHeight={ROW}
                height={Math.min(tableHeight, Math.max(ROW * 2, result.rows.length * ROW + 2))}
                row={(r, i) => (
                  <div key={i} class="rrow" role="listitem" style={{ height: `${ROW}px`, gridTemplateColumns: grid }}>
                    {cols.map((c, j) => (
                      <span key={c.name}>{cellText(r[j])}</span>
                    ))}
                  </div>
                )}
              />
            </div>
            <div class="row chart-tools">
              <label>
                {t.dashboards.chartKind}{" "}
                <select
                  id="dash-chart-kind"
                  value={chart.kind}
                  onChange={(e) =>
                    setChart({ ...chart, kind: (e.currentTarget as HTMLSelectElement).value as ChartKind })
                  }
                >
                  {(["none", "bar", "line", "scatter", "pie"] as const).map((k) => (
                    <option key={k} value={k}>
                      {t.dashboards.kinds[k]}
                    </option>
                  ))}
                </select>
              </label>
              <label>
                {t.dashboards.xAxis}{" "}
                <select
                  value={chart.x}
                  onChange={(e) => setChart({ ...chart, x: (e.currentTarget as HTMLSelectElement).value })}
                >
                  {cols.map((c) => (
                    <option key={c.name}>{c.name}</option>
                  ))}
                </select>
              </label>
              <label>
                {t.dashboards.yAxis}{" "}
                <select
                  value={chart.y}
                  onChange={(e) => setChart({ ...chart, y: (e.currentTarget as HTMLSelectElement).value })}
                >
                  {cols.map((c) => (
                    <option key={c.name}>{c.name}</option>
                  ))}
                </select>
              </label>
            </div>
            {chart.kind !== "none" && points.values.length > 0 && (
              <ResultChart kind={chart.kind} labels={points.labels} values={points.values} label={chart.y} />
            )}
          </>
        )}
      </section>
    </div>
  );
}
