// Undo through the real core: every kind of step the screen's history keeps, done, undone and
// redone by the store against valtrix-headless, the stored spreadsheet read back after each
// (cells with their types, formats, settings, named ranges, the sheets' sizes): an undo leaves it
// exactly as it was before the step, a redo as it was after.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import { importBook } from "../src/screens/sheets/files/io";
import type { BookModel } from "../src/screens/sheets/files/model";
import { SheetStore } from "../src/screens/sheets/store";
import { EXE, HeadlessCore } from "./headless";

const BOOK: BookModel = {
  sheets: [
    {
      name: "Dépenses",
      cells: [
        ["Poste", "Montant", "Mois"],
        ["Loyer", "850", "46023"],
        ["Courses", "320.5", "46054"],
        ["Essence", "60", "46082"],
      ].flatMap((line, r) =>
        line.map((value, c) => ({
          row: r,
          col: c,
          value,
          data_type: r === 0 || c === 0 ? ("text" as const) : c === 2 ? ("date" as const) : ("number" as const),
        })),
      ),
      formats: [
        { row: 0, col: 0, font_weight: "bold" },
        { row: 1, col: 2, number_format: "date" },
      ],
      settings: { borders: { "0,0": { bottom: "thin" } }, layout: { colWidths: { "0": 150 } } },
    },
    {
      name: "Total",
      cells: [
        { row: 0, col: 0, value: "=SUM(Dépenses!B2:B4)", data_type: "formula" },
        { row: 1, col: 0, value: "=SUM(montants)", data_type: "formula" },
      ],
      formats: [],
      settings: {},
    },
  ],
  names: [{ name: "montants", sheet: 0, ref: "B2:B4" }],
  notKept: [],
};

describe.skipIf(!EXE)("undo of every step kind, checked in the core", () => {
  let core: HeadlessCore;
  let store: SheetStore;
  let id: string;

  /** Everything the core keeps of the spreadsheet but its time stamps. */
  const dump = async () => {
    const opened = (await core.call("cmd_celva_get_spreadsheet", { id })) as {
      sheets: { id: string; name: string; order_index: number; row_count: number; col_count: number }[];
    };
    const sheets = [];
    for (const s of opened.sheets) {
      const cells = (await core.call("cmd_celva_list_cells", { sheetId: s.id })) as Record<string, unknown>[];
      sheets.push({
        name: s.name,
        order: s.order_index,
        size: [s.row_count, s.col_count],
        cells: cells.map(({ created_at: _c, updated_at: _u, ...c }) => c),
        formats: await core.call("cmd_celva_get_cell_metadata", { sheetId: s.id }),
        settings: await core.call("cmd_celva_get_sheet_settings", { sheetId: s.id }),
      });
    }
    const names = (await core.call("cmd_celva_list_named_ranges", { spreadsheetId: id })) as Record<string, unknown>[];
    return { sheets, names: names.map(({ created_at: _c, updated_at: _u, ...n }) => n) };
  };
  const at = (row: number, col: number, toRow = row, toCol = col) => {
    store.select({ row, col });
    store.select({ row: toRow, col: toCol }, true);
  };

  beforeAll(async () => {
    core = await new HeadlessCore().start();
    setBridgeForTests(core.bridge());
    id = (await importBook(BOOK, "Historique")).id;
    store = new SheetStore(id);
    await store.loadAll();
    await store.whenAllIn();
    await store.loadSheetExtras(store.active.peek()!);
  }, 120_000);
  afterAll(async () => {
    store?.dispose();
    setBridgeForTests(undefined);
    await core?.stop();
  });

  it.each<[string, () => Promise<void>]>([
    ["a value typed over a number", () => (at(2, 2), store.commit("900"))],
    ["an amount typed, with its format", () => (at(5, 2), store.commit("-3,5 €"))],
    ["a date typed", () => (at(5, 3), store.commit("19/12/2026"))],
    ["a formula typed in French", () => (at(5, 4), store.commit("=SOMME(B2:B4;1)"))],
    ["a range cleared", () => (at(2, 1, 3, 3), store.clearSelection())],
    ["a paste", () => (at(6, 1), store.pasteText("a\t1,5\r\n=B2\tVRAI"))],
    ["a format", () => (at(1, 1, 2, 3), store.applyFormat("font_style", "italic"))],
    ["a column width", () => store.setWidth(2, 210)],
    ["frozen panes", () => (at(2, 2), store.freeze())],
    ["a sort", () => (at(2, 2), store.sort([{ col: 2, desc: false }], true))],
    ["a filter", () => (at(2, 1), store.toggleFilter())],
    ["a chart", () => (at(1, 1), store.insertChart("bar"))],
    ["the first row of the range deleted", () => (at(2, 1), store.structural("row", "delete"))],
    ["the last row of the range deleted", () => (at(4, 1), store.structural("row", "delete"))],
    ["two rows inserted", () => (at(2, 1, 3, 1), store.structural("row", "insert"))],
    ["a column deleted", () => (at(1, 2), store.structural("col", "delete"))],
    ["a column inserted", () => (at(1, 1), store.structural("col", "insert"))],
  ])("undoes and redoes %s in the core", async (_, step) => {
    const before = await dump();
    await step();
    expect(store.error.peek()).toBeNull();
    const after = await dump();
    expect(after).not.toEqual(before);
    await store.undo();
    expect(store.error.peek()).toBeNull();
    expect(await dump()).toEqual(before);
    await store.redo();
    expect(await dump()).toEqual(after);
    await store.undo();
    expect(await dump()).toEqual(before);
  });
});
