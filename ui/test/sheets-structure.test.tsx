// Rows and columns inserted and deleted in the screen, against the stand-in core: the totals stay
// right when the edge row of a summed range goes, what the core keeps reads back the same, and a
// row inserted takes its neighbour's format; the export says what its format cannot keep.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import { SheetsScreen } from "../src/screens/sheets/SheetsScreen";
import { fakeSheetsCore, settle, type FakeSheetsCore } from "./fakeSheetsCore";

describe("a row deleted at the edge of a summed range", () => {
  let root: HTMLDivElement;
  let core: FakeSheetsCore;
  const cellText = (a: string) => root.querySelector(`[data-cell=${a}]`)?.textContent;
  const pick = async (a: string) => {
    await act(
      () => void root.querySelector(`[data-cell=${a}]`)!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })),
    );
    await settle(5);
  };
  const click = async (sel: string) => {
    await act(() => (root.querySelector(sel) as HTMLElement).click());
    await settle();
  };

  beforeEach(async () => {
    core = fakeSheetsCore(["Feuille1", "Résumé"]);
    core.put("s1", 0, 0, "10");
    core.put("s1", 1, 0, "20");
    core.put("s1", 2, 0, "30");
    core.put("s1", 4, 0, "=SUM(A1:A3)");
    core.put("s2", 0, 0, "=SUM(Feuille1!A1:A3)*2");
    root = document.createElement("div");
    document.body.appendChild(root);
    setBridgeForTests(core.bridge);
    await act(() => render(<SheetsScreen sheetId="b" />, root));
    await settle();
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    setBridgeForTests(undefined);
  });

  it.each([
    ["its first row", "A1", "=SUM(A1:A2)", "50", "=SUM(Feuille1!A1:A2)*2"],
    ["its last row", "A3", "=SUM(A1:A2)", "30", "=SUM(Feuille1!A1:A2)*2"],
  ])("keeps the total right when %s goes, here and in the other sheet", async (_, at, formula, total, other) => {
    expect(cellText("A5")).toBe("60");
    await pick(at);
    await click("#row-delete");
    expect(core.text("s1", 3, 0)).toBe(formula);
    expect(core.text("s2", 0, 0)).toBe(other);
    expect(cellText("A4")).toBe(total);
    // One call carries the change and every rewrite.
    expect(core.calls.filter((c) => c.cmd === "cmd_celva_apply_structural_change")).toHaveLength(1);
    expect(core.calls.some((c) => c.cmd === "cmd_celva_set_cells_batch" || c.cmd === "cmd_celva_set_cell")).toBe(false);
  });
});

describe("a row or column inserted inside a formatted table", () => {
  let root: HTMLDivElement;
  let core: FakeSheetsCore;

  beforeEach(async () => {
    core = fakeSheetsCore(["Feuille1"]);
    for (const [r, v] of [
      [0, "Loyer"],
      [1, "Courses"],
    ] as const) {
      core.put("s1", r, 0, v);
      core.put("s1", r, 1, String(100 * (r + 1)));
      core.putFormat({ sheet_id: "s1", row: r, col: 1, number_format: '#,##0.00 "€"', font_weight: "bold" });
    }
    root = document.createElement("div");
    document.body.appendChild(root);
    setBridgeForTests(core.bridge);
    await act(() => render(<SheetsScreen sheetId="b" />, root));
    await settle();
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    setBridgeForTests(undefined);
  });

  const insertAt = async (a: string, button: string) => {
    await act(
      () => void root.querySelector(`[data-cell=${a}]`)!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })),
    );
    await settle(5);
    await act(() => (root.querySelector(button) as HTMLElement).click());
    await settle();
  };
  const formatAt = (row: number, col: number) => {
    const f =
      core.formats.get(`s1:${row}:${col}`) ?? [...core.formats.values()].find((x) => x.row === row && x.col === col);
    return f ? { number_format: f.number_format, font_weight: f.font_weight } : undefined;
  };

  it("takes the format of the row above: its amounts are in euros too", async () => {
    await insertAt("A2", "#row-insert");
    expect(formatAt(1, 1)).toEqual({ number_format: '#,##0.00 "€"', font_weight: "bold" });
    expect(formatAt(2, 1)).toEqual({ number_format: '#,##0.00 "€"', font_weight: "bold" });
    // Nothing where the row above had nothing.
    expect(formatAt(1, 0)).toBeUndefined();
  });

  it("takes nothing when it goes first, and a column takes the one to its left", async () => {
    await insertAt("A1", "#row-insert");
    expect(formatAt(0, 1)).toBeUndefined();
    // The amounts are now in B2:B3. A column before B takes A's (none); one before D takes C's.
    await insertAt("B2", "#col-insert");
    expect(formatAt(1, 1)).toBeUndefined();
    expect(formatAt(1, 2)).toEqual({ number_format: '#,##0.00 "€"', font_weight: "bold" });
    await insertAt("D2", "#col-insert");
    expect([formatAt(1, 3), formatAt(2, 3), formatAt(0, 3)]).toEqual([
      { number_format: '#,##0.00 "€"', font_weight: "bold" },
      { number_format: '#,##0.00 "€"', font_weight: "bold" },
      undefined,
    ]);
  });
});

describe("the export of a workbook", () => {
  it("says what the format chosen cannot keep before the file is saved", async () => {
    const core = fakeSheetsCore(["Feuille1"]);
    core.put("s1", 0, 0, "Mois");
    core.put("s1", 0, 1, "Ventes");
    core.put("s1", 1, 0, "Janvier");
    core.put("s1", 1, 1, "12");
    const chart = {
      id: "c1",
      config: {
        type: "bar",
        source: { sheetId: "s1", range: "A1:B2", hasHeaderRow: true },
        xAxisColumn: "A",
        series: [{ column: "B", label: "Ventes", color: "#4f86c6" }],
      },
    };
    core.settings.set("s1", new Map([["charts", JSON.stringify([chart])]]));
    const root = document.createElement("div");
    document.body.appendChild(root);
    setBridgeForTests(core.bridge);
    try {
      await act(() => render(<SheetsScreen sheetId="b" />, root));
      await settle();
      await act(() => (root.querySelector("#sheet-export") as HTMLElement).click());
      // The file is made in the background: waited for, within a bound.
      for (let i = 0; i < 400 && !root.querySelector("#export-not-kept"); i++) {
        await act(() => new Promise((r) => setTimeout(r, 25)));
      }
      expect(root.querySelector("#export-not-kept")?.textContent).toBe(
        "Le fichier ne garde pas\u00a0: les graphiques.",
      );
      // Nothing was saved to say it.
      expect(core.calls.some((c) => c.cmd.startsWith("plugin:dialog"))).toBe(false);
    } finally {
      render(null, root);
      root.remove();
      setBridgeForTests(undefined);
    }
  });
});
