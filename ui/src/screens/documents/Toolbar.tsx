// The editor's toolbar: block kinds, marks, lists, links and images; it follows the selection
// through `EditorTicks` so that a key redraws the toolbar alone.

import type { EditorView } from "prosemirror-view";
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { t } from "../../core/i18n";
import { cleanHref, insertImage, linkCommand, tools } from "./editor";
import { docSchema } from "./schema";
import { tableTools, type TableTool } from "./tables";
import { tio } from "./io/text";

const T = t.documents;
const MAX_IMAGE_BYTES = 10 * 1024 * 1024;

type ToolName = keyof typeof tools;

/**
 * Listeners told of each editor change. The toolbar follows the selection through them, so a key
 * redraws the toolbar only, not the document's whole screen.
 */
export class EditorTicks {
  private listeners = new Set<() => void>();
  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => void this.listeners.delete(fn);
  }
  notify(): void {
    for (const fn of this.listeners) fn();
  }
}

/** What the toolbar shows of an editor's selection: the block's kind and the marks on. */
export function toolbarState(view: EditorView): string {
  const { from, $from, to, empty } = view.state.selection;
  const parent = $from.parent;
  const block = parent.type.name === "heading" ? `h${parent.attrs.level as number}` : parent.type.name;
  const on = (["strong", "em", "underline"] as const).map((m) => {
    const type = docSchema.marks[m]!;
    return empty
      ? !!type.isInSet(view.state.storedMarks ?? $from.marks())
      : view.state.doc.rangeHasMark(from, to, type);
  });
  return `${block}|${on.map(Number).join("")}|${view.editable}`;
}

export function Toolbar({ viewRef, ticks }: { viewRef: { current: EditorView | null }; ticks: EditorTicks }) {
  const [linking, setLinking] = useState(false);
  const [href, setHref] = useState("");
  const [bad, setBad] = useState<string | null>(null);
  const [, setTick] = useState(0);
  const view = viewRef.current;
  // Subscribed before the editor is built (a child's layout effect runs before its parent's), so
  // the toolbar hears of the editor at once. A key that changes nothing the toolbar shows (most
  // keys) does not redraw it.
  // The editor itself is part of it: a new editor (a version restored) is always drawn for.
  const drawn = useRef<{ view: EditorView | null; state: string } | null>(null);
  useLayoutEffect(
    () =>
      ticks.subscribe(() => {
        const v = viewRef.current;
        const d = drawn.current;
        if (!d || d.view !== v || d.state !== (v ? toolbarState(v) : "")) setTick((x) => x + 1);
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- viewRef is a ref, read when the editor ticks
    [ticks],
  );
  drawn.current = { view, state: view ? toolbarState(view) : "" };
  const run = (name: ToolName) => {
    const view = viewRef.current;
    if (!view) return;
    tools[name]!(view.state, view.dispatch, view);
    view.focus();
  };
  const active = (mark: "strong" | "em" | "underline") => {
    if (!view) return false;
    const { from, $from, to, empty } = view.state.selection;
    const type = docSchema.marks[mark]!;
    return empty
      ? !!type.isInSet(view.state.storedMarks ?? $from.marks())
      : view.state.doc.rangeHasMark(from, to, type);
  };
  const block = (() => {
    if (!view) return "";
    const parent = view.state.selection.$from.parent;
    return parent.type.name === "heading" ? `h${parent.attrs.level as number}` : parent.type.name;
  })();
  const btn = (name: ToolName, label: string, on: boolean, text?: string) => (
    <button
      type="button"
      id={`tool-${name}`}
      class={on ? "tool on" : "tool"}
      title={label}
      aria-label={label}
      aria-pressed={on}
      onMouseDown={(e) => e.preventDefault()}
      onClick={() => run(name)}
    >
      {text ?? label}
    </button>
  );
  return (
    <div class="toolbar doc-tools" role="toolbar">
      {btn("paragraph", T.tools.paragraph, block === "paragraph")}
      {btn("h1", T.tools.h1, block === "h1", "T1")}
      {btn("h2", T.tools.h2, block === "h2", "T2")}
      {btn("h3", T.tools.h3, block === "h3", "T3")}
      <span class="sep" />
      {btn("bold", T.tools.bold, active("strong"), "G")}
      {btn("italic", T.tools.italic, active("em"), "I")}
      {btn("underline", T.tools.underline, active("underline"), "S")}
      <button
        type="button"
        id="tool-strike"
        class="tool"
        title="Barré"
        aria-label="Barré"
        onMouseDown={(e) => e.preventDefault()}
        onClick={() => run("strike")}
      >
        <s>ab</s>
      </button>
      <span class="sep" />
      {btn("bullets", T.tools.bullets, false, "•")}
      {btn("numbers", T.tools.numbers, false, "1.")}
      <TableMenu viewRef={viewRef} />
      <button
        type="button"
        id="tool-link"
        class={linking ? "tool on" : "tool"}
        onMouseDown={(e) => e.preventDefault()}
        onClick={() => setLinking((v) => !v)}
      >
        {T.tools.link}
      </button>
      <label class="tool file-tool" title={T.tools.image}>
        {T.tools.image}
        <input
          type="file"
          id="tool-image"
          accept="image/png,image/jpeg,image/gif,image/webp"
          onChange={(e) => {
            const input = e.currentTarget;
            const file = input.files?.[0];
            input.value = "";
            if (!file || !view) return;
            if (file.size > MAX_IMAGE_BYTES) {
              setBad(T.tools.imageTooBig);
              return;
            }
            setBad(null);
            const reader = new FileReader();
            reader.onload = () => {
              if (typeof reader.result === "string") insertImage(reader.result, file.name)(view.state, view.dispatch);
              view.focus();
            };
            reader.readAsDataURL(file);
          }}
        />
      </label>
      {bad && !linking && <span class="error">{bad}</span>}
      {linking && (
        <form
          class="inline link-form"
          onSubmit={(e) => {
            e.preventDefault();
            if (!view) return;
            const clean = cleanHref(href);
            if (!clean) {
              setBad(T.tools.linkInvalid);
              return;
            }
            setBad(null);
            linkCommand(clean)(view.state, view.dispatch);
            setLinking(false);
            setHref("");
            view.focus();
          }}
        >
          <input
            type="text"
            value={href}
            placeholder={T.tools.linkPlaceholder}
            onInput={(e) => setHref(e.currentTarget.value)}
          />
          <button type="submit">{T.tools.linkApply}</button>
          <button
            type="button"
            class="ghost"
            onClick={() => {
              if (view) linkCommand(null)(view.state, view.dispatch);
              setLinking(false);
            }}
          >
            {T.tools.linkRemove}
          </button>
          {bad && <span class="error">{bad}</span>}
        </form>
      )}
    </div>
  );
}

const TABLE_ITEMS: TableTool[] = [
  "insert",
  "rowBefore",
  "rowAfter",
  "deleteRow",
  "colBefore",
  "colAfter",
  "deleteCol",
  "merge",
  "split",
  "headerRow",
  "deleteTable",
];

/** The table menu: each command enabled where it applies to the selection. */
function TableMenu({ viewRef }: { viewRef: { current: EditorView | null } }) {
  const [open, setOpen] = useState(false);
  const view = viewRef.current;
  return (
    <span class="menu" id="table-menu">
      <button
        type="button"
        class={open ? "tool on" : "tool"}
        id="tool-table"
        aria-haspopup="menu"
        aria-expanded={open}
        onMouseDown={(e) => e.preventDefault()}
        onClick={() => setOpen((v) => !v)}
      >
        {tio.table.menu}
      </button>
      {open && view && (
        <span class="menu-items" role="menu">
          {TABLE_ITEMS.map((k) => (
            <button
              type="button"
              role="menuitem"
              key={k}
              id={`table-${k}`}
              disabled={!tableTools[k](view.state)}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => {
                tableTools[k](view.state, view.dispatch, view);
                setOpen(false);
                view.focus();
              }}
            >
              {k === "insert" ? tio.table.insert : tio.table[k]}
            </button>
          ))}
        </span>
      )}
    </span>
  );
}
