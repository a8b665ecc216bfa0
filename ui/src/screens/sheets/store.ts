// The state of one open spreadsheet and the actions that change it: the loaded workbook, the
// sheet on screen, the selection, the edit under way, formats and layout, the side panels and the
// calls to the core. The views read its signals and call its actions; nothing here draws.

import { computed, signal } from "@preact/signals";
import { invoke } from "../../core/client";
import { LastError } from "../../app/lastError";
import type {
  Cell,
  CellDataType,
  CellFormat,
  NamedRange,
  Sheet,
  SheetSetting,
  Spreadsheet,
  StructuralCellWrite,
  StructuralChangeInput,
} from "../../core/records";
import { markCellsGone, shiftCellAnchors, tc } from "./cellLinks";
import { CellNotes } from "./cellNotes";
import { keyStep, type EditMode, type MoveKey } from "./cellKeys";
import { inheritedFormats } from "./insertFormats";
import { planBand, planDrop, planRename, type BookView } from "./bands";
import { address, knownFunction, knownFunctions, Workbook } from "./engine";
import { History, inverseChange, settingsBefore, type EditLists } from "./history";
import { chartFromRange, readCharts, type ChartKind, type StoredChart } from "./charts";
import { SheetDrawing } from "./drawn";
import { collatorFor, sheetLang } from "./lang";
import { offsetFormula } from "./refs";
import { currentRegion, filteredRows, sortedRows, type FilterSetting, type SortKey } from "./sort";
import { BookLoad } from "./loading";
import {
  calledNames,
  canonicalFormula,
  canonicalName,
  displayFormula,
  editDistance,
  FRENCH_NAMES,
  frenchName,
} from "./formulaLocale";
import { edgeStep, readGoTo } from "./navigation";
import { editText, storedForm } from "./localeNumber";
import {
  fromTsv,
  isPlain,
  layoutWithWidth,
  parseRangeRef,
  rangeText,
  readLayout,
  toTsv,
  withField,
  type FormatFields,
  type SheetLayout,
} from "./sheetparts";
import { MAX_COLS, MAX_ROWS, namedRefs, rectOf, ROW_H, shown, type Pos, type Rect } from "./sheetModel";
import { navigate } from "../../app/router";

/** A format is written for every cell of the selection, in one edit: past this many it is refused. */
const MAX_FORMAT_CELLS = 100_000;
const AUTO_VERSION_MS = 5_000;
export const fkey = (row: number, col: number) => `${row},${col}`;
const rectText = (r: Rect) => rangeText(r.r1, r.c1, r.r2, r.c2);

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

const inSheet = (p: Pos): Pos => ({
  row: Math.min(MAX_ROWS, Math.max(1, p.row)),
  col: Math.min(MAX_COLS, Math.max(1, p.col)),
});
const typeKey = (sheet: string, row: number, col: number) => `${sheet}\u0001${row},${col}`;

/** The side panels, opened and closed from the header, one at a time. */
export type Panel = "names" | "versions" | "links";

export interface Ask {
  text: string;
  yes: string;
  run: () => Promise<void>;
}

export class SheetStore {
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
  readonly formats = signal<Map<string, FormatFields>>(new Map());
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
  /** Cell comments, their menu and their editor. */
  readonly notes = new CellNotes(this);

  private bookLoad: BookLoad | null = null;
  /** What the grid copied last: its text, its corner, its cells and formats as stored. */
  private copied: {
    text: string;
    row: number;
    col: number;
    cells: StructuralCellWrite[][];
    formats: CellFormat[][];
  } | null = null;
  /** The stored data type of each loaded cell, by sheet name and place (from 1). */
  private types = new Map<string, CellDataType>();
  private autoTimer: ReturnType<typeof setTimeout> | null = null;
  private renameOpen = false;
  /** The column a run of Tabs began in, while one is under way. */
  private tabRun: number | null = null;
  private stopped = false;

  constructor(readonly id: string) {}

  readonly fail = this.line.fail;
  private readonly attempt = this.line.attempt;

  private bump() {
    this.tick.value++;
  }

  /** The screen is left: the loading stops, and changes not yet kept are kept as a version. */
  dispose(): void {
    this.stopped = true;
    this.bookLoad?.stop();
    if (this.autoTimer) {
      clearTimeout(this.autoTimer);
      this.autoTimer = null;
      void invoke("cmd_celva_auto_snapshot", { spreadsheetId: this.id }).catch(() => undefined);
    }
  }

  // Changes are kept as an automatic version a few seconds after the last one (the core skips it
  // when nothing changed since the latest version), and when the spreadsheet is left.
  autoVersion(): void {
    if (this.autoTimer) clearTimeout(this.autoTimer);
    this.autoTimer = setTimeout(() => {
      this.autoTimer = null;
      invoke("cmd_celva_auto_snapshot", { spreadsheetId: this.id }).then(
        (s) => {
          if (s) this.versionsTick.value++;
        },
        () => undefined,
      );
    }, AUTO_VERSION_MS);
  }

  // ---- loading ----

  /** Opens (or opens again) the whole spreadsheet; its cells come in by bands after the first frame (loading.ts). */
  async loadAll(): Promise<void> {
    this.loading.value = true;
    this.bookLoad?.stop();
    await this.attempt(async () => {
      const [opened, ranges] = await Promise.all([
        invoke("cmd_celva_get_spreadsheet", { id: this.id }),
        invoke("cmd_celva_list_named_ranges", { spreadsheetId: this.id }),
      ]);
      if (!opened) throw { kind: "NotFound" };
      if (this.stopped) return;
      const next = new Workbook();
      next.setNames(namedRefs(ranges, opened.sheets));
      const types = new Map<string, CellDataType>();
      this.types = types;
      const known = new Set(opened.sheets.map((s) => s.id));
      const was = this.active.peek();
      const shownId = was && known.has(was) ? was : (opened.spreadsheet.active_sheet_id ?? null);
      // The cells come in with their stored types, which an undo writes back.
      const loadable = {
        addLoaded: (sheet: string, cells: readonly Cell[]) => {
          for (const c of cells) {
            const k = typeKey(sheet, c.row + 1, c.col + 1);
            if (c.value !== null && !types.has(k)) types.set(k, c.data_type as CellDataType);
          }
          next.addLoaded(sheet, cells);
        },
        setLoaded: (f: Parameters<Workbook["setLoaded"]>[0]) => next.setLoaded(f),
      };
      const load = new BookLoad(
        loadable,
        opened.sheets,
        (sheetId, [from, to]) =>
          invoke("cmd_celva_list_cells", {
            sheetId,
            range: { row_from: from, row_to: to, col_from: 0, col_to: Number.MAX_SAFE_INTEGER },
          }),
        {
          changed: () => this.bump(),
          done: () => (this.cellsIn.value = true),
          error: this.fail,
        },
      );
      this.bookLoad = load;
      this.cellsIn.value = false;
      load.start(shownId, [0, Math.ceil((window.innerHeight || 800) / ROW_H) + 2]);
      this.book.value = opened.spreadsheet;
      this.sheets.value = opened.sheets;
      this.names.value = ranges;
      this.wb.value = next;
      this.loadedAt.value++;
      const a = this.active.peek();
      const stored = opened.spreadsheet.active_sheet_id;
      this.active.value = a && known.has(a) ? a : stored && known.has(stored) ? stored : (opened.sheets[0]?.id ?? null);
      this.bump();
    });
    this.loading.value = false;
  }

  /** Rewrites that read the whole book wait for every cell: a partly loaded sheet is never written back. */
  whenAllIn(): Promise<void> {
    return this.bookLoad?.whenComplete() ?? Promise.resolve();
  }

  /** The rows on screen of the sheet shown come before the background bands. */
  want(sheetId: string, r1: number, r2: number, frozen: number): void {
    if (frozen) this.bookLoad?.want(sheetId, 0, frozen);
    this.bookLoad?.want(sheetId, r1 - 1, r2);
  }

  /** The formats and settings of the sheet on screen. */
  async loadSheetExtras(sheetId: string): Promise<void> {
    await this.attempt(async () => {
      const [meta, settings] = await Promise.all([
        invoke("cmd_celva_get_cell_metadata", { sheetId }),
        invoke("cmd_celva_get_sheet_settings", { sheetId }),
      ]);
      const m = new Map<string, FormatFields>();
      for (const f of meta) {
        const { sheet_id: _s, row, col, ...fields } = f;
        m.set(fkey(row + 1, col + 1), withField(fields, "color_id", fields.color_id));
      }
      this.formats.value = m;
      this.settings.value = settings;
      this.layout.value = readLayout(settings);
    });
  }

  // ---- selection and editing ----

  select(p: Pos, extend = false): void {
    this.tabRun = null;
    this.hint.value = null;
    this.sel.value = p;
    if (!extend) this.anchor.value = p;
  }

  startEdit(mode: EditMode, text: string): void {
    this.editMode.value = mode;
    this.draft.value = text;
  }

  cancelEdit(): void {
    this.draft.value = null;
    this.editMode.value = null;
  }

  /** A loaded cell's stored type (rows and columns from 1). */
  typeAt = (sheet: string, row: number, col: number): CellDataType | undefined =>
    this.types.get(typeKey(sheet, row, col));

  /** Whether a cell holds a text that begins with "=" (not a formula). */
  isLiteral(sheet: string, row: number, col: number): boolean {
    return this.types.get(typeKey(sheet, row, col)) === "text" && this.wb.peek().text(sheet, row, col).startsWith("=");
  }

  /** A cell as it stands, as the write that would put it back (rows and columns from 0). */
  cellNow(sheet: Sheet, row: number, col: number): StructuralCellWrite {
    const raw = this.wb.peek().text(sheet.name, row, col);
    const type = this.types.get(typeKey(sheet.name, row, col));
    return raw === ""
      ? { sheet_id: sheet.id, row: row - 1, col: col - 1 }
      : { sheet_id: sheet.id, row: row - 1, col: col - 1, value: raw, data_type: type ?? storedForm(raw).data_type };
  }

  /** A cell's format as it stands on the sheet on screen, as the write that would put it back. */
  formatNow(sheet: Sheet, row: number, col: number): CellFormat {
    return { sheet_id: sheet.id, row: row - 1, col: col - 1, ...(this.formats.peek().get(fkey(row, col)) ?? {}) };
  }

  /**
   * Writes an edit through the core as one step of the history; `before` is the edit that puts
   * back what it changes. The screen shows `after` at once.
   */
  async writeStep(label: string, after: EditLists, before: EditLists): Promise<void> {
    this.applyLocal(after);
    await this.attempt(async () => {
      await invoke("cmd_celva_apply_edit", { edit: { spreadsheet_id: this.id, ...after } });
      this.history.push({ label, undo: () => this.replay(before), redo: () => this.replay(after) });
      this.autoVersion();
    });
  }

  private async replay(lists: EditLists): Promise<void> {
    await invoke("cmd_celva_apply_edit", { edit: { spreadsheet_id: this.id, ...lists } });
    this.applyLocal(lists);
    this.autoVersion();
  }

  /** Shows an edit's writes in the workbook, the formats and the layout on screen. */
  private applyLocal(lists: EditLists): void {
    const byId = new Map(this.sheets.peek().map((s) => [s.id, s.name]));
    const wb = this.wb.peek();
    for (const w of lists.cell_writes ?? []) {
      const name = byId.get(w.sheet_id);
      if (name === undefined) continue;
      const k = typeKey(name, w.row + 1, w.col + 1);
      const text = w.value?.trim() ?? "";
      const was = this.isLiteral(name, w.row + 1, w.col + 1);
      if (text === "") this.types.delete(k);
      else if (w.data_type) this.types.set(k, w.data_type as CellDataType);
      const literal = w.data_type === "text" && text.startsWith("=");
      if (wb.text(name, w.row + 1, w.col + 1) !== text || literal !== was)
        wb.set(name, w.row + 1, w.col + 1, text, literal);
    }
    const active = this.active.peek();
    const mine = (lists.metadata_writes ?? []).filter((f) => f.sheet_id === active);
    if (mine.length) {
      const next = new Map(this.formats.peek());
      for (const f of mine) {
        const { sheet_id: _s, row, col, ...fields } = f;
        if (isPlain(fields)) next.delete(fkey(row + 1, col + 1));
        else next.set(fkey(row + 1, col + 1), withField(fields, "color_id", fields.color_id));
      }
      this.formats.value = next;
    }
    const settings = (lists.setting_writes ?? []).filter((w) => w.sheet_id === active);
    if (settings.length) {
      const list = new Map(this.settings.peek().map((x) => [x.key, x.value_json]));
      for (const w of settings) {
        if (w.value_json == null) list.delete(w.key);
        else list.set(w.key, w.value_json);
      }
      this.settings.value = [...list]
        .sort(([a], [b]) => (a < b ? -1 : 1))
        .map(([key, value_json]) => ({ key, value_json }));
      this.layout.value = readLayout(this.settings.value);
    }
    this.bump();
  }

  /** Settings of the sheet on screen as they stand, for the keys `writes` changes. */
  private settingsNow(writes: { sheet_id: string; key: string; value_json?: string }[]) {
    return settingsBefore(writes, () => this.settings.peek());
  }

  /** Writes a typed text into a cell (the selected one unless told). */
  async commit(typed: string, row = this.sel.peek().row, col = this.sel.peek().col): Promise<void> {
    const sheet = this.sheet.peek();
    if (!sheet) return;
    this.cancelEdit();
    // "75,5" is stored as the number 75.5; "12 €" also makes the cell an amount if it has no format;
    // =SOMME(A1;A2) is stored =SUM(A1,A2).
    const form = storedForm(canonicalFormula(typed, this.lang), this.lang);
    const text = form.value;
    this.hint.value = null;
    const literal = form.data_type === "text" && text.startsWith("=");
    if (text === this.wb.peek().text(sheet.name, row, col) && literal === this.isLiteral(sheet.name, row, col)) return;
    const after: EditLists = {
      cell_writes: [
        text === ""
          ? { sheet_id: sheet.id, row: row - 1, col: col - 1 }
          : { sheet_id: sheet.id, row: row - 1, col: col - 1, value: text, data_type: form.data_type },
      ],
    };
    const before: EditLists = { cell_writes: [this.cellNow(sheet, row, col)] };
    const had = this.formats.peek().get(fkey(row, col));
    if (form.format && !had?.number_format) {
      after.metadata_writes = [
        { sheet_id: sheet.id, row: row - 1, col: col - 1, ...withField(had, "number_format", form.format) },
      ];
      before.metadata_writes = [this.formatNow(sheet, row, col)];
    }
    await this.writeStep("Saisie", after, before);
    // A name the engine does not know is said at once, while the selection has moved on.
    this.hint.value = this.hintFor(sheet.name, row, col);
  }

  /** What a formula that answers #NAME? calls that does not exist, with the nearest known name. */
  hintFor(sheet: string, row: number, col: number): string | null {
    const wb = this.wb.peek();
    const raw = wb.text(sheet, row, col);
    if (!raw.startsWith("=") || wb.get(sheet, row, col) !== "#NAME?") return null;
    const unknown = calledNames(raw).find((n) => !knownFunction(n));
    if (!unknown)
      return "La formule utilise un nom inconnu\u00a0: définissez-le dans «\u00a0Noms\u00a0», ou vérifiez son orthographe.";
    const shownName = this.lang === "fr" ? frenchName(unknown) : unknown;
    const names = this.lang === "fr" ? [...FRENCH_NAMES, ...knownFunctions()] : knownFunctions();
    let best = "";
    let dist = Infinity;
    for (const n of names) {
      const d = editDistance(shownName.toUpperCase(), n);
      if (d < dist) [best, dist] = [n, d];
    }
    const near = dist <= Math.max(2, Math.floor(shownName.length / 3)) ? best : null;
    return near
      ? `«\u00a0${shownName}\u00a0» n'est pas une fonction connue. Vouliez-vous dire ${this.lang === "fr" ? frenchName(canonicalName(near)) : near}\u202f?`
      : `«\u00a0${shownName}\u00a0» n'est pas une fonction connue\u00a0: vérifiez son nom.`;
  }

  /** A cell's text as the formula bar and the editor offer it, in the interface's language. */
  editTextAt(row: number, col: number): string {
    const raw = this.wb.peek().text(this.sheetName.peek(), row, col);
    const fmt = this.formats.peek().get(fkey(row, col))?.number_format;
    if (raw.startsWith("=") && this.isLiteral(this.sheetName.peek(), row, col)) return `'${raw}`;
    return raw.startsWith("=") ? displayFormula(raw, this.lang) : editText(raw, fmt, this.lang);
  }

  // ---- moving about ----

  /** Moves the selection to a place (extending it with Shift), kept inside the sheet. */
  moveTo(p: Pos, extend = false): void {
    const d = this.draft.peek();
    if (d !== null) void this.commit(d);
    this.select(inSheet(p), extend);
  }

  /** A move by a key (an arrow, Tab, Enter), which a run of Tabs and its Enter follow. */
  step(move: { dr: number; dc: number; by?: MoveKey }, extend = false): void {
    const { to, runFrom } = keyStep(this.sel.peek(), move, this.tabRun);
    this.moveTo(to, extend);
    this.tabRun = runFrom;
  }

  /** Ctrl+arrow: to the edge of the filled block that way. */
  jump(dr: number, dc: number, extend: boolean): void {
    const sheet = this.sheetName.peek();
    const at = this.sel.peek();
    const line = new Set<number>();
    for (const c of this.wb.peek().cellsOf(sheet)) {
      if (dr !== 0 && c.col === at.col) line.add(c.row);
      if (dc !== 0 && c.row === at.row) line.add(c.col);
    }
    this.moveTo(edgeStep(at, dr, dc, line), extend);
  }

  /** Ctrl+End: the last row and column in use. */
  toEnd(): void {
    const e = this.wb.peek().extent(this.sheetName.peek());
    this.moveTo({ row: Math.max(1, e.rows), col: Math.max(1, e.cols) });
  }

  /** Ctrl+A: the table around the selected cell, then the whole used range. */
  selectAll(): void {
    const region = this.tableRange();
    const r = this.range.peek();
    const same = region.r1 === r.r1 && region.r2 === r.r2 && region.c1 === r.c1 && region.c2 === r.c2;
    const e = this.wb.peek().extent(this.sheetName.peek());
    const to = same ? { r1: 1, c1: 1, r2: Math.max(1, e.rows), c2: Math.max(1, e.cols) } : region;
    this.anchor.value = { row: to.r1, col: to.c1 };
    this.sel.value = { row: to.r2, col: to.c2 };
  }

  /** The go-to box: a cell, a rectangle (on another sheet too), or a name. Answers whether it went. */
  goTo(text: string): boolean {
    const names = namedRefs(this.names.peek(), this.sheets.peek());
    const to = readGoTo(text, (n) => {
      const hit = names.find((x) => x.name.toUpperCase() === n.toUpperCase());
      const ref = hit?.ref;
      if (!ref) return null;
      return "from" in ref
        ? { sheet: ref.sheet, r1: ref.from.row, c1: ref.from.col, r2: ref.to.row, c2: ref.to.col }
        : { sheet: ref.sheet, r1: ref.row, c1: ref.col, r2: ref.row, c2: ref.col };
    });
    if (!to) {
      this.line.say(`Aucune cellule ni aucun nom ne répond à «\u00a0${text.trim()}\u00a0».`);
      return false;
    }
    if (to.sheet && to.sheet !== this.sheetName.peek()) {
      const s = this.sheets.peek().find((x) => x.name === to.sheet);
      if (!s) {
        this.line.say(`Aucune feuille ne s'appelle «\u00a0${to.sheet}\u00a0».`);
        return false;
      }
      this.openSheet(s.id);
    }
    this.line.clear();
    this.anchor.value = { row: to.r1, col: to.c1 };
    this.sel.value = { row: to.r2, col: to.c2 };
    return true;
  }

  /** Empties the selected cells, as one step. */
  async clearSelection(): Promise<void> {
    const sheet = this.sheet.peek();
    if (!sheet) return;
    const r = this.range.peek();
    const after: StructuralCellWrite[] = [];
    const before: StructuralCellWrite[] = [];
    for (const c of this.wb.peek().cellsOf(sheet.name)) {
      if (c.row < r.r1 || c.row > r.r2 || c.col < r.c1 || c.col > r.c2) continue;
      before.push(this.cellNow(sheet, c.row, c.col));
      after.push({ sheet_id: sheet.id, row: c.row - 1, col: c.col - 1 });
    }
    if (after.length) await this.writeStep("Effacement", { cell_writes: after }, { cell_writes: before });
  }

  async undo(): Promise<void> {
    await this.attempt(() => this.history.undo());
  }

  async redo(): Promise<void> {
    await this.attempt(() => this.history.redo());
  }

  /** Ends an edit with a key: committed, then the selection moves by (dr, dc) as `step` does. */
  commitAndMove(text: string, dr: number, dc: number, by?: MoveKey): void {
    const from = this.sel.peek();
    const { to, runFrom } = keyStep(from, { dr, dc, by }, this.tabRun);
    void this.commit(text, from.row, from.col);
    this.select(inSheet(to));
    this.tabRun = runFrom;
  }

  // ---- rows and columns ----

  /** What the planner of a change reads: the workbook as loaded, with every sheet's settings. */
  private async bookView(): Promise<BookView> {
    const sheets = this.sheets.peek();
    const lists = await Promise.all(sheets.map((s) => invoke("cmd_celva_get_sheet_settings", { sheetId: s.id })));
    const wb = this.wb.peek();
    return {
      sheets,
      formulasOf: (name) => wb.formulasOf(name),
      names: this.names.peek(),
      settings: new Map(sheets.map((s, i) => [s.id, lists[i] ?? []])),
    };
  }

  /**
   * Inserts rows (columns) before the selected ones, as many as are selected, or deletes the
   * selected ones. Every formula, named range and setting that points into the sheet follows,
   * written with the change in one transaction.
   */
  async structural(axis: "row" | "col", mode: "insert" | "delete"): Promise<void> {
    const sheet = this.sheet.peek();
    if (!sheet) return;
    const range = this.range.peek();
    const at = axis === "row" ? range.r1 : range.c1;
    const count = axis === "row" ? range.r2 - range.r1 + 1 : range.c2 - range.c1 + 1;
    await this.attempt(async () => {
      await this.whenAllIn();
      const book = await this.bookView();
      const plan = planBand(book, sheet.id, axis, mode, at, count);
      const input: StructuralChangeInput = {
        sheet_id: sheet.id,
        axis,
        mode,
        index: at - 1,
        count,
        cell_writes: plan.cells,
        metadata_writes: mode === "insert" ? inheritedFormats(sheet.id, this.formats.peek(), axis, at, count) : [],
        setting_writes: plan.settings,
        named_range_writes: plan.names,
      };
      let result = await invoke("cmd_celva_apply_structural_change", { input });
      const size = { sheet_id: sheet.id, row_count: sheet.row_count, col_count: sheet.col_count };
      const label = `${mode === "insert" ? "Insertion" : "Suppression"} de ${axis === "row" ? "lignes" : "colonnes"}`;
      const anchors = (m: "insert" | "delete") =>
        shiftCellAnchors(
          sheet.id,
          axis,
          m,
          at,
          (r, c) => tc.cellLabel(this.book.peek()?.name ?? "", sheet.name, address(r, c)),
          count,
        ).catch(this.fail);
      this.history.push({
        label,
        undo: async () => {
          const back = { cells: plan.cellsBefore, names: plan.namesBefore, settings: plan.settingsBefore, size };
          await invoke("cmd_celva_apply_structural_change", { input: inverseChange(input, result, back) });
          await this.loadAll();
          this.autoVersion();
          await anchors(mode === "insert" ? "delete" : "insert");
        },
        redo: async () => {
          result = await invoke("cmd_celva_apply_structural_change", { input });
          await this.loadAll();
          this.autoVersion();
          await anchors(mode);
        },
      });
      await this.loadAll();
      this.autoVersion();
      // The cells have moved whatever follows: the tasks follow them once the sheet shows the change.
      await anchors(mode);
    });
  }

  // ---- sheets ----

  async addSheet(): Promise<void> {
    await this.attempt(async () => {
      const s = await invoke("cmd_celva_create_sheet", {
        spreadsheetId: this.id,
        name: nextSheetName(this.sheets.peek().map((x) => x.name)),
        requestId: crypto.randomUUID(),
      });
      await this.loadAll();
      this.openSheet(s.id);
    });
  }

  openSheet(sheetId: string): void {
    this.active.value = sheetId;
    this.tabMenu.value = false;
    this.select({ row: 1, col: 1 });
    void invoke("cmd_celva_set_active_sheet", { spreadsheetId: this.id, sheetId }).catch(() => undefined);
  }

  startRename(sheetId: string): void {
    this.renameOpen = true;
    this.renaming.value = sheetId;
  }

  stopRename(): void {
    this.renameOpen = false;
    this.renaming.value = null;
  }

  async renameSheet(s: Sheet, to: string): Promise<void> {
    // Enter closes the field, whose blur then comes too: one rename only.
    if (!this.renameOpen) return;
    this.stopRename();
    const from = s.name;
    const name = to.trim();
    if (!name || name === from) return;
    await this.attempt(async () => {
      await this.whenAllIn();
      // Formulas that name the sheet follow its new name, in the same transaction.
      const plan = planRename(await this.bookView(), from, name);
      await invoke("cmd_celva_rename_sheet", {
        sheetId: s.id,
        newName: name,
        ...(plan.cells.length ? { edit: { spreadsheet_id: this.id, cell_writes: plan.cells } } : {}),
      });
      await this.loadAll();
      this.autoVersion();
    });
  }

  private async reorder(ids: string[]): Promise<void> {
    await this.attempt(async () => {
      await invoke("cmd_celva_reorder_sheets", { spreadsheetId: this.id, orderedSheetIds: ids });
      await this.loadAll();
      this.autoVersion();
    });
  }

  /** Moves a sheet one place left (-1) or right (1). */
  move(sheetId: string, by: number): void {
    const ids = this.sheets.peek().map((s) => s.id);
    const i = ids.indexOf(sheetId);
    const j = i + by;
    if (i < 0 || j < 0 || j >= ids.length) return;
    [ids[i], ids[j]] = [ids[j]!, ids[i]!];
    void this.reorder(ids);
  }

  /** Puts the sheet `from` (dragged) before `target`. */
  dropOn(from: string | null, target: string): void {
    if (!from || from === target) return;
    const ids = this.sheets
      .peek()
      .map((s) => s.id)
      .filter((x) => x !== from);
    ids.splice(ids.indexOf(target), 0, from);
    void this.reorder(ids);
  }

  async colour(s: Sheet, choice: { id?: number; hex?: string }): Promise<void> {
    this.tabMenu.value = false;
    await this.attempt(async () => {
      // One colour at a time: a palette entry clears the free colour and the other way round.
      await invoke(
        "cmd_celva_set_sheet_color_hex",
        choice.hex ? { sheetId: s.id, colorHex: choice.hex } : { sheetId: s.id },
      );
      await invoke("cmd_celva_set_sheet_color", choice.id ? { sheetId: s.id, colorId: choice.id } : { sheetId: s.id });
      await this.loadAll();
      this.autoVersion();
    });
  }

  deleteSheet(s: Sheet): void {
    this.tabMenu.value = false;
    const sheets = this.sheets.peek();
    if (sheets.length <= 1) {
      this.line.say("Un classeur garde au moins une feuille.");
      return;
    }
    this.asking.value = {
      text: `Supprimer la feuille «\u00a0${s.name}\u00a0» et tout son contenu\u202f?`,
      yes: "Supprimer la feuille",
      run: async () => {
        // What names the sheet becomes #REF!, in the same transaction.
        await this.whenAllIn();
        const plan = planDrop(await this.bookView(), s.id);
        const edit =
          plan.cells.length || plan.names.length
            ? { spreadsheet_id: this.id, cell_writes: plan.cells, named_range_writes: plan.names }
            : null;
        await invoke("cmd_celva_delete_sheet", edit ? { sheetId: s.id, edit } : { sheetId: s.id });
        if (this.active.peek() === s.id) this.active.value = sheets.find((x) => x.id !== s.id)?.id ?? null;
        await this.loadAll();
        this.autoVersion();
        // The sheet is gone whatever follows: the screen shows it first.
        await markCellsGone([s.id]).catch(this.fail);
      },
    };
  }

  async duplicate(): Promise<void> {
    const book = this.book.peek();
    if (!book) return;
    await this.attempt(async () => {
      const copy = await invoke("cmd_celva_duplicate_spreadsheet", {
        id: this.id,
        name: `${book.name} (copie)`,
        requestId: crypto.randomUUID(),
      });
      navigate({ screen: "sheets", sheetId: copy.id });
    });
  }

  // ---- formats, widths, frozen panes ----

  async applyFormat<K extends keyof FormatFields>(k: K, v: FormatFields[K] | "clear"): Promise<void> {
    const sheet = this.sheet.peek();
    if (!sheet) return;
    const range = this.range.peek();
    const cells = (range.r2 - range.r1 + 1) * (range.c2 - range.c1 + 1);
    if (cells > MAX_FORMAT_CELLS) {
      this.line.say(
        `La sélection est trop grande pour la mettre en forme (${MAX_FORMAT_CELLS.toLocaleString("fr-FR")} cellules au plus).`,
      );
      return;
    }
    const formats = this.formats.peek();
    const after: CellFormat[] = [];
    const before: CellFormat[] = [];
    for (let r = range.r1; r <= range.r2; r++)
      for (let c = range.c1; c <= range.c2; c++) {
        const f = v === "clear" ? {} : withField(formats.get(fkey(r, c)), k, v);
        after.push({ sheet_id: sheet.id, row: r - 1, col: c - 1, ...f });
        before.push(this.formatNow(sheet, r, c));
      }
    await this.writeStep("Mise en forme", { metadata_writes: after }, { metadata_writes: before });
  }

  /** Writes settings of the sheet on screen as one step. */
  private async writeSettings(label: string, writes: { key: string; value: unknown }[]): Promise<void> {
    const sheet = this.sheet.peek();
    if (!sheet) return;
    const after = writes.map((w) => ({ sheet_id: sheet.id, key: w.key, value_json: JSON.stringify(w.value) }));
    await this.writeStep(label, { setting_writes: after }, { setting_writes: this.settingsNow(after) });
  }

  async setWidth(col: number, width: number | null): Promise<void> {
    const doc = layoutWithWidth(this.layout.peek().layoutDoc, col, width);
    await this.writeSettings("Largeur de colonne", [{ key: "layout", value: doc }]);
  }

  async freeze(): Promise<void> {
    const sel = this.sel.peek();
    const frozen = this.frozenNow.peek() ? { rows: 0, cols: 0 } : { rows: sel.row - 1, cols: sel.col - 1 };
    await this.writeSettings("Volets figés", [{ key: "frozen", value: frozen }]);
  }

  /** A cell's value as the grid shows it, with its number format. */
  shownAt(r: number, c: number): string {
    const v = this.wb.peek().get(this.sheetName.peek(), r, c);
    return this.drawing
      .peek()
      .shownValue(v, r, c, this.formats.peek().get(fkey(r, c))?.number_format, shown, this.lang);
  }

  // ---- clipboard: tab-separated text, as other spreadsheets and text editors exchange it ----

  /**
   * The selection as other programs take it (its values as tab-separated text), and kept here
   * with its stored texts and formats, so that a paste in this spreadsheet carries the formulas.
   */
  copyText(): string {
    const sheet = this.sheet.peek();
    const range = this.range.peek();
    const rows: string[][] = [];
    const cells: StructuralCellWrite[][] = [];
    const formats: CellFormat[][] = [];
    for (let r = range.r1; r <= Math.min(range.r2, range.r1 + 9_999); r++) {
      const line: string[] = [];
      const raws: StructuralCellWrite[] = [];
      const fmts: CellFormat[] = [];
      for (let c = range.c1; c <= Math.min(range.c2, range.c1 + 999); c++) {
        line.push(this.shownAt(r, c));
        if (sheet) {
          raws.push(this.cellNow(sheet, r, c));
          fmts.push(this.formatNow(sheet, r, c));
        }
      }
      rows.push(line);
      cells.push(raws);
      formats.push(fmts);
    }
    const text = toTsv(rows);
    this.copied = { text, row: range.r1, col: range.c1, cells, formats };
    return text;
  }

  /** Pastes what this spreadsheet copied: formulas shifted by the distance, formats with them. */
  private async pasteCopied(sheet: Sheet, copied: NonNullable<SheetStore["copied"]>): Promise<void> {
    const sel = this.sel.peek();
    const dr = sel.row - copied.row;
    const dc = sel.col - copied.col;
    const after: EditLists = { cell_writes: [], metadata_writes: [] };
    const before: EditLists = { cell_writes: [], metadata_writes: [] };
    copied.cells.forEach((line, i) =>
      line.forEach((src, j) => {
        const row = sel.row + i;
        const col = sel.col + j;
        if (row > MAX_ROWS || col > MAX_COLS) return;
        const value =
          src.data_type !== "text" && src.value?.startsWith("=") ? offsetFormula(src.value, dr, dc) : src.value;
        after.cell_writes!.push({
          ...src,
          sheet_id: sheet.id,
          row: row - 1,
          col: col - 1,
          ...(value !== undefined ? { value } : {}),
        });
        before.cell_writes!.push(this.cellNow(sheet, row, col));
        after.metadata_writes!.push({ ...copied.formats[i]![j]!, sheet_id: sheet.id, row: row - 1, col: col - 1 });
        before.metadata_writes!.push(this.formatNow(sheet, row, col));
      }),
    );
    const width = Math.max(...copied.cells.map((l) => l.length));
    this.anchor.value = sel;
    this.sel.value = {
      row: Math.min(MAX_ROWS, sel.row + copied.cells.length - 1),
      col: Math.min(MAX_COLS, sel.col + width - 1),
    };
    await this.writeStep("Collage", after, before);
  }

  async pasteText(text: string): Promise<void> {
    const sheet = this.sheet.peek();
    if (!sheet) return;
    // What this spreadsheet copied comes back with its formulas; text from elsewhere as values.
    const copied = this.copied;
    if (copied && copied.text === text) return this.pasteCopied(sheet, copied);
    const rows = fromTsv(text);
    if (!rows.length) return;
    const sel = this.sel.peek();
    const after: StructuralCellWrite[] = [];
    const before: StructuralCellWrite[] = [];
    rows.forEach((line, i) =>
      line.forEach((v, j) => {
        const row = sel.row + i;
        const col = sel.col + j;
        if (row > MAX_ROWS || col > MAX_COLS) return;
        const form = storedForm(v);
        before.push(this.cellNow(sheet, row, col));
        after.push(
          v === ""
            ? { sheet_id: sheet.id, row: row - 1, col: col - 1 }
            : { sheet_id: sheet.id, row: row - 1, col: col - 1, value: form.value, data_type: form.data_type },
        );
      }),
    );
    const width = Math.max(...rows.map((l) => l.length));
    this.anchor.value = sel;
    this.sel.value = {
      row: Math.min(MAX_ROWS, sel.row + rows.length - 1),
      col: Math.min(MAX_COLS, sel.col + width - 1),
    };
    await this.writeStep("Collage", { cell_writes: after }, { cell_writes: before });
  }

  // ---- sort and filter ----

  /** What a sort or a filter takes: the selection, or the block of filled cells around the selected cell. */
  tableRange(): Rect {
    const sheet = this.sheetName.peek();
    const wb = this.wb.peek();
    const r = this.range.peek();
    if (r.r1 !== r.r2 || r.c1 !== r.c2) {
      // A whole column or more stops at the last filled row.
      let last = 0;
      if (r.r2 - r.r1 > 100_000)
        for (const c of wb.cellsOf(sheet)) if (c.col >= r.c1 && c.col <= r.c2) last = Math.max(last, c.row);
      return r.r2 - r.r1 > 100_000 ? { ...r, r2: Math.max(r.r1, last) } : r;
    }
    return currentRegion(this.sel.peek(), wb.cellsOf(sheet));
  }

  /**
   * Sorts the range by the keys: the rows' cells and formats move, a formula's relative
   * references follow its row. One step, one edit.
   */
  async sort(keys: SortKey[], header: boolean, range = this.tableRange()): Promise<void> {
    const sheet = this.sheet.peek();
    if (!sheet || !keys.length) return;
    const wb = this.wb.peek();
    const order = sortedRows(range, keys, header, (r, c) => wb.get(sheet.name, r, c), this.collator);
    const cells: EditLists = { cell_writes: [], metadata_writes: [] };
    const back: EditLists = { cell_writes: [], metadata_writes: [] };
    order.forEach((from, i) => {
      const to = range.r1 + i;
      if (from === to) return;
      for (let c = range.c1; c <= range.c2; c++) {
        const src = this.cellNow(sheet, from, c);
        const value =
          src.data_type !== "text" && src.value?.startsWith("=") ? offsetFormula(src.value, to - from, 0) : src.value;
        cells.cell_writes!.push({ ...src, row: to - 1, ...(value !== undefined ? { value } : {}) });
        back.cell_writes!.push(this.cellNow(sheet, to, c));
        cells.metadata_writes!.push({ ...this.formatNow(sheet, from, c), row: to - 1 });
        back.metadata_writes!.push(this.formatNow(sheet, to, c));
      }
    });
    this.anchor.value = { row: range.r1, col: range.c1 };
    this.sel.value = { row: range.r2, col: range.c2 };
    if (cells.cell_writes!.length) await this.writeStep("Tri", cells, back);
  }

  /** Turns the filter of the sheet on over the table around the selection, or off. */
  async toggleFilter(): Promise<void> {
    const sheet = this.sheet.peek();
    if (!sheet) return;
    const writes = this.filter.peek()
      ? [{ sheet_id: sheet.id, key: "filter" }]
      : [
          {
            sheet_id: sheet.id,
            key: "filter",
            value_json: JSON.stringify({ range: rectText(this.tableRange()), columns: {} }),
          },
        ];
    await this.writeStep(
      this.filter.peek() ? "Filtre retiré" : "Filtre",
      { setting_writes: writes },
      { setting_writes: this.settingsNow(writes) },
    );
  }

  /** Hides the rows of the filter's range that show one of `hidden` in column `col` (from 1). */
  async filterColumn(col: number, hidden: string[]): Promise<void> {
    const sheet = this.sheet.peek();
    const f = this.filter.peek();
    if (!sheet || !f) return;
    const columns = { ...f.setting.columns };
    if (hidden.length) columns[String(col - 1)] = { hidden };
    else delete columns[String(col - 1)];
    await this.writeSettings("Filtre", [{ key: "filter", value: { ...f.setting, columns } }]);
  }

  // ---- charts ----

  /** The value a chart reads, on the sheet it names (this one when none). */
  chartValue(sheetId: string | undefined, row: number, col: number) {
    const name = sheetId ? this.sheets.peek().find((s) => s.id === sheetId)?.name : this.sheetName.peek();
    return name === undefined ? null : this.wb.peek().get(name, row, col);
  }

  private async writeCharts(label: string, charts: StoredChart[]): Promise<void> {
    await this.writeSettings(label, [{ key: "charts", value: charts }]);
  }

  /** A chart of the selection (or of the table around the selected cell), beside it. */
  async insertChart(kind: ChartKind): Promise<void> {
    const sheet = this.sheet.peek();
    if (!sheet) return;
    const range = this.tableRange();
    const chart = chartFromRange(
      range,
      kind,
      sheet.id,
      (r, c) => this.chartValue(sheet.id, r, c),
      `chart-${crypto.randomUUID()}`,
    );
    await this.writeCharts("Graphique", [...this.charts.peek(), chart]);
  }

  async setChartKind(id: string, kind: ChartKind): Promise<void> {
    await this.writeCharts(
      "Type de graphique",
      this.charts.peek().map((c) => (c.id === id ? { ...c, config: { ...c.config, type: kind } } : c)),
    );
  }

  async removeChart(id: string): Promise<void> {
    await this.writeCharts(
      "Graphique supprimé",
      this.charts.peek().filter((c) => c.id !== id),
    );
  }

  // ---- names ----

  async reloadNames(): Promise<void> {
    const ranges = await invoke("cmd_celva_list_named_ranges", { spreadsheetId: this.id });
    this.names.value = ranges;
    this.wb.peek().setNames(namedRefs(ranges, this.sheets.peek()));
    this.bump();
  }

  /** Runs the question's action once it is answered yes. */
  answer(yes: boolean): void {
    const a = this.asking.peek();
    this.asking.value = null;
    if (yes && a) void this.attempt(a.run);
  }

  ask(a: Ask): void {
    this.asking.value = a;
  }
}
