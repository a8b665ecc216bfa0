// The editor's formatting commands: a paragraph's alignment, line spacing, indent and named style;
// a run's font, size, colour and highlight; page breaks and footnotes put in; and the fonts this
// machine has among the ones offered.

import type { Mark, MarkType, Node } from "prosemirror-model";
import type { Command, EditorState } from "prosemirror-state";
import { liftTarget } from "prosemirror-transform";
import { docSchema, type Align, type ParaStyle } from "./schema";

const s = docSchema;
const nodes = s.nodes as Record<string, NonNullable<(typeof s.nodes)[string]>>;
const marks = s.marks as Record<string, NonNullable<(typeof s.marks)[string]>>;

/** Applies `change` to the attributes of every paragraph and heading the selection touches. */
function eachTextblock(change: (node: Node) => Record<string, unknown> | null): Command {
  return (state, dispatch) => {
    const { from, to } = state.selection;
    const tr = state.tr;
    let any = false;
    state.doc.nodesBetween(from, to, (node, pos) => {
      if (node.type !== nodes.paragraph && node.type !== nodes.heading) return true;
      const attrs = change(node);
      if (attrs) {
        tr.setNodeMarkup(pos, undefined, { ...node.attrs, ...attrs });
        any = true;
      }
      return false;
    });
    if (!any) return false;
    dispatch?.(tr.scrollIntoView());
    return true;
  };
}

/** Left is a paragraph's default: set as none. */
export const alignCommand = (align: Align): Command =>
  eachTextblock(() => ({ align: align === "left" ? null : align }));

export const lineHeightCommand = (lh: number | null): Command =>
  eachTextblock(() => ({ lineHeight: lh === 1 || !lh ? null : lh }));

/** The left indent one step more (or less): 12.5 mm a step, never below the margin. */
export const INDENT_STEP_MM = 12.5;
export const indentCommand = (dir: 1 | -1): Command =>
  eachTextblock((n) => {
    const now = typeof n.attrs.indent === "number" ? n.attrs.indent : 0;
    const next = Math.max(0, Math.min(150, now + dir * INDENT_STEP_MM));
    return next === now ? null : { indent: next || null };
  });

/** The paragraph style picked in the toolbar's list. */
export type StyleChoice = "normal" | ParaStyle | "h1" | "h2" | "h3" | "h4" | "quote";
export const STYLE_CHOICES: StyleChoice[] = ["normal", "title", "subtitle", "h1", "h2", "h3", "h4", "quote"];

export function styleCommand(choice: StyleChoice): Command {
  return (state, dispatch) => {
    const quoted = styleOf(state) === "quote";
    if (choice === "quote") {
      if (quoted) return true;
      const range = state.selection.$from.blockRange(state.selection.$to);
      if (!range) return false;
      dispatch?.(state.tr.wrap(range, [{ type: nodes.blockquote! }]).scrollIntoView());
      return true;
    }
    const { from, to } = state.selection;
    const tr = state.tr;
    state.doc.nodesBetween(from, to, (node, pos) => {
      if (!node.isTextblock || node.type === nodes.code_block) return true;
      const keep = { align: node.attrs.align, lineHeight: node.attrs.lineHeight, indent: node.attrs.indent };
      if (/^h\d$/.test(choice)) tr.setNodeMarkup(pos, nodes.heading, { ...keep, level: Number(choice.slice(1)) });
      else tr.setNodeMarkup(pos, nodes.paragraph, { ...keep, style: choice === "normal" ? null : choice });
      return false;
    });
    // Any other style takes the paragraphs out of their quote (the markup kept their sizes).
    if (quoted) {
      const range = tr.doc.resolve(from).blockRange(tr.doc.resolve(to));
      const target = range ? liftTarget(range) : null;
      if (range && target !== null) tr.lift(range, target);
    }
    dispatch?.(tr.scrollIntoView());
    return true;
  };
}

/** The style the toolbar's list shows for the selection's block. */
export function styleOf(state: EditorState): StyleChoice {
  const { $from } = state.selection;
  for (let d = $from.depth; d > 0; d--) if ($from.node(d).type === nodes.blockquote) return "quote";
  const p = $from.parent;
  if (p.type === nodes.heading) return `h${Math.min(4, Number(p.attrs.level))}` as StyleChoice;
  if (p.attrs.style === "title" || p.attrs.style === "subtitle") return p.attrs.style as StyleChoice;
  return "normal";
}

/** A mark with a value (font, size, colour, highlight) set on the selection, or taken off with null. */
function valueMark(type: MarkType, attrs: Record<string, unknown> | null): Command {
  return (state, dispatch) => {
    const { from, to, empty } = state.selection;
    if (empty) {
      const stored = type.removeFromSet(state.storedMarks ?? state.selection.$from.marks());
      dispatch?.(state.tr.setStoredMarks(attrs ? type.create(attrs).addToSet(stored) : stored));
      return true;
    }
    const tr = state.tr.removeMark(from, to, type);
    if (attrs) tr.addMark(from, to, type.create(attrs));
    dispatch?.(tr.scrollIntoView());
    return true;
  };
}

export const fontCommand = (family: string | null) => valueMark(marks.font!, family ? { family } : null);
export const sizeCommand = (pt: number | null) => valueMark(marks.size!, pt ? { pt } : null);
export const colorCommand = (color: string | null) => valueMark(marks.color!, color ? { color } : null);
export const highlightCommand = (color: string | null) => valueMark(marks.highlight!, color ? { color } : null);

/** The value of a mark at the selection's start (font, size, colour, highlight). */
export function markValue(state: EditorState, name: "font" | "size" | "color" | "highlight"): string | null {
  const type = marks[name]!;
  const { $from, empty } = state.selection;
  const set: readonly Mark[] = empty ? (state.storedMarks ?? $from.marks()) : ($from.nodeAfter?.marks ?? $from.marks());
  const m = type.isInSet(set);
  if (!m) return null;
  return String(name === "font" ? m.attrs.family : name === "size" ? m.attrs.pt : m.attrs.color);
}

export const insertPageBreak: Command = (state, dispatch) => {
  const node = nodes.page_break!.create();
  const { $from } = state.selection;
  // After the paragraph the caret is in.
  const at = $from.depth > 0 ? $from.after(1) : state.selection.from;
  dispatch?.(state.tr.insert(at, node).scrollIntoView());
  return true;
};

export function insertFootnote(text: string): Command {
  return (state, dispatch) => {
    if (!text.trim()) return false;
    dispatch?.(state.tr.replaceSelectionWith(nodes.footnote!.create({ text: text.trim() }), false).scrollIntoView());
    return true;
  };
}

/** A check list item's box ticked or cleared; a plain item becomes a check list item. */
export function toggleChecked(pos: number): Command {
  return (state, dispatch) => {
    const node = state.doc.nodeAt(pos);
    if (!node || node.type !== nodes.list_item) return false;
    dispatch?.(state.tr.setNodeMarkup(pos, undefined, { ...node.attrs, checked: node.attrs.checked !== true }));
    return true;
  };
}

/** The fonts offered in the toolbar, the ones this machine does not have left out. */
export const FONT_CANDIDATES = [
  "Arial",
  "Calibri",
  "Cambria",
  "Carlito",
  "Caladea",
  "Courier New",
  "DejaVu Sans",
  "DejaVu Serif",
  "DejaVu Sans Mono",
  "Georgia",
  "Helvetica",
  "Liberation Sans",
  "Liberation Serif",
  "Liberation Mono",
  "Noto Sans",
  "Noto Serif",
  "Open Sans",
  "Times New Roman",
  "Verdana",
];

export const SIZES_PT = [8, 9, 10, 10.5, 11, 12, 14, 16, 18, 20, 24, 28, 32, 36, 48, 72];
export const LINE_HEIGHTS = [1, 1.15, 1.5, 2];

/**
 * Whether `family` is drawn by a font of its own: a text in it measures otherwise than in each
 * generic family it would fall back to. Unknown (true) where the page cannot measure.
 */
export function fontInstalled(family: string, measure: (font: string) => number | null): boolean {
  for (const generic of ["monospace", "serif", "sans-serif"]) {
    const base = measure(`72px ${generic}`);
    const with_ = measure(`72px "${family}", ${generic}`);
    if (base === null || with_ === null) return true;
    if (base !== with_) return true;
  }
  return false;
}

let installed: string[] | null = null;

/** The offered fonts that this machine has (measured once). */
export function installedFonts(): string[] {
  if (installed) return installed;
  let ctx: CanvasRenderingContext2D | null = null;
  // A page without a font set (no layout engine) cannot measure: every font is offered.
  if (typeof document === "undefined" || !("fonts" in document)) return (installed = [...FONT_CANDIDATES]);
  try {
    ctx = document.createElement("canvas").getContext("2d");
  } catch {
    ctx = null;
  }
  const measure = (font: string): number | null => {
    if (!ctx) return null;
    ctx.font = font;
    return ctx.measureText("mmmmmmmmmmlli WQ@#").width;
  };
  installed = FONT_CANDIDATES.filter((f) => fontInstalled(f, measure));
  return installed;
}
