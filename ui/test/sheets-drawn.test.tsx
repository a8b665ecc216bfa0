// What a sheet's settings ask the grid to draw: merged areas, borders, conditional formats (value,
// text and formula rules, colour scales, data bars), and charts with what they read; and a chart
// inserted from the selection, undone like any step.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import { mix, SheetDrawing } from "../src/screens/sheets/drawn";
import { SheetsScreen } from "../src/screens/sheets/SheetsScreen";
import { fakeSheetsCore, settle, type FakeSheetsCore } from "./fakeSheetsCore";

const setting = (key: string, value: unknown) => ({ key, value_json: JSON.stringify(value) });

describe("the drawing of a sheet's settings", () => {
  const d = new SheetDrawing([
    setting("merges", [{ r1: 0, r2: 1, c1: 0, c2: 2 }]),
    setting("borders", { "3,1": { top: "thin", bottom: "medium", left: "dotted" } }),
    setting("cond_format", [
      { range: "A5:A9", op: "gt", threshold: 10, bgColor: "#ff0000", fgColor: "#ffffff" },
      { range: "B5:B9", op: "text_eq", threshold: "Fini", bgColor: "#00ff00" },
      { range: "C5:C9", op: "between", threshold: 1, scaleMax: 3, bgColor: "#0000ff" },
      { range: "D5:D9", op: "formula", threshold: "cell>100", bgColor: "#123456" },
      { range: "E5:E9", op: "color_scale", scaleMin: 0, scaleMax: 10, bgColor: "#ffffff", fgColor: "#000000" },
      { range: "F5:F9", op: "data_bar", barColor: "#5fa8d3" },
    ]),
  ]);
  const never = () => null;

  it("knows the merged areas and the cells they cover", () => {
    expect(d.mergeAt(1, 1)).toEqual({ r1: 1, r2: 2, c1: 1, c2: 3 });
    expect(d.coveredBy(2, 3)).toEqual({ r1: 1, r2: 2, c1: 1, c2: 3 });
    expect(d.coveredBy(1, 1)).toBeUndefined();
    expect(d.coveredBy(3, 1)).toBeUndefined();
  });

  it("draws known border styles only", () => {
    expect(d.cellStyle(4, 2)).toEqual({ borderTop: "1px solid #222", borderBottom: "2px solid #222" });
    expect(d.cellStyle(4, 3)).toEqual({});
  });

  it.each<[string, number, number, string | number | null, Record<string, string>]>([
    ["a value over its threshold", 5, 1, 11, { background: "#ff0000", color: "#ffffff" }],
    ["a value under it", 5, 1, 9, {}],
    ["a text, case aside", 6, 2, "fini", { background: "#00ff00" }],
    ["inside a band", 5, 3, 2, { background: "#0000ff" }],
    ["outside a band", 5, 3, 4, {}],
    ["a formula on the cell", 5, 4, 150, { background: "#123456" }],
    ["a colour scale at its middle", 5, 5, 5, { background: "#808080", color: "#ffffff" }],
    ["a data bar at its top", 5, 6, 8, { background: "linear-gradient(to right, #5fa8d3 100%, transparent 100%)" }],
    ["outside every rule", 20, 1, 1000, {}],
  ])("colours %s", (_, row, col, v, style) => {
    const evaluate = (f: string) => (f === "cell>100" ? (v as number) > 100 : null);
    expect(d.condStyle(row, col, v, evaluate, () => [2, 8])).toEqual(style);
  });

  it("mixes colours", () => {
    expect(mix("#000000", "#ffffff", 0.5)).toBe("#808080");
    expect(mix("#ff0000", "#0000ff", 2)).toBe("#0000ff");
    expect(never()).toBeNull();
  });
});

describe("drawn in the grid", () => {
  let root: HTMLDivElement;
  let core: FakeSheetsCore;
  const $ = <T extends HTMLElement = HTMLElement>(s: string) => root.querySelector<T>(s);
  const mount = async () => {
    root = document.createElement("div");
    document.body.appendChild(root);
    setBridgeForTests(core.bridge);
    await act(() => render(<SheetsScreen sheetId="b" />, root));
    await settle();
  };
  beforeEach(() => {
    core = fakeSheetsCore();
    const rows = [
      ["Mois", "Ventes"],
      ["Janvier", "12"],
      ["Février", "30"],
      ["Mars", "8"],
    ];
    rows.forEach((line, r) => line.forEach((v, c) => core.put("s1", r, c, v)));
    core.settings.set(
      "s1",
      new Map([
        ["merges", JSON.stringify([{ r1: 5, r2: 6, c1: 0, c2: 1 }])],
        ["borders", JSON.stringify({ "0,0": { bottom: "medium" } })],
        ["cond_format", JSON.stringify([{ range: "B2:B4", op: "gt", threshold: 20, bgColor: "#f9d6d5" }])],
        [
          "charts",
          JSON.stringify([
            {
              id: "c1",
              config: {
                type: "line",
                source: { sheetId: "s1", range: "A1:B4", hasHeaderRow: true },
                xAxisColumn: "A",
                series: [{ column: "B", label: "Ventes", color: "#4f86c6" }],
              },
              anchor: "D2",
              width: 300,
              height: 200,
            },
          ]),
        ],
      ]),
    );
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    setBridgeForTests(undefined);
  });

  it("draws a merged area as one cell, borders, rule colours and a chart of its cells", async () => {
    await mount();
    expect($("[data-cell=A6]")!.style.width).toBe("192px");
    expect($("[data-cell=A6]")!.style.height).toBe("44px");
    expect($("[data-cell=B6]")).toBeNull();
    expect($("[data-cell=A7]")).toBeNull();
    expect($("[data-cell=A1]")!.style.borderBottom).toBe("2px solid rgb(34, 34, 34)");
    expect($("[data-cell=B3]")!.style.background).toBe("rgb(249, 214, 213)");
    expect($("[data-cell=B2]")!.style.background).toBe("");
    const chart = $("[data-chart=c1]")!;
    expect(chart.dataset.kind).toBe("line");
    expect(chart.dataset.labels).toBe("Janvier|Février|Mars");
    expect(chart.dataset.points).toBe("3");
  });

  it("inserts a chart of the table around the selection, which an undo takes away", async () => {
    core.settings.get("s1")!.delete("charts");
    await mount();
    await act(() => void $("[data-cell=A2]")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    await act(() => $("#sheet-chart")!.click());
    await settle();
    const stored = JSON.parse(core.settings.get("s1")!.get("charts")!);
    expect(stored).toHaveLength(1);
    expect(stored[0].config.source.range).toBe("A1:B4");
    expect(stored[0].anchor).toBe("D1");
    expect($(`[data-chart=${stored[0].id}]`)!.dataset.labels).toBe("Janvier|Février|Mars");
    await act(() => $("#sheet-undo")!.click());
    await settle();
    expect(core.settings.get("s1")!.has("charts")).toBe(false);
    expect($(".sheet-chart")).toBeNull();
  });
});
