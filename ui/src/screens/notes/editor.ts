// The note editor: CodeMirror with Markdown, and completion of note titles and aliases after "[[".

import { autocompletion, type CompletionContext, type CompletionResult } from "@codemirror/autocomplete";
import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
import { markdown } from "@codemirror/lang-markdown";
import { defaultHighlightStyle, syntaxHighlighting } from "@codemirror/language";
import { EditorState } from "@codemirror/state";
import { EditorView, keymap, placeholder } from "@codemirror/view";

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

export interface NoteEditor {
  view: EditorView;
  setText(text: string): void;
  destroy(): void;
}

export function createNoteEditor(
  parent: HTMLElement,
  text: string,
  onChange: (text: string) => void,
  candidates: () => LinkCandidate[],
  hint: string,
): NoteEditor {
  let silent = false;
  const view = new EditorView({
    parent,
    state: EditorState.create({
      doc: text,
      extensions: [
        history(),
        keymap.of([...defaultKeymap, ...historyKeymap]),
        markdown(),
        syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
        EditorView.lineWrapping,
        placeholder(hint),
        autocompletion({ override: [wikilinkCompletion(candidates)], activateOnTyping: true }),
        EditorView.updateListener.of((u) => {
          if (u.docChanged && !silent) onChange(u.state.doc.toString());
        }),
      ],
    }),
  });
  return {
    view,
    setText(next: string) {
      if (next === view.state.doc.toString()) return;
      silent = true;
      view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: next } });
      silent = false;
    },
    destroy() {
      view.destroy();
    },
  };
}
