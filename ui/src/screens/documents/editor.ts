// The document editor: ProseMirror with the schema's commands, history, Markdown-like input
// rules (# for headings, - or 1. for lists), tables, find and replace, and the commands of the
// toolbar.

import { baseKeymap, setBlockType, toggleMark, chainCommands, exitCode } from "prosemirror-commands";
import { history, redo, undo } from "prosemirror-history";
import { InputRule, inputRules, textblockTypeInputRule, wrappingInputRule } from "prosemirror-inputrules";
import { keymap } from "prosemirror-keymap";
import { Fragment, type Node } from "prosemirror-model";
import { liftListItem, sinkListItem, splitListItem, wrapInList } from "prosemirror-schema-list";
import { EditorState, type Command } from "prosemirror-state";
import { EditorView } from "prosemirror-view";
import { search } from "prosemirror-search";
import { goToNextCell, tableEditing } from "prosemirror-tables";
import { docSchema, parseContent, readContent } from "./schema";
import { toggleChecked } from "./format";

const s = docSchema;
const nodes = s.nodes as Record<string, NonNullable<(typeof s.nodes)[string]>>;
const marks = s.marks as Record<string, NonNullable<(typeof s.marks)[string]>>;

export const tools: Record<string, Command> = {
  bold: toggleMark(marks.strong!),
  italic: toggleMark(marks.em!),
  underline: toggleMark(marks.underline!),
  strike: toggleMark(marks.strike!),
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

/**
 * French guillemets hold their words with no-break spaces: a space typed after « or before » is
 * one, so that a line never ends on « nor begins with ».
 */
export const NBSP = "\u00a0";
export const guillemetRules = [new InputRule(/« $/, `«${NBSP}`), new InputRule(/ »$/, `${NBSP}»`)];

function rules() {
  return inputRules({
    rules: [
      textblockTypeInputRule(/^(#{1,3})\s$/, nodes.heading!, (m) => ({ level: m[1]!.length })),
      wrappingInputRule(/^\s*([-+*])\s$/, nodes.bullet_list!),
      wrappingInputRule(/^(\d+)\.\s$/, nodes.ordered_list!, (m) => ({ order: Number(m[1]) })),
      ...guillemetRules,
    ],
  });
}

export function createDocEditor(
  parent: HTMLElement,
  doc: Node,
  onChange: (doc: Node) => void,
  onSelection: () => void,
  lang = "fr",
) {
  const state = EditorState.create({
    doc,
    plugins: [
      rules(),
      history(),
      tableEditing(),
      search(),
      keymap({
        Tab: goToNextCell(1),
        "Shift-Tab": goToNextCell(-1),
      }),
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
    attributes: { class: "doc-editor", spellcheck: "true", lang },
    // A check list item's box (drawn before its text) is ticked or cleared by a click on it.
    handleDOMEvents: {
      mousedown(v, event) {
        const li = event.target as HTMLElement | null;
        if (!li || li.tagName !== "LI" || !li.classList.contains("task")) return false;
        if (event.clientX >= li.getBoundingClientRect().left) return false;
        const pos = v.posAtDOM(li, 0) - 1;
        if (!toggleChecked(pos)(v.state, v.dispatch)) return false;
        event.preventDefault();
        return true;
      },
    },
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

/** The beginning of the content as the editor stores it; other forms are read whole. */
const STORED_PREFIX = '{"type":"doc","content":[';

/**
 * Where the first top-level blocks of stored content end, found without reading the rest: strings
 * are skipped, brackets counted. Stops after `blocks` blocks or past `chars` characters; empty when
 * the content ends first (a short document, read whole).
 */
function firstBlockEnds(json: string, chars: number, blocks: number): number[] {
  const ends: number[] = [];
  let depth = 0;
  for (let i = STORED_PREFIX.length; i < json.length; i++) {
    const c = json.charCodeAt(i);
    if (c === 0x22) {
      for (i++; i < json.length && json.charCodeAt(i) !== 0x22; i++) if (json.charCodeAt(i) === 0x5c) i++;
    } else if (c === 0x7b || c === 0x5b) depth++;
    else if (c === 0x7d || c === 0x5d) {
      if (depth === 0) return [];
      depth -= 1;
      if (depth === 0) {
        ends.push(i + 1);
        if (ends.length >= blocks || i + 1 > chars) return ends;
      }
    }
  }
  return [];
}

/**
 * Stored content opened for the first frame: the blocks that frame shows (as `splitForOpening`
 * cuts them), read from the beginning of the content alone, and the blocks after them, read from
 * the whole content when first asked. `rest()` is null when the content turns out not to be a
 * document of the schema. Content in another form, or short, is read whole at once.
 */
export function openContent(
  json: string,
  first = FIRST_PART,
): { head: Node; more: boolean; rest: () => Node[] | null } {
  const readWhole = () => {
    const { head, rest } = splitForOpening(parseContent(json), first);
    return { head, more: rest.length > 0, rest: () => rest };
  };
  if (!json.startsWith(STORED_PREFIX)) return readWhole();
  // A few times the text's size: the blocks' JSON holds their marks and attributes too.
  const ends = firstBlockEnds(json, 3 * first.size, first.blocks);
  if (ends.length === 0) return readWhole();
  const begun = readContent(json.slice(0, ends[ends.length - 1]) + "]}");
  if (!begun || begun.type !== docSchema.topNodeType || begun.childCount !== ends.length) return readWhole();
  const { head } = splitForOpening(begun, first);
  const n = head.childCount;
  return {
    head,
    more: true,
    rest: () => {
      const doc = readContent(json);
      if (!doc || doc.type !== docSchema.topNodeType) return null;
      const blocks: Node[] = [];
      doc.forEach((child, _offset, i) => {
        if (i >= n) blocks.push(child);
      });
      return blocks;
    },
  };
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
 * Opens a long document a part at a time: the editor starts with the first blocks (from
 * `openContent`), so that the first frame costs only what it shows, and the other blocks are read
 * after that frame and added at the editor's end a part per frame. The additions are not the
 * user's: they are kept out of the undo history and carry `LOADING`, so that the editor does not
 * report them as changes. While blocks are still to come, `whole()` is the document to save or
 * read. `onDone` runs once all is in; `onUnreadable`, instead, when the rest cannot be read (then
 * nothing is added and `whole()` is the editor's part alone).
 */
export function loadRest(
  view: EditorView,
  rest: () => Node[] | null,
  onDone: () => void = () => {},
  onUnreadable: () => void = () => {},
  schedule: (fn: () => void) => void = afterPaint,
  part = PART_PER_FRAME,
): OpeningLoad {
  let blocks: Node[] | null | undefined;
  let at = 0;
  let stopped = false;
  let complete = false;
  let told = false;
  // The blocks still to come, read once; the first reader of an unreadable rest says so.
  const read = (): Node[] | null => {
    if (blocks === undefined) blocks = rest();
    if (blocks === null && !told) {
      told = true;
      stopped = true;
      onUnreadable();
    }
    return blocks;
  };
  const add = (count: (all: Node[]) => number) => {
    if (stopped) return;
    const all = read();
    if (!all) return;
    const next = all.slice(at, at + count(all));
    at += next.length;
    if (next.length > 0) {
      const tr = view.state.tr.insert(view.state.doc.content.size, Fragment.from(next));
      view.dispatch(tr.setMeta(LOADING, true).setMeta("addToHistory", false));
    }
    if (at >= all.length) {
      stopped = true;
      complete = true;
      onDone();
    }
  };
  const step = () => {
    if (stopped) return;
    add((all) => partLength(all, at, part));
    if (!stopped) schedule(step);
  };
  schedule(step);
  return {
    done: () => complete,
    whole: (doc = view.state.doc) => {
      const all = read();
      return !all || at >= all.length ? doc : doc.copy(doc.content.append(Fragment.from(all.slice(at))));
    },
    finish: () => add((all) => all.length - at),
    stop: () => void (stopped = true),
  };
}

/** Runs `fn` once the next frame has been painted. */
export function afterPaint(fn: () => void): void {
  requestAnimationFrame(() => setTimeout(fn, 0));
}
