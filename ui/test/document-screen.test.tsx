// The document screen through the fake core: the toolbar works on a document just opened, before
// any key was typed, and a long document opens with all its text in the editor.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import { DocumentsScreen } from "../src/screens/documents/DocumentsScreen";

const flush = async () => {
  for (let i = 0; i < 10; i++) await act(() => Promise.resolve());
};

function stored(blocks: number) {
  const content = Array.from({ length: blocks }, (_, i) => ({ type: "paragraph", content: [{ type: "text", text: `Paragraphe ${i}` }] }));
  return {
    id: "d1",
    title: "Le phare",
    content_json: JSON.stringify({ type: "doc", content }),
    content_text: "",
    created_at: 0,
    updated_at: 0,
    deleted_at: null,
    color_id: null,
    page_properties: null,
  };
}

describe("document screen", () => {
  beforeAll(() => {
    // jsdom lays nothing out; the editor asks where the caret is after a command.
    Range.prototype.getClientRects = () => [] as unknown as DOMRectList;
    Range.prototype.getBoundingClientRect = () => new DOMRect();
  });
  let root: HTMLDivElement;
  let doc = stored(1);
  beforeEach(() => {
    root = document.createElement("div");
    document.body.append(root);
    setBridgeForTests({
      invoke: async (cmd) => {
        switch (cmd) {
          case "cmd_scribo_get_document":
            return doc;
          case "cmd_scribo_list_document_heads":
          case "cmd_scribo_list_snapshots":
          case "cmd_scribo_search_documents":
            return [];
          default:
            return null;
        }
      },
      listen: () => () => {},
    });
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    setBridgeForTests(undefined);
  });

  it("turns the first paragraph into a heading from the toolbar right after opening", async () => {
    doc = stored(1);
    await act(() => render(<DocumentsScreen docId="d1" trash={false} />, root));
    await flush();
    expect(root.querySelector(".ProseMirror p")?.textContent).toBe("Paragraphe 0");
    await act(() => (root.querySelector("#tool-h1") as HTMLButtonElement).click());
    expect(root.querySelector(".ProseMirror h1")?.textContent).toBe("Paragraphe 0");
  });

  it("opens a long document with every block in the editor, the part past the first frame hidden", async () => {
    doc = stored(600);
    await act(() => render(<DocumentsScreen docId="d1" trash={false} />, root));
    await flush();
    const pm = root.querySelector(".ProseMirror")!;
    expect(pm.childElementCount).toBe(600);
    const rule = [...document.head.querySelectorAll("style")].map((s) => s.textContent ?? "").find((t) => t.includes("doc-editor"));
    expect(rule).toContain("nth-child(n+31)");
  });

  it("keeps the toolbar in step with each change of the selection's block and marks", async () => {
    doc = stored(1);
    await act(() => render(<DocumentsScreen docId="d1" trash={false} />, root));
    await flush();
    const pressed = () => [...root.querySelectorAll<HTMLButtonElement>(".doc-tools .tool[aria-pressed=true]")].map((b) => b.id).sort();
    expect(pressed()).toEqual(["tool-paragraph"]);
    const steps: [string, string[]][] = [
      ["tool-bold", ["tool-bold", "tool-paragraph"]],
      ["tool-italic", ["tool-bold", "tool-italic", "tool-paragraph"]],
      ["tool-bold", ["tool-italic", "tool-paragraph"]],
      // A change of block drops the marks waiting for the next key.
      ["tool-h2", ["tool-h2"]],
      ["tool-underline", ["tool-h2", "tool-underline"]],
      ["tool-paragraph", ["tool-paragraph"]],
    ];
    for (const [tool, want] of steps) {
      await act(() => (root.querySelector(`#${tool}`) as HTMLButtonElement).click());
      await flush();
      expect(pressed(), `after ${tool}`).toEqual(want);
    }
  });
});
