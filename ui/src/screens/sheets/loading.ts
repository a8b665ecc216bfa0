// A sheet's cells come in by bands of rows (every column of them), so that a large sheet is drawn
// at once: the rows on screen first, then the rest from the top in the background, a band at a
// time, and rows the user scrolls to ahead of the others. Rows here are the core's (0-based).

import type { Cell } from "../../core/records";

/** Past every row and column the core can hold: a band that ends here takes the rest. */
export const END = Number.MAX_SAFE_INTEGER;
/** The sheet's address space (1,048,576 rows): bands grow up to here, then the rest goes in one. */
const LAST_ROW = 1_048_576;
/**
 * About this many bytes of reply a band. The window hands a reply under 1 MiB over inside its
 * answer, which costs much less than fetching a larger one from its address; and a band this size
 * keeps the page's work on it to a few milliseconds.
 */
const BAND_BYTES = 700_000;
/** What a cell weighs in the reply besides its texts: its sheet, place, type and times. */
const CELL_BYTES = 180;
/**
 * Background bands asked for at a time: while the page reads one, the core reads the next ones
 * and the window carries another across, so none of the three waits for the others.
 */
const IN_FLIGHT = 3;

/** Resolves once the page has painted what it holds now; at once where nothing paints (tests). */
function painted(): Promise<void> {
  return new Promise((done) =>
    typeof requestAnimationFrame === "function" ? requestAnimationFrame(() => setTimeout(done, 0)) : done(),
  );
}

/**
 * When the page last painted, while a loading runs. The engine reads the replies that came in
 * before it paints: bands asked for without a pause would hold its frames back until the whole
 * sheet is in. So the loading waits for a frame whenever none came for this long.
 */
const MAX_HOLD_MS = 50;

class Frames {
  private last = 0;
  private running = false;

  start(): void {
    if (typeof requestAnimationFrame !== "function" || this.running) return;
    this.running = true;
    this.last = performance.now();
    const beat = () => {
      this.last = performance.now();
      if (this.running && typeof requestAnimationFrame === "function") requestAnimationFrame(beat);
    };
    requestAnimationFrame(beat);
  }

  stop(): void {
    this.running = false;
  }

  /** Null when a frame came lately; else resolves once the next one is painted. */
  held(): Promise<void> | null {
    return this.running && performance.now() - this.last >= MAX_HOLD_MS ? painted() : null;
  }
}

/**
 * Background bands are drawn at most this often: they are rows below the screen, and only the
 * formulas on screen that waited for them change.
 */
const DRAW_EVERY_MS = 200;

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
        if (!placed) {
          out.push([a, b]);
          placed = true;
        }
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
  /** Resolves once the rows on screen are drawn; background bands wait for it. */
  private drawn: Promise<void> = Promise.resolve();
  private stopped = false;
  private finished = false;

  constructor(
    private fetch: FetchRows,
    /** `onScreen` for the rows the user looks at, false for the background bands. */
    private onCells: (cells: Cell[], onScreen: boolean) => void,
    private onDone: () => void,
    private onError: (e: unknown) => void,
  ) {}

  get complete(): boolean {
    return this.finished;
  }

  /**
   * Starts with the rows on screen alone, then the rest: the background bands are asked for as
   * soon as those rows are in, but taken in only once they are drawn, so that the first frame
   * waits for neither.
   */
  start(first: [number, number]): void {
    if (first[1] <= first[0]) {
      void this.loop();
      return;
    }
    this.asked.add(first[0], first[1]);
    this.get(first, true).then(
      () => {
        this.drawn = painted();
        void this.loop();
      },
      (e) => this.fail(e),
    );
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
      this.get(rows, true).catch((e) => this.fail(e));
      gap = this.asked.gapFrom(rows[1]);
    }
  }

  /** Fetches a band and hands its cells over; answers about how many bytes its reply held. */
  private async get(rows: [number, number], onScreen: boolean): Promise<number> {
    const cells = await this.fetch(rows);
    if (!onScreen) await this.drawn;
    if (this.stopped) return 0;
    // A core that answers more than the band (a whole sheet) gives only the band's rows here.
    const mine = cells.filter((c) => c.row >= rows[0] && c.row < rows[1]);
    this.loaded.add(rows[0], rows[1]);
    this.onCells(mine, onScreen);
    if (!this.finished && this.loaded.covers(0, END)) {
      this.finished = true;
      this.onDone();
    }
    let bytes = 0;
    for (const c of mine) bytes += CELL_BYTES + (c.value?.length ?? 0) + (c.formatted_value?.length ?? 0);
    return bytes;
  }

  private async loop(): Promise<void> {
    const inFlight = new Set<Promise<void>>();
    const frames = new Frames();
    frames.start();
    for (let gap = this.asked.gapFrom(0); gap && !this.stopped; gap = this.asked.gapFrom(0)) {
      if (inFlight.size >= IN_FLIGHT) {
        await Promise.race(inFlight);
        continue;
      }
      const held = frames.held();
      if (held) {
        await held;
        continue;
      }
      const from = gap[0];
      const to = from + this.band >= LAST_ROW ? gap[1] : Math.min(gap[1], from + this.band);
      this.asked.add(from, to);
      const band = this.get([from, to], false).then(
        (bytes) => {
          // The next band weighs about BAND_BYTES at the density just seen. An empty one most often
          // means the sheet's end: the rest is asked for in one range (a block of cells further
          // down then comes in one larger reply).
          const rows = to - from;
          this.band = bytes === 0 ? LAST_ROW : Math.max(10, Math.round((BAND_BYTES * rows) / bytes));
        },
        (e) => this.fail(e),
      );
      const settled = band.then(() => void inFlight.delete(settled));
      inFlight.add(settled);
    }
    frames.stop();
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
  addLoaded(sheet: string, cells: readonly Cell[]): void;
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
  private drawing = false;
  private drewAt = 0;
  private drawTimer: ReturnType<typeof setTimeout> | null = null;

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
        (cells, onScreen) => this.arrived(s.name, cells, onScreen),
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

  /** The rows on screen are drawn at once; background bands with the next frame. */
  private arrived(sheet: string, cells: Cell[], onScreen: boolean): void {
    this.wb.addLoaded(sheet, cells);
    if (onScreen) this.events.changed();
    else this.drawSoon();
  }

  /**
   * New cells are drawn once a frame, however many bands came in since: drawing the sheet for each
   * band would cost the page more than reading the bands. Nothing is drawn once the loading is
   * over (its end draws) or stopped (the screen may be gone).
   */
  private drawSoon(): void {
    if (typeof requestAnimationFrame !== "function") return this.events.changed();
    if (this.drawing || this.settled) return;
    this.drawing = true;
    const draw = () => {
      this.drawTimer = null;
      if (this.settled || typeof requestAnimationFrame !== "function") return;
      requestAnimationFrame(() => {
        this.drawing = false;
        this.drewAt = performance.now();
        if (!this.settled) this.events.changed();
      });
    };
    const wait = this.drewAt + DRAW_EVERY_MS - performance.now();
    if (wait > 0) this.drawTimer = setTimeout(draw, wait);
    else draw();
  }

  private stopDrawing(): void {
    if (this.drawTimer !== null) clearTimeout(this.drawTimer);
    this.drawTimer = null;
  }

  private sheetDone(): void {
    if (this.settled) return;
    if ([...this.loads.values()].every(({ load }) => load.complete)) this.finish();
    else if (this.next < this.order.length) this.startNext();
  }

  private finish(): void {
    this.settled = true;
    this.stopDrawing();
    this.wb.setLoaded(null);
    this.events.changed();
    this.events.done();
    for (const w of this.waiters.splice(0)) w.ok();
  }

  private failed(e: unknown, tell = true): void {
    for (const { load } of this.loads.values()) load.stop();
    this.stopDrawing();
    if (this.settled) return;
    this.settled = true;
    this.failure = e;
    for (const w of this.waiters.splice(0)) w.ko(e);
    if (tell) this.events.error(e);
  }
}
