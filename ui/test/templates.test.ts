// The built-in templates computed by the interface's engine: every function their formulas use
// is known, and the budget's five largest expenses spill as an array result.

import { describe, expect, it } from "vitest";
import catalogue from "../../data/celva/templates.json";
import { colName, Workbook } from "../src/screens/sheets/engine";

interface Tpl {
  id: string;
  sheets: {
    name: string;
    cells: { address: string; value: string }[];
    metadata: { address: string; number_format?: string }[];
  }[];
}
const templates = (Array.isArray(catalogue) ? catalogue : (catalogue as { templates: Tpl[] }).templates) as Tpl[];

function open(t: Tpl): Workbook {
  const wb = new Workbook();
  wb.load(
    t.sheets.flatMap((s) =>
      s.cells.map((c) => {
        const m = /^([A-Z]+)(\d+)$/.exec(c.address)!;
        let col = 0;
        for (const ch of m[1]!) col = col * 26 + ch.charCodeAt(0) - 64;
        return { sheet: s.name, row: Number(m[2]), col, raw: String(c.value) };
      }),
    ),
  );
  return wb;
}

describe("built-in templates", () => {
  it.each(templates.map((t) => [t.id, t] as const))("%s computes without unknown functions", (_id, t) => {
    const wb = open(t);
    const unknown: string[] = [];
    for (const s of t.sheets)
      for (const c of s.cells) {
        const m = /^([A-Z]+)(\d+)$/.exec(c.address)!;
        let col = 0;
        for (const ch of m[1]!) col = col * 26 + ch.charCodeAt(0) - 64;
        // LAMBDA needs names bound inside a formula, which the parser does not do.
        if (wb.get(s.name, Number(m[2]), col) === "#NAME?" && !/LAMBDA\(/.test(c.value))
          unknown.push(`${s.name}!${c.address} ${c.value}`);
      }
    expect(unknown).toEqual([]);
  });

  it("spills the budget's five largest expenses, largest first", () => {
    const wb = open(templates.find((t) => t.id === "budget-personnel")!);
    const amounts = [7, 8, 9, 10, 11].map((r) => wb.get("Budget", r, 11));
    // Real expenses, dated: the empty rows of the operations' area sort last, not first.
    expect(amounts.every((v) => typeof v === "number" && v > 0)).toBe(true);
    expect([7, 8, 9, 10, 11].every((r) => (wb.get("Budget", r, 8) as number) > 46_000)).toBe(true);
    expect([...amounts].sort((a, b) => (b as number) - (a as number))).toEqual(amounts);
    expect(wb.get("Budget", 12, 11)).toBeNull();
    expect(wb.spillSource("Budget", 11, 11)).toEqual({ row: 7, col: 8 });
  });

  // A date is a day count: without a date format it shows as 46448. Any whole number a template
  // computes between 2020 and 2030 is taken for a date and must be drawn as one.
  it("draws every date the templates compute with the date format", () => {
    const undated: string[] = [];
    for (const t of templates) {
      const wb = open(t);
      for (const s of t.sheets) {
        const dated = new Set(s.metadata.filter((m) => m.number_format === "date").map((m) => m.address));
        for (let r = 1; r <= 120; r++)
          for (let c = 1; c <= 30; c++) {
            const v = wb.get(s.name, r, c);
            const a = `${colName(c)}${r}`;
            if (typeof v === "number" && Number.isInteger(v) && v >= 43_831 && v <= 47_848 && !dated.has(a))
              undated.push(`${t.id} ${s.name}!${a} = ${v}`);
          }
      }
    }
    expect(undated).toEqual([]);
  });
});
