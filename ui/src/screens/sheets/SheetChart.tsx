// One chart a sheet keeps, drawn with Chart.js over the grid at its anchor cell, redrawn as the
// cells it reads change; its kind can be changed and it can be removed.

import { useEffect, useRef } from "preact/hooks";
import { Chart } from "../../app/chartjs";
import { chartTip, hideChartTip } from "../../app/chartTip";
import { chartData, type ChartData, type ChartKind } from "./charts";
import { formatValue } from "./sheetparts";
import { MAX_COLS, MAX_ROWS, shown } from "./sheetModel";
import type { SheetStore } from "./store";

const KINDS: [ChartKind, string][] = [
  ["bar", "Barres"],
  ["line", "Courbes"],
  ["pie", "Secteurs"],
  ["donut", "Anneau"],
  ["scatter", "Nuage de points"],
];

export function SheetChart(props: {
  id: string;
  data: ChartData;
  left: number;
  top: number;
  width: number;
  height: number;
  /** A key of what the chart reads: it is drawn again when it changes. */
  drawKey: string;
  onKind: (kind: ChartKind) => void;
  onRemove: () => void;
}) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const { data } = props;
  useEffect(() => {
    const el = canvas.current;
    // A page without a canvas (the tests') draws nothing.
    if (!el || !el.getContext?.("2d")) return;
    const round = data.kind === "pie" || data.kind === "donut";
    const chart = new Chart(el, {
      type: data.kind === "donut" ? "doughnut" : data.kind === "scatter" ? "scatter" : round ? "pie" : data.kind,
      data:
        data.kind === "scatter"
          ? {
              datasets: data.series.map((s) => ({
                label: s.label,
                data: s.data.map((y, i) => ({ x: Number(data.labels[i]?.replace(",", ".")) || i, y: y ?? NaN })),
                backgroundColor: s.color,
              })),
            }
          : {
              labels: data.labels,
              datasets: data.series.map((s) => ({
                label: s.label,
                data: s.data,
                backgroundColor: round
                  ? data.labels.map((_, i) => data.sliceColors[i % data.sliceColors.length]!)
                  : s.color,
                borderColor: s.color,
              })),
            },
      options: {
        animation: false,
        maintainAspectRatio: false,
        plugins: {
          title: { display: !!data.title, text: data.title },
          legend: { display: true },
          // Drawn by the page and kept in the window: a chart can stand partly past the grid's edge.
          tooltip: { enabled: false, external: chartTip },
        },
      },
    } as never);
    return () => {
      chart.destroy();
      hideChartTip();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- drawKey names what the chart reads; data is a new object on every render
  }, [props.drawKey, data.kind]);
  return (
    <div
      class="sheet-chart"
      data-chart={props.id}
      data-kind={data.kind}
      data-labels={data.labels.join("|")}
      data-points={data.series.reduce((n, s) => n + s.data.filter((v) => v !== null).length, 0)}
      style={{ left: `${props.left}px`, top: `${props.top}px`, width: `${props.width}px`, height: `${props.height}px` }}
      onMouseDown={(e) => e.stopPropagation()}
    >
      <div class="row chart-tools">
        <select
          aria-label="Type de graphique"
          value={data.kind}
          onChange={(e) => props.onKind(e.currentTarget.value as ChartKind)}
        >
          {KINDS.map(([k, label]) => (
            <option key={k} value={k}>
              {label}
            </option>
          ))}
        </select>
        <button type="button" class="ghost chart-remove" title="Supprimer le graphique" onClick={props.onRemove}>
          ✕
        </button>
      </div>
      <div class="chart-canvas">
        <canvas ref={canvas} />
      </div>
    </div>
  );
}

/** The charts of the sheet on screen, each at its anchor cell (`x` and `y` place a cell in the layer). */
export function ChartBoxes(props: {
  store: SheetStore;
  x: (col: number) => number;
  y: (row: number) => number;
  tick: number;
}) {
  const { store } = props;
  return (
    <>
      {store.charts.value.flatMap((ch) => {
        const at = parseAnchor(ch.anchor);
        const value = (r: number, c: number) => store.chartValue(ch.config.source.sheetId, r, c);
        const data = at ? chartData(ch, value, (r, c) => formatValue(value(r, c), null, shown)) : null;
        if (!at || !data) return [];
        return [
          <SheetChart
            key={ch.id}
            id={ch.id}
            data={data}
            left={props.x(at.col)}
            top={props.y(at.row)}
            width={ch.width ?? 480}
            height={ch.height ?? 280}
            drawKey={`${props.tick}|${JSON.stringify(ch.config)}`}
            onKind={(k) => void store.setChartKind(ch.id, k)}
            onRemove={() => void store.removeChart(ch.id)}
          />,
        ];
      })}
    </>
  );
}

/** A chart's anchor ("H15") as its place. */
function parseAnchor(a: string): { row: number; col: number } | null {
  const m = /^\$?([A-Za-z]{1,3})\$?(\d+)$/.exec(a.trim());
  if (!m) return null;
  let col = 0;
  for (const ch of m[1]!.toUpperCase()) col = col * 26 + ch.charCodeAt(0) - 64;
  const row = Number(m[2]);
  return row >= 1 && row <= MAX_ROWS && col <= MAX_COLS ? { row, col } : null;
}
