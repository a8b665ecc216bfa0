// Cell comments of the sheet on screen: kept in its "comments" setting ({"row,col": text}, from
// 0, which follows inserted and deleted rows), shown in the grid as a corner mark with the text
// on hover, and written, changed or removed from the cell's menu as one step of the history.

import { signal } from "@preact/signals";
import { settingsBefore } from "./history";
import type { SheetStore } from "./store";

/** The longest comment kept: what a cell of a desktop spreadsheet holds. */
export const MAX_NOTE = 32_767;

export class CellNotes {
  /** The cell menu open (rows and columns from 1), where the pointer was. */
  readonly menu = signal<{ row: number; col: number; x: number; y: number } | null>(null);
  /** The comment being written. */
  readonly editing = signal<{ row: number; col: number; text: string } | null>(null);

  constructor(private readonly store: SheetStore) {}

  private all(): Record<string, string> {
    const s = this.store.settings.peek().find((x) => x.key === "comments");
    if (!s) return {};
    try {
      const v = JSON.parse(s.value_json) as unknown;
      return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, string>) : {};
    } catch {
      return {};
    }
  }

  /** The comment of a cell (rows and columns from 1). */
  textAt(row: number, col: number): string | undefined {
    const t = this.all()[`${row - 1},${col - 1}`];
    return typeof t === "string" && t !== "" ? t : undefined;
  }

  openMenu(row: number, col: number, x: number, y: number): void {
    this.store.select({ row, col });
    this.menu.value = { row, col, x, y };
  }

  closeMenu(): void {
    this.menu.value = null;
  }

  startEdit(row: number, col: number): void {
    this.menu.value = null;
    this.editing.value = { row, col, text: this.textAt(row, col) ?? "" };
  }

  cancel(): void {
    this.editing.value = null;
  }

  /** Writes a cell's comment; an empty text removes it. */
  async write(row: number, col: number, text: string): Promise<void> {
    const sheet = this.store.sheet.peek();
    this.editing.value = null;
    this.menu.value = null;
    if (!sheet) return;
    const doc = { ...this.all() };
    const key = `${row - 1},${col - 1}`;
    const t = text.trim().slice(0, MAX_NOTE);
    if ((doc[key] ?? "") === t) return;
    if (t === "") delete doc[key];
    else doc[key] = t;
    const after = [
      Object.keys(doc).length
        ? { sheet_id: sheet.id, key: "comments", value_json: JSON.stringify(doc) }
        : { sheet_id: sheet.id, key: "comments" },
    ];
    const before = settingsBefore(after, () => this.store.settings.peek());
    await this.store.writeStep(
      t === "" ? "Commentaire supprimé" : "Commentaire",
      { setting_writes: after },
      { setting_writes: before },
    );
  }
}
