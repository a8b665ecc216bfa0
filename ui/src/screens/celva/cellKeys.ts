// What a key does in the spreadsheet, as other spreadsheets have taught it: on a selected cell
// the arrows, Tab and Enter move, F2 edits the cell in place, typing replaces its content and
// Delete empties it; while a cell is edited, Enter commits and goes down, Tab commits and goes
// right (Shift: up, left), Escape gives the edit up. An edit begun by typing ("replace") also
// commits on an arrow, as the user is only entering values; one begun with F2, a double click
// or in the formula bar ("edit") leaves the arrows to move the caret.

export type EditMode = "replace" | "edit";

export interface KeyLike {
  key: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
}

export type GridAction =
  | { kind: "move"; dr: number; dc: number; extend: boolean }
  | { kind: "edit" }
  | { kind: "type"; text: string }
  | { kind: "clear" };

export type EditorAction = { kind: "commit"; dr: number; dc: number } | { kind: "cancel" };

const ARROWS: Record<string, [number, number]> = {
  ArrowDown: [1, 0],
  ArrowUp: [-1, 0],
  ArrowRight: [0, 1],
  ArrowLeft: [0, -1],
};

/** A key on the grid with no edit under way; null leaves it to the page. */
export function gridKey(e: KeyLike): GridAction | null {
  // Copy and paste come as clipboard events.
  if (e.ctrlKey || e.metaKey) return null;
  const arrow = ARROWS[e.key];
  if (arrow) return { kind: "move", dr: arrow[0], dc: arrow[1], extend: e.shiftKey };
  if (e.key === "Tab") return { kind: "move", dr: 0, dc: e.shiftKey ? -1 : 1, extend: false };
  if (e.key === "Enter") return { kind: "move", dr: e.shiftKey ? -1 : 1, dc: 0, extend: false };
  if (e.key === "F2") return { kind: "edit" };
  if (e.key === "Delete" || e.key === "Backspace") return { kind: "clear" };
  if (e.key.length === 1 && !e.altKey) return { kind: "type", text: e.key };
  return null;
}

/** A key in the cell editor or the formula bar; null lets the field have it. */
export function editorKey(e: KeyLike, mode: EditMode): EditorAction | null {
  if (e.key === "Escape") return { kind: "cancel" };
  if (e.key === "Enter" && !e.altKey) return { kind: "commit", dr: e.shiftKey ? -1 : 1, dc: 0 };
  if (e.key === "Tab") return { kind: "commit", dr: 0, dc: e.shiftKey ? -1 : 1 };
  const arrow = ARROWS[e.key];
  if (arrow && mode === "replace" && !e.shiftKey && !e.ctrlKey && !e.metaKey)
    return { kind: "commit", dr: arrow[0], dc: arrow[1] };
  return null;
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
