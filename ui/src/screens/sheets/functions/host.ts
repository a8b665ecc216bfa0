// What the functions that work on references (OFFSET, INDIRECT, SUBTOTAL, ISFORMULA…) may ask of
// the workbook whose formula is being computed: values of cells and ranges, a cell's stored
// text, which sheets and names exist. The engine gives one host to the function library; it
// answers for the workbook of the parse under way.

import type { CellRef, RangeRef } from "fast-formula-parser";

export type Ref = CellRef | RangeRef;

export interface Host {
  /** A cell's value as formulas read it (an error as the parser's error). */
  cell(ref: CellRef): unknown;
  /** A range's values, by rows. */
  range(ref: RangeRef): unknown[][];
  /** The text a cell stores ("" when empty), and whether it is a formula. */
  stored(sheet: string, row: number, col: number): { raw: string; formula: boolean };
  /** The sheet a reference without one is on: the formula's own. */
  sheetOf(ref: { sheet?: string | null }): string;
  hasSheet(name: string): boolean;
  /** What a name stands for; undefined for an unknown one, null for one whose cells went. */
  name(name: string): Ref | null | undefined;
}

/** A reference argument as the parser hands it unread: {ref: …}. */
export interface RefArg {
  ref: {
    sheet?: string | null;
    row?: number;
    col?: number;
    from?: { row: number; col: number };
    to?: { row: number; col: number };
  };
}

export const isRefArg = (a: unknown): a is RefArg =>
  !!a && typeof a === "object" && !Array.isArray(a) && "ref" in (a as object) && !!(a as RefArg).ref;

/** A reference's rectangle (from 1), whole rows and columns to the grid's edges. */
export function rectOf(r: RefArg["ref"]): { r1: number; c1: number; r2: number; c2: number } {
  if (r.from && r.to)
    return {
      r1: r.from.row ?? 1,
      c1: r.from.col ?? 1,
      r2: r.to.row ?? 1_048_576,
      c2: r.to.col ?? 16_384,
    };
  return { r1: r.row ?? 1, c1: r.col ?? 1, r2: r.row ?? 1, c2: r.col ?? 1 };
}

/** A rectangle of a sheet as the reference the parser reads: a cell, or a range. */
export function refOf(sheet: string | null | undefined, r1: number, c1: number, r2: number, c2: number): RefArg {
  const s = sheet ?? undefined;
  if (r1 === r2 && c1 === c2) return { ref: { sheet: s, row: r1, col: c1 } };
  return { ref: { sheet: s, from: { row: r1, col: c1 }, to: { row: r2, col: c2 } } };
}
