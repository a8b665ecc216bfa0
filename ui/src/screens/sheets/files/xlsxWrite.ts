// A workbook written as an .xlsx file with exceljs: values, formulas with the results they
// computed, number formats (a cell's own format text as it came), bold, italic, colours, fills,
// alignment, text sizes, borders, merges, column widths, row heights, hidden rows, frozen panes,
// the filter's range, cell comments, conditional formats, data validation, every sheet and the
// named ranges. What a sheet keeps that the file does not carry is listed.

import ExcelJS from "exceljs";
import { isError } from "../engine";
import type { SheetLang } from "../lang";
import { CodeIndex, codeFor, codeOfKind } from "../numberCodes";
import { renameInFormula } from "../refs";
import { toFileFormula } from "./fileFormulas";
import { condToXlsx, validationToXlsx, type CondRule, type Validation } from "./rules";
import { pointsOfPx, widthOfPx, type BookModel, type ValueAt } from "./model";

/** The number format of the file for one of the cells' five; `time` for a date with a time of day. */
export const numFmtOf = codeOfKind;

const argb = (hex: string | null | undefined) =>
  hex && /^#[0-9a-fA-F]{6}$/.test(hex) ? `FF${hex.slice(1).toUpperCase()}` : undefined;

const BORDERS: Record<string, ExcelJS.BorderStyle> = { thin: "thin", medium: "medium", thick: "thick" };

/** A sheet's name as the file allows it: 31 characters, none of : \ / ? * [ ]. */
export function fileSheetName(name: string): string {
  return (
    name
      .replace(/[:\\/?*[\]]/g, " ")
      .slice(0, 31)
      .trim() || "Feuille"
  );
}

export async function writeXlsx(
  book: BookModel,
  valueAt: ValueAt,
  lang: SheetLang,
): Promise<{ bytes: Uint8Array; notKept: string[] }> {
  const wb = new ExcelJS.Workbook();
  wb.creator = "VALTRIX";
  const notKept = new Set<string>();
  const used = new Set<string>();
  const names: string[] = [];
  for (const sheet of book.sheets) {
    let name = fileSheetName(sheet.name);
    for (let n = 2; used.has(name.toLowerCase()); n++) name = `${fileSheetName(sheet.name).slice(0, 27)} (${n})`;
    if (name !== sheet.name)
      notKept.add(`le nom de la feuille «\u00a0${sheet.name}\u00a0» (écrit «\u00a0${name}\u00a0»)`);
    used.add(name.toLowerCase());
    names.push(name);
  }
  // Formulas name the sheets as the file does.
  const renamed = book.sheets.flatMap((s, i) => (s.name !== names[i] ? [[s.name, names[i]!] as const] : []));
  const inFile = (f: string) => renamed.reduce((t, [from, to]) => renameInFormula(t, from, to), f);
  book.sheets.forEach((sheet, si) => {
    const ws = wb.addWorksheet(names[si]!);
    const formats = new Map(sheet.formats.map((f) => [`${f.row},${f.col}`, f]));
    const styles = (sheet.settings.text_styles ?? {}) as Record<string, { size?: number }>;
    const borders = (sheet.settings.borders ?? {}) as Record<string, Record<string, string>>;
    const touched = new Set<string>();
    const codes = new CodeIndex(sheet.settings);
    for (const c of sheet.cells) {
      const cell = ws.getCell(c.row + 1, c.col + 1);
      const k = `${c.row},${c.col}`;
      touched.add(k);
      const shown = valueAt(si, c.row + 1, c.col + 1);
      if (c.data_type === "text") cell.value = c.value;
      else if (c.value.startsWith("=")) {
        const result =
          typeof shown === "string" && isError(shown) ? { error: shown } : shown === null ? undefined : shown;
        cell.value = { formula: toFileFormula(inFile(c.value).slice(1)), result } as ExcelJS.CellFormulaValue;
      } else if (c.data_type === "number" || c.data_type === "date") {
        const n = Number(c.value);
        cell.value = Number.isFinite(n) ? n : c.value;
      } else if (c.data_type === "boolean" && /^(true|vrai|false|faux)$/i.test(c.value.trim()))
        cell.value = /^(true|vrai)$/i.test(c.value.trim());
      else cell.value = c.value;
      const f = formats.get(k);
      const fmt = f?.number_format ?? (c.data_type === "date" ? "date" : undefined);
      const n = typeof shown === "number" ? shown : Number(c.value);
      const num =
        codeFor(codes.at(c.row, c.col), f?.number_format) ??
        numFmtOf(fmt, lang, fmt === "date" && Number.isFinite(n) && n % 1 !== 0);
      if (num) cell.numFmt = num;
    }
    for (const f of sheet.formats) {
      const k = `${f.row},${f.col}`;
      const cell = ws.getCell(f.row + 1, f.col + 1);
      if (!touched.has(k)) {
        const num = codeFor(codes.at(f.row, f.col), f.number_format) ?? numFmtOf(f.number_format, lang);
        if (num) cell.numFmt = num;
      }
      const font: Partial<ExcelJS.Font> = {};
      if (f.font_weight === "bold") font.bold = true;
      if (f.font_style === "italic") font.italic = true;
      const ink = argb(f.color_hex);
      if (ink) font.color = { argb: ink };
      const size = styles[k]?.size;
      if (size) font.size = size;
      if (Object.keys(font).length) cell.font = font;
      const bg = argb(f.bg_color_hex);
      if (bg) cell.fill = { type: "pattern", pattern: "solid", fgColor: { argb: bg } };
      if (f.text_align) cell.alignment = { horizontal: f.text_align as NonNullable<ExcelJS.Alignment["horizontal"]> };
    }
    for (const [k, v] of Object.entries(styles)) {
      if (formats.has(k) || !v?.size) continue;
      const [r, c] = k.split(",").map(Number) as [number, number];
      ws.getCell(r + 1, c + 1).font = { size: v.size };
    }
    for (const [k, sides] of Object.entries(borders)) {
      const [r, c] = k.split(",").map(Number) as [number, number];
      const b: Partial<ExcelJS.Borders> = {};
      for (const side of ["top", "bottom", "left", "right"] as const) {
        const s = BORDERS[sides[side] ?? ""];
        if (s) b[side] = { style: s };
      }
      if (Object.keys(b).length) ws.getCell(r + 1, c + 1).border = b;
    }
    for (const m of (sheet.settings.merges ?? []) as { r1: number; r2: number; c1: number; c2: number }[])
      ws.mergeCells(m.r1 + 1, m.c1 + 1, m.r2 + 1, m.c2 + 1);
    const layout = (sheet.settings.layout ?? {}) as {
      colWidths?: Record<string, number>;
      rowHeights?: Record<string, number>;
    };
    for (const [c, px] of Object.entries(layout.colWidths ?? {})) ws.getColumn(Number(c) + 1).width = widthOfPx(px);
    for (const [r, px] of Object.entries(layout.rowHeights ?? {})) ws.getRow(Number(r) + 1).height = pointsOfPx(px);
    for (const [r, on] of Object.entries((sheet.settings.hidden_rows ?? {}) as Record<string, boolean>))
      if (on) ws.getRow(Number(r) + 1).hidden = true;
    const frozen = sheet.settings.frozen as { rows?: number; cols?: number } | undefined;
    if (frozen && ((frozen.rows ?? 0) > 0 || (frozen.cols ?? 0) > 0))
      ws.views = [{ state: "frozen", xSplit: frozen.cols ?? 0, ySplit: frozen.rows ?? 0 }];
    const filter = sheet.settings.filter as { range?: string } | undefined;
    if (filter?.range) ws.autoFilter = filter.range;
    if (Array.isArray(sheet.settings.charts) && sheet.settings.charts.length) notKept.add("les graphiques");
    if (Array.isArray(sheet.settings.cond_format))
      for (const cf of condToXlsx(sheet.settings.cond_format as CondRule[])) ws.addConditionalFormatting(cf);
    if (Array.isArray(sheet.settings.validation))
      for (const v of sheet.settings.validation as Validation[]) {
        const dv = validationToXlsx(v);
        if (dv)
          (
            ws as unknown as { dataValidations: { add(r: string, v: ExcelJS.DataValidation): void } }
          ).dataValidations.add(dv.range, dv.rule);
        else notKept.add("certaines validations de données");
      }
    const comments = sheet.settings.comments as Record<string, unknown> | undefined;
    for (const [k, text] of Object.entries(comments ?? {})) {
      const m = /^(\d+),(\d+)$/.exec(k);
      if (m && typeof text === "string" && text !== "") ws.getCell(Number(m[1]) + 1, Number(m[2]) + 1).note = text;
    }
  });
  for (const n of book.names) {
    const sheet = names[n.sheet];
    if (!sheet) continue;
    const abs = n.ref
      .split(":")
      .map((p) => p.replace(/^([A-Za-z]+)(\d+)$/, "$$$1$$$2").toUpperCase())
      .join(":");
    wb.definedNames.add(`'${sheet.replace(/'/g, "''")}'!${abs}`, n.name);
  }
  const out = await wb.xlsx.writeBuffer();
  return { bytes: new Uint8Array(out as ArrayBuffer), notKept: [...notKept] };
}
