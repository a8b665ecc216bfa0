// Sorting and filtering: the order of values (numbers, French texts, booleans, errors, empty
// cells last), the region a single selected cell stands for, and in the screen a sort written as
// one undoable edit and a filter kept as a setting that hides rows.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import { collatorFor } from "../src/screens/sheets/lang";
import { SheetsScreen } from "../src/screens/sheets/SheetsScreen";
import { compareForSort, currentRegion, filteredRows, sortedRows } from "../src/screens/sheets/sort";
import type { Value } from "../src/screens/sheets/engine";
import { fakeSheetsCore, settle, type FakeSheetsCore } from "./fakeSheetsCore";

const fr = collatorFor("fr");

describe("the order of a sort", () => {
  it("puts numbers, then texts in French order, then booleans and errors, empty cells last either way", () => {
    const values: Value[] = ["zèbre", 3, null, true, "Éric", "#N/A", "eric", -1, "", "abricot", 46000];
    const up = [...values].sort((a, b) => compareForSort(a, b, false, fr));
    expect(up).toEqual([-1, 3, 46000, "abricot", "Éric", "eric", "zèbre", true, "#N/A", null, ""]);
    const down = [...values].sort((a, b) => compareForSort(a, b, true, fr));
    expect(down.slice(0, 4)).toEqual(["#N/A", true, "zèbre", "Éric"]);
    expect(down.slice(-2)).toEqual([null, ""]);
  });

  it("sorts by a second key where the first is equal, keeps a header on top and equal rows in order", () => {
    const grid: Value[][] = [
      ["Nom", "Ville", "Montant"],
      ["Léa", "Lyon", 30],
      ["Marc", "Brest", 30],
      ["Anne", "Lyon", 10],
      ["Paul", "Brest", 30],
    ];
    const at = (r: number, c: number) => grid[r - 1]![c - 1]!;
    const range = { r1: 1, c1: 1, r2: 5, c2: 3 };
    expect(
      sortedRows(
        range,
        [
          { col: 2, desc: false },
          { col: 3, desc: true },
        ],
        true,
        at,
        fr,
      ),
    ).toEqual([1, 3, 5, 2, 4]);
    expect(sortedRows(range, [{ col: 3, desc: true }], true, at, fr)).toEqual([1, 2, 3, 5, 4]);
  });

  it("takes the block of filled cells around one cell, diagonals included, up to empty rows and columns", () => {
    const cells = [
      [1, 1],
      [1, 2],
      [2, 1],
      [3, 3],
      [6, 1],
      [1, 5],
    ].map(([row, col]) => ({ row: row!, col: col! }));
    expect(currentRegion({ row: 1, col: 1 }, cells)).toEqual({ r1: 1, c1: 1, r2: 3, c2: 3 });
    expect(currentRegion({ row: 6, col: 1 }, cells)).toEqual({ r1: 6, c1: 1, r2: 6, c2: 1 });
  });

  it("hides the rows showing a hidden value, never the header", () => {
    const shown = (r: number, c: number) => (c === 2 ? ["Ville", "Lyon", "Brest", "Lyon", ""][r - 1]! : "x");
    const range = { r1: 1, c1: 1, r2: 5, c2: 3 };
    expect([...filteredRows(range, { range: "A1:C5", columns: { "1": { hidden: ["Lyon", ""] } } }, shown)]).toEqual([
      2, 4, 5,
    ]);
  });
});

describe("sorting and filtering in the screen", () => {
  let root: HTMLDivElement;
  let core: FakeSheetsCore;
  const $ = <T extends HTMLElement = HTMLElement>(s: string) => root.querySelector<T>(s)!;
  const text = (a: string) => root.querySelector(`[data-cell=${a}]`)?.textContent ?? null;
  const pick = async (a: string) => {
    await act(() => void $(`[data-cell=${a}]`).dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    await settle(5);
  };
  const click = async (sel: string) => {
    await act(() => $(sel).click());
    await settle();
  };

  beforeEach(async () => {
    core = fakeSheetsCore();
    const rows = [
      ["Nom", "Ville", "Montant"],
      ["Léa", "Lyon", "30"],
      ["Marc", "Brest", "12"],
      ["Éric", "Lyon", "7"],
    ];
    rows.forEach((line, r) => line.forEach((v, c) => core.put("s1", r, c, v, /^\d+$/.test(v) ? "number" : "text")));
    core.put("s1", 1, 3, "=C2*2", "formula");
    core.put("s1", 2, 3, "=C3*2", "formula");
    core.put("s1", 3, 3, "=C4*2", "formula");
    core.putFormat({ sheet_id: "s1", row: 2, col: 0, font_weight: "bold" });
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

  it("sorts the table around the cell by its column in one edit, formats and formulas moving with their rows", async () => {
    const before = core.stored();
    await pick("C2");
    await click("#sheet-sort-asc");
    expect(["A2", "A3", "A4"].map(text)).toEqual(["Éric", "Marc", "Léa"]);
    expect(["D2", "D3", "D4"].map(text)).toEqual(["14", "24", "60"]);
    expect(core.text("s1", 1, 3)).toBe("=C2*2");
    expect(core.text("s1", 0, 0)).toBe("Nom");
    expect($("[data-cell=A3]").style.fontWeight).toBe("bold");
    expect(core.calls.filter((c) => c.cmd === "cmd_celva_apply_edit")).toHaveLength(1);
    await click("#sheet-undo");
    expect(core.stored()).toEqual(before);
    expect(text("A2")).toBe("Léa");
  });

  it("sorts by two columns through the dialog", async () => {
    await pick("A1");
    await click("#sheet-sort");
    expect($<HTMLInputElement>("#sort-header").checked).toBe(true);
    const col = $<HTMLSelectElement>("#sort-dialog .sort-key select[name=col]");
    col.value = "2";
    await act(() => void col.dispatchEvent(new Event("change", { bubbles: true })));
    await click("#sort-add-key");
    const second = root.querySelectorAll<HTMLSelectElement>("#sort-dialog .sort-key select[name=col]")[1]!;
    second.value = "1";
    await act(() => void second.dispatchEvent(new Event("change", { bubbles: true })));
    await click("#sort-apply");
    expect(["A2", "A3", "A4"].map(text)).toEqual(["Marc", "Éric", "Léa"]);
  });

  it("keeps a filter as a setting and hides the rows it leaves out", async () => {
    await pick("B2");
    await click("#sheet-filter");
    expect(JSON.parse(core.settings.get("s1")!.get("filter")!)).toEqual({ range: "A1:D4", columns: {} });
    await click("[data-filter-col=B]");
    const lyon = $<HTMLInputElement>('#filter-menu input[data-value="Lyon"]');
    await act(() => lyon.click());
    await click("#filter-apply");
    expect(JSON.parse(core.settings.get("s1")!.get("filter")!).columns).toEqual({ "1": { hidden: ["Lyon"] } });
    expect(text("A2")).toBeNull();
    expect(text("A3")).toBe("Marc");
    expect(text("A4")).toBeNull();
    await click("#sheet-undo");
    expect(text("A2")).toBe("Léa");
  });
});
