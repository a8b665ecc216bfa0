// The document editor: ProseMirror with the schema's commands, history and Markdown-like input
// rules (# for headings, - or 1. for lists), and the commands of the toolbar.

import { baseKeymap, setBlockType, toggleMark, chainCommands, exitCode } from "prosemirror-commands";
import { history, redo, undo } from "prosemirror-history";
import { inputRules, textblockTypeInputRule, wrappingInputRule } from "prosemirror-inputrules";
import { keymap } from "prosemirror-keymap";
import { Fragment, type Node } from "prosemirror-model";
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
      if (tr.docChanged && !tr.getMeta(LOADING)) onChange(view.state.doc);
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

/**
 * What a long document puts in the editor for its first frame: about a screen of text (blocks up
 * to this size, counted in editor positions, about one per character) and at most this many blocks.
 */
export const FIRST_PART = { size: 4000, blocks: 60 };
/** What comes in per following frame. */
export const PART_PER_FRAME = { size: 20000, blocks: 200 };

/** Marks the transactions that bring the rest of a document in: not the user's change, not undoable. */
export const LOADING = "vx-loading";

/** How many of `nodes`, from `at`, make one part: at least one, then while within both limits. */
function partLength(nodes: readonly Node[], at: number, limit: { size: number; blocks: number }): number {
  let n = 0;
  let size = 0;
  while (at + n < nodes.length && n < limit.blocks) {
    size += nodes[at + n]!.nodeSize;
    if (n > 0 && size > limit.size) break;
    n += 1;
  }
  return n;
}

/** A document split into the part its first frame shows and the blocks that follow it. */
export function splitForOpening(doc: Node, first = FIRST_PART): { head: Node; rest: Node[] } {
  const blocks: Node[] = [];
  doc.forEach((child) => blocks.push(child));
  const n = partLength(blocks, 0, first);
  if (n >= blocks.length) return { head: doc, rest: [] };
  return { head: doc.copy(Fragment.from(blocks.slice(0, n))), rest: blocks.slice(n) };
}

export interface OpeningLoad {
  /** Whether every block is in the editor. */
  done(): boolean;
  /** The whole document: the editor's, with the user's changes, followed by the blocks still to come. */
  whole(doc?: Node): Node;
  /** Puts every block still to come into the editor now. */
  finish(): void;
  /** Drops the blocks still to come (the editor is going away). */
  stop(): void;
}

/**
 * Opens a long document a part at a time: the editor starts with the first blocks (built by
 * `splitForOpening`), so that the first frame costs only what it shows, and the other blocks are
 * added at its end a batch per frame. The additions are not the user's: they are kept out of the
 * undo history and carry `LOADING`, so that the editor does not report them as changes. While
 * blocks are still to come, `whole()` is the document to save or read. `onDone` runs once all is in.
 */
export function loadRest(
  view: EditorView,
  rest: Node[],
  onDone: () => void = () => {},
  schedule: (fn: () => void) => void = afterPaint,
  part = PART_PER_FRAME,
): OpeningLoad {
  let at = 0;
  let stopped = false;
  const add = (count: number) => {
    if (stopped || at >= rest.length) return;
    const next = rest.slice(at, at + count);
    at += next.length;
    const tr = view.state.tr.insert(view.state.doc.content.size, Fragment.from(next));
    view.dispatch(tr.setMeta(LOADING, true).setMeta("addToHistory", false));
    if (at >= rest.length) {
      stopped = true;
      onDone();
    }
  };
  const step = () => {
    if (stopped) return;
    add(partLength(rest, at, part));
    if (!stopped) schedule(step);
  };
  if (rest.length === 0) {
    stopped = true;
    onDone();
  } else schedule(step);
  return {
    done: () => at >= rest.length,
    whole: (doc = view.state.doc) => (at >= rest.length ? doc : doc.copy(doc.content.append(Fragment.from(rest.slice(at))))),
    finish: () => add(rest.length - at),
    stop: () => void (stopped = true),
  };
}

/** Runs `fn` once the next frame has been painted. */
export function afterPaint(fn: () => void): void {
  requestAnimationFrame(() => setTimeout(fn, 0));
}
