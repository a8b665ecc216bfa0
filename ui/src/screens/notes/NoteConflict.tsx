// The notice of a note edited on two computers at once (the first open conflict of the note).

import { useEffect, useState } from "preact/hooks";
import type { Note } from "../../core/records";
import { ErrorLine } from "../../app/ui";
import { ConflictNotice, tc } from "../../app/conflicts/ConflictNotice";
import { syncConflicts } from "../../app/conflicts/store";
import { conflictsOf, keepBothTexts, keepOtherText, keepThisText } from "./conflicts";
import type { NotesStore } from "./store";

export function NoteConflict({ store, note }: { store: NotesStore; note: Note }) {
  const conflicts = syncConflicts();
  const [busy, setBusy] = useState(false);
  useEffect(() => void conflicts.load(), [conflicts, note.id]);
  const c = conflictsOf(note.id)[0];
  if (!c) return null;
  const run = async (fn: () => Promise<boolean>) => {
    setBusy(true);
    await fn();
    setBusy(false);
  };
  return (
    <>
      <ConflictNotice
        conflict={c}
        what={tc.noteWhat}
        busy={busy}
        keepThis={() => void run(() => keepThisText(c))}
        keepOther={() => void run(() => keepOtherText(store, c))}
        keepBoth={() => void run(() => keepBothTexts(store, c, note.title))}
        bothLabel={tc.noteBoth}
      />
      <ErrorLine error={conflicts.error.value} />
    </>
  );
}
