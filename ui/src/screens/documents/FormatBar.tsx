// The formatting bar under the toolbar: the paragraph's style, the font, size, colour and
// highlight of the selected text, alignment, line spacing, indent, and what can be put in (a page
// break, a footnote, a comment). It follows the selection through `EditorTicks`.

import type { EditorView } from "prosemirror-view";
import type { Command } from "prosemirror-state";
import { useLayoutEffect, useState } from "preact/hooks";
import { profile } from "../../app/session";
import {
  LINE_HEIGHTS,
  SIZES_PT,
  STYLE_CHOICES,
  alignCommand,
  colorCommand,
  fontCommand,
  highlightCommand,
  indentCommand,
  insertFootnote,
  insertPageBreak,
  installedFonts,
  lineHeightCommand,
  markValue,
  sizeCommand,
  styleCommand,
  styleOf,
  type StyleChoice,
} from "./format";
import { addComment } from "./review";
import { ALIGNS, type Align } from "./schema";
import { tf } from "./formatText";
import type { EditorTicks } from "./Toolbar";

type Form = { kind: "footnote" | "comment"; text: string } | null;

/** Four lines, set as the alignment sets a paragraph's lines. */
function AlignIcon({ align }: { align: Align }) {
  const lines = [16, 10, 16, 12];
  return (
    <svg width="16" height="14" viewBox="0 0 16 14" aria-hidden="true">
      {lines.map((w, i) => {
        const width = align === "justify" ? 16 : w;
        const x = align === "center" ? (16 - width) / 2 : align === "right" ? 16 - width : 0;
        return <rect key={i} x={x} y={i * 3.5 + 1} width={width} height="1.6" fill="currentColor" />;
      })}
    </svg>
  );
}

export function FormatBar({ viewRef, ticks }: { viewRef: { current: EditorView | null }; ticks: EditorTicks }) {
  const [, setTick] = useState(0);
  const [form, setForm] = useState<Form>(null);
  const [note, setNote] = useState<string | null>(null);
  useLayoutEffect(() => ticks.subscribe(() => setTick((x) => x + 1)), [ticks]);
  const view = viewRef.current;
  const run = (cmd: Command) => {
    const v = viewRef.current;
    if (!v) return;
    cmd(v.state, v.dispatch, v);
    v.focus();
  };
  const state = view?.state;
  const block = state?.selection.$from.parent;
  const align = (block?.attrs.align as Align | null) ?? "left";
  const lh = (block?.attrs.lineHeight as number | null) ?? 1;
  const font = state ? markValue(state, "font") : null;
  const size = state ? markValue(state, "size") : null;
  const fonts = installedFonts();
  const keep = (e: Event) => e.preventDefault();
  return (
    <div class="toolbar format-bar" role="toolbar" aria-label={tf.bar}>
      <select
        id="format-style"
        title={tf.style}
        aria-label={tf.style}
        value={state ? styleOf(state) : "normal"}
        onChange={(e) => run(styleCommand(e.currentTarget.value as StyleChoice))}
      >
        {STYLE_CHOICES.map((c) => (
          <option key={c} value={c}>
            {tf.styles[c]}
          </option>
        ))}
      </select>
      <select
        id="format-font"
        title={tf.font}
        aria-label={tf.font}
        value={font ?? ""}
        onChange={(e) => run(fontCommand(e.currentTarget.value || null))}
      >
        <option value="">{tf.defaultFont}</option>
        {[...new Set([...(font && !fonts.includes(font) ? [font] : []), ...fonts])].map((f) => (
          <option key={f} value={f} style={{ fontFamily: f }}>
            {f}
          </option>
        ))}
      </select>
      <select
        id="format-size"
        title={tf.size}
        aria-label={tf.size}
        value={size ?? ""}
        onChange={(e) => run(sizeCommand(Number(e.currentTarget.value) || null))}
      >
        <option value="">{tf.defaultSize}</option>
        {[...new Set([...(size && !SIZES_PT.includes(Number(size)) ? [Number(size)] : []), ...SIZES_PT])].map((s) => (
          <option key={s} value={String(s)}>
            {String(s).replace(".", ",")}
          </option>
        ))}
      </select>
      <label class="tool" title={tf.color}>
        <span aria-hidden="true">A</span>
        <input
          type="color"
          id="format-color"
          aria-label={tf.color}
          value={(state && markValue(state, "color")) ?? "#000000"}
          onInput={(e) => run(colorCommand(e.currentTarget.value))}
        />
      </label>
      <label class="tool" title={tf.highlight}>
        <span aria-hidden="true">▮</span>
        <input
          type="color"
          id="format-highlight"
          aria-label={tf.highlight}
          value={(state && markValue(state, "highlight")) ?? "#ffff00"}
          onInput={(e) => run(highlightCommand(e.currentTarget.value))}
        />
      </label>
      <button
        type="button"
        class="tool"
        id="format-no-color"
        title={tf.noColor}
        onMouseDown={keep}
        onClick={() => {
          run(colorCommand(null));
          run(highlightCommand(null));
        }}
      >
        ⌀
      </button>
      <span class="sep" />
      {ALIGNS.map((a) => (
        <button
          type="button"
          key={a}
          id={`format-align-${a}`}
          class={align === a ? "tool on" : "tool"}
          title={tf.align[a]}
          aria-label={tf.align[a]}
          aria-pressed={align === a}
          onMouseDown={keep}
          onClick={() => run(alignCommand(a))}
        >
          <AlignIcon align={a} />
        </button>
      ))}
      <select
        id="format-line-height"
        title={tf.lineHeight}
        aria-label={tf.lineHeight}
        value={String(lh)}
        onChange={(e) => run(lineHeightCommand(Number(e.currentTarget.value)))}
      >
        {LINE_HEIGHTS.map((v) => (
          <option key={v} value={String(v)}>
            {tf.lineHeights(v)}
          </option>
        ))}
      </select>
      <button
        type="button"
        class="tool"
        id="format-indent-less"
        title={tf.indentLess}
        aria-label={tf.indentLess}
        onMouseDown={keep}
        onClick={() => run(indentCommand(-1))}
      >
        ⇤
      </button>
      <button
        type="button"
        class="tool"
        id="format-indent-more"
        title={tf.indentMore}
        aria-label={tf.indentMore}
        onMouseDown={keep}
        onClick={() => run(indentCommand(1))}
      >
        ⇥
      </button>
      <span class="sep" />
      <button
        type="button"
        class="tool"
        id="format-page-break"
        title={tf.pageBreak}
        onMouseDown={keep}
        onClick={() => run(insertPageBreak)}
      >
        {tf.pageBreak}
      </button>
      <button
        type="button"
        class={form?.kind === "footnote" ? "tool on" : "tool"}
        id="format-footnote"
        onMouseDown={keep}
        onClick={() => setForm(form?.kind === "footnote" ? null : { kind: "footnote", text: "" })}
      >
        {tf.footnote}
      </button>
      <button
        type="button"
        class={form?.kind === "comment" ? "tool on" : "tool"}
        id="format-comment"
        onMouseDown={keep}
        onClick={() => {
          if (form?.kind === "comment") return setForm(null);
          if (!view || view.state.selection.empty) {
            setNote(tf.commentNeedsText);
            return;
          }
          setNote(null);
          setForm({ kind: "comment", text: "" });
        }}
      >
        {tf.comment}
      </button>
      {note && !form && <span class="info">{note}</span>}
      {form && (
        <form
          class="inline link-form"
          onSubmit={(e) => {
            e.preventDefault();
            if (!form.text.trim()) return;
            if (form.kind === "footnote") run(insertFootnote(form.text));
            else {
              run(
                addComment({
                  id: `c${Date.now().toString(36)}${Math.random().toString(36).slice(2, 6)}`,
                  author: profile.value?.display_name || tf.me,
                  date: new Date().toISOString(),
                  text: form.text,
                }),
              );
            }
            setForm(null);
          }}
        >
          <input
            type="text"
            id="format-form-text"
            value={form.text}
            placeholder={form.kind === "footnote" ? tf.footnotePlaceholder : tf.commentPlaceholder}
            onInput={(e) => setForm({ ...form, text: e.currentTarget.value })}
          />
          <button type="submit">{form.kind === "footnote" ? tf.insert : tf.comment}</button>
        </form>
      )}
    </div>
  );
}
