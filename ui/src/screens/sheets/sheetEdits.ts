// Editing an open spreadsheet: the selection, a cell's edit and its writes, the keys that move
// about, the sheet shown, undo and redo (part of store.ts's SheetStore).

import { invoke } from "../../core/client";
import type { CellDataType, CellFormat, Sheet, StructuralCellWrite } from "../../core/records";
import { keyStep, type EditMode, type MoveKey } from "./cellKeys";
import { knownFunction, knownFunctions } from "./engine";
import { settingsBefore, type EditLists } from "./history";
import { currentRegion } from "./sort";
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
import { isPlain, readLayout, withField, type FormatFields } from "./sheetparts";
import { namedRefs, type Pos, type Rect } from "./sheetModel";
import { SheetLoading, storeActiveSheet } from "./sheetLoading";
import { fkey, inSheet } from "./sheetState";

/** The selection, the edit under way and its writes, moving about, and the history of edits. */
export abstract class SheetEdits extends SheetLoading {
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
  typeAt = (sheet: string, row: number, col: number): CellDataType | undefined => this.types.get(sheet, row, col);

  /** Whether a cell holds a text that begins with "=" (not a formula). */
  isLiteral(sheet: string, row: number, col: number): boolean {
    return this.types.get(sheet, row, col) === "text" && this.wb.peek().text(sheet, row, col).startsWith("=");
  }

  /** A cell as it stands, as the write that would put it back (rows and columns from 0). */
  cellNow(sheet: Sheet, row: number, col: number): StructuralCellWrite {
    const raw = this.wb.peek().text(sheet.name, row, col);
    const type = this.types.get(sheet.name, row, col);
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

  protected async replay(lists: EditLists): Promise<void> {
    await invoke("cmd_celva_apply_edit", { edit: { spreadsheet_id: this.id, ...lists } });
    this.applyLocal(lists);
    this.autoVersion();
  }

  /** Shows an edit's writes in the workbook, the formats and the layout on screen. */
  protected applyLocal(lists: EditLists): void {
    const byId = new Map(this.sheets.peek().map((s) => [s.id, s.name]));
    const wb = this.wb.peek();
    for (const w of lists.cell_writes ?? []) {
      const name = byId.get(w.sheet_id);
      if (name === undefined) continue;
      const text = w.value?.trim() ?? "";
      const was = this.isLiteral(name, w.row + 1, w.col + 1);
      if (text === "") this.types.delete(name, w.row + 1, w.col + 1);
      else if (w.data_type) this.types.set(name, w.row + 1, w.col + 1, w.data_type as CellDataType);
      const literal = w.data_type === "text" && text.startsWith("=");
      if (wb.text(name, w.row + 1, w.col + 1) !== text || literal !== was)
        wb.set(name, w.row + 1, w.col + 1, text, literal);
    }
    const active = this.active.peek();
    const mine = (lists.metadata_writes ?? []).filter((f) => f.sheet_id === active);
    if (mine.length) {
      this.formats.value = this.formats.peek().with(
        mine.map((f): [number, number, FormatFields | undefined] => {
          const { sheet_id: _s, row, col, ...fields } = f;
          return [row + 1, col + 1, isPlain(fields) ? undefined : withField(fields, "color_id", fields.color_id)];
        }),
      );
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
  protected settingsNow(writes: { sheet_id: string; key: string; value_json?: string }[]) {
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

  openSheet(sheetId: string): void {
    this.active.value = sheetId;
    this.tabMenu.value = false;
    this.select({ row: 1, col: 1 });
    storeActiveSheet(this.id, sheetId);
  }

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
}
