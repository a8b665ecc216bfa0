// A note whose text was edited on two computers at once: the conflicts of the open note, and the
// choices the notice offers — this text kept, the other written in its place, or the other kept
// as a note of its own beside this one.

import { invoke } from "../../core/client";
import type { SyncConflictView } from "../../core/records";
import { syncConflicts } from "../../app/conflicts/store";
import type { NotesStore } from "./store";

export const NOTES_TABLE = "nuvra_notes";

export function conflictsOf(noteId: string): SyncConflictView[] {
  return syncConflicts().of(NOTES_TABLE, noteId);
}

export function keepThisText(c: SyncConflictView): Promise<boolean> {
  return syncConflicts().settle(c.id);
}

/** The other text written into the note (what waits to be saved goes first, then is replaced). */
export function keepOtherText(notes: NotesStore, c: SyncConflictView): Promise<boolean> {
  return syncConflicts().settle(c.id, async () => {
    await notes.flush();
    const saved = await invoke("cmd_nuvra_update_note", { id: c.rowId, patch: { content_md: c.text } });
    notes.textFromCore.value = { noteId: c.rowId, sent: "", text: saved.content_md };
    notes.saved(saved);
  });
}

/** The other text kept as a new note, titled after this one and the version's name. */
export function keepBothTexts(notes: NotesStore, c: SyncConflictView, title: string): Promise<boolean> {
  return syncConflicts().settle(c.id, async () => {
    const n = await invoke("cmd_nuvra_create_note", {
      input: { title: `${title} (${c.name})`, content_md: c.text },
    });
    notes.saved(n);
  });
}
