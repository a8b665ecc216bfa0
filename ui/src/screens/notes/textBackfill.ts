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
 * Each note is read again just before it is written: the copy is always that of the Markdown
 * stored at that moment, never of an older list. An update moves the note's "updated" time, so
 * notes are taken oldest first and the list keeps its order.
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
  const [live, trash] = await Promise.all([
    invoke("cmd_nuvra_list_notes", { filterDeleted: false }),
    invoke("cmd_nuvra_list_notes", { filterDeleted: true }),
  ]);
  const stale = [...live, ...trash]
    .filter((n) => n.content_text === null && n.content_md.trim() !== "")
    .sort((a, b) => a.updated_at - b.updated_at);
  let written = 0;
  for (const n of stale) {
    const now = await invoke("cmd_nuvra_get_note", { id: n.id });
    if (!now || now.content_text !== null) continue;
    await invoke("cmd_nuvra_update_note", { id: n.id, patch: { content_text: noteText(now.content_md) } });
    written++;
    await pause(pauseMs);
  }
  return written;
}

/** Forgets the pass, so the next session runs it again (sign-out, tests). */
export function resetNoteTextBackfill(): void {
  doneFor = null;
}
