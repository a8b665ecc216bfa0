// Notes saved before the interface sent their plain-text copy are found by their titles only. One
// pass per session, started once the notes screen has opened, gives each of them its copy, one
// note at a time with a pause between, so the window stays responsive and the core's pool free.

import { invoke } from "../../core/client";
import { noteText } from "./markdown";

const PAUSE_MS = 30;

let doneFor: string | null = null;

const pause = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/**
 * Gives every note without a plain-text copy its copy; answers how many were written. Runs once
 * per `who` (the signed-in user); a second call for the same user answers 0 at once.
 *
 * Each note is read again just before it is written, and the core writes the copy only while the
 * note still holds the Markdown it was made from: the copy is never that of an older text. The
 * copy leaves the note's "updated" time as it was.
 */
export async function backfillNoteTexts(who: string, pauseMs = PAUSE_MS): Promise<number> {
  if (doneFor === who) return 0;
  doneFor = who;
  try {
    return await backfill(pauseMs);
  } catch (e) {
    // Signed out or refused half-way: the next opening of the screen takes it up again.
    doneFor = null;
    throw e;
  }
}

async function backfill(pauseMs: number): Promise<number> {
  // Only the ids: the notes' texts are read one at a time below.
  const stale = await invoke("cmd_nuvra_list_notes_without_text", {});
  let written = 0;
  for (const id of stale) {
    const now = await invoke("cmd_nuvra_get_note", { id });
    if (!now || now.content_text !== null || now.content_md.trim() === "") continue;
    const ok = await invoke("cmd_nuvra_set_note_text", {
      id,
      contentMd: now.content_md,
      contentText: noteText(now.content_md),
    });
    if (ok) written++;
    await pause(pauseMs);
  }
  return written;
}

/** Forgets the pass, so the next session runs it again (sign-out, tests). */
export function resetNoteTextBackfill(): void {
  doneFor = null;
}
