// The spreadsheet as a newcomer types into it: the keys other spreadsheets have taught (Tab,
// Enter, Escape, F2, typing over a cell), French numbers stored as numbers, texts running over
// empty neighbours, and what the cells show; against a small fake core.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import type { Cell, CellFormat } from "../src/core/records";
import { SheetsScreen } from "../src/screens/sheets/SheetsScreen";
import { editorKey, gridKey, type KeyLike } from "../src/screens/sheets/cellKeys";
import { freeName } from "../src/screens/sheets/files/io";
import { nextSheetName } from "../src/screens/sheets/store";

function fakeCore() {
  const cells = new Map<string, Cell>();
  const put = (row: number, col: number, value: string) =>
    cells.set(`${row}:${col}`, {
      sheet_id: "s1",
      row,
      col,
      value,
      formatted_value: null,
      data_type: "text",
      created_at: 0,
      updated_at: 0,
    });
  put(0, 0, "5");
  put(3, 0, "Une phrase bien plus longue que sa cellule");
  put(4, 0, "Une autre phrase bien plus longue");
  put(4, 1, "x");
  const writes: { value?: string; data_type?: string; row: number; col: number }[] = [];
  const formats: CellFormat[] = [];
  const bridge = {
    listen: () => () => {},
    invoke: async (cmd: string, args?: unknown) => {
      const a = (args ?? {}) as Record<string, unknown>;
      switch (cmd) {
        case "cmd_celva_get_spreadsheet":
          return {
            spreadsheet: {
              id: "b",
              name: "Budget",
              description: null,
              created_at: 0,
              updated_at: 0,
              last_opened_at: null,
              active_sheet_id: "s1",
            },
            sheets: [
              {
                id: "s1",
                spreadsheet_id: "b",
                name: "Feuille1",
                order_index: 0,
                row_count: 1000,
                col_count: 26,
                color_id: null,
                color_hex: null,
                created_at: 0,
                updated_at: 0,
              },
            ],
          };
        case "cmd_celva_list_cells":
          return [...cells.values()];
        case "cmd_celva_set_cell": {
          const i = a.input as { row: number; col: number; value?: string; data_type?: string };
          writes.push(i);
          if (i.value !== undefined) put(i.row, i.col, i.value);
          else cells.delete(`${i.row}:${i.col}`);
          return null;
        }
        case "cmd_celva_apply_edit": {
          const e = a.edit as {
            cell_writes?: { sheet_id: string; row: number; col: number; value?: string; data_type?: string }[];
            metadata_writes?: CellFormat[];
          };
          for (const { sheet_id: _s, ...w } of e.cell_writes ?? []) {
            writes.push(w);
            if (w.value !== undefined) put(w.row, w.col, w.value);
            else cells.delete(`${w.row}:${w.col}`);
          }
          formats.push(...(e.metadata_writes ?? []));
          return null;
        }
        case "cmd_celva_list_named_ranges":
        case "cmd_celva_get_cell_metadata":
        case "cmd_celva_get_sheet_settings":
          return [];
        default:
          return null;
      }
    },
  };
  return { bridge, writes, formats };
}

async function settle() {
  for (let i = 0; i < 20; i++) await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
}

describe("typing into the grid", () => {
  let root: HTMLDivElement;
  let core: ReturnType<typeof fakeCore>;
  const $ = <T extends HTMLElement = HTMLElement>(s: string) => root.querySelector<T>(s);
  const cell = (a: string) => $(`[data-cell=${a}]`)!;
  const name = () => $<HTMLInputElement>("#cell-name")!.value;
  const key = async (target: string, k: string, shift = false) => {
    await act(
      () =>
        void $(target)!.dispatchEvent(
          new KeyboardEvent("keydown", { key: k, shiftKey: shift, bubbles: true, cancelable: true }),
        ),
    );
    await settle();
  };
  const typeInCell = async (text: string) => {
    const ed = $<HTMLInputElement>("#cell-editor")!;
    ed.value = text;
    await act(() => void ed.dispatchEvent(new Event("input", { bubbles: true })));
  };
  const pick = async (a: string) => {
    await act(() => void cell(a).dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    $("#grid")!.focus();
    await settle();
  };

  beforeEach(async () => {
    root = document.createElement("div");
    document.body.appendChild(root);
    core = fakeCore();
    setBridgeForTests(core.bridge);
    await act(() => render(<SheetsScreen sheetId="b" />, root));
    await settle();
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    setBridgeForTests(undefined);
  });

  it("commits with Tab and moves right, so the next value goes into the next cell", async () => {
    await pick("C1");
    await key("#grid", "L");
    expect($<HTMLInputElement>("#cell-editor")!.value).toBe("L");
    expect(document.activeElement?.id).toBe("cell-editor");
    await typeInCell("Loyer");
    await key("#cell-editor", "Tab");
    expect(name()).toBe("D1");
    expect(document.activeElement?.id).toBe("grid");
    await key("#grid", "5");
    await key("#cell-editor", "Enter");
    expect(core.writes).toEqual([
      { row: 0, col: 2, value: "Loyer", data_type: "text" },
      { row: 0, col: 3, value: "5", data_type: "number" },
    ]);
    expect(cell("C1").textContent).toBe("Loyer");
    expect(cell("D1").textContent).toBe("5");
    // Enter after the Tabs: the next row, in the column the row was begun in.
    expect(name()).toBe("C2");
    await key("#grid", "Tab", true);
    expect(name()).toBe("B2");
  });

  // Each sequence from the cell picked: a key, or a value typed and ended by its key.
  it.each<[string, string, string[]]>([
    ["a row typed across, then Enter", "A10", ["Cadeaux", "Tab", "60", "Tab", "x", "Enter", "A11"]],
    ["two rows, each back to the first column", "B3", ["a", "Tab", "b", "Enter", "c", "Tab", "d", "Enter", "B5"]],
    ["Tabs over cells left as they are", "C2", ["Tab", "Tab", "Enter", "C3"]],
    ["Shift+Tab within the run", "B6", ["Tab", "Tab", "Shift+Tab", "Enter", "B7"]],
    ["Shift+Enter: up, in the run's column", "B8", ["q", "Tab", "r", "Shift+Enter", "B7"]],
    ["an arrow ends the run", "A12", ["Tab", "ArrowDown", "Enter", "B14"]],
    ["a click ends the run", "A12", ["Tab", "pick D20", "Enter", "D21"]],
    ["Enter alone goes straight down", "E5", ["u", "Enter", "Enter", "E7"]],
  ])("%s", async (_, from, keys) => {
    await pick(from);
    const editing = () => $("#cell-editor") !== null;
    for (const k of keys.slice(0, -1)) {
      const shift = k.startsWith("Shift+");
      const name_ = shift ? k.slice(6) : k;
      if (k.startsWith("pick ")) await pick(k.slice(5));
      else if (["Tab", "Enter", "ArrowDown"].includes(name_))
        await key(editing() ? "#cell-editor" : "#grid", name_, shift);
      else {
        await key("#grid", k[0]!);
        await typeInCell(k);
      }
    }
    expect(name()).toBe(keys[keys.length - 1]);
  });

  it("reads 75,5 as the number 75.5, which =SUM adds", async () => {
    await pick("B1");
    await key("#grid", "7");
    await typeInCell("75,5");
    await key("#cell-editor", "Enter");
    await key("#grid", "=");
    await typeInCell("=SUM(A1:B1)");
    await key("#cell-editor", "Enter");
    expect(core.writes[0]).toEqual({ row: 0, col: 1, value: "75.5", data_type: "number" });
    expect(cell("B1").textContent).toBe("75,5");
    expect(cell("B2").textContent).toBe("80,5");
    // The formula bar shows the stored number the French way, and gives it back unchanged.
    await pick("B1");
    expect($<HTMLInputElement>("#formula-input")!.value).toBe("75,5");
  });

  it("makes a cell typed with € an amount, and one typed with % a percentage", async () => {
    await pick("C3");
    await key("#grid", "1");
    await typeInCell("1 234,5 €");
    await key("#cell-editor", "Enter");
    await key("#grid", "1");
    await typeInCell("12,5 %");
    await key("#cell-editor", "Enter");
    expect(core.writes.map((w) => w.value)).toEqual(["1234.5", "0.125"]);
    expect(core.formats).toEqual([
      { sheet_id: "s1", row: 2, col: 2, number_format: "currency" },
      { sheet_id: "s1", row: 3, col: 2, number_format: "percent" },
    ]);
    expect(cell("C3").textContent).toBe("1\u00a0234,50\u00a0€");
    expect(cell("C4").textContent).toBe("12,5\u00a0%");
  });

  it("gives an edit up with Escape, and edits in place with F2 or a double click", async () => {
    await pick("A1");
    await key("#grid", "9");
    await key("#cell-editor", "Escape");
    expect($("#cell-editor")).toBeNull();
    expect(cell("A1").textContent).toBe("5");
    await key("#grid", "F2");
    expect($<HTMLInputElement>("#cell-editor")!.value).toBe("5");
    // In place, the arrows move the caret instead of leaving the cell.
    await key("#cell-editor", "ArrowLeft");
    expect($("#cell-editor")).not.toBeNull();
    await typeInCell("56");
    await key("#cell-editor", "Enter");
    expect(cell("A1").textContent).toBe("56");
    await pick("A1");
    await act(() => void cell("A1").dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
    await settle();
    expect($<HTMLInputElement>("#cell-editor")!.value).toBe("56");
    expect(core.writes).toEqual([{ row: 0, col: 0, value: "56", data_type: "number" }]);
  });

  it("lets a text run over the empty cells on its right, not over a filled one", () => {
    expect(cell("A4").querySelector(".run-text")).not.toBeNull();
    expect(cell("A4").classList.contains("runs")).toBe(true);
    expect(cell("A5").querySelector(".run-text")).toBeNull();
    expect(cell("A1").querySelector(".run-text")).toBeNull();
  });
});

describe("the keys", () => {
  const k = (key: string, shiftKey = false): KeyLike => ({
    key,
    shiftKey,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
  });
  it.each<[KeyLike, ReturnType<typeof gridKey>]>([
    [k("Tab"), { kind: "move", dr: 0, dc: 1, extend: false, by: "tab" }],
    [k("Tab", true), { kind: "move", dr: 0, dc: -1, extend: false, by: "tab" }],
    [k("Enter"), { kind: "move", dr: 1, dc: 0, extend: false, by: "enter" }],
    [k("Enter", true), { kind: "move", dr: -1, dc: 0, extend: false, by: "enter" }],
    [k("ArrowRight", true), { kind: "move", dr: 0, dc: 1, extend: true }],
    [k("F2"), { kind: "edit" }],
    [k("Delete"), { kind: "clear" }],
    [k("é"), { kind: "type", text: "é" }],
    [{ ...k("c"), ctrlKey: true }, null],
    [k("Escape"), null],
  ])("on the grid, %j", (e, out) => {
    expect(gridKey(e)).toEqual(out);
  });
  it.each<[KeyLike, "replace" | "edit", ReturnType<typeof editorKey>]>([
    [k("Enter"), "edit", { kind: "commit", dr: 1, dc: 0, by: "enter" }],
    [k("Tab", true), "edit", { kind: "commit", dr: 0, dc: -1, by: "tab" }],
    [k("Escape"), "replace", { kind: "cancel" }],
    [k("ArrowDown"), "replace", { kind: "commit", dr: 1, dc: 0 }],
    [k("ArrowDown"), "edit", null],
    [k("a"), "replace", null],
  ])("in the editor, %j (%s)", (e, mode, out) => {
    expect(editorKey(e, mode)).toEqual(out);
  });
});

describe("a sheet added", () => {
  it.each<[string[], string]>([
    [["Feuille 1"], "Feuille 2"],
    [["Feuille 1", "Feuille 2", "Résultats"], "Feuille 4"],
    [["Feuil1", "Feuil2"], "Feuil3"],
    [["Sheet1"], "Sheet2"],
    [["Budget"], "Feuille 2"],
    [["Feuille 1", "Feuille 3"], "Feuille 4"],
  ])("beside %j is named %s", (names, name) => {
    expect(nextSheetName(names)).toBe(name);
  });
});

describe("a workbook imported", () => {
  it.each<[string[], string]>([
    [[], "Budget"],
    [["Budget"], "Budget (2)"],
    [["Budget", "Budget (2)", "Budget (4)"], "Budget (3)"],
  ])("beside %j is named %s", (taken, name) => {
    expect(freeName("Budget", taken)).toBe(name);
  });
});
