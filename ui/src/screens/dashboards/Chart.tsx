// A result drawn as a chart with Chart.js (bar, line, scatter or pie).

import { useEffect, useRef } from "preact/hooks";
import { Chart } from "../../app/chartjs";
import type { ChartKind } from "./logic";

const PALETTE = ["#2f6fdb", "#e0793a", "#2e9e6a", "#c2417f", "#7a5cc9", "#c9a227", "#3aa6b9", "#8a8f99"];

export function ResultChart(props: {
  kind: Exclude<ChartKind, "none">;
  labels: string[];
  values: number[];
  label: string;
  /** The box's id: "dash-chart" for the tile being edited. */
  id?: string;
}) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const { kind, labels, values, label } = props;
  useEffect(() => {
    if (!canvas.current) return;
    const colors = labels.map((_, i) => PALETTE[i % PALETTE.length]!);
    const chart =
      kind === "scatter"
        ? new Chart(canvas.current, {
            type: "scatter",
            data: {
              datasets: [
                {
                  label,
                  data: values.map((v, i) => ({ x: Number(labels[i]) || i, y: v })),
                  backgroundColor: PALETTE[0],
                },
              ],
            },
            options: { animation: false, maintainAspectRatio: false },
          })
        : new Chart(canvas.current, {
            type: kind,
            data: {
              labels,
              datasets: [
                {
                  label,
                  data: values,
                  backgroundColor: kind === "pie" ? colors : PALETTE[0],
                  borderColor: kind === "line" ? PALETTE[0] : undefined,
                },
              ],
            },
            options: { animation: false, maintainAspectRatio: false, plugins: { legend: { display: kind === "pie" } } },
          });
    return () => chart.destroy();
  }, [kind, labels, values, label]);
  return (
    <div class="chart-box" id={props.id ?? "dash-chart"} data-kind={props.kind} data-points={props.values.length}>
      <canvas ref={canvas} />
    </div>
  );
}
