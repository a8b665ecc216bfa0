// A chart's tooltip is placed by the page, beside its point and inside the window, even when the
// chart stands partly past the edge of what is seen.

import { afterEach, describe, expect, it } from "vitest";
import type { Chart, TooltipModel } from "chart.js";
import { chartTip, hideChartTip, placeTip } from "../src/app/chartTip";

const room = { w: 1200, h: 800 };
const size = { w: 160, h: 60 };

describe("a chart's tooltip", () => {
  it.each([
    ["in the middle: right of the point, above it", { x: 600, y: 400 }, { left: 610, top: 330 }],
    ["near the right edge: left of the point", { x: 1150, y: 400 }, { left: 980, top: 330 }],
    ["near the top: under the point", { x: 600, y: 30 }, { left: 610, top: 40 }],
    ["past the window's corner: at the corner", { x: 1400, y: 900 }, { left: 1035, top: 735 }],
    ["left of the window: at its left edge", { x: -300, y: 400 }, { left: 5, top: 330 }],
  ])("%s", (_, at, want) => {
    const got = placeTip(at, size, room);
    expect(got).toEqual(want);
    expect(got.left + size.w).toBeLessThanOrEqual(room.w);
    expect(got.top + size.h).toBeLessThanOrEqual(room.h);
  });

  afterEach(() => document.querySelector(".chart-tip")?.remove());

  it("is one box over the page with the point's words, gone when the pointer leaves", () => {
    const canvas = document.createElement("canvas");
    canvas.getBoundingClientRect = () => ({ left: 1100, top: 200, right: 1580, bottom: 480 }) as DOMRect;
    const model = (opacity: number) =>
      ({
        opacity,
        caretX: 60,
        caretY: 100,
        title: ["<b>Mars</b>"],
        body: [{ before: [], lines: ["Ventes : 120"], after: [] }],
        labelColors: [{ backgroundColor: "#1d4ed8" }],
      }) as unknown as TooltipModel<never>;
    const chart = { canvas } as unknown as Chart;
    chartTip({ chart, tooltip: model(1) });
    chartTip({ chart, tooltip: model(1) });
    const tips = document.querySelectorAll<HTMLElement>(".chart-tip");
    expect(tips).toHaveLength(1);
    const tip = tips[0]!;
    expect(tip.querySelector("strong")!.textContent).toBe("<b>Mars</b>");
    expect(tip.textContent).toContain("Ventes : 120");
    // The point is at x 1160 of a 1024-wide window: the box is left of it, inside.
    window.innerWidth = 1024;
    chartTip({ chart, tooltip: model(1) });
    expect(parseFloat(tip.style.left)).toBeLessThan(1024);
    chartTip({ chart, tooltip: model(0) });
    expect(tip.style.display).toBe("none");
    chartTip({ chart, tooltip: model(1) });
    hideChartTip();
    expect(tip.style.display).toBe("none");
  });
});
