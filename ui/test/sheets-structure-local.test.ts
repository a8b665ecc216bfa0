// A structural change shown by moving what the open spreadsheet holds, not by reading the book
// again: after each change, undo and redo, the store shows what the same spreadsheet opened afresh
// from the stand-in core shows (texts, values, stored types, formats, sizes), and it asked the
// core for the rows on screen only.

import { afterEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import { SheetStore } from "../src/screens/sheets/store";
import { fakeSheetsCore, type FakeSheetsCore } from "./fakeSheetsCore";

Object.assign(globalThis, { window: globalThis.window ?? { innerHeight: 800 } });

function book(): FakeSheetsCore {
  const core = fakeSheetsCore(["Feuille1", "Résumé"]);
  const rows: [number, number, string, string?][] = [
    [0, 0, "10"],
    [1, 0, "20"],
    [2, 0, "30"],
    [3, 0, "40"],
    [0, 1, "=A1*2"],
    [1, 1, "=SUM(A1:A4)"],
    [2, 1, "=A3+B1"],
    [3, 1, "=B2-A4"],
    [4, 2, "=A1 n'est pas une formule", "text"],
    [1, 2, "texte"],
    [5, 0, "=SUM(A:A)"],
    [5, 3, "=COUNT(1:2)"],
  ];
  for (const [r, c, v, t] of rows) core.put("s1", r, c, v, t);
  core.put("s2", 0, 0, "=SUM(Feuille1!A1:A4)*2");
  core.put("s2", 1, 0, "=Feuille1!B3");
  core.putFormat({ sheet_id: "s1", row: 1, col: 0, font_weight: "bold" });
  core.putFormat({ sheet_id: "s1", row: 3, col: 2, number_format: "0.00" });
  return core;
}

/** What a store shows of both sheets, its formats on screen and the sheets' sizes. */
function shown(store: SheetStore) {
  const wb = store.wb.peek();
  const cells: string[] = [];
  for (const sheet of ["Feuille1", "Résumé"])
    for (let r = 1; r <= 10; r++)
      for (let c = 1; c <= 6; c++) {
        const text = wb.text(sheet, r, c);
        if (text)
          cells.push(`${sheet}!${r},${c} ${text} → ${String(wb.get(sheet, r, c))} (${store.typeAt(sheet, r, c)})`);
      }
  return {
    cells,
    extent: wb.extent("Feuille1"),
    formats: [...store.formats.peek()].sort(([a], [b]) => (a < b ? -1 : 1)),
    sizes: store.sheets.peek().map((s) => [s.row_count, s.col_count]),
  };
}

async function opened(): Promise<SheetStore> {
  const store = new SheetStore("b");
  await store.loadAll();
  await store.whenAllIn();
  await store.loadSheetExtras("s1");
  return store;
}

afterEach(() => setBridgeForTests(undefined));

describe("a structural change shown in place", () => {
  it.each<[string, "row" | "col", "insert" | "delete", [number, number], [number, number]]>([
    ["a row deleted at the top", "row", "delete", [1, 1], [1, 1]],
    ["two rows deleted inside the sum", "row", "delete", [2, 1], [3, 1]],
    ["two rows inserted inside the sum", "row", "insert", [2, 1], [3, 1]],
    ["a column deleted under formulas", "col", "delete", [1, 1], [1, 1]],
    ["a column inserted among formulas", "col", "insert", [1, 2], [1, 2]],
  ])("%s, undone and done again, shows what opening it again shows", async (_, axis, mode, from, to) => {
    const core = book();
    setBridgeForTests(core.bridge);
    const store = await opened();
    // Two rows on screen: the others show what the store moved.
    store.want("s1", 1, 2, 0);
    const steps: [string, () => Promise<unknown>][] = [
      [
        "the change",
        async () => {
          store.select({ row: from[0], col: from[1] });
          store.select({ row: to[0], col: to[1] }, true);
          await store.structural(axis, mode);
        },
      ],
      ["its undo", () => store.history.undo()],
      ["its redo", () => store.history.redo()],
    ];
    for (const [step, run] of steps) {
      const before = core.calls.length;
      await run();
      const asked = core.calls.slice(before).map((c) => c.cmd);
      expect([step, asked.filter((c) => c === "cmd_celva_get_spreadsheet")]).toEqual([step, []]);
      expect([
        step,
        core.calls
          .slice(before)
          .filter((c) => c.cmd === "cmd_celva_list_cells")
          .map((c) => c.args.range),
      ]).toEqual([step, [{ row_from: 0, row_to: 2, col_from: 0, col_to: Number.MAX_SAFE_INTEGER }]]);
      const fresh = await opened();
      expect([step, shown(store)]).toEqual([step, shown(fresh)]);
      fresh.dispose();
    }
    store.dispose();
  });

  it("draws the moved grid before the core has written the change, and keeps it once written", async () => {
    const core = book();
    let release: () => void = () => undefined;
    const written = new Promise<void>((done) => (release = done));
    let asked = false;
    setBridgeForTests({
      ...core.bridge,
      invoke: async (cmd: string, args?: unknown) => {
        if (cmd === "cmd_celva_apply_structural_change") {
          asked = true;
          await written;
        }
        return core.bridge.invoke(cmd, args);
      },
    });
    const store = await opened();
    store.want("s1", 1, 2, 0);
    store.select({ row: 2, col: 1 });
    const drawn = store.tick.peek();
    const change = store.structural("row", "delete");
    while (!asked) await new Promise((r) => setTimeout(r, 0));
    const early = shown(store);
    expect(store.tick.peek()).toBeGreaterThan(drawn);
    release();
    await change;
    const fresh = await opened();
    const { sizes: _s, ...kept } = shown(fresh);
    const { sizes: _e, ...seen } = early;
    expect(seen).toEqual(kept);
    expect(shown(store)).toEqual(shown(fresh));
    fresh.dispose();
    store.dispose();
  });

  it("reads back the frozen rows and those scrolled to, not the rows between", async () => {
    const core = book();
    setBridgeForTests(core.bridge);
    const store = await opened();
    store.want("s1", 30, 40, 2);
    const before = core.calls.length;
    store.select({ row: 1, col: 1 });
    await store.structural("row", "delete");
    const range = (row_from: number, row_to: number) => ({
      row_from,
      row_to,
      col_from: 0,
      col_to: Number.MAX_SAFE_INTEGER,
    });
    expect(
      core.calls
        .slice(before)
        .filter((c) => c.cmd === "cmd_celva_list_cells")
        .map((c) => c.args.range),
    ).toEqual([range(0, 2), range(29, 40)]);
    const fresh = await opened();
    expect(shown(store)).toEqual(shown(fresh));
  });

  it("reads the book again where names follow the change", async () => {
    const core = book();
    core.names.push({
      id: "n1",
      spreadsheet_id: "b",
      sheet_id: null,
      name: "Total",
      range_ref: "A1:A4",
      description: null,
      created_at: 0,
      updated_at: 0,
    });
    setBridgeForTests(core.bridge);
    const store = await opened();
    store.select({ row: 1, col: 1 });
    await store.structural("row", "delete");
    expect(core.calls.filter((c) => c.cmd === "cmd_celva_get_spreadsheet")).toHaveLength(2);
    // The view reads the formats on screen again once the book is loaded.
    await store.whenAllIn();
    await store.loadSheetExtras("s1");
    const fresh = await opened();
    expect(shown(store)).toEqual(shown(fresh));
  });

  it("reads the book again when the core refuses a change the page had already moved", async () => {
    const core = book();
    setBridgeForTests({
      ...core.bridge,
      invoke: async (cmd: string, args?: unknown) => {
        if (cmd === "cmd_celva_apply_structural_change")
          throw { kind: "InvalidInput", message: "insertion would push existing data beyond the sheet limit" };
        return core.bridge.invoke(cmd, args);
      },
    });
    const store = await opened();
    const before = shown(store);
    store.select({ row: 1, col: 1 });
    await store.structural("row", "insert");
    await store.whenAllIn();
    await store.loadSheetExtras("s1");
    expect(shown(store)).toEqual(before);
    expect(store.history.next.peek().undo).toBeNull();
  });
});
