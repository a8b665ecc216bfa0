// A sheet in and out of a .csv file with papaparse. In: UTF-8 with or without its mark, or
// Windows-1252 when the bytes are not UTF-8; the separator (",", ";", tab or "|") and the decimal
// comma found from the text; numbers, dates and amounts read as the file's way of writing them;
// a field that begins with "=" kept as a text unless formulas are asked for. Out: the values as
// the cells show them (or their raw values), the separator chosen (";" goes with the decimal
// comma, as French spreadsheets write it), UTF-8 with its mark; a text another program would run
// as a formula (beginning with =, +, -, @) written after an apostrophe.

import { frenchCount } from "../../../core/plural";
import Papa from "papaparse";
import type { Value } from "../engine";
import type { SheetLang } from "../lang";
import { serialText, storedForm } from "../localeNumber";
import { MAX_CELLS, MAX_COLS, MAX_FILE_BYTES, MAX_ROWS, MAX_TEXT, RefusedFile } from "./limits";
import type { BookModel, FormatOf } from "./model";

/** The text of a file: UTF-8 (its mark taken off), or Windows-1252 when it is not UTF-8. */
export function decodeText(bytes: Uint8Array): { text: string; encoding: "utf-8" | "windows-1252" } {
  const bom = bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf;
  const body = bom ? bytes.subarray(3) : bytes;
  try {
    return { text: new TextDecoder("utf-8", { fatal: true }).decode(body), encoding: "utf-8" };
  } catch {
    return { text: new TextDecoder("windows-1252").decode(body), encoding: "windows-1252" };
  }
}

export interface CsvRead {
  book: BookModel;
  separator: string;
  decimalComma: boolean;
  encoding: "utf-8" | "windows-1252";
}

/** Reads a .csv file into one sheet named `name`; `formulas` reads fields beginning with "=" as formulas. */
export function readCsv(bytes: Uint8Array, name: string, lang: SheetLang, formulas = false): CsvRead {
  if (bytes.length > MAX_FILE_BYTES) throw new RefusedFile("Ce fichier .csv dépasse 64 Mio.");
  const { text, encoding } = decodeText(bytes);
  const parsed = Papa.parse<string[]>(text, {
    delimiter: "",
    delimitersToGuess: [";", ",", "\t", "|"],
    skipEmptyLines: "greedy",
    preview: MAX_ROWS + 1,
  });
  const rows = parsed.data;
  if (rows.length > MAX_ROWS) throw new RefusedFile(`Ce fichier .csv a plus de ${frenchCount(MAX_ROWS)} lignes.`);
  const separator = parsed.meta.delimiter || ",";
  // A comma between digits reads as a decimal comma when the fields are not parted by commas.
  let commas = 0;
  let points = 0;
  let cells = 0;
  for (const line of rows) {
    if (line.length > MAX_COLS)
      throw new RefusedFile(`Ce fichier .csv a une ligne de plus de ${frenchCount(MAX_COLS)} colonnes.`);
    for (const f of line) {
      if (/^\s*[+-]?\d[\d \u00a0]*,\d+\s*(?:€|%)?\s*$/.test(f)) commas++;
      else if (/^\s*[+-]?\d+\.\d+\s*$/.test(f)) points++;
    }
  }
  const decimalComma = separator !== "," && commas > points;
  const readAs: SheetLang = decimalComma ? "fr" : lang;
  const sheet: BookModel["sheets"][0] = { name, cells: [], formats: [], settings: {} };
  rows.forEach((line, r) =>
    line.forEach((field, c) => {
      if (field === "") return;
      if (field.length > MAX_TEXT)
        throw new RefusedFile(`Une valeur de ce fichier .csv dépasse ${frenchCount(MAX_TEXT)} caractères.`);
      if (++cells > MAX_CELLS) throw new RefusedFile(`Ce fichier .csv a plus de ${frenchCount(MAX_CELLS)} valeurs.`);
      if (field.startsWith("=") && !formulas) {
        sheet.cells.push({ row: r, col: c, value: field, data_type: "text" });
        return;
      }
      // An apostrophe at the start is the file's own text, not the sign that keeps what follows as typed.
      const form = storedForm(field.startsWith("'") ? `'${field}` : field, readAs);
      sheet.cells.push({ row: r, col: c, value: form.value, data_type: form.data_type });
      if ("format" in form && form.format) sheet.formats.push({ row: r, col: c, number_format: form.format });
    }),
  );
  return { book: { sheets: [sheet], names: [], notKept: [] }, separator, decimalComma, encoding };
}

/** A text that a program reading the file would run as a formula. */
const RUNS = /^[=+\-@\t\r]/;

/**
 * A sheet's values as a .csv file, with `separator` between them. With `shownAt`, each cell as
 * the sheet shows it (its number format, "5,5 %", a date); without, numbers as they are (a date as
 * the file's way of writing dates). A text beginning with =, +, -, @ (or a tab or a carriage
 * return) gets an apostrophe before it, so that no program runs it.
 */
export function writeCsv(
  rows: number,
  cols: number,
  valueAt: (row: number, col: number) => Value,
  formatAt: (row: number, col: number) => FormatOf["number_format"],
  separator: ";" | "," | "\t",
  lang: SheetLang,
  shownAt?: (row: number, col: number) => string,
): Uint8Array {
  const comma = separator !== ",";
  const out: string[][] = [];
  for (let r = 1; r <= rows; r++) {
    const line: string[] = [];
    for (let c = 1; c <= cols; c++) {
      const v = valueAt(r, c);
      const f = formatAt(r, c);
      let t: string;
      if (v === null) t = "";
      else if (typeof v === "string") t = RUNS.test(v) ? `'${v}` : v;
      else if (shownAt) t = shownAt(r, c);
      else if (typeof v === "boolean") t = lang === "fr" ? (v ? "VRAI" : "FAUX") : v ? "TRUE" : "FALSE";
      else if (f === "date") t = serialText(v, comma ? "fr" : "en");
      else {
        const s = String(Number(v.toPrecision(15)));
        t = comma ? s.replace(".", ",") : s;
      }
      line.push(t);
    }
    out.push(line);
  }
  const text = Papa.unparse(out, { delimiter: separator, newline: "\r\n", quotes: false });
  const body = new TextEncoder().encode(text + "\r\n");
  const bytes = new Uint8Array(body.length + 3);
  bytes.set([0xef, 0xbb, 0xbf]);
  bytes.set(body, 3);
  return bytes;
}
