// Moving about a sheet by the keyboard as desktop spreadsheets do: Ctrl+arrows to the edge of
// the filled block (or to the next filled cell across empty ones, or to the sheet's end), and
// the go-to box's references: a cell, a rectangle, either on another sheet, or a name.

import { colNumber } from "./engine";
import { MAX_COLS, MAX_ROWS, type Pos } from "./sheetModel";

/**
 * Where Ctrl+arrow goes from `at` in the direction (dr, dc): `filled` lists the filled places of
 * the row or column it moves along (rows when moving up or down, columns otherwise).
 */
export function edgeStep(at: Pos, dr: number, dc: number, filled: ReadonlySet<number>): Pos {
  const vertical = dr !== 0;
  const step = vertical ? Math.sign(dr) : Math.sign(dc);
  const limit = vertical ? MAX_ROWS : MAX_COLS;
  const from = vertical ? at.row : at.col;
  const inside = (p: number) => p >= 1 && p <= limit;
  let to: number;
  if (filled.has(from) && filled.has(from + step)) {
    to = from + step;
    while (inside(to + step) && filled.has(to + step)) to += step;
  } else {
    // The next filled place that way, or the sheet's end.
    const ahead = [...filled].filter((p) => (step > 0 ? p > from : p < from));
    to = ahead.length ? (step > 0 ? Math.min(...ahead) : Math.max(...ahead)) : step > 0 ? limit : 1;
  }
  to = Math.min(limit, Math.max(1, to));
  return vertical ? { row: to, col: at.col } : { row: at.row, col: to };
}

export interface GoTo {
  sheet?: string;
  r1: number;
  c1: number;
  r2: number;
  c2: number;
}

const CELL = "\\$?([A-Za-z]{1,3})\\$?(\\d{1,7})";

/** A reference typed in the go-to box; `name` resolves a named range. Null when it is none. */
export function readGoTo(text: string, name: (n: string) => GoTo | null): GoTo | null {
  const t = text.trim();
  const m = new RegExp(`^(?:(?:'((?:[^']|'')+)'|([^'!:]+))!)?${CELL}(?::${CELL})?$`).exec(t);
  if (m) {
    const sheet = m[1] !== undefined ? m[1].replace(/''/g, "'") : m[2];
    const c1 = colNumber(m[3]!);
    const r1 = Number(m[4]);
    const c2 = m[5] ? colNumber(m[5]) : c1;
    const r2 = m[6] ? Number(m[6]) : r1;
    const ok = (r: number, c: number) => r >= 1 && r <= MAX_ROWS && c >= 1 && c <= MAX_COLS;
    if (!ok(r1, c1) || !ok(r2, c2)) return null;
    return {
      ...(sheet ? { sheet: sheet.trim() } : {}),
      r1: Math.min(r1, r2),
      c1: Math.min(c1, c2),
      r2: Math.max(r1, r2),
      c2: Math.max(c1, c2),
    };
  }
  return /^[A-Za-z_][A-Za-z0-9_]*$/.test(t) ? name(t) : null;
}
