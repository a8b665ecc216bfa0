// The recovery phrase as the sign-in screen's "forgotten password" form reads it: 24 words of the
// word list the core drew them from, typed one per box or pasted whole. Words are compared in
// lower case, as the list holds them; the core then checks the phrase's checksum and that it opens
// this data folder's key.

import wordList from "../../../../data/bip39-english.txt?raw";

export const PHRASE_WORDS = 24;

let words: string[] | null = null;
let known: Set<string> | null = null;

/** The 2048 words, in list order. */
export function recoveryWords(): readonly string[] {
  words ??= wordList.split(/\r?\n/).filter((w) => w.length > 0);
  return words;
}

export function isRecoveryWord(w: string): boolean {
  known ??= new Set(recoveryWords());
  return known.has(w);
}

/** A word as typed, the way it is compared: no surrounding space, lower case. */
export function cleanWord(typed: string): string {
  return typed.trim().toLowerCase();
}

/** Every word of a pasted or typed text, in order (any run of white space separates them). */
export function splitWords(text: string): string[] {
  return text
    .split(/\s+/)
    .map(cleanWord)
    .filter((w) => w.length > 0);
}

/** The first `limit` words of the list that begin with `prefix` (none for an empty prefix). */
export function completions(prefix: string, limit = 6): string[] {
  const p = cleanWord(prefix);
  if (!p) return [];
  const out: string[] = [];
  for (const w of recoveryWords()) {
    if (w.startsWith(p)) {
      out.push(w);
      if (out.length === limit) break;
    }
  }
  return out;
}

/**
 * What a typed prefix completes to when it leaves no choice: the word itself when it is one
 * (some words begin others, "act" and "action"), else the only word that begins with it.
 */
export function completeWord(typed: string): string {
  const p = cleanWord(typed);
  if (!p || isRecoveryWord(p)) return p;
  const c = completions(p, 2);
  return c.length === 1 ? c[0]! : p;
}

export type WordState = "empty" | "word" | "partial" | "unknown";

/** How one box stands: a list word, the start of one or more, or nothing the list holds. */
export function wordState(typed: string): WordState {
  const w = cleanWord(typed);
  if (!w) return "empty";
  if (isRecoveryWord(w)) return "word";
  return completions(w, 1).length ? "partial" : "unknown";
}

export type PhraseCheck =
  | { ok: true; phrase: string }
  | { ok: false; missing: number }
  | { ok: false; unknown: { index: number; word: string } };

/** The phrase to send, or the first reason it cannot be sent yet. */
export function checkPhrase(boxes: readonly string[]): PhraseCheck {
  const ws = boxes.map(cleanWord);
  for (let i = 0; i < ws.length; i++) {
    const w = ws[i]!;
    if (w && !isRecoveryWord(w)) return { ok: false, unknown: { index: i, word: w } };
  }
  const filled = ws.filter((w) => w.length > 0).length;
  if (filled < PHRASE_WORDS || ws.length !== PHRASE_WORDS) return { ok: false, missing: PHRASE_WORDS - filled };
  return { ok: true, phrase: ws.join(" ") };
}

/**
 * The boxes after `text` was pasted or typed into box `at`: one word stays in its box, several
 * fill it and the boxes after it, in order; words beyond the last box are dropped.
 */
export function spreadWords(boxes: readonly string[], at: number, text: string): string[] {
  const next = [...boxes];
  const ws = splitWords(text);
  if (ws.length <= 1) {
    next[at] = text.trim().toLowerCase();
    return next;
  }
  ws.forEach((w, k) => {
    if (at + k < next.length) next[at + k] = w;
  });
  return next;
}
