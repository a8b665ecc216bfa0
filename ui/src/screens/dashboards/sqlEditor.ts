// The SQL editor: CodeMirror with SQL highlighting, completion of the sources' tables and
// columns, and Ctrl+Entrée to run.

import { autocompletion } from "@codemirror/autocomplete";
import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
import { sql, PostgreSQL } from "@codemirror/lang-sql";
import { defaultHighlightStyle, syntaxHighlighting } from "@codemirror/language";
import { Compartment, EditorState } from "@codemirror/state";
import { EditorView, keymap } from "@codemirror/view";

export interface SqlEditor {
  view: EditorView;
  setText(text: string): void;
  setSchema(schema: Record<string, string[]>): void;
  destroy(): void;
}

export function createSqlEditor(
  parent: HTMLElement,
  text: string,
  onChange: (text: string) => void,
  onRun: () => void,
): SqlEditor {
  const lang = new Compartment();
  let silent = false;
  const view = new EditorView({
    parent,
    state: EditorState.create({
      doc: text,
      extensions: [
        history(),
        keymap.of([{ key: "Mod-Enter", run: () => (onRun(), true) }, ...defaultKeymap, ...historyKeymap]),
        lang.of(sql({ dialect: PostgreSQL, upperCaseKeywords: true })),
        syntaxHighlighting(defaultHighlightStyle),
        autocompletion(),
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
      view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: t } });
      silent = false;
    },
    setSchema(schema) {
      view.dispatch({ effects: lang.reconfigure(sql({ dialect: PostgreSQL, upperCaseKeywords: true, schema })) });
    },
    destroy: () => view.destroy(),
  };
}
