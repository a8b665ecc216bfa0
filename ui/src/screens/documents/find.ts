// Find and replace (prosemirror-search), with match case and whole word, and the counts of words
// and characters of the document and of the selection.

import type { Node } from "prosemirror-model";
import type { EditorState } from "prosemirror-state";
import type { EditorView } from "prosemirror-view";
import {
  SearchQuery,
  findNext,
  findPrev,
  getSearchState,
  replaceAll,
  replaceNext,
  setSearchState,
} from "prosemirror-search";

export interface FindOptions {
  search: string;
  replace: string;
  caseSensitive: boolean;
  wholeWord: boolean;
}

/** Puts `o` in the editor as its search: the matches are highlighted. */
export function setFind(view: EditorView, o: FindOptions): void {
  const query = new SearchQuery({ ...o, literal: true });
  view.dispatch(setSearchState(view.state.tr, query));
}

/** How many matches the editor's current search has in the whole document. */
export function matchCount(state: EditorState): number {
  const query = getSearchState(state)?.query;
  if (!query || !query.valid) return 0;
  let n = 0;
  let from = 0;
  for (;;) {
    const r = query.findNext(state, from);
    if (!r || r.to <= from) break;
    n += 1;
    from = r.to;
  }
  return n;
}

export const findCommands = { next: findNext, prev: findPrev, replaceOne: replaceNext, replaceAll };

// Letters and digits, with the apostrophes and hyphens inside a word ("aujourd'hui", "peut-être").
const WORD = /[\p{L}\p{N}]+(?:['’-][\p{L}\p{N}]+)*/gu;

export interface Counts {
  words: number;
  chars: number;
}

/** Words and characters (spaces included, block breaks not) between two positions of `doc`. */
export function countsOf(doc: Node, from = 0, to = doc.content.size): Counts {
  const spaced = doc.textBetween(from, to, " ", " ");
  const chars = [...doc.textBetween(from, to, "", "")].length;
  return { words: spaced.match(WORD)?.length ?? 0, chars };
}
