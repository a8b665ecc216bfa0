// A small stand-in for the core's spreadsheet commands, for the screen's tests: one spreadsheet
// whose sheets, cells, formats, settings and named ranges it keeps, and the writes of a
// structural change, an edit, a rename and a deletion applied as the core applies them (cells
// renumbered, then the rewrites written). Every call is recorded.

import { act } from "preact/test-utils";
import type {
  Cell,
  CellFormat,
  NamedRange,
  Sheet,
  SpreadsheetEdit,
  StructuralCellWrite,
  StructuralChangeInput,
} from "../src/core/records";

/** Lets the screen's calls and renders run out. */
export async function settle(n = 30) {
  for (let i = 0; i < n; i++) await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
}

export function sheetRecord(id: string, name: string, order: number): Sheet {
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

export type Call = { cmd: string; args: Record<string, unknown> };

export function fakeSheetsCore(sheetNames: string[] = ["Feuille1"]) {
  const sheets = sheetNames.map((n, i) => sheetRecord(`s${i + 1}`, n, i));
  const cells = new Map<string, Cell>();
  const formats = new Map<string, CellFormat>();
  const settings = new Map<string, Map<string, string>>();
  const names: NamedRange[] = [];
  const calls: Call[] = [];
  const key = (sheet: string, row: number, col: number) => `${sheet}:${row}:${col}`;
  const put = (sheetId: string, row: number, col: number, value: string | undefined, data_type?: string) => {
    const k = key(sheetId, row, col);
    if (value === undefined || value.trim() === "") return void cells.delete(k);
    const old = cells.get(k);
    cells.set(k, {
      sheet_id: sheetId,
      row,
      col,
      value: value.trim(),
      formatted_value: null,
      data_type: (data_type ?? old?.data_type ?? (value.startsWith("=") ? "formula" : "text")) as Cell["data_type"],
      created_at: 0,
      updated_at: 0,
    });
  };
  const putFormat = (f: CellFormat) => {
    const { sheet_id, row, col, ...rest } = f;
    const set = Object.values(rest).some((v) => v !== null && v !== undefined);
    if (set) formats.set(key(sheet_id, row, col), f);
    else formats.delete(key(sheet_id, row, col));
  };
  const writeEdit = (e: Omit<SpreadsheetEdit, "spreadsheet_id">) => {
    for (const w of e.cell_writes ?? []) put(w.sheet_id, w.row, w.col, w.value ?? undefined, w.data_type ?? undefined);
    for (const f of e.metadata_writes ?? []) putFormat(f);
    for (const s of e.setting_writes ?? []) {
      const m = settings.get(s.sheet_id) ?? new Map<string, string>();
      if (s.value_json == null) m.delete(s.key);
      else m.set(s.key, s.value_json);
      settings.set(s.sheet_id, m);
    }
    for (const n of e.named_range_writes ?? []) names.find((x) => x.id === n.id)!.range_ref = n.range_ref;
    for (const d of e.dimension_writes ?? []) {
      const s = sheets.find((x) => x.id === d.sheet_id)!;
      s.row_count = d.row_count;
      s.col_count = d.col_count;
    }
  };
  const structural = (i: StructuralChangeInput) => {
    const axis = i.axis === "row" ? "row" : "col";
    const deleted_cells: Cell[] = [];
    const deleted_metadata: CellFormat[] = [];
    const renumber = <T extends { sheet_id: string; row: number; col: number }>(m: Map<string, T>, gone: T[]) => {
      const moved: T[] = [];
      for (const [k, v] of [...m]) {
        if (v.sheet_id !== i.sheet_id) continue;
        const p = v[axis];
        if (i.mode === "delete" && p >= i.index && p < i.index + i.count) {
          gone.push(v);
          m.delete(k);
        } else if (p >= (i.mode === "insert" ? i.index : i.index + i.count)) {
          m.delete(k);
          moved.push({ ...v, [axis]: i.mode === "insert" ? p + i.count : p - i.count });
        }
      }
      for (const v of moved) m.set(key(v.sheet_id, v.row, v.col), v);
    };
    renumber(cells, deleted_cells);
    renumber(formats, deleted_metadata);
    const s = sheets.find((x) => x.id === i.sheet_id)!;
    const dim = axis === "row" ? "row_count" : "col_count";
    s[dim] =
      i.mode === "insert"
        ? Math.min(Math.max(s[dim], i.index) + i.count, axis === "row" ? 1_048_576 : 16_384)
        : Math.max(1, s[dim] - Math.max(0, Math.min(i.index + i.count, s[dim]) - i.index));
    writeEdit(i);
    const order = (a: { row: number; col: number }, b: { row: number; col: number }) => a.row - b.row || a.col - b.col;
    return {
      deleted_cells: deleted_cells.sort(order),
      deleted_metadata: deleted_metadata.sort(order),
      sheet: { ...s },
    };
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
            sheets: sheets.map((s) => ({ ...s })),
          };
        case "cmd_celva_list_cells": {
          const r = a.range as { row_from: number; row_to: number } | undefined;
          return [...cells.values()]
            .filter((c) => c.sheet_id === a.sheetId && (!r || (c.row >= r.row_from && c.row < r.row_to)))
            .sort((x, y) => x.row - y.row || x.col - y.col);
        }
        case "cmd_celva_set_cell": {
          const i = a.input as { row: number; col: number; value?: string; data_type?: string };
          put(a.sheetId as string, i.row, i.col, i.value, i.data_type);
          return null;
        }
        case "cmd_celva_set_cells_batch":
          for (const c of a.cells as { row: number; col: number; value?: string; data_type?: string }[])
            put(a.sheetId as string, c.row, c.col, c.value, c.data_type);
          return (a.cells as unknown[]).length;
        case "cmd_celva_get_cell_metadata":
          return [...formats.values()].filter((f) => f.sheet_id === a.sheetId);
        case "cmd_celva_set_cell_metadata":
          putFormat(a.metadata as CellFormat);
          return null;
        case "cmd_celva_get_sheet_settings":
          return [...(settings.get(a.sheetId as string) ?? new Map<string, string>())]
            .sort(([x], [y]) => (x < y ? -1 : 1))
            .map(([k, v]) => ({ key: k, value_json: v }));
        case "cmd_celva_set_sheet_setting": {
          const m = settings.get(a.sheetId as string) ?? new Map<string, string>();
          m.set(a.key as string, a.valueJson as string);
          settings.set(a.sheetId as string, m);
          return null;
        }
        case "cmd_celva_list_named_ranges":
          return names.map((n) => ({ ...n }));
        case "cmd_celva_apply_structural_change":
          return structural(a.input as StructuralChangeInput);
        case "cmd_celva_apply_edit":
          writeEdit(a.edit as SpreadsheetEdit);
          return null;
        case "cmd_celva_rename_sheet": {
          const s = sheets.find((x) => x.id === a.sheetId)!;
          s.name = a.newName as string;
          if (a.edit) writeEdit(a.edit as SpreadsheetEdit);
          return { ...s };
        }
        case "cmd_celva_delete_sheet":
          sheets.splice(
            sheets.findIndex((x) => x.id === a.sheetId),
            1,
          );
          for (const [k, c] of [...cells]) if (c.sheet_id === a.sheetId) cells.delete(k);
          if (a.edit) writeEdit(a.edit as SpreadsheetEdit);
          return null;
        case "cmd_celva_set_sheet_dimensions": {
          const s = sheets.find((x) => x.id === a.sheetId)!;
          s.row_count = a.rowCount as number;
          s.col_count = a.colCount as number;
          return { ...s };
        }
        default:
          return null;
      }
    },
  };
  /** What the core keeps, in one comparable value (cells, formats, settings, names, sizes). */
  const stored = () => ({
    cells: [...cells.values()].map((c) => `${c.sheet_id}:${c.row}:${c.col}=${c.value}/${c.data_type}`).sort(),
    formats: [...formats.values()].map((f) => JSON.stringify(f)).sort(),
    settings: [...settings].flatMap(([s, m]) => [...m].map(([k, v]) => `${s}:${k}=${v}`)).sort(),
    names: names.map((n) => `${n.name}=${n.range_ref}`).sort(),
    sizes: sheets.map((s) => `${s.id}:${s.row_count}x${s.col_count}`),
  });
  const text = (sheetId: string, row: number, col: number) => cells.get(key(sheetId, row, col))?.value;
  return { bridge, calls, cells, formats, settings, names, sheets, put, putFormat, stored, text };
}

export type FakeSheetsCore = ReturnType<typeof fakeSheetsCore>;
export type { StructuralCellWrite };
