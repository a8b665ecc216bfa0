// A large sheet loaded by bands of rows: the rows on screen first, formulas over rows not in yet
// computing until they are, rows scrolled to ahead of the others, the user's edits kept.

import { describe, expect, it } from "vitest";
import type { Cell } from "../src/core/records";
import { PENDING, Workbook } from "../src/screens/sheets/engine";
import { BookLoad, END, RowSet } from "../src/screens/sheets/loading";

describe("row sets", () => {
  it.each([
    { add: [[0, 10]], covers: [0, 10], yes: true, gap: [10, END] },
    {
      add: [
        [0, 10],
        [10, 20],
      ],
      covers: [5, 15],
      yes: true,
      gap: [20, END],
    },
    {
      add: [
        [0, 10],
        [30, 40],
      ],
      covers: [5, 35],
      yes: false,
      gap: [10, 30],
    },
    {
      add: [
        [30, 40],
        [0, 10],
        [5, 32],
      ],
      covers: [0, 40],
      yes: true,
      gap: [40, END],
    },
    { add: [[0, END]], covers: [0, END], yes: true, gap: null },
  ])("$add covers $covers: $yes, first gap $gap", ({ add, covers, yes, gap }) => {
    const s = new RowSet();
    for (const [a, b] of add) s.add(a!, b!);
    expect(s.covers(covers[0]!, covers[1]!)).toBe(yes);
    expect(s.gapFrom(0)).toEqual(gap);
  });
});

/** A sheet of `rows` rows and 10 columns: A holds its row number, B reads A of the row below. */
function bigSheet(rows: number): Cell[] {
  const out: Cell[] = [];
  for (let r = 0; r < rows; r++)
    for (let c = 0; c < 10; c++) {
      const value = c === 0 ? String(r + 1) : c === 1 ? `=A${r + 2}*2` : `t${r}`;
      out.push({
        sheet_id: "s",
        row: r,
        col: c,
        value,
        formatted_value: null,
        data_type: c === 1 ? "formula" : c === 0 ? "number" : "text",
        created_at: 0,
        updated_at: 0,
      });
    }
  return out;
}

/** A core whose answers wait until the test lets them go. */
function slowCore(cells: Cell[]) {
  const asked: [number, number][] = [];
  const waiting: (() => void)[] = [];
  const fetch = (_sheet: string, [a, b]: [number, number]) =>
    new Promise<Cell[]>((ok) => {
      asked.push([a, b]);
      waiting.push(() => ok(cells.filter((c) => c.row >= a && c.row < b)));
    });
  const release = async (n = 1) => {
    for (let i = 0; i < n; i++) {
      // The background bands start once the first rows are drawn (a frame later).
      for (let k = 0; k < 50 && waiting.length === 0; k++) await new Promise((r) => setTimeout(r, 2));
      waiting.shift()?.();
      for (let k = 0; k < 5; k++) await Promise.resolve();
    }
  };
  return { fetch, asked, release, pending: () => waiting.length };
}

describe("loading a large sheet", () => {
  it("draws the rows on screen first, then the rest, formulas waiting for the rows they read", async () => {
    const core = slowCore(bigSheet(3_000));
    const wb = new Workbook();
    let done = false;
    const load = new BookLoad(wb, [{ id: "s", name: "F" }], core.fetch, {
      changed: () => {},
      done: () => (done = true),
      error: (e) => {
        throw e;
      },
    });
    load.start("s", [0, 40]);
    expect(core.asked[0]).toEqual([0, 40]);
    await core.release();
    expect(wb.get("F", 1, 1)).toBe(1);
    expect(wb.get("F", 39, 2)).toBe(80); // B39 reads A40, in the first rows
    expect(wb.get("F", 40, 2)).toBe(PENDING); // B40 reads A41, not in yet
    expect(wb.get("F", 41, 1)).toBe(null);
    // Scrolling far ahead: those rows are asked for before the next background band.
    load.want("s", 2_500, 2_540);
    expect(core.asked.at(-1)).toEqual([2_500, 2_540]);
    // A cell edited before its band arrives keeps the user's text.
    wb.set("F", 2_601, 3, "modifié");
    for (let i = 0; i < 200 && !done; i++) await core.release();
    expect(done).toBe(true);
    expect(load.complete).toBe(true);
    expect(wb.get("F", 40, 2)).toBe(82);
    expect(wb.get("F", 3_000, 2)).toBe(0); // reads an empty A3001
    expect(wb.get("F", 2_601, 3)).toBe("modifié");
    expect(wb.get("F", 2_602, 3)).toBe("t2601");
    expect(wb.waiting).toBe(false);
    // Bands grew to about 700 kB of reply (some 3,800 cells of this sheet, under the size the
    // window hands over inside its answer), and no row was asked for twice.
    const rows = core.asked.map(([a, b]) => Math.min(b, 3_000) - a).filter((n) => n > 0);
    expect(Math.max(...rows)).toBeGreaterThanOrEqual(350);
    expect(Math.max(...rows.slice(0, -1))).toBeLessThanOrEqual(450);
    const seen = new RowSet();
    for (const [a, b] of core.asked) {
      expect(seen.covers(a, a + 1) && b > a).toBe(false);
      seen.add(a, b);
    }
  }, 20_000);

  it("lets a rewrite of the whole book wait for every cell, and refuses it when a band fails", async () => {
    const core = slowCore(bigSheet(50));
    const wb = new Workbook();
    const load = new BookLoad(wb, [{ id: "s", name: "F" }], core.fetch, {
      changed: () => {},
      done: () => {},
      error: () => {},
    });
    load.start("s", [0, 10]);
    let whole = false;
    void load.whenComplete().then(() => (whole = true));
    await core.release();
    expect(whole).toBe(false);
    for (let i = 0; i < 50 && !whole; i++) await core.release();
    expect(whole).toBe(true);

    const failing = new BookLoad(
      new Workbook(),
      [{ id: "s", name: "F" }],
      () => Promise.reject({ kind: "DatabaseError" }),
      { changed: () => {}, done: () => {}, error: () => {} },
    );
    failing.start("s", [0, 10]);
    await expect(failing.whenComplete()).rejects.toEqual({ kind: "DatabaseError" });
  });

  it("leaves no drawing behind once stopped, for a screen that may be gone", async () => {
    const core = slowCore(bigSheet(3_000));
    let draws = 0;
    const load = new BookLoad(new Workbook(), [{ id: "s", name: "F" }], core.fetch, {
      changed: () => draws++,
      done: () => {},
      error: () => {},
    });
    load.start("s", [0, 40]);
    await core.release(); // the rows on screen, drawn at once
    await core.release(); // a background band: drawn with the next frame
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    await core.release(); // another soon after: its drawing waits for its turn
    load.stop();
    const drawn = draws;
    // The page's frames are gone with the screen's window, as when a test's window is torn down:
    // a drawing still due would fail on them.
    const raf = globalThis.requestAnimationFrame;
    // @ts-expect-error the window as it is once torn down
    delete globalThis.requestAnimationFrame;
    try {
      await new Promise((r) => setTimeout(r, 300));
    } finally {
      globalThis.requestAnimationFrame = raf;
    }
    expect(draws).toBe(drawn);
  });

  it("loads the other sheets after the one on screen; formulas reading them wait", async () => {
    const cells: Record<string, Cell[]> = {
      a: [
        {
          sheet_id: "a",
          row: 0,
          col: 0,
          value: "=Autre!A1+1",
          formatted_value: null,
          data_type: "formula",
          created_at: 0,
          updated_at: 0,
        },
      ],
      b: [
        {
          sheet_id: "b",
          row: 0,
          col: 0,
          value: "41",
          formatted_value: null,
          data_type: "number",
          created_at: 0,
          updated_at: 0,
        },
      ],
    };
    const order: string[] = [];
    const wb = new Workbook();
    let done = false;
    const load = new BookLoad(
      wb,
      [
        { id: "b", name: "Autre" },
        { id: "a", name: "Ici" },
      ],
      async (id, [x, y]) => {
        order.push(id);
        return cells[id]!.filter((c) => c.row >= x && c.row < y);
      },
      {
        changed: () => {},
        done: () => (done = true),
        error: (e) => {
          throw e;
        },
      },
    );
    load.start("a", [0, 30]);
    await Promise.resolve();
    await Promise.resolve();
    expect(wb.get("Ici", 1, 1)).toBe(PENDING);
    for (let i = 0; i < 100 && !done; i++) await new Promise((r) => setTimeout(r, 0));
    expect(order[0]).toBe("a");
    expect(order.indexOf("b")).toBeGreaterThan(order.lastIndexOf("a"));
    expect(wb.get("Ici", 1, 1)).toBe(42);
  });
});

describe("a band coming in", () => {
  /** Cells as the core lists them (0-based), from 1-based [row, column, text]. */
  const band = (list: [number, number, string][]) =>
    list.map(([row, col, value]) => ({ row: row - 1, col: col - 1, value }));

  it("computes only what its cells feed, and the waiting formulas whose rows are all in", () => {
    const wb = new Workbook();
    const rows = new RowSet();
    wb.setLoaded((_sheet, r1, r2) => rows.covers(r1 - 1, r2));
    // Rows 1-100: A the row number, B twice A of the same row; C100 reads A101, in the next band;
    // D1 sums A over both bands; E1 reads only the first band.
    const first: [number, number, string][] = [];
    for (let r = 1; r <= 100; r++) first.push([r, 1, String(r)], [r, 2, `=A${r}*2`]);
    first.push([100, 3, "=A101+1"], [1, 4, "=SUM(A1:A200)"], [1, 5, "=SUM(A1:A100)"]);
    rows.add(0, 100);
    wb.addLoaded("F", band(first));
    expect(wb.get("F", 50, 2)).toBe(100);
    expect(wb.get("F", 1, 5)).toBe(5050);
    expect([wb.get("F", 100, 3), wb.get("F", 1, 4)]).toEqual([PENDING, PENDING]);

    // The second band: its own formulas, C100 (reads a new cell), D1 (a range over the new rows).
    // Nothing of the first band's 100 formulas of B, nor E1, is computed again.
    const second: [number, number, string][] = [];
    for (let r = 101; r <= 200; r++) second.push([r, 1, String(r)], [r, 2, `=A${r}*2`]);
    rows.add(100, 200);
    wb.addLoaded("F", band(second));
    expect(wb.lastEvaluated).toBe(100 + 2);
    expect(wb.get("F", 100, 3)).toBe(102);
    expect(wb.get("F", 1, 4)).toBe(20_100);
    expect(wb.get("F", 200, 2)).toBe(400);
    expect(wb.waiting).toBe(false);
  });

  it("gives the same values whatever order the bands arrive in", () => {
    // Each band's formulas read the next band and a range across all of them.
    const cells = (r: number): [number, number, string][] => [
      [r, 1, String(r)],
      [r, 2, `=A${r + 10}+SUM(A1:A40)`],
    ];
    const orders = [
      [0, 1, 2, 3],
      [3, 2, 1, 0],
      [2, 0, 3, 1],
    ];
    const results = orders.map((order) => {
      const wb = new Workbook();
      const rows = new RowSet();
      wb.setLoaded((_sheet, r1, r2) => rows.covers(r1 - 1, r2));
      for (const b of order) {
        const list: [number, number, string][] = [];
        for (let r = b * 10 + 1; r <= b * 10 + 10; r++) list.push(...cells(r));
        // The last band runs to the sheet's end, as the loading asks for it.
        rows.add(b * 10, b === 3 ? END : b * 10 + 10);
        wb.addLoaded("F", band(list));
      }
      // Once the last band is in nothing waits, before the loading is even told it is over.
      expect(wb.waiting).toBe(false);
      return Array.from({ length: 40 }, (_, i) => wb.get("F", i + 1, 2));
    });
    // B1 = A11 + 820; B40 reads an empty A50.
    expect(results[0]![0]).toBe(831);
    expect(results[0]![39]).toBe(820);
    for (const r of results) expect(r).toEqual(results[0]);
  });
});

describe("what the loading hands over and answers", () => {
  it("hands each cell over once, though the core answers the whole sheet for every band", async () => {
    const cells = bigSheet(300);
    const handed = new Map<string, number>();
    const wb = new Workbook();
    const counting = {
      addLoaded: (sheet: string, got: readonly Cell[]) => {
        for (const c of got) handed.set(`${c.row},${c.col}`, (handed.get(`${c.row},${c.col}`) ?? 0) + 1);
        wb.addLoaded(sheet, got);
      },
      setLoaded: (f: Parameters<Workbook["setLoaded"]>[0]) => wb.setLoaded(f),
    };
    let done = false;
    const load = new BookLoad(counting, [{ id: "s", name: "F" }], async () => cells, {
      changed: () => {},
      done: () => (done = true),
      error: (e) => {
        throw e;
      },
    });
    load.start("s", [0, 30]);
    load.want("s", 150, 190);
    for (let i = 0; i < 400 && !done; i++) await new Promise((r) => setTimeout(r, 1));
    expect(done).toBe(true);
    expect(handed.size).toBe(cells.length);
    expect([...handed.values()].every((n) => n === 1)).toBe(true);
  });

  it("stays failed once a failed loading has settled", async () => {
    let told: unknown = null;
    const failing = new BookLoad(
      new Workbook(),
      [
        { id: "s", name: "F" },
        { id: "t", name: "G" },
      ],
      () => Promise.reject({ kind: "DatabaseError" }),
      { changed: () => {}, done: () => {}, error: (e) => (told = e) },
    );
    failing.start("s", [0, 10]);
    for (let i = 0; i < 50 && told === null; i++) await new Promise((r) => setTimeout(r, 1));
    expect(told).toEqual({ kind: "DatabaseError" });
    // Asked after the failure, not while it was under way.
    expect(failing.complete).toBe(false);
    await expect(failing.whenComplete()).rejects.toEqual({ kind: "DatabaseError" });
  });
});
