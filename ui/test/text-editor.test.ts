// The plain-text editor under the notes and the SQL queries: what the user types is reported, a
// text set from outside is not (the screen would save what it has just read), and after it the
// user's edits are reported again.

import { describe, expect, it } from "vitest";
import { createTextEditor } from "../src/app/textEditor";

function editor(text: string) {
  const seen: string[] = [];
  const parent = document.createElement("div");
  document.body.append(parent);
  const ed = createTextEditor(parent, text, (t) => seen.push(t), []);
  const type = (at: number, insert: string) => ed.view.dispatch({ changes: { from: at, insert } });
  return { ed, seen, type };
}

describe("the plain-text editor", () => {
  it("reports the user's edits and not a text set from outside, then the edits again", () => {
    const { ed, seen, type } = editor("SELECT 1");
    type(8, "0");
    expect(seen).toEqual(["SELECT 10"]);
    ed.setText("# Une autre note");
    expect(ed.view.state.doc.toString()).toBe("# Une autre note");
    expect(seen).toEqual(["SELECT 10"]);
    type(0, "#");
    expect(seen).toEqual(["SELECT 10", "## Une autre note"]);
    ed.destroy();
  });

  it("leaves the text and the cursor alone when the text set is the one shown", () => {
    const { ed, seen } = editor("abc");
    ed.view.dispatch({ selection: { anchor: 2 } });
    ed.setText("abc");
    expect(ed.view.state.selection.main.head).toBe(2);
    ed.setText("");
    expect(ed.view.state.doc.toString()).toBe("");
    expect(seen).toEqual([]);
    ed.destroy();
  });
});
