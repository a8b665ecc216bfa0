// The document editor: ProseMirror with the schema's commands, history and Markdown-like input
// rules (# for headings, - or 1. for lists), and the commands of the toolbar.

import { baseKeymap, setBlockType, toggleMark, chainCommands, exitCode } from "prosemirror-commands";
import { history, redo, undo } from "prosemirror-history";
import { inputRules, textblockTypeInputRule, wrappingInputRule } from "prosemirror-inputrules";
import { keymap } from "prosemirror-keymap";
import type { Node } from "prosemirror-model";
import { liftListItem, sinkListItem, splitListItem, wrapInList } from "prosemirror-schema-list";
import { EditorState, type Command } from "prosemirror-state";
import { EditorView } from "prosemirror-view";
import { docSchema } from "./schema";

const s = docSchema;
const nodes = s.nodes as Record<string, NonNullable<(typeof s.nodes)[string]>>;
const marks = s.marks as Record<string, NonNullable<(typeof s.marks)[string]>>;

export const tools: Record<string, Command> = {
  bold: toggleMark(marks.strong!),
  italic: toggleMark(marks.em!),
  underline: toggleMark(marks.underline!),
  paragraph: setBlockType(nodes.paragraph!),
  h1: setBlockType(nodes.heading!, { level: 1 }),
  h2: setBlockType(nodes.heading!, { level: 2 }),
  h3: setBlockType(nodes.heading!, { level: 3 }),
  bullets: wrapInList(nodes.bullet_list!),
  numbers: wrapInList(nodes.ordered_list!),
};

export function linkCommand(href: string | null): Command {
  return (state, dispatch) => {
    const { from, to, empty } = state.selection;
    if (empty) return false;
    if (dispatch) {
      const tr = state.tr.removeMark(from, to, marks.link!);
      if (href) tr.addMark(from, to, marks.link!.create({ href }));
      dispatch(tr);
    }
    return true;
  };
}

/** Web and mail addresses only: anything else a link could carry stays out of the document. */
export function cleanHref(text: string): string | null {
  const v = text.trim();
  if (/^(https?:\/\/|mailto:)\S+$/i.test(v)) return v;
  if (/^[\w.-]+\.[a-z]{2,}(\/\S*)?$/i.test(v)) return `https://${v}`;
  return null;
}

/** The plain-text copy kept beside the content: blocks separated by a blank line. */
export function plainText(doc: Node): string {
  return doc.textBetween(0, doc.content.size, "\n\n", "\n");
}

function rules() {
  return inputRules({
    rules: [
      textblockTypeInputRule(/^(#{1,3})\s$/, nodes.heading!, (m) => ({ level: m[1]!.length })),
      wrappingInputRule(/^\s*([-+*])\s$/, nodes.bullet_list!),
      wrappingInputRule(/^(\d+)\.\s$/, nodes.ordered_list!, (m) => ({ order: Number(m[1]) })),
    ],
  });
}

export function createDocEditor(parent: HTMLElement, doc: Node, onChange: (doc: Node) => void, onSelection: () => void) {
  const state = EditorState.create({
    doc,
    plugins: [
      rules(),
      history(),
      keymap({
        "Mod-z": undo,
        "Shift-Mod-z": redo,
        "Mod-y": redo,
        "Mod-b": tools.bold!,
        "Mod-i": tools.italic!,
        "Mod-u": tools.underline!,
        "Mod-Alt-1": tools.h1!,
        "Mod-Alt-2": tools.h2!,
        "Mod-Alt-0": tools.paragraph!,
        Enter: splitListItem(nodes.list_item!),
        Tab: sinkListItem(nodes.list_item!),
        "Shift-Tab": liftListItem(nodes.list_item!),
        "Shift-Enter": chainCommands(exitCode, (st, dispatch) => {
          if (dispatch) dispatch(st.tr.replaceSelectionWith(nodes.hard_break!.create()).scrollIntoView());
          return true;
        }),
      }),
      keymap(baseKeymap),
    ],
  });
  const view: EditorView = new EditorView(parent, {
    state,
    attributes: { class: "doc-editor", spellcheck: "true", lang: "fr" },
    dispatchTransaction(tr) {
      view.updateState(view.state.apply(tr));
      if (tr.docChanged) onChange(view.state.doc);
      onSelection();
    },
  });
  return view;
}

/** Inserts an image at the selection, kept inside the document as a data URL. */
export function insertImage(src: string, alt: string): Command {
  return (state, dispatch) => {
    if (!/^data:image\/(png|jpeg|gif|webp|svg\+xml);base64,/i.test(src)) return false;
    if (dispatch) dispatch(state.tr.replaceSelectionWith(nodes.image!.create({ src, alt })).scrollIntoView());
    return true;
  };
}

/** Top-level blocks laid out for the first frame of a long document, then per following frame. */
export const FIRST_BLOCKS = 30;
export const BLOCKS_PER_FRAME = 200;

/** The number of top-level blocks shown at each step of opening a document of `count` blocks; after the last step, all. */
export function revealSteps(count: number, first = FIRST_BLOCKS, batch = BLOCKS_PER_FRAME): number[] {
  const steps: number[] = [];
  for (let n = first; n < count; n += batch) steps.push(n);
  return steps;
}

/**
 * Lays a long document out a part at a time: the first blocks for the first frame, the others a
 * batch per frame after it, so that the top of the text shows at once instead of after the layout
 * of the whole text. The editor holds the whole document from the start; only the layout is
 * spread. `onDone` runs once all is shown; the answer shows everything at once (for a jump into a
 * part not laid out yet).
 */
export function revealGradually(
  view: EditorView,
  onDone: () => void = () => {},
  schedule: (fn: () => void) => void = afterPaint,
): { done: () => boolean; finish: () => void; shown: () => number } {
  const steps = revealSteps(view.dom.childElementCount);
  if (steps.length === 0) {
    onDone();
    return { done: () => true, finish: () => {}, shown: () => Infinity };
  }
  const style = document.createElement("style");
  document.head.appendChild(style);
  let at = 0;
  let finished = false;
  const finish = () => {
    if (finished) return;
    finished = true;
    style.remove();
    onDone();
  };
  const show = () => {
    if (finished) return;
    if (at >= steps.length) return finish();
    style.textContent = `.ProseMirror.doc-editor > :nth-child(n+${steps[at]! + 1}) { display: none; }`;
    at += 1;
    schedule(show);
  };
  show();
  return { done: () => finished, finish, shown: () => (finished ? Infinity : steps[at - 1]!) };
}

/** Runs `fn` once the next frame has been painted. */
function afterPaint(fn: () => void): void {
  requestAnimationFrame(() => setTimeout(fn, 0));
}
