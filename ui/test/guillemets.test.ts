// French guillemets typed in a document hold their words with no-break spaces, so that a line
// never ends on « nor begins with »; other spaces stay ordinary ones.

import { TextSelection } from "prosemirror-state";
import { describe, expect, it } from "vitest";
import { createDocEditor } from "../src/screens/documents/editor";
import { docSchema } from "../src/screens/documents/schema";

/** Types `keys` one by one at the end of an empty paragraph, as the web view hands them over. */
function typed(keys: string): string {
  const host = document.createElement("div");
  document.body.append(host);
  const doc = docSchema.node("doc", null, [docSchema.node("paragraph")]);
  const view = createDocEditor(
    host,
    doc,
    () => {},
    () => {},
  );
  for (const k of keys) {
    const { from, to } = view.state.selection;
    const handled = view.someProp("handleTextInput", (f) =>
      f(view, from, to, k, () => view.state.tr.insertText(k, from, to)),
    );
    if (!handled) view.dispatch(view.state.tr.insertText(k, from, to));
    const end = view.state.selection.from;
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, end)));
  }
  const text = view.state.doc.textContent;
  view.destroy();
  host.remove();
  return text;
}

describe("guillemets typed", () => {
  it.each([
    ["« Bonjour »", "«\u00a0Bonjour\u00a0»"],
    ["Il dit « oui » puis part.", "Il dit «\u00a0oui\u00a0» puis part."],
    ["«\u00a0déjà\u00a0»", "«\u00a0déjà\u00a0»"],
    ["deux mots", "deux mots"],
  ])("%j reads %j", (keys, want) => {
    expect(typed(keys)).toBe(want);
  });
});
