// The state of one open spreadsheet and the actions that change it: the loaded workbook, the
// sheet on screen, the selection, the edit under way, formats and layout, the side panels and the
// calls to the core. The views read its signals and call its actions; nothing here draws.
//
// It is built in layers, each file one concern: its state (sheetState.ts), its loading
// (sheetLoading.ts), editing, moving about and the history (sheetEdits.ts), and here the rest:
// rows and columns, sheets, formats, the clipboard, sort and filter, charts and names.

import { invoke } from "../../core/client";
import type {
  CellDataType,
  CellFormat,
  Sheet,
  StructuralCellWrite,
  StructuralChangeInput,
  StructuralChangeResult,
  SyncCellConflict,
} from "../../core/records";
import { markCellsGone, shiftCellAnchors, tc } from "./cellLinks";
import { CellNotes } from "./cellNotes";
import { inheritedFormats } from "./insertFormats";
import { movedBack, movedKey, planBand, planDrop, planRename, type BookView } from "./bands";
import { address, type Workbook } from "./engine";
import { inverseChange, type EditLists } from "./history";
import { chartFromRange, type ChartKind, type StoredChart } from "./charts";
import { offsetFormula } from "./refs";
import { sortedRows, type SortKey } from "./sort";
import { storedForm } from "./localeNumber";
import { fromTsv, layoutWithWidth, toTsv, withField, type FormatFields } from "./sheetparts";
import { MAX_COLS, MAX_ROWS, namedRefs, ROW_H } from "./sheetModel";
import { navigate } from "../../app/router";
import { SheetEdits } from "./sheetEdits";
import { fkey, rectText, nextSheetName, type Ask } from "./sheetState";

export { fkey, nextSheetName, parseSetting, type Ask, type Panel } from "./sheetState";

/** A format is written for every cell of the selection, in one edit: past this many it is refused. */
const MAX_FORMAT_CELLS = 100_000;

export class SheetStore extends SheetEdits {
  /** Cell comments, their menu and their editor. */
  readonly notes = new CellNotes(this);
  /** What the grid copied last: its text, its corner, its cells and formats as stored. */
  private copied: {
    text: string;
    row: number;
    col: number;
    cells: StructuralCellWrite[][];
    formats: CellFormat[][];
  } | null = null;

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
      let result = await this.sendChange(input, true);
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
          await this.sendChange(inverseChange(input, result, back), false, true);
          this.autoVersion();
          await anchors(mode === "insert" ? "delete" : "insert");
        },
        redo: async () => {
          result = await this.sendChange(input, true);
          this.autoVersion();
          await anchors(mode);
        },
      });
      this.autoVersion();
      // The cells have moved whatever follows: the tasks follow them once the sheet shows the change.
      await anchors(mode);
    });
  }

  /**
   * Sends a structural change to the core and shows it: while the core writes it, the workbook
   * the page holds moves its cells and takes the change's writes (the book is not read again),
   * the formats and settings on screen follow, and the grid is drawn again; once it is written,
   * the sheet's size and the rows on screen are read back from its answer and the core. A change
   * the page cannot follow in place (names rewritten, cells still loading), or one the core
   * refuses after the page moved, reads the whole book again. `planned` says the change's cell
   * writes are its planner's, the formulas it moved (not an undo's); `undo` that they are an
   * undo's, of which the formulas that move back whole are taken as moves, not read again (planned
   * while the core writes).
   */
  private async sendChange(
    input: StructuralChangeInput,
    planned: boolean,
    undo = false,
  ): Promise<StructuralChangeResult> {
    const sent = invoke("cmd_celva_apply_structural_change", { input });
    const moved = this.moveHeld(input, planned, undo);
    let result: StructuralChangeResult;
    try {
      result = await sent;
    } catch (e) {
      if (moved) await this.loadAll();
      throw e;
    }
    if (!moved) {
      await this.loadAll();
      return result;
    }
    this.sheets.value = this.sheets.peek().map((s) => (s.id === result.sheet.id ? result.sheet : s));
    await this.readScreen(input.sheet_id);
    return result;
  }

  /** A structural change made in what the page holds; false where it cannot follow it. */
  private moveHeld(input: StructuralChangeInput, planned: boolean, undo: boolean): boolean {
    const wb = this.wb.peek();
    // The planner's cell writes need the formulas only, not the settings.
    const moves = undo
      ? movedBack(
          { sheets: this.sheets.peek(), formulasOf: (n) => wb.formulasOf(n), names: [], settings: new Map() },
          input,
        )
      : undefined;
    const byId = new Map(this.sheets.peek().map((s) => [s.id, s.name]));
    const name = byId.get(input.sheet_id);
    const band = { axis: input.axis, mode: input.mode, at: input.index + 1, count: input.count };
    const writes: Parameters<Workbook["moveBand"]>[2][number][] = [];
    const types: (CellDataType | undefined)[] = [];
    for (const w of input.cell_writes ?? []) {
      const sheet = byId.get(w.sheet_id);
      if (sheet === undefined) continue;
      const raw = w.value?.trim() ?? "";
      writes.push({
        sheet,
        row: w.row + 1,
        col: w.col + 1,
        raw,
        text: w.data_type === "text" && raw.startsWith("="),
        ...(moves ? { moved: moves.has(movedKey(w)) } : {}),
      });
      types.push(w.data_type as CellDataType | undefined);
    }
    if (
      name === undefined ||
      input.named_range_writes?.length ||
      !this.wb.peek().moveBand(name, band, writes, planned || moves !== undefined)
    )
      return false;
    this.types.move(name, band);
    writes.forEach((w, i) => {
      const type = types[i];
      if (w.raw === "") this.types.delete(w.sheet, w.row, w.col);
      else if (type) this.types.set(w.sheet, w.row, w.col, type);
    });
    if (input.sheet_id === this.active.peek()) this.formats.value = this.formats.peek().moved(band);
    this.applyLocal({ metadata_writes: input.metadata_writes ?? [], setting_writes: input.setting_writes ?? [] });
    return true;
  }

  /**
   * The rows on screen of a sheet read again from the core, put where the page holds something
   * else: what the user looks at is what is stored.
   */
  private async readScreen(sheetId: string): Promise<void> {
    const name = this.sheets.peek().find((s) => s.id === sheetId)?.name;
    if (name === undefined) return;
    const seen = this.onScreen?.sheetId === sheetId ? this.onScreen : null;
    // Rows from 0, half open: the frozen ones, then those scrolled to.
    const bands: [number, number][] = seen
      ? seen.frozen && seen.r1 - 1 > seen.frozen
        ? [
            [0, seen.frozen],
            [seen.r1 - 1, seen.r2],
          ]
        : [[seen.frozen ? 0 : seen.r1 - 1, seen.r2]]
      : [[0, Math.ceil((window.innerHeight || 800) / ROW_H) + 2]];
    const lists = await Promise.all(
      bands.map(([from, to]) =>
        invoke("cmd_celva_list_cells", {
          sheetId,
          range: { row_from: from, row_to: to, col_from: 0, col_to: Number.MAX_SAFE_INTEGER },
        }),
      ),
    );
    const wb = this.wb.peek();
    bands.forEach(([from, to], i) => {
      const held = new Set<string>();
      for (const c of lists[i]!) {
        if (c.row < from || c.row >= to || c.value === null) continue;
        const row = c.row + 1;
        const col = c.col + 1;
        // As the loading takes them in: the stored text as it is.
        const raw = c.value;
        held.add(fkey(row, col));
        const literal = c.data_type === "text" && raw.startsWith("=");
        const same = wb.text(name, row, col) === raw && this.isLiteral(name, row, col) === literal;
        this.types.set(name, row, col, c.data_type as CellDataType);
        if (!same) wb.set(name, row, col, raw, literal);
      }
      for (const c of wb.cellsInRows(name, from + 1, to))
        if (!held.has(fkey(c.row, c.col))) {
          this.types.delete(name, c.row, c.col);
          wb.set(name, c.row, c.col, "");
        }
    });
    this.bump();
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

  // ---- cells edited on two machines ----

  /** The value another machine had put back in its cell, as a step that can be undone; the conflict is then settled. */
  async takeBack(c: SyncCellConflict): Promise<void> {
    const sheet = this.sheets.peek().find((s) => s.id === c.sheetId);
    if (!sheet) return;
    const back: StructuralCellWrite = {
      sheet_id: sheet.id,
      row: c.row,
      col: c.col,
      value: c.value,
      data_type: storedForm(c.value).data_type,
    };
    await this.writeStep(
      "Valeur reprise",
      { cell_writes: [back] },
      { cell_writes: [this.cellNow(sheet, c.row + 1, c.col + 1)] },
    );
    await invoke("cmd_sync_resolve_conflict", { id: c.id });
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
