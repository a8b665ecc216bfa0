// The piece of work open in the window (a document or a note), as the assistant's tools see it:
// its text, its selection, and a way to apply a change the user accepted. The editors register
// themselves while they are mounted; nothing here writes on its own.

import { signal } from "@preact/signals";

/** Where a change goes: at the end of the text, or in place of a range taken when it was asked. */
export type Placement =
  | { kind: "append" }
  | { kind: "replace"; from: number; to: number; original: string }
  | { kind: "after"; from: number; to: number; original: string };

export interface Change {
  text: string;
  placement: Placement;
}

export interface OpenWork {
  kind: "document" | "note";
  id: string;
  title(): string;
  text(): string;
  /** The selected range and its text; null when nothing is selected. */
  selection(): { from: number; to: number; text: string } | null;
  /** Applies an accepted change; answers an error text when the text moved under it. */
  apply(change: Change): string | null;
}

export const openWork = signal<OpenWork | null>(null);

/** Called by an editor when it mounts; the returned function, when it unmounts. */
export function registerWork(w: OpenWork): () => void {
  openWork.value = w;
  return () => {
    if (openWork.value === w) openWork.value = null;
  };
}

/** The same change on a plain text (a note's Markdown): the edit to make, or "moved". */
export function textEdit(text: string, change: Change): { from: number; to: number; insert: string } | "moved" {
  const p = change.placement;
  const body = change.text.trim();
  if (p.kind === "append") {
    const sep = text === "" || text.endsWith("\n\n") ? "" : text.endsWith("\n") ? "\n" : "\n\n";
    return { from: text.length, to: text.length, insert: sep + body };
  }
  if (p.to > text.length || p.from > p.to || text.slice(p.from, p.to) !== p.original) return "moved";
  if (p.kind === "replace") return { from: p.from, to: p.to, insert: change.text };
  return { from: p.to, to: p.to, insert: `\n\n${body}` };
}
