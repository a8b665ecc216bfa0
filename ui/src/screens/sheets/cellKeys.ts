// What a key does in the spreadsheet, as other spreadsheets have taught it: on a selected cell
// the arrows, Tab and Enter move, F2 edits the cell in place, typing replaces its content and
// Delete empties it; while a cell is edited, Enter commits and goes down, Tab commits and goes
// right (Shift: up, left), Escape gives the edit up. An edit begun by typing ("replace") also
// commits on an arrow, as the user is only entering values; one begun with F2, a double click
// or in the formula bar ("edit") leaves the arrows to move the caret. Ctrl+Z undoes, Ctrl+Y and
// Ctrl+Shift+Z redo; Ctrl+arrows go to the edge of the filled block, Ctrl+Home to A1, Ctrl+End to
// the last used cell, Ctrl+A selects the table around the cell (then the whole used range).
// Enter after a run of Tabs goes to the next row in the column where the run began, so that a
// table is typed a row at a time.

export type EditMode = "replace" | "edit";

export interface KeyLike {
  key: string;
  /** The key's place on the keyboard, when the page gives it ("Tab" for Shift+Tab everywhere). */
  code?: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
}

/** The key a move came from, when it is Tab or Enter: they make and end a run of Tabs. */
export type MoveKey = "tab" | "enter";

export type GridAction =
  | { kind: "move"; dr: number; dc: number; extend: boolean; by?: MoveKey }
  | { kind: "edit" }
  | { kind: "type"; text: string }
  | { kind: "clear" }
  | { kind: "undo" }
  | { kind: "redo" }
  /** Ctrl+arrow: to the edge of the filled block. */
  | { kind: "jump"; dr: number; dc: number; extend: boolean }
  | { kind: "home" }
  | { kind: "end" }
  | { kind: "all" }
  /** Page Up and Page Down: a screenful. */
  | { kind: "page"; dir: number; extend: boolean };

export type EditorAction = { kind: "commit"; dr: number; dc: number; by?: MoveKey } | { kind: "cancel" };

const ARROWS: Record<string, [number, number]> = {
  ArrowDown: [1, 0],
  ArrowUp: [-1, 0],
  ArrowRight: [0, 1],
  ArrowLeft: [0, -1],
};

/** Tab, with or without Shift (some keyboards name Shift+Tab otherwise, its place stays "Tab"). */
const isTab = (e: KeyLike) => e.key === "Tab" || e.code === "Tab" || e.key === "ISO_Left_Tab";

/** A key on the grid with no edit under way; null leaves it to the page. */
export function gridKey(e: KeyLike): GridAction | null {
  if (e.ctrlKey || e.metaKey) {
    const k = e.key.toLowerCase();
    if (k === "z" && !e.shiftKey) return { kind: "undo" };
    if (k === "y" || (k === "z" && e.shiftKey)) return { kind: "redo" };
    const arrow = ARROWS[e.key];
    if (arrow) return { kind: "jump", dr: arrow[0], dc: arrow[1], extend: e.shiftKey };
    if (e.key === "Home") return { kind: "home" };
    if (e.key === "End") return { kind: "end" };
    if (k === "a") return { kind: "all" };
    // Copy and paste come as clipboard events.
    return null;
  }
  const arrow = ARROWS[e.key];
  if (arrow) return { kind: "move", dr: arrow[0], dc: arrow[1], extend: e.shiftKey };
  if (isTab(e)) return { kind: "move", dr: 0, dc: e.shiftKey ? -1 : 1, extend: false, by: "tab" };
  if (e.key === "PageDown" || e.key === "PageUp")
    return { kind: "page", dir: e.key === "PageDown" ? 1 : -1, extend: e.shiftKey };
  if (e.key === "Enter") return { kind: "move", dr: e.shiftKey ? -1 : 1, dc: 0, extend: false, by: "enter" };
  if (e.key === "F2") return { kind: "edit" };
  if (e.key === "Delete" || e.key === "Backspace") return { kind: "clear" };
  if (e.key.length === 1 && !e.altKey) return { kind: "type", text: e.key };
  return null;
}

/** A key in the cell editor or the formula bar; null lets the field have it. */
export function editorKey(e: KeyLike, mode: EditMode): EditorAction | null {
  if (e.key === "Escape") return { kind: "cancel" };
  if (e.key === "Enter" && !e.altKey) return { kind: "commit", dr: e.shiftKey ? -1 : 1, dc: 0, by: "enter" };
  if (isTab(e)) return { kind: "commit", dr: 0, dc: e.shiftKey ? -1 : 1, by: "tab" };
  const arrow = ARROWS[e.key];
  if (arrow && mode === "replace" && !e.shiftKey && !e.ctrlKey && !e.metaKey)
    return { kind: "commit", dr: arrow[0], dc: arrow[1] };
  return null;
}

/**
 * Where a move by (dr, dc) from `at` lands, given the column a run of Tabs began in (null when
 * none is under way), and the run after it: Tab starts or goes on with a run, Enter ends it in
 * the next row (up with Shift) of the run's first column, any other move ends it where it goes.
 */
export function keyStep(
  at: { row: number; col: number },
  move: { dr: number; dc: number; by?: MoveKey },
  runFrom: number | null,
): { to: { row: number; col: number }; runFrom: number | null } {
  if (move.by === "tab") return { to: { row: at.row + move.dr, col: at.col + move.dc }, runFrom: runFrom ?? at.col };
  if (move.by === "enter" && runFrom !== null) return { to: { row: at.row + move.dr, col: runFrom }, runFrom: null };
  return { to: { row: at.row + move.dr, col: at.col + move.dc }, runFrom: null };
}

/** How far a text cell's words may run into the empty cells on its right, in pixels. */
export function spillWidth(own: number, neighbours: Iterable<{ empty: boolean; width: number }>, cap = 2000): number {
  let w = own;
  for (const n of neighbours) {
    if (!n.empty || w >= cap) break;
    w += n.width;
  }
  return Math.min(w, cap);
}
