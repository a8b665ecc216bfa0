// The in-place editor over the selected cell, and the keys that end an edit there or in the
// formula bar.

import { useLayoutEffect, useRef } from "preact/hooks";
import { editorKey as editorKeyAction } from "./cellKeys";
import { tallPx } from "./sheetModel";
import type { SheetStore } from "./store";

/** The in-place editor over a cell: it takes the keyboard when it opens, the caret at the end, and widens with its text. */
export function CellEditor(props: {
  left: number;
  top: number;
  width: number;
  height: number;
  max: number;
  text: string;
  store: SheetStore;
}) {
  const { store } = props;
  const ref = useRef<HTMLInputElement>(null);
  // Focused before the page paints, so that the next key already goes to it.
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
  }, []);
  const width = Math.max(props.width, Math.min(props.max, props.text.length * 8 + 16));
  return (
    <input
      ref={ref}
      id="cell-editor"
      class="cell-editor"
      aria-label="Contenu de la cellule"
      spellcheck={false}
      autoComplete="off"
      style={{ left: `${props.left}px`, top: `${props.top}px`, width: `${width}px`, ...tallPx(props.height) }}
      value={props.text}
      onInput={(e) => (store.draft.value = e.currentTarget.value)}
      onKeyDown={(e) => editorKeyDown(store, e, store.editMode.peek() ?? "edit")}
    />
  );
}

/**
 * A key in the cell editor or the formula bar: an edit ends with a key, committed, then the
 * selection moves and the grid has the keyboard again, so that the next typed value goes into
 * the next cell.
 */
export function editorKeyDown(
  store: SheetStore,
  e: KeyboardEvent & { currentTarget: HTMLInputElement },
  mode: "replace" | "edit",
): void {
  const a = editorKeyAction(e, mode);
  if (!a) return;
  e.preventDefault();
  if (a.kind === "cancel") store.cancelEdit();
  else store.commitAndMove(e.currentTarget.value, a.dr, a.dc, a.by);
  document.getElementById("grid")?.focus();
}
