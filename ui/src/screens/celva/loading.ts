// A sheet's cells come in by bands of rows (every column of them), so that a large sheet is drawn
// at once: the rows on screen first, then the rest from the top in the background, a band at a
// time, and rows the user scrolls to ahead of the others. Rows here are the core's (0-based).

import type { Cell } from "../../core/records";

/** Past every row and column the core can hold: a band that ends here takes the rest. */
export const END = Number.MAX_SAFE_INTEGER;
/** The sheet's address space (1,048,576 rows): bands grow up to here, then the rest goes in one. */
const LAST_ROW = 1_048_576;
/** About this many cells a band: big enough that the core's work dominates, small enough to keep the page lively. */
const BAND_CELLS = 20_000;

/** Half-open intervals of rows, kept sorted and merged. */
export class RowSet {
  private spans: [number, number][] = [];

  add(a: number, b: number): void {
    if (b <= a) return;
    const out: [number, number][] = [];
    let placed = false;
    for (const [x, y] of this.spans) {
      if (y < a) out.push([x, y]);
      else if (x > b) {
        if (!placed) out.push([a, b]), (placed = true);
        out.push([x, y]);
      } else {
        a = Math.min(a, x);
        b = Math.max(b, y);
      }
    }
    if (!placed) out.push([a, b]);
    this.spans = out;
  }

  /** Whether every row of [a, b) is in. */
  covers(a: number, b: number): boolean {
    if (b <= a) return true;
    return this.spans.some(([x, y]) => x <= a && b <= y);
  }

  /** The first interval of rows at or after `from` that is not in (up to END), or null. */
  gapFrom(from: number): [number, number] | null {
    let at = from;
    for (const [x, y] of this.spans) {
      if (y <= at) continue;
      if (x > at) return [at, x];
      at = y;
    }
    return at < END ? [at, END] : null;
  }
}

export type FetchRows = (rows: [number, number]) => Promise<Cell[]>;

/**
 * The loading of one sheet. `fetch` asks the core for the cells of a band of rows; `onCells` gets
 * each band's cells (only those of the rows asked for), `onDone` once every row is in. A failed
 * band stops the loading and goes to `onError`: the sheet is then not complete, and nothing that
 * needs the whole sheet may run.
 */
export class SheetLoad {
  readonly loaded = new RowSet();
  private asked = new RowSet();
  private band = 200;
  private stopped = false;
  private finished = false;

  constructor(
    private fetch: FetchRows,
    private onCells: (cells: Cell[]) => void,
    private onDone: () => void,
    private onError: (e: unknown) => void,
  ) {}

  get complete(): boolean {
    return this.finished;
  }

  /** Starts with the rows on screen, then the rest. */
  start(first: [number, number]): void {
    this.want(first[0], first[1]);
    void this.loop();
  }

  stop(): void {
    this.stopped = true;
  }

  /** Rows the user is looking at: fetched at once when they were not asked for yet. */
  want(a: number, b: number): void {
    if (this.stopped || this.finished) return;
    let gap = this.asked.gapFrom(a);
    while (gap && gap[0] < b) {
      const rows: [number, number] = [gap[0], Math.min(gap[1], b)];
      this.asked.add(rows[0], rows[1]);
      this.get(rows).catch((e) => this.fail(e));
      gap = this.asked.gapFrom(rows[1]);
    }
  }

  private async get(rows: [number, number]): Promise<number> {
    const cells = await this.fetch(rows);
    if (this.stopped) return 0;
    // A core that answers more than the band (a whole sheet) gives only the band's rows here.
    const mine = cells.filter((c) => c.row >= rows[0] && c.row < rows[1]);
    this.loaded.add(rows[0], rows[1]);
    this.onCells(mine);
    if (!this.finished && this.loaded.covers(0, END)) {
      this.finished = true;
      this.onDone();
    }
    return mine.length;
  }

  private async loop(): Promise<void> {
    try {
      for (let gap = this.asked.gapFrom(0); gap && !this.stopped; gap = this.asked.gapFrom(0)) {
        const to = gap[0] + this.band >= LAST_ROW ? gap[1] : Math.min(gap[1], gap[0] + this.band);
        this.asked.add(gap[0], to);
        const n = await this.get([gap[0], to]);
        // The next band holds about BAND_CELLS at the density just seen; an empty one quadruples.
        const rows = to - gap[0];
        this.band = n === 0 ? rows * 4 : Math.max(50, Math.round((BAND_CELLS * rows) / n));
      }
    } catch (e) {
      this.fail(e);
    }
  }

  private fail(e: unknown): void {
    if (this.stopped) return;
    this.stopped = true;
    this.onError(e);
  }
}

/** What the book's loading tells the screen. */
export interface BookEvents {
  /** New cells are in the workbook (draw again). */
  changed: () => void;
  /** Every cell of every sheet is in. */
  done: () => void;
  error: (e: unknown) => void;
}

interface Loadable {
  add(cells: { sheet: string; row: number; col: number; raw: string }[]): void;
  setLoaded(loaded: ((sheet: string, r1: number, r2: number) => boolean) | null): void;
}

/**
 * The loading of a whole spreadsheet into its workbook: the sheet on screen first, then the other
 * sheets one after the other. Until every cell is in, formulas reading rows not loaded yet are
 * computing; `whenComplete` is what anything that rewrites cells across the book waits for.
 */
export class BookLoad {
  private loads = new Map<string, { name: string; load: SheetLoad }>();
  private byName = new Map<string, SheetLoad>();
  private order: string[];
  private next = 0;
  private settled = false;
  private failure: unknown = null;
  private waiters: { ok: () => void; ko: (e: unknown) => void }[] = [];

  constructor(
    private wb: Loadable,
    sheets: { id: string; name: string }[],
    fetch: (sheetId: string, rows: [number, number]) => Promise<Cell[]>,
    private events: BookEvents,
  ) {
    this.order = sheets.map((s) => s.id);
    for (const s of sheets) {
      const load = new SheetLoad(
        (rows) => fetch(s.id, rows),
        (cells) => this.arrived(s.name, cells),
        () => this.sheetDone(),
        (e) => this.failed(e),
      );
      this.loads.set(s.id, { name: s.name, load });
      this.byName.set(s.name, load);
    }
    wb.setLoaded((sheet, r1, r2) => {
      const l = this.byName.get(sheet);
      return !l || l.complete || l.loaded.covers(r1 - 1, r2);
    });
  }

  get complete(): boolean {
    return this.settled && this.failure === null;
  }

  /** Starts with `first` (0-based rows) of the sheet `sheetId`, then the rest of it, then the others. */
  start(sheetId: string | null, first: [number, number]): void {
    if (sheetId && this.loads.has(sheetId)) this.order = [sheetId, ...this.order.filter((x) => x !== sheetId)];
    if (this.order.length === 0) return this.finish();
    this.startNext(first);
  }

  /** Rows on screen of a sheet: they come before the background bands. */
  want(sheetId: string, a: number, b: number): void {
    this.loads.get(sheetId)?.load.want(a, b);
  }

  /** Stops for good (the book is loaded again, or left): whoever waits for the whole is refused. */
  stop(): void {
    this.failed(new Error("chargement interrompu"), false);
  }

  /** Resolves once every cell is in; fails when the loading failed or was stopped. */
  whenComplete(): Promise<void> {
    if (this.settled) return this.failure === null ? Promise.resolve() : Promise.reject(this.failure);
    return new Promise((ok, ko) => this.waiters.push({ ok, ko }));
  }

  private startNext(first: [number, number] = [0, 0]): void {
    const id = this.order[this.next++];
    if (id) this.loads.get(id)!.load.start(first);
  }

  private arrived(sheet: string, cells: Cell[]): void {
    this.wb.add(cells.filter((c) => c.value !== null).map((c) => ({ sheet, row: c.row + 1, col: c.col + 1, raw: c.value! })));
    this.events.changed();
  }

  private sheetDone(): void {
    if (this.settled) return;
    if ([...this.loads.values()].every(({ load }) => load.complete)) this.finish();
    else if (this.next < this.order.length) this.startNext();
  }

  private finish(): void {
    this.settled = true;
    this.wb.setLoaded(null);
    this.events.changed();
    this.events.done();
    for (const w of this.waiters.splice(0)) w.ok();
  }

  private failed(e: unknown, tell = true): void {
    for (const { load } of this.loads.values()) load.stop();
    if (this.settled) return;
    this.settled = true;
    this.failure = e;
    for (const w of this.waiters.splice(0)) w.ko(e);
    if (tell) this.events.error(e);
  }
}
