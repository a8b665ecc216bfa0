// An .xlsx file read with exceljs into a workbook: values, formulas (shared ones translated),
// dates as serials, number formats (their text kept as written), bold, italic, colours, fills,
// alignment, text sizes, borders, merges, column widths, row heights, hidden rows, frozen panes,
// cell comments, conditional formats, data validation, every sheet and the named ranges. What it
// cannot keep is listed. The file is checked part by part before exceljs unpacks it (and made
// ready for it, xlsxParts.ts), and cell by cell after, against the limits.

import { frenchCount } from "../../../core/plural";
import ExcelJS from "exceljs";
import type { CellDataType } from "../../../core/records";
import { canonical } from "../localeNumber";
import { isDefaultCode, kindOfCode, runsOf } from "../numberCodes";
import { fromFileFormula } from "./fileFormulas";
import { checkFormula, MAX_CELLS, MAX_COLS, MAX_ROWS, MAX_TEXT, RefusedFile } from "./limits";
import { putSettings, pxOfPoints, pxOfWidth, type BookModel, type FormatOf, type SheetModel } from "./model";
import { condFromXlsx, validationsFromXlsx } from "./rules";
import { prepareXlsx } from "./xlsxParts";
import { checkUnpacked, zipEntries } from "./zipCheck";

const DAY_MS = 86_400_000;
const EPOCH_SERIAL = 25_569;

/** A number format as one of the five the cells keep; undefined for "General" and text. */
export const formatOfNumFmt = kindOfCode;

const hexOf = (argb: unknown): string | undefined =>
  typeof argb === "string" && /^[0-9a-fA-F]{8}$/.test(argb) ? `#${argb.slice(2).toLowerCase()}` : undefined;

const BORDER_STYLES: Record<string, string> = {
  thin: "thin",
  hair: "thin",
  dotted: "thin",
  dashed: "thin",
  medium: "medium",
  mediumDashed: "medium",
  thick: "thick",
  double: "thick",
};

const CELL = /^\$?([A-Za-z]{1,3})\$?(\d+)$/;
function place(a: string): { row: number; col: number } | null {
  const m = CELL.exec(a.trim());
  if (!m) return null;
  let col = 0;
  for (const ch of m[1]!.toUpperCase()) col = col * 26 + ch.charCodeAt(0) - 64;
  return { row: Number(m[2]), col };
}

/** Reads an .xlsx file; throws RefusedFile with the user's message when it passes a limit. */
export async function readXlsx(bytes: Uint8Array): Promise<BookModel> {
  const entries = zipEntries(bytes);
  await checkUnpacked(bytes, entries);
  const notKept = new Set<string>();
  if (entries.some((e) => e.name.startsWith("xl/charts/"))) notKept.add("les graphiques");
  // The drawings of comments (.vml) are not pictures.
  if (
    entries.some(
      (e) => e.name.startsWith("xl/media/") || (e.name.startsWith("xl/drawings/") && !/\.vml$/i.test(e.name)),
    )
  )
    notKept.add("les images et les dessins");
  if (entries.some((e) => e.name.startsWith("xl/pivotTables/"))) notKept.add("les tableaux croisés dynamiques");
  if (entries.some((e) => /vbaProject\.bin$/i.test(e.name))) notKept.add("les macros");

  const prepared = await prepareXlsx(bytes);
  const ready = prepared.bytes;
  const wb = new ExcelJS.Workbook();
  try {
    await wb.xlsx.load(ready.buffer.slice(ready.byteOffset, ready.byteOffset + ready.byteLength) as ArrayBuffer);
  } catch (e) {
    if (e instanceof RefusedFile) throw e;
    throw new RefusedFile("Ce classeur .xlsx est abîmé ou d'un format que ce tableur ne lit pas.");
  }
  let cells = 0;
  const sheets: SheetModel[] = [];
  for (const [index, ws] of wb.worksheets.entries()) {
    const name = ws.name.trim().slice(0, 100) || `Feuille ${sheets.length + 1}`;
    if (ws.state && ws.state !== "visible")
      notKept.add(`le masquage de la feuille «\u00a0${name}\u00a0» (elle est montrée)`);
    if (ws.columnCount > MAX_COLS || ws.rowCount > MAX_ROWS)
      throw new RefusedFile(
        `La feuille «\u00a0${name}\u00a0» dépasse la grille d'un tableur (${frenchCount(MAX_ROWS)} lignes, ${frenchCount(MAX_COLS)} colonnes).`,
      );
    const sheet: SheetModel = { name, cells: [], formats: [], settings: {} };
    const borders: Record<string, Record<string, string>> = {};
    const textStyles: Record<string, { size: number }> = {};
    const heights: Record<string, number> = {};
    const hidden: Record<string, boolean> = {};
    const merged = new Set<string>();
    const codes = new Map<string, string>();
    const comments: Record<string, string> = {};
    for (const [k, t] of Object.entries(prepared.comments[index] ?? {})) comments[k] = t.slice(0, MAX_TEXT);
    const merges: { r1: number; r2: number; c1: number; c2: number }[] = [];
    for (const m of (ws.model as { merges?: string[] }).merges ?? []) {
      const [a, b = a] = m.split(":");
      const p = place(a!);
      const q = place(b!);
      if (!p || !q) continue;
      merges.push({ r1: p.row - 1, r2: q.row - 1, c1: p.col - 1, c2: q.col - 1 });
      for (let r = p.row; r <= q.row; r++)
        for (let c = p.col; c <= q.col; c++) if (r !== p.row || c !== p.col) merged.add(`${r},${c}`);
    }
    ws.eachRow({ includeEmpty: true }, (row, r) => {
      if (
        row.height &&
        (row as unknown as { customHeight?: boolean }).customHeight !== false &&
        Math.abs(row.height - 15) > 0.01
      )
        heights[String(r - 1)] = pxOfPoints(row.height);
      if (row.hidden) hidden[String(r - 1)] = true;
      row.eachCell({ includeEmpty: true }, (cell, c) => {
        if (r > MAX_ROWS || c > MAX_COLS)
          throw new RefusedFile(`La feuille «\u00a0${name}\u00a0» a une cellule hors de la grille (${cell.address}).`);
        if (merged.has(`${r},${c}`)) return;
        const where = `${name}!${cell.address}`;
        const v = cell.value as unknown;
        let value: string | null = null;
        let type: CellDataType = "text";
        const fmt = formatOfNumFmt(cell.numFmt);
        if (v === null || v === undefined) value = null;
        else if (typeof v === "number") {
          value = canonical(v);
          type = fmt === "date" ? "date" : "number";
        } else if (typeof v === "boolean") {
          value = v ? "TRUE" : "FALSE";
          type = "boolean";
        } else if (typeof v === "string") value = v;
        else if (v instanceof Date) {
          value = canonical(Math.round((v.getTime() / DAY_MS + EPOCH_SERIAL) * 86_400) / 86_400);
          type = "date";
        } else if (typeof v === "object") {
          const o = v as {
            formula?: string;
            sharedFormula?: string;
            richText?: { text: string }[];
            text?: string;
            error?: string;
            hyperlink?: string;
          };
          if (o.formula !== undefined || o.sharedFormula !== undefined) {
            const f = cell.formula;
            if (f) {
              checkFormula(f, where);
              value = `=${fromFileFormula(f)}`;
              type = "formula";
            }
          } else if (o.richText) value = o.richText.map((t) => t.text).join("");
          else if (o.error) value = o.error;
          else if (o.text !== undefined) {
            value = String(o.text);
            if (o.hyperlink) notKept.add("les liens hypertexte (leur texte est gardé)");
          }
        }
        if (value !== null && value.length > MAX_TEXT)
          throw new RefusedFile(`La cellule ${where} contient plus de ${frenchCount(MAX_TEXT)} caractères.`);
        if (value !== null && value !== "") {
          if (++cells > MAX_CELLS)
            throw new RefusedFile(`Ce classeur a plus de ${frenchCount(MAX_CELLS)} cellules remplies.`);
          sheet.cells.push({ row: r - 1, col: c - 1, value, data_type: type });
        }
        if (fmt && cell.numFmt && !isDefaultCode(cell.numFmt, fmt)) codes.set(`${r - 1},${c - 1}`, cell.numFmt);
        const f: FormatOf = { row: r - 1, col: c - 1 };
        const font = cell.font as
          { bold?: boolean; italic?: boolean; size?: number; color?: { argb?: string } } | undefined;
        if (font?.bold) f.font_weight = "bold";
        if (font?.italic) f.font_style = "italic";
        const ink = hexOf(font?.color?.argb);
        if (ink && ink !== "#000000") f.color_hex = ink;
        const fill = cell.fill as { type?: string; pattern?: string; fgColor?: { argb?: string } } | undefined;
        const bg = fill?.type === "pattern" && fill.pattern === "solid" ? hexOf(fill.fgColor?.argb) : undefined;
        if (bg) f.bg_color_hex = bg;
        const align = (cell.alignment as { horizontal?: string } | undefined)?.horizontal;
        if (align === "left" || align === "center" || align === "right") f.text_align = align;
        if (fmt) f.number_format = fmt;
        if (Object.keys(f).length > 2) sheet.formats.push(f);
        if (font?.size && font.size !== 11) textStyles[`${r - 1},${c - 1}`] = { size: font.size };
        const b = cell.border as Record<string, { style?: string } | undefined> | undefined;
        if (b) {
          const sides: Record<string, string> = {};
          for (const side of ["top", "bottom", "left", "right"]) {
            const s = b[side]?.style;
            if (s) sides[side] = BORDER_STYLES[s] ?? "thin";
          }
          if (Object.keys(sides).length) borders[`${r - 1},${c - 1}`] = sides;
        }
      });
    });
    const widths: Record<string, number> = {};
    for (let c = 1; c <= Math.min(ws.columnCount, MAX_COLS); c++) {
      const w = ws.getColumn(c).width;
      if (w && Math.abs(w - 9.140625) > 0.01 && Math.abs(w - 8.43) > 0.01) widths[String(c - 1)] = pxOfWidth(w);
    }
    putSettings(sheet, { merges, borders, textStyles, hidden, codes: runsOf(codes), comments, widths, heights });
    const view = (ws.views ?? [])[0] as { state?: string; xSplit?: number; ySplit?: number } | undefined;
    if (view?.state === "frozen" && ((view.xSplit ?? 0) > 0 || (view.ySplit ?? 0) > 0))
      sheet.settings.frozen = { rows: view.ySplit ?? 0, cols: view.xSplit ?? 0 };
    const cf = condFromXlsx(
      (ws as unknown as { conditionalFormattings?: Parameters<typeof condFromXlsx>[0] }).conditionalFormattings,
      notKept,
    );
    if (cf.length) sheet.settings.cond_format = cf;
    const dv = validationsFromXlsx(prepared.validations[index] ?? []);
    if (dv.length) sheet.settings.validation = dv;
    sheets.push(sheet);
  }
  if (!sheets.length) throw new RefusedFile("Ce classeur n'a aucune feuille.");

  const names: BookModel["names"] = [];
  const defined = (wb.definedNames as unknown as { model: { name: string; ranges: string[] }[] }).model ?? [];
  for (const d of defined) {
    const m =
      d.ranges.length === 1
        ? /^(?:'((?:[^']|'')+)'|([^!]+))!(\$?[A-Z]+\$?\d+(?::\$?[A-Z]+\$?\d+)?)$/.exec(d.ranges[0]!)
        : null;
    const sheet = m ? sheets.findIndex((s) => s.name === (m[1]?.replace(/''/g, "'") ?? m[2])) : -1;
    if (!m || sheet < 0 || d.name.startsWith("_xlnm")) {
      if (!d.name.startsWith("_xlnm"))
        notKept.add(`le nom «\u00a0${d.name}\u00a0» (il ne désigne pas une plage d'une feuille)`);
      continue;
    }
    names.push({ name: d.name, sheet, ref: m[3]!.replace(/\$/g, "") });
  }
  return { sheets, names, notKept: [...notKept] };
}
