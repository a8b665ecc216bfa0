// The note editor: CodeMirror with Markdown, and completion of note titles and aliases after "[[".

import { autocompletion, type CompletionContext, type CompletionResult } from "@codemirror/autocomplete";
import { defaultKeymap, historyKeymap } from "@codemirror/commands";
import { markdown } from "@codemirror/lang-markdown";
import { defaultHighlightStyle, syntaxHighlighting } from "@codemirror/language";
import { keymap, placeholder } from "@codemirror/view";
import { createTextEditor, type TextEditor } from "../../app/textEditor";

export interface LinkCandidate {
  label: string;
  detail?: string;
}

/** Completes "[[par" into "[[Title]]" from the candidates the screen keeps up to date. */
export function wikilinkCompletion(candidates: () => LinkCandidate[]) {
  return (ctx: CompletionContext): CompletionResult | null => {
    const before = ctx.matchBefore(/\[\[[^[\]|\n]*/);
    if (!before) return null;
    const from = before.from + 2;
    const after = ctx.state.sliceDoc(ctx.pos, ctx.pos + 2);
    const close = after === "]]" ? "" : "]]";
    return {
      from,
      options: candidates().map((c) => ({
        label: c.label,
        detail: c.detail,
        type: "text",
        apply: c.label + close,
      })),
      validFor: /^[^[\]|\n]*$/,
    };
  };
}

export type NoteEditor = TextEditor;

export function createNoteEditor(
  parent: HTMLElement,
  text: string,
  onChange: (text: string) => void,
  candidates: () => LinkCandidate[],
  hint: string,
): NoteEditor {
  return createTextEditor(parent, text, onChange, [
    keymap.of([...defaultKeymap, ...historyKeymap]),
    markdown(),
    syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
    placeholder(hint),
    autocompletion({ override: [wikilinkCompletion(candidates)], activateOnTyping: true }),
  ]);
}
