// Comments and suggestions in a document. A comment is a mark on the text it is about and a thread
// in the document's `comments` attribute (its text, answers and whether it is resolved); a
// suggestion is text marked as a proposed insertion or deletion, shown marked until it is
// accepted or rejected, one by one or all at once. Every change here is one undoable step.

import type { Mark, Node } from "prosemirror-model";
import type { Command, EditorState, Transaction } from "prosemirror-state";
import { commentsOf, docSchema, type CommentThread } from "./schema";

const marks = docSchema.marks as Record<string, NonNullable<(typeof docSchema.marks)[string]>>;

export interface Change {
  id: string;
  kind: "insertion" | "deletion";
  author: string;
  date: string;
  text: string;
  from: number;
  to: number;
}

/** The suggestions of `doc` in document order, each with its text and the span it covers. */
export function changesOf(doc: Node): Change[] {
  const byId = new Map<string, Change>();
  doc.descendants((node, pos) => {
    if (!node.isInline) return true;
    for (const m of node.marks) {
      if (m.type !== marks.insertion && m.type !== marks.deletion) continue;
      const id = String(m.attrs.id);
      const kind = m.type === marks.insertion ? "insertion" : "deletion";
      const key = `${kind}:${id}`;
      const cur = byId.get(key);
      const text = node.isText ? (node.text ?? "") : "";
      if (cur) {
        cur.text += text;
        cur.to = pos + node.nodeSize;
      } else {
        byId.set(key, {
          id,
          kind,
          author: String(m.attrs.author ?? ""),
          date: String(m.attrs.date ?? ""),
          text,
          from: pos,
          to: pos + node.nodeSize,
        });
      }
    }
    return false;
  });
  return [...byId.values()].sort((a, b) => a.from - b.from);
}

/** The spans marked by a suggestion (`kind` and `id`), last first. */
function spans(doc: Node, test: (m: Mark) => boolean): { from: number; to: number; mark: Mark }[] {
  const out: { from: number; to: number; mark: Mark }[] = [];
  doc.descendants((node, pos) => {
    if (!node.isInline) return true;
    const m = node.marks.find(test);
    if (m) {
      const last = out[out.length - 1];
      if (last && last.to === pos && last.mark.eq(m)) last.to = pos + node.nodeSize;
      else out.push({ from: pos, to: pos + node.nodeSize, mark: m });
    }
    return false;
  });
  return out.reverse();
}

/** Accepting an insertion keeps its text; accepting a deletion removes it. Rejecting does the opposite. */
function decide(tr: Transaction, test: (m: Mark) => boolean, accept: boolean): void {
  for (const s of spans(tr.doc, test)) {
    const keep = (s.mark.type === marks.insertion) === accept;
    if (keep) tr.removeMark(s.from, s.to, s.mark);
    else tr.delete(s.from, s.to);
  }
}

export function decideChange(id: string, accept: boolean): Command {
  return (state, dispatch) => {
    const test = (m: Mark) => (m.type === marks.insertion || m.type === marks.deletion) && String(m.attrs.id) === id;
    if (!spans(state.doc, test).length) return false;
    const tr = state.tr;
    decide(tr, test, accept);
    dispatch?.(tr);
    return true;
  };
}

export function decideAll(accept: boolean): Command {
  return (state, dispatch) => {
    const test = (m: Mark) => m.type === marks.insertion || m.type === marks.deletion;
    if (!spans(state.doc, test).length) return false;
    const tr = state.tr;
    decide(tr, test, accept);
    dispatch?.(tr);
    return true;
  };
}

function setThreads(tr: Transaction, threads: CommentThread[]): Transaction {
  return tr.setDocAttribute("comments", threads);
}

/** A new comment on the selected text (nothing selected: refused). */
export function addComment(thread: Omit<CommentThread, "resolved" | "replies">): Command {
  return (state, dispatch) => {
    const { from, to, empty } = state.selection;
    if (empty || !thread.text.trim()) return false;
    const tr = state.tr.addMark(from, to, marks.comment!.create({ id: thread.id }));
    setThreads(tr, [...commentsOf(state.doc), { ...thread, text: thread.text.trim(), resolved: false, replies: [] }]);
    dispatch?.(tr);
    return true;
  };
}

function changeThread(
  state: EditorState,
  id: string,
  fn: (t: CommentThread) => CommentThread | null,
): Transaction | null {
  const all = commentsOf(state.doc);
  if (!all.some((t) => t.id === id)) return null;
  const next = all.flatMap((t) => {
    if (t.id !== id) return [t];
    const changed = fn(t);
    return changed ? [changed] : [];
  });
  return setThreads(state.tr, next);
}

export function replyComment(id: string, reply: { author: string; date: string; text: string }): Command {
  return (state, dispatch) => {
    if (!reply.text.trim()) return false;
    const tr = changeThread(state, id, (t) => ({
      ...t,
      replies: [...t.replies, { ...reply, text: reply.text.trim() }],
    }));
    if (!tr) return false;
    dispatch?.(tr);
    return true;
  };
}

export function resolveComment(id: string, resolved: boolean): Command {
  return (state, dispatch) => {
    const tr = changeThread(state, id, (t) => ({ ...t, resolved }));
    if (!tr) return false;
    dispatch?.(tr);
    return true;
  };
}

/** A comment deleted: its thread and its mark on the text. */
export function deleteComment(id: string): Command {
  return (state, dispatch) => {
    const tr = changeThread(state, id, () => null);
    if (!tr) return false;
    for (const s of spans(tr.doc, (m) => m.type === marks.comment && String(m.attrs.id) === id)) {
      tr.removeMark(s.from, s.to, s.mark);
    }
    dispatch?.(tr);
    return true;
  };
}

/** The text each comment is about, by id. */
export function anchoredText(doc: Node): Map<string, string> {
  const out = new Map<string, string>();
  doc.descendants((node) => {
    if (!node.isText) return true;
    for (const m of node.marks) {
      if (m.type !== marks.comment) continue;
      const id = String(m.attrs.id);
      out.set(id, (out.get(id) ?? "") + (node.text ?? ""));
    }
    return false;
  });
  return out;
}
