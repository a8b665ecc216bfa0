// The spreadsheet screen against a fake core: what pasting, formatting, renaming a sheet,
// deleting one, naming a range and restoring a version send, and what the grid then shows.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import type { Cell, CellFormat, NamedRange, Sheet, SyncCellConflict } from "../src/core/records";
import { SheetsScreen } from "../src/screens/sheets/SheetsScreen";
import { ColumnLayout } from "../src/screens/sheets/sheetparts";

function sheet(id: string, name: string, order: number): Sheet {
  return {
    id,
    spreadsheet_id: "b",
    name,
    order_index: order,
    row_count: 1000,
    col_count: 26,
    color_id: null,
    color_hex: null,
    created_at: 0,
    updated_at: 0,
  };
}

/** One spreadsheet of two sheets; Données!A1 reads Feuille1. */
function fakeCore(settings: { key: string; value_json: string }[] = []) {
  const sheets = [sheet("s1", "Feuille1", 0), sheet("s2", "Données", 1)];
  const cells = new Map<string, Cell>();
  const put = (sheetId: string, row: number, col: number, value: string) =>
    cells.set(`${sheetId}:${row}:${col}`, {
      sheet_id: sheetId,
      row,
      col,
      value,
      formatted_value: null,
      data_type: value.startsWith("=") ? "formula" : "text",
      created_at: 0,
      updated_at: 0,
    });
  put("s1", 0, 0, "5");
  put("s2", 0, 0, "=Feuille1!A1*2");
  const formats: CellFormat[] = [];
  const names: NamedRange[] = [];
  // Feuille1!A1 held "7" on the laptop when this machine's "5" won.
  const conflicts: SyncCellConflict[] = [
    {
      id: "c1",
      sheetId: "s1",
      sheetName: "Feuille1",
      row: 0,
      col: 0,
      value: "7",
      current: "5",
      device: "portable",
      createdAt: Date.UTC(2026, 2, 12, 13, 30),
    },
  ];
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  // The cell writes of an edit sent with a change of a sheet.
  const edit = (e: unknown) => {
    for (const w of (
      e as { cell_writes?: { sheet_id: string; row: number; col: number; value?: string }[] } | undefined
    )?.cell_writes ?? [])
      put(w.sheet_id, w.row, w.col, w.value ?? "");
  };
  const bridge = {
    listen: () => () => {},
    invoke: async (cmd: string, args?: unknown) => {
      const a = (args ?? {}) as Record<string, unknown>;
      calls.push({ cmd, args: a });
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
            sheets: [...sheets],
          };
        case "cmd_celva_list_cells":
          return [...cells.values()].filter((c) => c.sheet_id === a.sheetId);
        case "cmd_celva_list_named_ranges":
          return [...names];
        case "cmd_celva_create_named_range": {
          const i = a.input as NamedRange;
          names.push({
            ...i,
            id: `n${names.length}`,
            sheet_id: i.sheet_id ?? null,
            description: i.description ?? null,
            created_at: 0,
            updated_at: 0,
          });
          return names[names.length - 1];
        }
        case "cmd_celva_get_cell_metadata":
          return formats.filter((f) => f.sheet_id === a.sheetId);
        case "cmd_celva_apply_edit":
          edit(a.edit);
          formats.push(...((a.edit as { metadata_writes?: CellFormat[] }).metadata_writes ?? []));
          return null;
        case "cmd_celva_get_sheet_settings":
          return a.sheetId === "s1" ? settings.map((x) => ({ sheet_id: "s1", ...x })) : [];
        case "cmd_celva_set_cells_batch":
          for (const c of a.cells as { row: number; col: number; value?: string }[])
            put(a.sheetId as string, c.row, c.col, c.value ?? "");
          return (a.cells as unknown[]).length;
        case "cmd_celva_rename_sheet": {
          const s = sheets.find((x) => x.id === a.sheetId)!;
          s.name = a.newName as string;
          edit(a.edit);
          return s;
        }
        case "cmd_celva_delete_sheet":
          sheets.splice(
            sheets.findIndex((x) => x.id === a.sheetId),
            1,
          );
          edit(a.edit);
          return null;
        case "cmd_sync_cell_conflicts":
          return a.spreadsheetId === "b" ? [...conflicts] : [];
        case "cmd_sync_resolve_conflict":
          conflicts.splice(
            conflicts.findIndex((c) => c.id === a.id),
            1,
          );
          return null;
        case "cmd_celva_list_snapshots":
          return [
            {
              id: "v1",
              spreadsheet_id: "b",
              name: "Budget",
              payload_json: "{}",
              label: "Avant",
              snapshot_at: 0,
              kind: "manual",
            },
          ];
        default:
          return null;
      }
    },
  };
  return { bridge, calls, cells, formats, sheets, conflicts };
}

async function settle() {
  for (let i = 0; i < 30; i++) await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
}

/** The clipboard's data as the page sees it (the test page has no DataTransfer). */
function clipboard(text = "") {
  const data = new Map<string, string>([["text/plain", text]]);
  return { setData: (t: string, v: string) => void data.set(t, v), getData: (t: string) => data.get(t) ?? "" };
}

const cellText = (root: HTMLElement, a: string) => root.querySelector(`[data-cell=${a}]`)?.textContent;
const mouse = (el: Element, shift = false) =>
  el.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, shiftKey: shift }));
const click = (el: Element | null) => (el as HTMLElement).click();
const button = (root: HTMLElement, label: string) =>
  [...root.querySelectorAll("button")].find((b) => b.textContent === label)!;

describe("the spreadsheet screen", () => {
  let root: HTMLDivElement;
  let core: ReturnType<typeof fakeCore>;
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

  it("pastes tab-separated text from the selected cell on, in one edit, formulas computed", async () => {
    mouse(root.querySelector("[data-cell=B2]")!);
    await settle();
    (root.querySelector("#grid") as HTMLElement).focus();
    const data = clipboard("Loyer\t800\r\nCourses\t=C2/4\r\n");
    const e = new Event("paste", { bubbles: true, cancelable: true }) as ClipboardEvent;
    Object.defineProperty(e, "clipboardData", { value: data });
    await act(() => void document.dispatchEvent(e));
    await settle();
    const edits = core.calls.filter((c) => c.cmd === "cmd_celva_apply_edit");
    expect(edits).toHaveLength(1);
    expect((edits[0]!.args.edit as { cell_writes: unknown[] }).cell_writes).toEqual([
      { sheet_id: "s1", row: 1, col: 1, value: "Loyer", data_type: "text" },
      { sheet_id: "s1", row: 1, col: 2, value: "800", data_type: "number" },
      { sheet_id: "s1", row: 2, col: 1, value: "Courses", data_type: "text" },
      { sheet_id: "s1", row: 2, col: 2, value: "=C2/4", data_type: "formula" },
    ]);
    expect(cellText(root, "C3")).toBe("200");
    expect(root.querySelector<HTMLInputElement>("#cell-name")!.value).toBe("B2:C3");
  });

  it("copies the selected range as the cells show it", async () => {
    mouse(root.querySelector("[data-cell=A1]")!);
    mouse(root.querySelector("[data-cell=B1]")!, true);
    await settle();
    (root.querySelector("#grid") as HTMLElement).focus();
    const data = clipboard();
    const e = new Event("copy", { bubbles: true, cancelable: true }) as ClipboardEvent;
    Object.defineProperty(e, "clipboardData", { value: data });
    document.dispatchEvent(e);
    expect(data.getData("text/plain")).toBe("5\t");
    expect(e.defaultPrevented).toBe(true);
  });

  it("writes the whole format of every selected cell and draws it", async () => {
    mouse(root.querySelector("[data-cell=A1]")!);
    mouse(root.querySelector("[data-cell=A2]")!, true);
    await settle();
    click(root.querySelector("#fmt-bold"));
    await settle();
    const sel = root.querySelector<HTMLSelectElement>("#fmt-number")!;
    sel.value = "currency";
    await act(() => void sel.dispatchEvent(new Event("change", { bubbles: true })));
    await settle();
    expect(core.formats.slice(-2)).toEqual([
      { sheet_id: "s1", row: 0, col: 0, font_weight: "bold", number_format: "currency" },
      { sheet_id: "s1", row: 1, col: 0, font_weight: "bold", number_format: "currency" },
    ]);
    const a1 = root.querySelector<HTMLElement>("[data-cell=A1]")!;
    expect(a1.style.fontWeight).toBe("bold");
    expect(a1.textContent).toBe("5,00\u00a0€");
  });

  it("renames a sheet and rewrites the formulas of other sheets that name it, in the same call", async () => {
    click(root.querySelector("[data-sheet=Feuille1]"));
    await settle();
    click(root.querySelector("#sheet-rename"));
    await settle();
    const input = root.querySelector<HTMLInputElement>("#sheet-rename-input")!;
    input.value = "Revenus";
    await act(() => void input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    await settle();
    expect(core.calls.find((c) => c.cmd === "cmd_celva_rename_sheet")!.args).toEqual({
      sheetId: "s1",
      newName: "Revenus",
      edit: {
        spreadsheet_id: "b",
        cell_writes: [{ sheet_id: "s2", row: 0, col: 0, value: "=Revenus!A1*2", data_type: "formula" }],
      },
    });
    expect(core.calls.some((c) => c.cmd === "cmd_celva_set_cells_batch")).toBe(false);
    expect(core.cells.get("s2:0:0")!.value).toBe("=Revenus!A1*2");
    click(root.querySelector("[data-sheet=Données]"));
    await settle();
    expect(cellText(root, "A1")).toBe("10");
  });

  it("deletes a sheet only once the deletion is confirmed", async () => {
    click(root.querySelector("[data-sheet=Feuille1]"));
    await settle();
    click(root.querySelector("#sheet-delete"));
    await settle();
    expect(core.calls.some((c) => c.cmd === "cmd_celva_delete_sheet")).toBe(false);
    click(button(root, "Annuler"));
    await settle();
    expect(root.querySelector("#sheet-confirm")).toBeNull();
    click(root.querySelector("[data-sheet=Feuille1]"));
    await settle();
    click(root.querySelector("#sheet-delete"));
    await settle();
    click(root.querySelector("#sheet-confirm-yes"));
    await settle();
    // What read the sheet reads #REF!, written with the deletion.
    expect(core.calls.filter((c) => c.cmd === "cmd_celva_delete_sheet").map((c) => c.args)).toEqual([
      {
        sheetId: "s1",
        edit: {
          spreadsheet_id: "b",
          cell_writes: [{ sheet_id: "s2", row: 0, col: 0, value: "=#REF!*2", data_type: "formula" }],
          named_range_writes: [],
        },
      },
    ]);
    expect(cellText(root, "A1")).toBe("#REF!");
    expect([...root.querySelectorAll("[data-sheet]")].map((b) => b.textContent)).toEqual(["Données"]);
    // Then the tasks of its cells are looked for, to be told their cell is gone.
    expect(core.calls.findIndex((c) => c.cmd === "cmd_plan_action_list_actions")).toBeGreaterThan(
      core.calls.findIndex((c) => c.cmd === "cmd_celva_delete_sheet"),
    );
  });

  it("restores a version after confirmation, keeping the current content first", async () => {
    click(root.querySelector("#sheet-versions-toggle"));
    await settle();
    click(button(root, "Restaurer"));
    await settle();
    expect(core.calls.some((c) => c.cmd === "cmd_celva_restore_snapshot")).toBe(false);
    click(root.querySelector("#sheet-confirm-yes"));
    await settle();
    const order = core.calls
      .map((c) => c.cmd)
      .filter((c) => c === "cmd_celva_auto_snapshot" || c === "cmd_celva_restore_snapshot");
    expect(order).toEqual(["cmd_celva_auto_snapshot", "cmd_celva_restore_snapshot"]);
  });

  it("lists a cell edited on two machines among the versions and takes the other value back", async () => {
    click(root.querySelector("#sheet-versions-toggle"));
    await settle();
    const item = root.querySelector("#sheet-cell-conflicts li")!;
    expect(item.getAttribute("data-conflict")).toBe("Feuille1!A1");
    expect(item.textContent).toContain("conflit — portable");
    expect(item.textContent).toMatch(/12\/03\/2026 à \d\d:30/);
    expect(item.textContent).toContain("Autre valeur\u00a0: «\u00a07\u00a0»");
    click(button(root, "Reprendre cette valeur"));
    await settle();
    // The value goes back as an edit of the cell, then the conflict is settled.
    expect(core.cells.get("s1:0:0")!.value).toBe("7");
    expect(cellText(root, "A1")).toBe("7");
    const cmds = core.calls.map((c) => c.cmd);
    expect(cmds.lastIndexOf("cmd_sync_resolve_conflict")).toBeGreaterThan(cmds.lastIndexOf("cmd_celva_apply_edit"));
    expect(core.conflicts).toHaveLength(0);
    expect(root.querySelector("#sheet-cell-conflicts")).toBeNull();
  });

  it("adds a named range from the selection, which formulas then use", async () => {
    mouse(root.querySelector("[data-cell=A1]")!);
    mouse(root.querySelector("[data-cell=A3]")!, true);
    await settle();
    click(root.querySelector("#sheet-names-toggle"));
    await settle();
    const form = root.querySelector<HTMLFormElement>("#sheet-name-form")!;
    const name = form.querySelector<HTMLInputElement>("input[name=name]")!;
    expect(form.querySelector<HTMLInputElement>("input[name=ref]")!.value).toBe("A1:A3");
    name.value = "revenus";
    await act(() => void name.dispatchEvent(new Event("input", { bubbles: true })));
    await act(() => void form.requestSubmit());
    await settle();
    expect(core.calls.find((c) => c.cmd === "cmd_celva_create_named_range")!.args.input).toEqual({
      spreadsheet_id: "b",
      sheet_id: null,
      name: "revenus",
      range_ref: "A1:A3",
    });
    expect(root.querySelector("#sheet-names-list")!.textContent).toContain("revenus");
    mouse(root.querySelector("[data-cell=D1]")!);
    await settle();
    const bar = root.querySelector<HTMLInputElement>("#formula-input")!;
    bar.value = "=SUM(revenus)*3";
    await act(() => void bar.dispatchEvent(new Event("input", { bubbles: true })));
    await act(() => void bar.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    await settle();
    expect(cellText(root, "D1")).toBe("15");
  });
});

/** Where a grid box is on screen: its place in its layer plus the layer's shift. */
function onScreen(el: HTMLElement): { x: number; y: number } {
  const t = el.parentElement?.style.transform ?? "";
  const num = (re: RegExp) => Number(re.exec(t)?.[1] ?? 0);
  const tx = /translate\(/.test(t) ? num(/translate\((-?[\d.]+)px/) : num(/translateX\((-?[\d.]+)px/);
  const ty = /translate\(/.test(t) ? num(/translate\([^,]+,\s*(-?[\d.]+)px/) : num(/translateY\((-?[\d.]+)px/);
  return { x: parseFloat(el.style.left) + tx, y: parseFloat(el.style.top) + ty };
}

describe("the grid with frozen panes and a wider column, scrolled", () => {
  // Two frozen rows, one frozen column, column B 150 pixels wide and column D 40.
  const widths = new Map([
    [2, 150],
    [4, 40],
  ]);
  const cols = new ColumnLayout(widths);
  let root: HTMLDivElement;
  beforeEach(async () => {
    root = document.createElement("div");
    document.body.appendChild(root);
    setBridgeForTests(
      fakeCore([
        { key: "frozen", value_json: JSON.stringify({ rows: 2, cols: 1 }) },
        { key: "layout", value_json: JSON.stringify({ colWidths: { "1": 150, "3": 40 } }) },
      ]).bridge,
    );
    await act(() => render(<SheetsScreen sheetId="b" />, root));
    await settle();
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    setBridgeForTests(undefined);
  });
  const parse = (a: string) => {
    const m = /^([A-Z]+)(\d+)$/.exec(a)!;
    let col = 0;
    for (const ch of m[1]!) col = col * 26 + ch.charCodeAt(0) - 64;
    return { row: Number(m[2]), col };
  };
  const scroll = async (top: number, left: number) => {
    const grid = root.querySelector("#grid") as HTMLElement;
    grid.scrollTop = top;
    grid.scrollLeft = left;
    await act(() => void grid.dispatchEvent(new Event("scroll")));
    await settle();
  };

  it.each([
    ["not scrolled", 0, 0],
    ["scrolled down", 1000, 0],
    ["scrolled right", 0, 700],
    ["scrolled both ways", 2345, 333],
  ])("puts every cell and head where its row and column are (%s)", async (_, top, left) => {
    const before = new Map(
      [...root.querySelectorAll<HTMLElement>("[data-cell]")]
        .filter((e) => /^A[12]$/.test(e.dataset.cell!))
        .map((e) => [e.dataset.cell!, onScreen(e)]),
    );
    await scroll(top, left);
    const cells = [...root.querySelectorAll<HTMLElement>("[data-cell]")];
    const addresses = new Set(cells.map((e) => e.dataset.cell));
    expect(addresses.size).toBe(cells.length);
    // The frozen corner never moves, the frozen rows keep their height, the frozen column its place.
    for (const [a, p] of before) expect(onScreen(root.querySelector<HTMLElement>(`[data-cell=${a}]`)!)).toEqual(p);
    const shiftX = new Set<number>();
    const shiftY = new Set<number>();
    for (const e of cells) {
      const { row, col } = parse(e.dataset.cell!);
      const p = onScreen(e);
      expect(parseFloat(e.style.width)).toBe(cols.width(col));
      if (row <= 2) expect(p.y).toBe(22 + (row - 1) * 22);
      else shiftY.add(p.y - (row - 1) * 22);
      if (col <= 1) expect(p.x).toBe(64);
      else shiftX.add(p.x - cols.offset(col));
      // The scrolled part starts under the frozen one, with no gap.
      if (row > 2) expect(p.y).toBeGreaterThan(22 + 2 * 22 - 22);
      if (col > 1) expect(p.x).toBeGreaterThan(64 + 96 - cols.width(col));
    }
    // One shift for every scrolled row, and one for every scrolled column: nothing out of step.
    expect(shiftY.size).toBe(1);
    expect(shiftX.size).toBe(1);
    const firstRow = Math.min(...cells.map((e) => parse(e.dataset.cell!).row).filter((r) => r > 2));
    const firstCol = Math.min(...cells.map((e) => parse(e.dataset.cell!).col).filter((c) => c > 1));
    expect([...shiftY][0]! + (firstRow - 1) * 22).toBeLessThanOrEqual(66);
    expect([...shiftY][0]! + firstRow * 22).toBeGreaterThan(66);
    expect([...shiftX][0]! + cols.offset(firstCol)).toBeLessThanOrEqual(160);
    expect([...shiftX][0]! + cols.offset(firstCol) + cols.width(firstCol)).toBeGreaterThan(160);
    // Heads line up with their cells.
    for (const h of root.querySelectorAll<HTMLElement>(".gh.col[data-col]")) {
      const col = parse(`${h.dataset.col}1`).col;
      const c = cells.find((e) => parse(e.dataset.cell!).col === col)!;
      expect(onScreen(h).x).toBe(onScreen(c).x);
    }
    for (const h of root.querySelectorAll<HTMLElement>(".gh.row")) {
      const c = cells.find((e) => parse(e.dataset.cell!).row === Number(h.textContent))!;
      expect(onScreen(h).y).toBe(onScreen(c).y);
    }
  });

  it("selects the cell clicked after a scroll, by its own address", async () => {
    await scroll(1000, 700);
    const cells = [...root.querySelectorAll<HTMLElement>("[data-cell]")];
    const far = cells.find((e) => parse(e.dataset.cell!).row > 2 && parse(e.dataset.cell!).col > 1)!;
    mouse(far);
    await settle();
    expect(root.querySelector<HTMLInputElement>("#cell-name")!.value).toBe(far.dataset.cell);
    expect(root.querySelector(`[data-cell=${far.dataset.cell}]`)!.classList.contains("sel")).toBe(true);
  });
});
