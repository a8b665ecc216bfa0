import { frenchCount } from "../../../core/plural";

// What a spreadsheet file brought in may hold: past these, the file is refused with a message
// saying which limit it passed, before its cells reach the workbook.

/** The largest file read (the shell hands over at most 64 MiB). */
export const MAX_FILE_BYTES = 64 * 1024 * 1024;
/** A zip's parts, and what they may unpack to, one by one and together. */
export const MAX_ZIP_ENTRIES = 10_000;
export const MAX_PART_BYTES = 64 * 1024 * 1024;
export const MAX_UNPACKED_BYTES = 256 * 1024 * 1024;
/** A part that unpacks to more than this many times its packed size is a bomb. */
export const MAX_RATIO = 200;
/** The grid of a sheet, as every desktop spreadsheet has it. */
export const MAX_ROWS = 1_048_576;
export const MAX_COLS = 16_384;
/** The cells of a whole file. */
export const MAX_CELLS = 2_000_000;
/** A cell's text, and a formula's length and nesting, as desktop spreadsheets allow them. */
export const MAX_TEXT = 32_767;
export const MAX_FORMULA = 8_192;
export const MAX_NESTING = 64;
/** How long the worker may read a file before it is stopped. */
export const READ_TIMEOUT_MS = 30_000;

/** A file refused, with the message the user reads. */
export class RefusedFile extends Error {}

/** The deepest nesting of parentheses in a formula, texts in quotes aside. */
export function nesting(formula: string): number {
  let depth = 0;
  let most = 0;
  let quote = false;
  for (const ch of formula) {
    if (ch === '"') quote = !quote;
    else if (quote) continue;
    else if (ch === "(") most = Math.max(most, ++depth);
    else if (ch === ")") depth--;
  }
  return most;
}

/** Refuses a formula past the limits. */
export function checkFormula(f: string, where: string): void {
  if (f.length > MAX_FORMULA)
    throw new RefusedFile(`La formule de ${where} dépasse ${frenchCount(MAX_FORMULA)} caractères.`);
  if (nesting(f) > MAX_NESTING)
    throw new RefusedFile(`La formule de ${where} est imbriquée sur plus de ${MAX_NESTING} niveaux.`);
}
