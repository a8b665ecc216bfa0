// The engine's functions held against LibreOffice Calc: every formula of the table computed by the
// engine over the table's cells and by Calc (driven over UNO, one process for the whole table,
// the formulas read by Calc's own reader of .xlsx formulas). Numbers agree within 1e-9 of their
// size, texts exactly, errors by kind (as Calc writes them to a file); the rows that differ for a
// reason are listed here and in the README, and no other may.

import { beforeAll, describe, expect, it } from "vitest";
import { Workbook, type Value } from "../src/screens/sheets/engine";
import { shiftFormula } from "../src/screens/sheets/refs";
import { AFTER_DELETION, DATA, DELETED_ROW, TABLE } from "./functionTable";
import { calcBatch, type CalcAnswers } from "./headless";

const SHEET = "Feuille1";
/** Formulas go down column AA, beside the data. */
const COLUMN = 27;

/**
 * Rows where the engine and Calc answer differently on purpose, with why (the README lists the
 * same): the engine keeps Excel's answer where Calc has its own.
 */
const BOOLEANS =
  "Calc has no boolean type: TRUE in a cell is the number 1, which it adds, counts and joins as 1; the engine keeps booleans apart, as Excel does and as .xlsx and .ods files type them";
const EXCEL_ERROR =
  "Calc answers an error of its own kind (Err:502, or #VALUE!) where Excel and the engine give this one";
export const DIFFERS: Record<string, string> = {
  "=SUM(A1:C6)": BOOLEANS,
  "=SUM(A1,A4,C3)": BOOLEANS,
  "=SUBTOTAL(2,A1:C6)": BOOLEANS,
  "=AGGREGATE(9,6,A1:D3)": BOOLEANS,
  "=AVERAGE(A1:C6)": BOOLEANS,
  "=COUNT(A1:C6)": BOOLEANS,
  '=COUNT(A1,C1,C3,"4")': BOOLEANS,
  "=CONCAT(A1,C3,A4)": BOOLEANS,
  "=A1&A4&C3": BOOLEANS,
  "=SQRT(-1)": EXCEL_ERROR,
  "=MODE(F1:F5)": EXCEL_ERROR,
  "=LARGE(M1:M8,9)": EXCEL_ERROR,
  "=VLOOKUP(3,F1:G5,3,FALSE)": EXCEL_ERROR,
  "=INDEX(F1:G5,9,1)": EXCEL_ERROR,
  "=OFFSET(A1,-1,0)": EXCEL_ERROR,
  '=SUM("5",1)': "a number typed as a text among SUM's arguments is 5 to Excel and the engine; Calc refuses it",
  "=WEEKNUM(E4,2)":
    "Calc numbers the last days of December 1 when their week holds 1 January; Excel and the engine count them in their own year",
  "=INDIRECT(L3)":
    "Calc's INDIRECT reads another sheet's cell only as Calc writes it (Feuille1.A3), not as formulas do (Feuille1!A3)",
  '=ADDRESS(1,1,1,TRUE,"Feuille2")':
    "Calc writes another sheet's address as Calc does (Feuille2.$A$1), the engine as formulas do",
  "=IFERROR(#REF!,1)": "Calc lets the error of a deleted reference through IFERROR; Excel and the engine catch it",
  "=ROWS(#REF!)": "Calc keeps a deleted reference's size; Excel and the engine answer #REF!",
};

type Calc = { kind: "number" | "text" | "boolean" | "error"; value: number | string | boolean };

const rows = Object.entries(TABLE).flatMap(([category, fs]) => fs.map((f) => ({ category, formula: f })));

function cellAt(a: string): { row: number; col: number } {
  const m = /^([A-Z]+)(\d+)$/.exec(a)!;
  let col = 0;
  for (const ch of m[1]!) col = col * 26 + ch.charCodeAt(0) - 64;
  return { row: Number(m[2]), col };
}

function engineResults(formulas = rows.map((r) => r.formula)): Value[] {
  const wb = new Workbook();
  wb.load(
    Object.entries(DATA).map(([a, v]) => ({
      sheet: SHEET,
      ...cellAt(a),
      raw: typeof v === "boolean" ? (v ? "TRUE" : "FALSE") : String(v),
    })),
  );
  formulas.forEach((f, i) => wb.set(SHEET, i + 1, COLUMN, f));
  return formulas.map((_, i) => wb.get(SHEET, i + 1, COLUMN));
}

/** Whether the engine's value is Calc's: numbers within 1e-9 of their size, the rest exactly. */
function same(ours: Value, theirs: Calc): boolean {
  switch (theirs.kind) {
    case "number":
      return (
        typeof ours === "number" &&
        Math.abs(ours - (theirs.value as number)) <= 1e-9 * Math.max(1, Math.abs(theirs.value as number))
      );
    case "boolean":
      return ours === theirs.value;
    case "text":
      return ours === theirs.value || (ours === null && theirs.value === "");
    case "error":
      return ours === theirs.value;
  }
}

describe("the functions against LibreOffice Calc", () => {
  let calc: CalcAnswers;
  beforeAll(() => {
    const cells = Object.fromEntries(
      Object.entries(DATA).map(([a, v]) => [a, typeof v === "string" && v.startsWith("=") ? { f: v } : { v }]),
    );
    calc = calcBatch([
      { id: "table", kind: "formulas", cells, formulas: rows.map((r) => r.formula), column: COLUMN - 1, sheet: SHEET },
      {
        id: "deleted",
        kind: "formulas",
        cells,
        formulas: AFTER_DELETION,
        column: COLUMN - 1,
        sheet: SHEET,
        delete_rows: [DELETED_ROW, 1],
      },
    ]);
  }, 300_000);

  it("covers at least 150 functions across the categories", () => {
    const names = new Set(rows.flatMap((r) => [...r.formula.matchAll(/([A-Z][A-Z0-9.]*)\(/g)].map((m) => m[1]!)));
    expect(names.size).toBeGreaterThanOrEqual(150);
  });

  it("computes every row as Calc does, but the rows listed with their reason", () => {
    expect(calc.table.failed).toBeUndefined();
    const theirs = calc.table.results as Calc[];
    const ours = engineResults();
    const wrong: string[] = [];
    rows.forEach((r, i) => {
      const t = theirs[i]!;
      if (same(ours[i]!, t) === !(r.formula in DIFFERS)) return;
      wrong.push(
        `${r.category}: ${r.formula} → ours ${JSON.stringify(ours[i])}, Calc ${t.kind} ${JSON.stringify(t.value)} ${(t as { code?: number }).code ?? ""}`,
      );
    });
    expect(wrong).toEqual([]);
  });

  it("keeps the error of a deleted reference through the functions, as Calc does", () => {
    expect(calc.deleted.failed).toBeUndefined();
    const theirs = calc.deleted.results as Calc[];
    const band = { sheet: SHEET, axis: "row" as const, mode: "delete" as const, at: DELETED_ROW, count: 1 };
    const rewritten = AFTER_DELETION.map((f) => shiftFormula(f, SHEET, band));
    const ours = engineResults(rewritten);
    const wrong = rewritten.flatMap((f, i) =>
      same(ours[i]!, theirs[i]!) === !(f in DIFFERS)
        ? []
        : [`${f} → ours ${JSON.stringify(ours[i])}, Calc ${JSON.stringify(theirs[i])}`],
    );
    expect(wrong).toEqual([]);
  });
});
