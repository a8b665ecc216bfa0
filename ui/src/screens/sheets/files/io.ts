// A workbook read from a file made into a new spreadsheet through the core, and a spreadsheet made
// into the bytes of a file: its sheets, cells, formats, settings and named ranges gathered from
// the core and the values the screen computed.

import { invoke } from "../../../core/client";
import type {
  CellDataType,
  CellFormat,
  NamedRange,
  Sheet,
  SheetSetting,
  StructuralCellWrite,
} from "../../../core/records";
import type { Value, Workbook } from "../engine";
import type { SheetLang } from "../lang";
import { namedRefs } from "../sheetModel";
import { rangeText, type FormatFields } from "../sheetparts";
import { writeCsv } from "./csv";
import type { BookModel } from "./model";
import { writeOds } from "./odsWrite";
import { writeXlsx } from "./xlsxWrite";

/** Writes of one edit at most: a large sheet goes in several. */
const EDIT_CHUNK = 100_000;

/** `name`, or "name (2)", "name (3)"… when a workbook already has it: one file imported twice. */
export function freeName(name: string, taken: readonly string[]): string {
  if (!taken.includes(name)) return name;
  let n = 2;
  while (taken.includes(`${name} (${n})`)) n++;
  return `${name} (${n})`;
}

/**
 * Makes a new spreadsheet of a workbook read from a file: its sheets in order, each one's cells,
 * formats and settings, then its named ranges. A failure part way removes what was made. Answers
 * the new spreadsheet's id and what could not be kept.
 */
export async function importBook(book: BookModel, name: string): Promise<{ id: string; notKept: string[] }> {
  const taken = ((await invoke("cmd_celva_list_spreadsheets", {})) ?? []).map((x) => x.name);
  const made = await invoke("cmd_celva_create_spreadsheet", {
    input: { name: freeName(name, taken) },
    requestId: crypto.randomUUID(),
  });
  const notKept = [...book.notKept];
  try {
    const opened = await invoke("cmd_celva_get_spreadsheet", { id: made.id });
    const first = opened?.sheets[0];
    if (!first) throw new Error("spreadsheet without a sheet");
    const ids: string[] = [];
    for (const [i, s] of book.sheets.entries()) {
      if (i === 0) {
        if (s.name !== first.name) await invoke("cmd_celva_rename_sheet", { sheetId: first.id, newName: s.name });
        ids.push(first.id);
      } else {
        const sheet = await invoke("cmd_celva_create_sheet", {
          spreadsheetId: made.id,
          name: s.name,
          requestId: crypto.randomUUID(),
        });
        ids.push(sheet.id);
      }
    }
    for (const [i, s] of book.sheets.entries()) {
      const sheetId = ids[i]!;
      const cells: StructuralCellWrite[] = s.cells.map((c) => ({ sheet_id: sheetId, ...c }));
      const formats: CellFormat[] = s.formats.map((f) => ({ sheet_id: sheetId, ...f }));
      const settings = Object.entries(s.settings).map(([key, value]) => ({
        sheet_id: sheetId,
        key,
        value_json: JSON.stringify(value),
      }));
      for (let at = 0; at < Math.max(cells.length, formats.length, 1); at += EDIT_CHUNK)
        await invoke("cmd_celva_apply_edit", {
          edit: {
            spreadsheet_id: made.id,
            cell_writes: cells.slice(at, at + EDIT_CHUNK),
            metadata_writes: formats.slice(at, at + EDIT_CHUNK),
            setting_writes: at === 0 ? settings : [],
          },
        });
    }
    for (const n of book.names) {
      try {
        await invoke("cmd_celva_create_named_range", {
          input: { spreadsheet_id: made.id, sheet_id: ids[n.sheet] ?? null, name: n.name, range_ref: n.ref },
        });
      } catch {
        notKept.push(`le nom «\u00a0${n.name}\u00a0» (refusé par le tableur)`);
      }
    }
    return { id: made.id, notKept };
  } catch (e) {
    await invoke("cmd_celva_delete_spreadsheet", { id: made.id }).catch(() => undefined);
    throw e;
  }
}

/** What an export reads of the open spreadsheet. */
export interface ExportSource {
  sheets: Sheet[];
  wb: Workbook;
  names: NamedRange[];
  /** A loaded cell's stored type (rows and columns from 1). */
  typeOf: (sheet: string, row: number, col: number) => CellDataType | undefined;
}

/** The open spreadsheet as a workbook to write: every sheet's cells, and its formats and settings from the core. */
export async function bookOf(src: ExportSource): Promise<BookModel> {
  const sheets = await Promise.all(
    src.sheets.map(async (s) => {
      const [meta, settings] = await Promise.all([
        invoke("cmd_celva_get_cell_metadata", { sheetId: s.id }),
        invoke("cmd_celva_get_sheet_settings", { sheetId: s.id }),
      ]);
      return {
        name: s.name,
        cells: src.wb.cellsOf(s.name).map((c) => ({
          row: c.row - 1,
          col: c.col - 1,
          value: c.raw,
          data_type:
            src.typeOf(s.name, c.row, c.col) ??
            (c.raw.startsWith("=")
              ? "formula"
              : typeof src.wb.get(s.name, c.row, c.col) === "number"
                ? "number"
                : "text"),
        })),
        formats: meta.map(({ sheet_id: _s, ...f }) => f),
        settings: Object.fromEntries(settings.map((x: SheetSetting) => [x.key, parse(x.value_json)])),
      };
    }),
  );
  const names = namedRefs(src.names, src.sheets).flatMap((n) => {
    const ref = n.ref;
    if (!ref || !ref.sheet) return [];
    const sheet = src.sheets.findIndex((s) => s.name === ref.sheet);
    const text =
      "from" in ref
        ? rangeText(ref.from.row, ref.from.col, ref.to.row, ref.to.col)
        : rangeText(ref.row, ref.col, ref.row, ref.col);
    return sheet < 0 ? [] : [{ name: n.name, sheet, ref: text }];
  });
  return { sheets, names, notKept: [] };
}

function parse(json: string): unknown {
  try {
    return JSON.parse(json);
  } catch {
    return null;
  }
}

/** The open spreadsheet as .xlsx bytes. */
export async function exportXlsx(src: ExportSource, lang: SheetLang) {
  const book = await bookOf(src);
  return writeXlsx(book, (si, r, c) => src.wb.get(src.sheets[si]!.name, r, c), lang);
}

/** The open spreadsheet as .ods bytes. */
export async function exportOds(src: ExportSource, lang: SheetLang) {
  const book = await bookOf(src);
  return writeOds(book, (si, r, c) => src.wb.get(src.sheets[si]!.name, r, c), lang);
}

/**
 * One sheet as .csv bytes, its used rows and columns: each cell as `shownAt` draws it, or with
 * `shownAt` null its raw value (a number as it is, a date as a date).
 */
export function exportCsv(
  src: ExportSource,
  sheet: string,
  formats: ReadonlyMap<string, { number_format?: FormatFields["number_format"] }>,
  separator: ";" | "," | "\t",
  lang: SheetLang,
  shownAt: ((row: number, col: number) => string) | null = null,
): Uint8Array {
  const e = src.wb.extent(sheet);
  const value = (r: number, c: number): Value => src.wb.get(sheet, r, c);
  return writeCsv(
    e.rows,
    e.cols,
    value,
    (r, c) => formats.get(`${r},${c}`)?.number_format,
    separator,
    lang,
    shownAt ?? undefined,
  );
}
