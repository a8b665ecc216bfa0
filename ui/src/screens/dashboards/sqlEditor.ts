// The SQL editor: CodeMirror with SQL highlighting, completion of the sources' tables and
// columns (Ctrl+Espace), and Ctrl+Entrée to run.

import { autocompletion, closeCompletion } from "@codemirror/autocomplete";
import { defaultKeymap, historyKeymap } from "@codemirror/commands";
import { sql, PostgreSQL } from "@codemirror/lang-sql";
import { defaultHighlightStyle, syntaxHighlighting } from "@codemirror/language";
import { Compartment } from "@codemirror/state";
import { keymap } from "@codemirror/view";
import { createTextEditor, type TextEditor } from "../../app/textEditor";

export interface SqlEditor extends TextEditor {
  setSchema(schema: Record<string, string[]>): void;
}

export function createSqlEditor(
  parent: HTMLElement,
  text: string,
  onChange: (text: string) => void,
  onRun: () => void,
): SqlEditor {
  const lang = new Compartment();
  const editor = createTextEditor(parent, text, onChange, [
    // Run closes the completion list first: it would stay open over the result and the buttons.
    keymap.of([
      { key: "Mod-Enter", run: (view) => (closeCompletion(view), onRun(), true) },
      ...defaultKeymap,
      ...historyKeymap,
    ]),
    lang.of(sql({ dialect: PostgreSQL, upperCaseKeywords: true })),
    syntaxHighlighting(defaultHighlightStyle),
    // No icons: the font has no glyph for them. The list opens on Ctrl+Espace, not at each word
    // typed, where it would cover the lines below the one being written.
    autocompletion({ icons: false, activateOnTyping: false }),
  ]);
  return {
    ...editor,
    setSchema(schema) {
      editor.view.dispatch({
        effects: lang.reconfigure(sql({ dialect: PostgreSQL, upperCaseKeywords: true, schema })),
      });
    },
  };
}
