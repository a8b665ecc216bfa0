// The writing tasks offered on the editor's selection, and the one way an answer (of the
// assistant or of an outside AI client) enters a document: as a change the user accepted, placed
// where it was asked for, and refused when the passage changed in the meantime.

import { Fragment, Slice, type Node } from "prosemirror-model";
import type { EditorState, Transaction } from "prosemirror-state";
import type { MindroTaskInput } from "../../core/records";
import type { Change } from "../../app/work/openWork";
import { docSchema } from "./schema";

export type TaskKind = MindroTaskInput["task"];

export interface TaskOptions {
  tone?: string;
  lang?: string;
  instruction?: string;
}

/** The task as the core takes it; the selection goes as it is, the core trims it. */
export function taskInput(task: TaskKind, selection: string, o: TaskOptions = {}): MindroTaskInput {
  switch (task) {
    case "rewrite":
      return { task, input: selection, ...(o.tone?.trim() ? { tone: o.tone.trim() } : {}) };
    case "translate":
      return { task, input: selection, ...(o.lang?.trim() ? { target_lang: o.lang.trim() } : {}) };
    case "free": {
      // The instruction comes first, then the passage it is about.
      const i = o.instruction?.trim();
      return { task, input: i ? `${i}\n\n${selection}` : selection };
    }
    default:
      return { task, input: selection };
  }
}

/** The selection's text as the tasks and the checks read it: blocks separated by a blank line. */
export function rangeText(doc: Node, from: number, to: number): string {
  return doc.textBetween(from, to, "\n\n", "\n");
}

/** Paragraphs of a plain text: a blank line starts a new one, a single line break stays a break. */
export function paragraphsOf(text: string): Node[] {
  const s = docSchema;
  const blocks = text
    .replace(/\r\n?/g, "\n")
    .trim()
    .split(/\n\s*\n/);
  return blocks.map((b) => {
    const lines = b.split("\n");
    const inline: Node[] = [];
    lines.forEach((l, i) => {
      if (i > 0) inline.push(s.nodes.hard_break!.create());
      if (l) inline.push(s.text(l));
    });
    return s.nodes.paragraph!.create(null, inline);
  });
}

/** The transaction that applies an accepted change, or the reason it cannot be applied. */
export function applyChange(state: EditorState, change: Change): Transaction | string {
  const paras = paragraphsOf(change.text);
  if (paras.length === 0 || !change.text.trim()) return "empty";
  const p = change.placement;
  const doc = state.doc;
  if (p.kind === "append") {
    return state.tr.insert(doc.content.size, Fragment.fromArray(paras)).scrollIntoView();
  }
  if (p.to > doc.content.size || p.from > p.to || rangeText(doc, p.from, p.to) !== p.original) return "moved";
  if (p.kind === "replace") {
    // Open on both sides: a one-paragraph answer flows into the surrounding paragraph.
    return state.tr.replaceRange(p.from, p.to, new Slice(Fragment.fromArray(paras), 1, 1)).scrollIntoView();
  }
  // After the block that ends the passage.
  const $to = doc.resolve(p.to);
  const at = $to.depth > 0 ? $to.after($to.depth) : p.to;
  return state.tr.insert(at, Fragment.fromArray(paras)).scrollIntoView();
}
