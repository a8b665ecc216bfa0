// An open spreadsheet's state, below the store's actions: the loaded workbook, the sheet on screen,
// the selection, the edit under way, formats and layout, the side panels. store.ts builds on it:
// sheetLoading.ts (the loads), sheetEdits.ts (editing, moving about, the history), then the
// rest of the actions.

import { computed, signal } from "@preact/signals";
import { LastError } from "../../app/lastError";
import type { CellDataType, NamedRange, Sheet, SheetSetting, Spreadsheet } from "../../core/records";
import { type EditMode } from "./cellKeys";
import { Workbook } from "./engine";
import { History } from "./history";
import { BookRowMap, KeyedRowMap } from "./byRow";
import { readCharts } from "./charts";
import { SheetDrawing } from "./drawn";
import { collatorFor, sheetLang } from "./lang";
import { filteredRows, type FilterSetting } from "./sort";
import { BookLoad } from "./loading";
import { parseRangeRef, rangeText, readLayout, type FormatFields, type SheetLayout } from "./sheetparts";
import { MAX_COLS, MAX_ROWS, rectOf, shown, type Pos, type Rect } from "./sheetModel";

export const fkey = (row: number, col: number) => `${row},${col}`;
export const rectText = (r: Rect) => rangeText(r.r1, r.c1, r.r2, r.c2);

/** A setting of a list read as JSON; undefined when it is missing or unreadable. */
export function parseSetting<T>(list: SheetSetting[], key: string): T | undefined {
  const s = list.find((x) => x.key === key);
  if (!s) return undefined;
  try {
    return JSON.parse(s.value_json) as T;
  } catch {
    return undefined;
  }
}

/**
 * The name of a sheet added: the next number after the highest of the sheets named as the
 * first one is ("Feuille 1", "Feuil1", "Sheet1"…), written the same way; "Feuille 2" by default.
 */
export function nextSheetName(names: readonly string[]): string {
  const numbered = names.map((n) => /^(.*?\D)(\d+)$/.exec(n)).filter((m): m is RegExpExecArray => m !== null);
  const stem = numbered[0]?.[1] ?? "Feuille ";
  let n = Math.max(names.length, ...numbered.filter((m) => m[1] === stem).map((m) => Number(m[2]))) + 1;
  while (names.includes(`${stem}${n}`)) n++;
  return `${stem}${n}`;
}

export const inSheet = (p: Pos): Pos => ({
  row: Math.min(MAX_ROWS, Math.max(1, p.row)),
  col: Math.min(MAX_COLS, Math.max(1, p.col)),
});
/** The side panels, opened and closed from the header, one at a time. */
export type Panel = "names" | "versions" | "links";

export interface Ask {
  text: string;
  yes: string;
  run: () => Promise<void>;
}

/** What every part of an open spreadsheet's store reads: its signals, the values drawn from
 * them, and the bookkeeping of its loads and edits. */
export abstract class SheetState {
  readonly book = signal<Spreadsheet | null>(null);
  readonly sheets = signal<Sheet[]>([]);
  readonly active = signal<string | null>(null);
  readonly sel = signal<Pos>({ row: 1, col: 1 });
  readonly anchor = signal<Pos>({ row: 1, col: 1 });
  /** The text of the edit under way, in the cell or in the formula bar; null: none. */
  readonly draft = signal<string | null>(null);
  /** How the edit under way began, when it is in the cell; null: none, or in the formula bar. */
  readonly editMode = signal<EditMode | null>(null);
  /** Bumped whenever the workbook's values change: the grid draws again. */
  readonly tick = signal(0);
  /** The last failure of an action on the book, until one succeeds. */
  readonly line = new LastError();
  readonly error = this.line.text;
  readonly loading = signal(true);
  readonly wb = signal(new Workbook());
  readonly names = signal<NamedRange[]>([]);
  readonly formats = signal<KeyedRowMap<FormatFields>>(new KeyedRowMap());
  readonly layout = signal<SheetLayout>(readLayout([]));
  readonly panel = signal<Panel | null>(null);
  readonly tabMenu = signal(false);
  readonly renaming = signal<string | null>(null);
  readonly asking = signal<Ask | null>(null);
  readonly versionsTick = signal(0);
  /** Every cell of every sheet is in. */
  readonly cellsIn = signal(false);
  /** Counts the loads of the whole spreadsheet, after which the formats and settings are read again. */
  readonly loadedAt = signal(0);
  /** The settings of the sheet on screen, as stored. */
  readonly settings = signal<SheetSetting[]>([]);
  readonly history = new History();
  /** What the last formula typed calls that does not exist, said under the formula bar. */
  readonly hint = signal<string | null>(null);
  /** The export dialog is open. */
  readonly exporting = signal(false);
  /** The sort dialog is open. */
  readonly sorting = signal(false);
  /** The column (from 1) whose filter menu is open. */
  readonly filterMenu = signal<number | null>(null);

  readonly sheet = computed(() => {
    const a = this.active.value;
    return a ? this.sheets.value.find((s) => s.id === a) : undefined;
  });
  readonly sheetName = computed(() => this.sheet.value?.name ?? "");
  readonly range = computed(() => rectOf(this.anchor.value, this.sel.value));
  /** The stored text of the selected cell. */
  readonly raw = computed(() => {
    void this.tick.value;
    const s = this.sheet.value;
    return s ? this.wb.value.text(s.name, this.sel.value.row, this.sel.value.col) : "";
  });
  readonly current = computed(() => this.formats.value.get(fkey(this.sel.value.row, this.sel.value.col)));
  readonly frozenNow = computed(() => this.layout.value.frozen.rows > 0 || this.layout.value.frozen.cols > 0);
  /** The filter of the sheet on screen, as stored, with its range read. */
  readonly filter = computed(() => {
    const f = parseSetting<FilterSetting>(this.settings.value, "filter");
    const ref = f && typeof f.range === "string" ? parseRangeRef(f.range, "") : null;
    if (!f || !ref) return null;
    const area = "from" in ref ? ref : { from: ref, to: ref };
    const range = { r1: area.from.row, c1: area.from.col, r2: area.to.row, c2: area.to.col };
    return { setting: { range: f.range, columns: f.columns ?? {} }, range };
  });
  /** The rows hidden on screen: by the filter, and by hand ("hidden_rows", from 0). */
  readonly hiddenRows = computed(() => {
    void this.tick.value;
    const out = new Set<number>();
    const byHand = parseSetting<Record<string, unknown>>(this.settings.value, "hidden_rows");
    for (const [k, v] of Object.entries(byHand ?? {})) if (v && /^\d+$/.test(k)) out.add(Number(k) + 1);
    const f = this.filter.value;
    if (f) for (const r of filteredRows(f.range, f.setting, (row, col) => this.shownAt(row, col))) out.add(r);
    return out;
  });
  /** Merges, borders, conditional formats and text sizes of the sheet on screen. */
  readonly drawing = computed(() => new SheetDrawing(this.settings.value));
  readonly charts = computed(() => readCharts(this.settings.value.find((x) => x.key === "charts")?.value_json));
  readonly lang = sheetLang();
  readonly collator = collatorFor(this.lang);

  protected bookLoad: BookLoad | null = null;
  /** The stored data type of each loaded cell, by sheet name and place (from 1). */
  protected types = new BookRowMap<CellDataType>();
  protected autoTimer: ReturnType<typeof setTimeout> | null = null;
  protected renameOpen = false;
  /** The column a run of Tabs began in, while one is under way. */
  protected tabRun: number | null = null;
  protected stopped = false;

  constructor(readonly id: string) {}

  readonly fail = this.line.fail;
  protected readonly attempt = this.line.attempt;

  protected bump() {
    this.tick.value++;
  }

  /** A cell's value as the grid shows it, with its number format. */
  shownAt(r: number, c: number): string {
    const v = this.wb.peek().get(this.sheetName.peek(), r, c);
    return this.drawing.peek().shownValue(v, r, c, this.formats.peek().at(r, c)?.number_format, shown, this.lang);
  }
}
