// The undo history of one open spreadsheet: each step knows how to go back and forth through the
// core (an edit written back as it stood, or a structural change and its opposite with what it
// rewrote), so that an undone step leaves the stored spreadsheet as it was before the step.

import { signal } from "@preact/signals";
import type {
  Cell,
  CellFormat,
  DimensionWrite,
  NamedRangeWrite,
  SettingWrite,
  SpreadsheetEdit,
  StructuralCellWrite,
  StructuralChangeInput,
} from "../../core/records";

/** The lists of one edit, without its spreadsheet. */
export type EditLists = Omit<SpreadsheetEdit, "spreadsheet_id">;

export interface Step {
  /** What the step did, as the undo button's title names it. */
  label: string;
  undo: () => Promise<void>;
  redo: () => Promise<void>;
}

/** How many steps are kept. */
const DEPTH = 100;

export class History {
  private done: Step[] = [];
  private undone: Step[] = [];
  private running = false;
  /** The labels of the next step back and forth, or null: what the buttons show. */
  readonly next = signal<{ undo: string | null; redo: string | null }>({ undo: null, redo: null });

  push(step: Step): void {
    this.done.push(step);
    if (this.done.length > DEPTH) this.done.shift();
    this.undone = [];
    this.tell();
  }

  /** Forgets every step (after a change that cannot be undone, as a version restored). */
  clear(): void {
    this.done = [];
    this.undone = [];
    this.tell();
  }

  async undo(): Promise<boolean> {
    return this.go(this.done, this.undone, (s) => s.undo());
  }

  async redo(): Promise<boolean> {
    return this.go(this.undone, this.done, (s) => s.redo());
  }

  /** One step at a time: a key held down does not start a second undo before the first is written. */
  private async go(from: Step[], to: Step[], run: (s: Step) => Promise<void>): Promise<boolean> {
    if (this.running) return false;
    const step = from.pop();
    if (!step) return false;
    this.running = true;
    try {
      await run(step);
      to.push(step);
      return true;
    } catch (e) {
      // A step the core refused stays where it was.
      from.push(step);
      throw e;
    } finally {
      this.running = false;
      this.tell();
    }
  }

  private tell(): void {
    this.next.value = {
      undo: this.done.at(-1)?.label ?? null,
      redo: this.undone.at(-1)?.label ?? null,
    };
  }
}

/**
 * The opposite of a structural change, from what it answered and what it rewrote: the band put
 * back (or taken out again) with its cells and formats, every rewritten formula, name and setting
 * as it stood, and the sheet's size.
 */
export function inverseChange(
  input: StructuralChangeInput,
  result: { deleted_cells: Cell[]; deleted_metadata: CellFormat[] },
  before: {
    cells: StructuralCellWrite[];
    names: NamedRangeWrite[];
    settings: SettingWrite[];
    size: DimensionWrite;
  },
): StructuralChangeInput {
  const back: StructuralCellWrite[] = result.deleted_cells.map((c) => ({
    sheet_id: c.sheet_id,
    row: c.row,
    col: c.col,
    ...(c.value !== null ? { value: c.value } : {}),
    data_type: c.data_type,
  }));
  return {
    sheet_id: input.sheet_id,
    axis: input.axis,
    mode: input.mode === "insert" ? "delete" : "insert",
    index: input.index,
    count: input.count,
    cell_writes: [...back, ...before.cells],
    metadata_writes: result.deleted_metadata,
    setting_writes: before.settings,
    named_range_writes: before.names,
    dimension_writes: [before.size],
  };
}

/** Settings as they stand, for the keys a list writes: what an undo writes back. */
export function settingsBefore(
  writes: SettingWrite[],
  stored: (sheetId: string) => { key: string; value_json: string }[],
): SettingWrite[] {
  return writes.map((w) => {
    const had = stored(w.sheet_id).find((s) => s.key === w.key);
    return had
      ? { sheet_id: w.sheet_id, key: w.key, value_json: had.value_json }
      : { sheet_id: w.sheet_id, key: w.key };
  });
}

export type { DimensionWrite };
