// The formatting of the text box that has (or last had) the keyboard: bold, italic, underline,
// bulleted and numbered lists and their levels, size and colour. The buttons keep the box's
// selection: they act on it without taking the focus away.

import type { EditorView } from "prosemirror-view";
import { activeFormat, commands, shiftLevel } from "./richEditor";
import { SIZES } from "./richtext";
import { td } from "./text";

type Format = ReturnType<typeof activeFormat>;

export function TextToolbar({ view, format }: { view: EditorView | null; format: Format | null }) {
  const run = (cmd: (s: EditorView["state"], d: EditorView["dispatch"]) => boolean) => {
    if (!view) return;
    cmd(view.state, view.dispatch);
    view.focus();
  };
  const keep = (e: MouseEvent) => e.preventDefault();
  const toggle = (id: string, label: string, on: boolean, glyph: string, cmd: Parameters<typeof run>[0]) => (
    <button
      type="button"
      id={id}
      class={on ? "sel tb" : "ghost tb"}
      aria-pressed={on}
      aria-label={label}
      title={label}
      disabled={!view}
      onMouseDown={keep}
      onClick={() => run(cmd)}
    >
      {glyph}
    </button>
  );
  const f = format;
  return (
    <div class="row deck-textbar" role="toolbar" aria-label={td.format}>
      {toggle("fmt-bold", td.bold, !!f?.bold, "G", commands.bold)}
      {toggle("fmt-italic", td.italic, !!f?.italic, "I", commands.italic)}
      {toggle("fmt-underline", td.underline, !!f?.underline, "S", commands.underline)}
      {toggle("fmt-bullets", td.bullets, f?.list === "bullet", "•", commands.bullets)}
      {toggle("fmt-numbers", td.numbers, f?.list === "number", "1.", commands.numbers)}
      {toggle("fmt-outdent", td.outdent, false, "⇤", shiftLevel(-1))}
      {toggle("fmt-indent", td.indent, false, "⇥", shiftLevel(1))}
      <select
        id="fmt-size"
        aria-label={td.size}
        title={td.size}
        disabled={!view}
        value={f?.size ? String(f.size) : ""}
        onChange={(e) => {
          const v = Number(e.currentTarget.value);
          run(commands.size(v || null));
        }}
      >
        <option value="">{td.sizeDefault}</option>
        {SIZES.map((s) => (
          <option key={s} value={String(s)}>
            {td.pt(s)}
          </option>
        ))}
      </select>
      <input
        type="color"
        id="fmt-color"
        aria-label={td.textColor}
        title={td.textColor}
        disabled={!view}
        value={f?.color ?? "#1d2330"}
        onChange={(e) => run(commands.color(e.currentTarget.value))}
      />
      <button
        type="button"
        class="ghost tb"
        id="fmt-color-off"
        disabled={!view || !f?.color}
        title={td.noColor}
        aria-label={td.noColor}
        onMouseDown={keep}
        onClick={() => run(commands.color(null))}
      >
        ⌀
      </button>
    </div>
  );
}
