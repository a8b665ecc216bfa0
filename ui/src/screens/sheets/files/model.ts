// A workbook as it goes in and out of a file: its sheets with their cells (rows and columns from
// 0, texts as the core stores them), their formats and settings, its named ranges, and for an
// export the values its formulas computed. The readers and writers of .xlsx and .csv speak it;
// the screen turns it into the core's writes, or makes it from what is loaded.

import type { CellDataType, CellFormat } from "../../../core/records";
import type { Value } from "../engine";

export type FormatOf = Omit<CellFormat, "sheet_id">;

export interface SheetModel {
  name: string;
  cells: { row: number; col: number; value: string; data_type: CellDataType }[];
  formats: FormatOf[];
  /** Settings as the grid keeps them: "merges", "borders", "layout", "frozen", "text_styles"… */
  settings: Record<string, unknown>;
}

export interface BookModel {
  sheets: SheetModel[];
  /** Named ranges: the sheet (by index) they point into, their rectangle ("A1:B3"). */
  names: { name: string; sheet: number; ref: string }[];
  /** What the file held that the spreadsheet cannot keep, said to the user. */
  notKept: string[];
}

/** What an export reads besides the stored texts: the value each cell shows. */
export type ValueAt = (sheet: number, row: number, col: number) => Value;

/** Pixels of a column width and points of a row height, as the two sides count them. */
export const pxOfWidth = (chars: number) => Math.round(chars * 7 + 5);
export const widthOfPx = (px: number) => Math.max(1, Math.round(((px - 5) / 7) * 100) / 100);
export const pxOfPoints = (pt: number) => Math.round(pt / 0.75);
export const pointsOfPx = (px: number) => Math.round(px * 0.75 * 100) / 100;

/** What a reader gathered of a sheet's settings, each set only when it holds something. */
export interface ReadSettings {
  merges: unknown[];
  borders: Record<string, unknown>;
  textStyles: Record<string, unknown>;
  hidden: Record<string, boolean>;
  codes: unknown[];
  comments: Record<string, string>;
  widths: Record<string, number>;
  heights: Record<string, number>;
}

export function putSettings(sheet: SheetModel, r: ReadSettings): void {
  const any = (o: object) => Object.keys(o).length > 0;
  if (r.merges.length) sheet.settings.merges = r.merges;
  if (any(r.borders)) sheet.settings.borders = r.borders;
  if (any(r.textStyles)) sheet.settings.text_styles = r.textStyles;
  if (any(r.hidden)) sheet.settings.hidden_rows = r.hidden;
  if (r.codes.length) sheet.settings.number_codes = r.codes;
  if (any(r.comments)) sheet.settings.comments = r.comments;
  if (any(r.widths) || any(r.heights))
    sheet.settings.layout = {
      ...(any(r.widths) ? { colWidths: r.widths } : {}),
      ...(any(r.heights) ? { rowHeights: r.heights } : {}),
    };
}
