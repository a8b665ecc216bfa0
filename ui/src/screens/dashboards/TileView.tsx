// A tile's result: the windowed table, and its chart; with `tools`, the chart's settings and the
// exports of its whole result (the tile being edited).

import { useMemo } from "preact/hooks";
import { t } from "../../core/i18n";
import { VirtualList } from "../../app/VirtualList";
import { ResultChart } from "./Chart";
import { cellText, columnDecimals, series, type ChartKind } from "./logic";
import { dashboardsStore, EXPORT_NAMES, type Tile } from "./store";

const ROW = 28;

export function ResultTable(props: { tile: Tile; id?: string; maxHeight: number }) {
  const result = props.tile.result;
  const decimals = useMemo(() => (result ? columnDecimals(result.rows, result.columns.length) : []), [result]);
  if (!result) return null;
  const cols = result.columns;
  const grid = `repeat(${Math.max(cols.length, 1)}, minmax(110px, 1fr))`;
  return (
    <div class="rtable" id={props.id}>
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
        height={Math.min(props.maxHeight, Math.max(ROW * 2, result.rows.length * ROW + 2))}
        row={(r, i) => (
          <div key={i} class="rrow" role="listitem" style={{ height: `${ROW}px`, gridTemplateColumns: grid }}>
            {cols.map((c, j) => (
              <span key={c.name}>{cellText(r[j], decimals[j])}</span>
            ))}
          </div>
        )}
      />
    </div>
  );
}

export function TileChart(props: { tile: Tile; id?: string }) {
  const { result, chart } = props.tile;
  const points = useMemo(
    () => (result ? series(result, chart.x, chart.y) : { labels: [], values: [] }),
    [result, chart.x, chart.y],
  );
  if (chart.kind === "none" || points.values.length === 0) return null;
  return <ResultChart kind={chart.kind} labels={points.labels} values={points.values} label={chart.y} id={props.id} />;
}

/** The edited tile's result with its chart settings and exports. */
export function TileResult(props: { index: number }) {
  const store = dashboardsStore();
  const tile = store.tiles.value[props.index];
  if (!tile?.result) return null;
  const result = tile.result;
  const cols = result.columns;
  const chart = tile.chart;
  const tableHeight = Math.max(200, (typeof window !== "undefined" ? window.innerHeight : 800) * 0.35);
  return (
    <>
      <div class="row">
        <p class="muted" id="dash-result-meta">
          {t.dashboards.result(result.row_count, result.duration_ms)}
        </p>
        <span class="grow" />
        {(["csv", "parquet", "xlsx"] as const).map((f) => (
          <button
            key={f}
            type="button"
            class="ghost"
            id={`dash-export-${f}`}
            disabled={store.busy.value}
            onClick={() => void store.exportTile(props.index, f)}
          >
            {t.dashboards.exportAs(EXPORT_NAMES[f])}
          </button>
        ))}
      </div>
      {result.truncated && (
        <p class="warn" id="dash-truncated">
          {t.dashboards.truncated(result.rows.length)}
        </p>
      )}
      <ResultTable tile={tile} id="dash-result" maxHeight={tableHeight} />
      <div class="row chart-tools">
        <label>
          {t.dashboards.chartKind}{" "}
          <select
            id="dash-chart-kind"
            value={chart.kind}
            onChange={(e) =>
              store.setTileChart(props.index, {
                ...chart,
                kind: (e.currentTarget as HTMLSelectElement).value as ChartKind,
              })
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
            onChange={(e) =>
              store.setTileChart(props.index, { ...chart, x: (e.currentTarget as HTMLSelectElement).value })
            }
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
            onChange={(e) =>
              store.setTileChart(props.index, { ...chart, y: (e.currentTarget as HTMLSelectElement).value })
            }
          >
            {cols.map((c) => (
              <option key={c.name}>{c.name}</option>
            ))}
          </select>
        </label>
      </div>
      <TileChart tile={tile} />
    </>
  );
}
