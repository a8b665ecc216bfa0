// The menu of a cell (a right click, or the menu key on the selected cell) and the box a comment
// is written in. What they change is the store's (cellNotes.ts).

import { useEffect, useRef, useState } from "preact/hooks";
import { address } from "./engine";
import { MAX_NOTE } from "./cellNotes";
import type { SheetStore } from "./store";

export function CellMenu({ store }: { store: SheetStore }) {
  const notes = store.notes;
  const at = notes.menu.value;
  const first = useRef<HTMLButtonElement>(null);
  useEffect(() => first.current?.focus(), [at]);
  if (!at) return null;
  const note = notes.textAt(at.row, at.col);
  return (
    <div
      class="menu-back"
      onClick={() => notes.closeMenu()}
      onContextMenu={(e) => (e.preventDefault(), notes.closeMenu())}
    >
      <div
        class="panel cell-menu"
        role="menu"
        id="cell-menu"
        aria-label={`Cellule ${address(at.row, at.col)}`}
        style={{ left: `${at.x}px`, top: `${at.y}px` }}
        onClick={(e) => e.stopPropagation()}
        onKeyDown={(e) => e.key === "Escape" && notes.closeMenu()}
      >
        <button
          type="button"
          role="menuitem"
          ref={first}
          id="cell-menu-note"
          onClick={() => notes.startEdit(at.row, at.col)}
        >
          {note ? "Modifier le commentaire…" : "Insérer un commentaire…"}
        </button>
        {note && (
          <button
            type="button"
            role="menuitem"
            id="cell-menu-note-remove"
            onClick={() => void notes.write(at.row, at.col, "")}
          >
            Supprimer le commentaire
          </button>
        )}
      </div>
    </div>
  );
}

export function CommentEditor({ store }: { store: SheetStore }) {
  const notes = store.notes;
  const editing = notes.editing.value;
  const [text, setText] = useState(editing?.text ?? "");
  const box = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    setText(editing?.text ?? "");
    box.current?.focus();
  }, [editing]);
  if (!editing) return null;
  // What the box holds when the button is pressed, however fast it was typed.
  const save = () => void notes.write(editing.row, editing.col, box.current?.value ?? text);
  return (
    <div class="modal-back" onClick={() => notes.cancel()}>
      <div
        class="panel modal"
        role="dialog"
        id="comment-dialog"
        aria-label={`Commentaire de ${address(editing.row, editing.col)}`}
        onClick={(e) => e.stopPropagation()}
      >
        <h2>Commentaire de {address(editing.row, editing.col)}</h2>
        <textarea
          id="comment-text"
          ref={box}
          rows={5}
          maxLength={MAX_NOTE}
          value={text}
          onInput={(e) => setText(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === "Escape") notes.cancel();
            if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) save();
          }}
        />
        <div class="row">
          <button type="button" id="comment-save" onClick={save}>
            Enregistrer
          </button>
          <button type="button" class="ghost" onClick={() => notes.cancel()}>
            Annuler
          </button>
        </div>
      </div>
    </div>
  );
}
