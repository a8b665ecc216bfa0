// The review beside a document: its comments (the text each is about, answers, resolved or not)
// and its suggested insertions and deletions, each accepted or refused, or all at once. Every
// action is a step of the editor's history; it follows the editor through `EditorTicks`.

import type { EditorView } from "prosemirror-view";
import type { Command } from "prosemirror-state";
import { TextSelection } from "prosemirror-state";
import { useLayoutEffect, useState } from "preact/hooks";
import { profile } from "../../app/session";
import {
  anchoredText,
  changesOf,
  decideAll,
  decideChange,
  deleteComment,
  replyComment,
  resolveComment,
} from "./review";
import { commentsOf } from "./schema";
import { tf } from "./formatText";
import type { EditorTicks } from "./Toolbar";

const when = (d: string) => {
  const t = Date.parse(d);
  return Number.isNaN(t) ? "" : new Date(t).toLocaleString("fr-FR", { dateStyle: "short", timeStyle: "short" });
};

export function ReviewPanel({ viewRef, ticks }: { viewRef: { current: EditorView | null }; ticks: EditorTicks }) {
  const [, setTick] = useState(0);
  const [replying, setReplying] = useState<{ id: string; text: string } | null>(null);
  useLayoutEffect(() => ticks.subscribe(() => setTick((x) => x + 1)), [ticks]);
  const view = viewRef.current;
  if (!view) return null;
  const run = (cmd: Command) => {
    cmd(view.state, view.dispatch, view);
  };
  const doc = view.state.doc;
  const threads = commentsOf(doc);
  const about = anchoredText(doc);
  const changes = changesOf(doc);
  const show = (from: number) => {
    view.dispatch(view.state.tr.setSelection(TextSelection.near(view.state.doc.resolve(from))).scrollIntoView());
    view.focus();
  };
  return (
    <div class="doc-review" id="doc-review">
      <h3>{tf.changes}</h3>
      {changes.length === 0 ? (
        <p class="muted">{tf.noChanges}</p>
      ) : (
        <>
          <div class="row">
            <button type="button" id="review-accept-all" onClick={() => run(decideAll(true))}>
              {tf.acceptAll}
            </button>
            <button type="button" id="review-reject-all" class="ghost" onClick={() => run(decideAll(false))}>
              {tf.rejectAll}
            </button>
          </div>
          {changes.map((c) => (
            <div key={`${c.kind}:${c.id}`} class={`change-item ${c.kind}`} data-change-item={c.id}>
              <div class="who">
                {c.kind === "insertion" ? tf.inserted : tf.deleted} · {tf.by(c.author)} {when(c.date)}
              </div>
              <button type="button" class="link" onClick={() => show(c.from)}>
                {tf.about(c.text)}
              </button>
              <div class="row">
                <button type="button" class="review-accept" onClick={() => run(decideChange(c.id, true))}>
                  {tf.accept}
                </button>
                <button type="button" class="review-reject ghost" onClick={() => run(decideChange(c.id, false))}>
                  {tf.reject}
                </button>
              </div>
            </div>
          ))}
        </>
      )}
      <h3>{tf.comments}</h3>
      {threads.length === 0 && <p class="muted">{tf.noComments}</p>}
      {threads.map((t) => (
        <div key={t.id} class={t.resolved ? "thread resolved" : "thread"} data-thread={t.id}>
          {about.get(t.id) && <div class="muted">{tf.about(about.get(t.id)!)}</div>}
          <div class="who">
            {tf.by(t.author)} {when(t.date)} {t.resolved ? `· ${tf.resolved}` : ""}
          </div>
          <div>{t.text}</div>
          {t.replies.map((r, i) => (
            <div key={i} class="reply">
              <div class="who">
                {tf.by(r.author)} {when(r.date)}
              </div>
              <div>{r.text}</div>
            </div>
          ))}
          {replying?.id === t.id ? (
            <form
              class="row"
              onSubmit={(e) => {
                e.preventDefault();
                run(
                  replyComment(t.id, {
                    author: profile.value?.display_name || tf.me,
                    date: new Date().toISOString(),
                    // What the field holds at the moment of sending, typed or pasted.
                    text:
                      (e.currentTarget.elements.namedItem("reply") as HTMLInputElement | null)?.value ?? replying.text,
                  }),
                );
                setReplying(null);
              }}
            >
              <input
                type="text"
                class="review-reply-text"
                name="reply"
                value={replying.text}
                placeholder={tf.replyPlaceholder}
                onInput={(e) => setReplying({ id: t.id, text: e.currentTarget.value })}
              />
              <button type="submit" class="review-reply-send">
                {tf.reply}
              </button>
            </form>
          ) : (
            <div class="row">
              <button type="button" class="review-reply" onClick={() => setReplying({ id: t.id, text: "" })}>
                {tf.reply}
              </button>
              <button type="button" class="review-resolve ghost" onClick={() => run(resolveComment(t.id, !t.resolved))}>
                {t.resolved ? tf.reopen : tf.resolve}
              </button>
              <button type="button" class="review-delete ghost" onClick={() => run(deleteComment(t.id))}>
                {tf.deleteComment}
              </button>
            </div>
          )}
        </div>
      ))}
    </div>
  );
}
