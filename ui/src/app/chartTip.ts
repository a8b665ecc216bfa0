// A chart's tooltip drawn by the page rather than inside the canvas: a chart partly out of sight
// (a sheet's chart near the edge of the grid) would draw it where it cannot be seen. The box is
// placed beside the point it describes and kept inside the window.

import type { Chart, TooltipModel } from "chart.js";

const GAP = 10;

/**
 * Where a box of `size` goes for a point at `at` in a window of `room`: right of the point and
 * above it where it fits, else on the other side, and never past an edge.
 */
export function placeTip(
  at: { x: number; y: number },
  size: { w: number; h: number },
  room: { w: number; h: number },
): { left: number; top: number } {
  const clamp = (v: number, most: number) => Math.max(GAP / 2, Math.min(v, most - GAP / 2));
  const left = at.x + GAP + size.w <= room.w ? at.x + GAP : at.x - GAP - size.w;
  const top = at.y - GAP - size.h >= 0 ? at.y - GAP - size.h : at.y + GAP;
  return { left: clamp(left, room.w - size.w), top: clamp(top, room.h - size.h) };
}

let box: HTMLDivElement | null = null;

function tipBox(): HTMLDivElement {
  if (!box || !box.isConnected) {
    box = document.createElement("div");
    box.className = "chart-tip";
    box.setAttribute("role", "tooltip");
    document.body.appendChild(box);
  }
  return box;
}

/** Hides the tooltip (a chart taken away while it showed). */
export function hideChartTip(): void {
  if (box) box.style.display = "none";
}

/** The `external` handler of Chart.js's tooltip plugin. */
export function chartTip(ctx: { chart: Chart; tooltip: TooltipModel<never> }): void {
  const { chart, tooltip } = ctx;
  if (!tooltip.opacity || tooltip.body.length === 0) return hideChartTip();
  const el = tipBox();
  el.replaceChildren();
  for (const line of tooltip.title) {
    const head = document.createElement("strong");
    head.textContent = line;
    el.appendChild(head);
  }
  tooltip.body.forEach((b, i) => {
    for (const text of b.lines) {
      const row = document.createElement("div");
      const swatch = document.createElement("span");
      swatch.className = "swatch";
      const color = tooltip.labelColors[i]?.backgroundColor;
      if (typeof color === "string") swatch.style.background = color;
      row.append(swatch, text);
      el.appendChild(row);
    }
  });
  el.style.display = "block";
  const canvas = chart.canvas.getBoundingClientRect();
  const place = placeTip(
    { x: canvas.left + tooltip.caretX, y: canvas.top + tooltip.caretY },
    { w: el.offsetWidth, h: el.offsetHeight },
    { w: window.innerWidth, h: window.innerHeight },
  );
  el.style.left = `${place.left}px`;
  el.style.top = `${place.top}px`;
}
