// A CodeMirror editor of plain text with its history, its text followed and replaced. A text set
// from outside (another note opened, a saved query loaded) must not come back through the change
// listener as if the user had typed it, or the screen would save what it has just read: the
// listener is silent while it lands.

import { history } from "@codemirror/commands";
import { EditorState, type Extension } from "@codemirror/state";
import { EditorView } from "@codemirror/view";

export interface TextEditor {
  view: EditorView;
  /** Replaces the whole text, unless it is already the one shown (the cursor then stays). */
  setText(text: string): void;
  destroy(): void;
}

/** `extensions` are the language's, the keys' and the completion's; the lines always wrap. */
export function createTextEditor(
  parent: HTMLElement,
  text: string,
  onChange: (text: string) => void,
  extensions: Extension[],
): TextEditor {
  let silent = false;
  const view = new EditorView({
    parent,
    state: EditorState.create({
      doc: text,
      extensions: [
        history(),
        ...extensions,
        EditorView.lineWrapping,
        EditorView.updateListener.of((u) => {
          if (u.docChanged && !silent) onChange(u.state.doc.toString());
        }),
      ],
    }),
  });
  return {
    view,
    setText(t) {
      if (t === view.state.doc.toString()) return;
      silent = true;
      try {
        view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: t } });
      } finally {
        silent = false;
      }
    },
    destroy: () => view.destroy(),
  };
}
