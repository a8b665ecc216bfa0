// The editor of a slide's text: ProseMirror over a flat list of paragraphs (a list item is a
// paragraph with its kind and level, as a slide program keeps them) with the marks bold, italic,
// underline, size and colour. The block's stored form is turned into the editor's and back.

import { baseKeymap, chainCommands, splitBlockAs, toggleMark } from "prosemirror-commands";
import { history, redo, undo } from "prosemirror-history";
import { keymap } from "prosemirror-keymap";
import { Fragment, Schema, Slice, type Mark, type MarkType, type Node } from "prosemirror-model";
import { EditorState, Plugin, type Command } from "prosemirror-state";
import { Decoration, DecorationSet } from "prosemirror-view";
import {
  MAX_LEVEL,
  blockText,
  isColor,
  joinRuns,
  listLabels,
  readSize,
  type ListKind,
  type Para,
  type RichBlock,
  type Run,
} from "./richtext";

const SIZE_STYLE = /font-size:\s*([\d.]+)pt/;

export const slideSchema = new Schema({
  nodes: {
    doc: { content: "paragraph+" },
    paragraph: {
      content: "text*",
      attrs: { list: { default: null }, level: { default: 0 } },
      parseDOM: [
        {
          tag: "li",
          getAttrs: (el) => ({
            list: (el as HTMLElement).parentElement?.tagName === "OL" ? "number" : "bullet",
            level: Math.min(MAX_LEVEL, Math.max(0, listDepth(el as HTMLElement))),
          }),
        },
        {
          tag: "p, h1, h2, h3, h4, h5, h6, div, pre, blockquote",
          getAttrs: (el) => {
            const list = (el as HTMLElement).getAttribute("data-list");
            const level = Number((el as HTMLElement).getAttribute("data-level") ?? 0);
            return list === "bullet" || list === "number"
              ? { list, level: Math.min(MAX_LEVEL, Math.max(0, level || 0)) }
              : { list: null, level: 0 };
          },
        },
      ],
      toDOM: (n) => [
        "p",
        { class: "rt-p", ...(n.attrs.list ? { "data-list": n.attrs.list, "data-level": String(n.attrs.level) } : {}) },
        0,
      ],
    },
    text: {},
  },
  marks: {
    bold: {
      parseDOM: [{ tag: "strong" }, { tag: "b" }, { style: "font-weight=bold" }, { style: "font-weight=700" }],
      toDOM: () => ["strong", 0],
    },
    italic: { parseDOM: [{ tag: "em" }, { tag: "i" }, { style: "font-style=italic" }], toDOM: () => ["em", 0] },
    underline: { parseDOM: [{ tag: "u" }, { style: "text-decoration=underline" }], toDOM: () => ["u", 0] },
    size: {
      attrs: { pt: {} },
      parseDOM: [
        {
          tag: "span[data-pt]",
          getAttrs: (el) => {
            const pt = readSize(Number((el as HTMLElement).getAttribute("data-pt")));
            return pt ? { pt } : false;
          },
        },
        {
          style: "font-size",
          getAttrs: (v) => {
            const m = SIZE_STYLE.exec(`font-size: ${String(v)}`);
            const pt = m ? readSize(Number(m[1])) : undefined;
            return pt ? { pt } : false;
          },
        },
      ],
      toDOM: (m) => ["span", { "data-pt": String(m.attrs.pt), style: `font-size: calc(var(--pt) * ${m.attrs.pt})` }, 0],
    },
    color: {
      attrs: { hex: {} },
      parseDOM: [
        {
          style: "color",
          getAttrs: (v) => {
            const hex = cssColor(String(v));
            return hex ? { hex } : false;
          },
        },
      ],
      toDOM: (m) => ["span", { style: `color: ${m.attrs.hex}` }, 0],
    },
  },
});

function listDepth(el: HTMLElement): number {
  let depth = -1;
  for (let p: HTMLElement | null = el.parentElement; p; p = p.parentElement) {
    if (p.tagName === "UL" || p.tagName === "OL") depth++;
  }
  return depth;
}

/** "#rrggbb" from a pasted colour ("#abc", "#aabbcc" or "rgb(…)"), or null. */
export function cssColor(v: string): string | null {
  const s = v.trim().toLowerCase();
  if (isColor(s)) return s;
  const short = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/.exec(s);
  if (short) return `#${short[1]}${short[1]}${short[2]}${short[2]}${short[3]}${short[3]}`;
  const rgb = /^rgba?\(\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})/.exec(s);
  if (!rgb) return null;
  return `#${[rgb[1], rgb[2], rgb[3]].map((x) => Math.min(255, Number(x)).toString(16).padStart(2, "0")).join("")}`;
}

const S = slideSchema;

function marksOf(r: Run): Mark[] {
  const out: Mark[] = [];
  if (r.bold) out.push(S.marks.bold.create());
  if (r.italic) out.push(S.marks.italic.create());
  if (r.underline) out.push(S.marks.underline.create());
  if (r.size) out.push(S.marks.size.create({ pt: r.size }));
  if (r.color) out.push(S.marks.color.create({ hex: r.color }));
  return out;
}

export function toPm(b: RichBlock): Node {
  const paras = b.paras.length ? b.paras : [{ runs: [] }];
  return S.node(
    "doc",
    null,
    paras.map((p) =>
      S.node(
        "paragraph",
        p.list ? { list: p.list, level: p.level ?? 0 } : null,
        p.runs.filter((r) => r.text).map((r) => S.text(r.text, marksOf(r))),
      ),
    ),
  );
}

export function fromPm(doc: Node): RichBlock {
  const paras: Para[] = [];
  doc.forEach((p) => {
    const runs: Run[] = [];
    p.forEach((t) => {
      const r: Run = { text: t.text ?? "" };
      for (const m of t.marks) {
        if (m.type === S.marks.bold) r.bold = true;
        else if (m.type === S.marks.italic) r.italic = true;
        else if (m.type === S.marks.underline) r.underline = true;
        else if (m.type === S.marks.size) r.size = readSize(m.attrs.pt);
        else if (m.type === S.marks.color && isColor(m.attrs.hex)) r.color = m.attrs.hex;
      }
      runs.push(r);
    });
    const para: Para = { runs: joinRuns(runs) };
    if (p.attrs.list) {
      para.list = p.attrs.list as ListKind;
      para.level = p.attrs.level as number;
    }
    paras.push(para);
  });
  return { paras };
}

// ---- commands ----

function paragraphsInSelection(state: EditorState): { pos: number; node: Node }[] {
  const out: { pos: number; node: Node }[] = [];
  const { from, to } = state.selection;
  state.doc.nodesBetween(from, to, (node, pos) => {
    if (node.type === S.nodes.paragraph) out.push({ pos, node });
    return node.type === S.nodes.doc;
  });
  return out;
}

/** The selected paragraphs made list items of `kind`, or plain paragraphs again when all already are. */
export function toggleList(kind: ListKind): Command {
  return (state, dispatch) => {
    const paras = paragraphsInSelection(state);
    if (!paras.length) return false;
    const off = paras.every((p) => p.node.attrs.list === kind);
    if (dispatch) {
      const tr = state.tr;
      for (const p of paras) {
        tr.setNodeMarkup(p.pos, undefined, off ? { list: null, level: 0 } : { list: kind, level: p.node.attrs.level });
      }
      dispatch(tr);
    }
    return true;
  };
}

/** List items of the selection one level deeper (`by` 1) or shallower (-1). */
export function shiftLevel(by: 1 | -1): Command {
  return (state, dispatch) => {
    const paras = paragraphsInSelection(state).filter((p) => p.node.attrs.list);
    if (!paras.length) return false;
    if (dispatch) {
      const tr = state.tr;
      for (const p of paras) {
        const level = Math.min(MAX_LEVEL, Math.max(0, (p.node.attrs.level as number) + by));
        tr.setNodeMarkup(p.pos, undefined, { ...p.node.attrs, level });
      }
      dispatch(tr);
    }
    return true;
  };
}

/** Enter in an empty list item ends the list there, as word processors do. */
const endListWhenEmpty: Command = (state, dispatch) => {
  const { $from, empty } = state.selection;
  const p = $from.parent;
  if (!empty || !p.attrs.list || p.content.size > 0) return false;
  dispatch?.(state.tr.setNodeMarkup($from.before(), undefined, { list: null, level: 0 }));
  return true;
};

/** Backspace at the start of a list item takes it out of the list before joining it to the line above. */
const unlistAtStart: Command = (state, dispatch) => {
  const { $from, empty } = state.selection;
  if (!empty || $from.parentOffset !== 0 || !$from.parent.attrs.list) return false;
  dispatch?.(state.tr.setNodeMarkup($from.before(), undefined, { list: null, level: 0 }));
  return true;
};

/** A new paragraph that keeps the list kind and level of the one it was split from. */
const splitKeepingList = splitBlockAs((node) => ({ type: S.nodes.paragraph, attrs: node.attrs }));

/** A mark with attributes set on the selection (or the next typed text), replacing one of its kind. */
export function setMark(type: MarkType, attrs: Record<string, unknown> | null): Command {
  return (state, dispatch) => {
    const { from, to, empty } = state.selection;
    if (dispatch) {
      const tr = state.tr;
      if (empty) {
        tr.removeStoredMark(type);
        if (attrs) tr.addStoredMark(type.create(attrs));
      } else {
        tr.removeMark(from, to, type);
        if (attrs) tr.addMark(from, to, type.create(attrs));
      }
      dispatch(tr.scrollIntoView());
    }
    return true;
  };
}

export const commands = {
  bold: toggleMark(S.marks.bold),
  italic: toggleMark(S.marks.italic),
  underline: toggleMark(S.marks.underline),
  size: (pt: number | null) => setMark(S.marks.size, pt ? { pt } : null),
  color: (hex: string | null) => setMark(S.marks.color, hex ? { hex } : null),
  bullets: toggleList("bullet"),
  numbers: toggleList("number"),
};

/** What the toolbar shows as on for the selection. */
export function activeFormat(state: EditorState): {
  bold: boolean;
  italic: boolean;
  underline: boolean;
  size: number | null;
  color: string | null;
  list: ListKind | null;
} {
  const { from, to, empty, $from } = state.selection;
  const has = (type: MarkType) =>
    empty ? !!type.isInSet(state.storedMarks ?? $from.marks()) : state.doc.rangeHasMark(from, to, type);
  const marks = state.storedMarks ?? $from.marks();
  const size = S.marks.size.isInSet(marks);
  const color = S.marks.color.isInSet(marks);
  return {
    bold: has(S.marks.bold),
    italic: has(S.marks.italic),
    underline: has(S.marks.underline),
    size: size ? (size.attrs.pt as number) : null,
    color: color ? (color.attrs.hex as string) : null,
    list: ($from.parent.attrs.list as ListKind | null) ?? null,
  };
}

/** Each paragraph's list label ("•", "2.") as an attribute the style sheet draws before it. */
const labels = new Plugin({
  props: {
    decorations(state) {
      const paras: { pos: number; node: Node }[] = [];
      state.doc.forEach((node, pos) => paras.push({ pos, node }));
      const names = listLabels(
        paras.map((p) => ({
          runs: [],
          list: (p.node.attrs.list as ListKind | null) ?? undefined,
          level: p.node.attrs.level as number,
        })),
      );
      return DecorationSet.create(
        state.doc,
        paras.flatMap((p, i) =>
          names[i] ? [Decoration.node(p.pos, p.pos + p.node.nodeSize, { "data-label": names[i] })] : [],
        ),
      );
    },
  },
});

/** A title takes what is pasted as one line of plain text. */
const plainPaste = new Plugin({
  props: {
    transformPasted(slice) {
      const text = slice.content.textBetween(0, slice.content.size, " ", " ").replace(/\s+/g, " ");
      return text ? new Slice(Fragment.from(S.text(text)), 0, 0) : Slice.empty;
    },
  },
});

/** An empty box shows `text` in its first line, in grey, until something is typed. */
function placeholder(text: string): Plugin {
  return new Plugin({
    props: {
      decorations(state) {
        const first = state.doc.firstChild;
        if (state.doc.childCount !== 1 || !first || first.content.size > 0) return null;
        return DecorationSet.create(state.doc, [
          Decoration.node(0, first.nodeSize, { class: "rt-empty", "data-placeholder": text }),
        ]);
      },
    },
  });
}

/**
 * The editor's state for a block; `plain` (a title) takes no marks, no lists and one line;
 * `hint` is what an empty box shows.
 */
export function stateFor(b: RichBlock, plain: boolean, hint = ""): EditorState {
  const keys: Record<string, Command> = plain
    ? {
        Enter: () => true,
        "Mod-b": () => true,
        "Mod-i": () => true,
        "Mod-u": () => true,
      }
    : {
        "Mod-b": commands.bold,
        "Mod-i": commands.italic,
        "Mod-u": commands.underline,
        Enter: chainCommands(endListWhenEmpty, splitKeepingList),
        Backspace: unlistAtStart,
        Tab: shiftLevel(1),
        "Shift-Tab": shiftLevel(-1),
      };
  return EditorState.create({
    doc: toPm(plain ? { paras: [{ runs: [{ text: blockText(b).replace(/\n/g, " ") }] }] } : b),
    plugins: [
      history(),
      keymap({ "Mod-z": undo, "Mod-y": redo, "Shift-Mod-z": redo, ...keys }),
      keymap(baseKeymap),
      ...(plain ? [plainPaste] : [labels]),
      ...(hint ? [placeholder(hint)] : []),
    ],
  });
}
