// The document screen through the fake core: the toolbar works on a document just opened, before
// any key was typed, and a long document opens with its first part and takes the rest in, a save
// meanwhile writing the whole text.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import { t } from "../src/core/i18n";
import { DocumentsScreen } from "../src/screens/documents/DocumentsScreen";
import { FIRST_PART } from "../src/screens/documents/editor";

type Patch = { title?: string; content_json?: string; content_text?: string };

// Real frames, until `test` holds.
const frames = async (test: () => boolean) => {
  for (let i = 0; i < 200 && !test(); i++)
    await act(() => new Promise<void>((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  expect(test()).toBe(true);
};

const flush = async () => {
  for (let i = 0; i < 10; i++) await act(() => Promise.resolve());
};

function stored(blocks: number) {
  const content = Array.from({ length: blocks }, (_, i) => ({
    type: "paragraph",
    content: [{ type: "text", text: `Paragraphe ${i}` }],
  }));
  return {
    id: "d1",
    title: "Le phare",
    content_json: JSON.stringify({ type: "doc", content }),
    content_text: "",
    created_at: 0,
    updated_at: 0,
    deleted_at: null as number | null,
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
  let saves: Patch[] = [];
  beforeEach(() => {
    saves = [];
    root = document.createElement("div");
    document.body.append(root);
    setBridgeForTests({
      invoke: async (cmd, args) => {
        switch (cmd) {
          case "cmd_scribo_get_document":
            return doc;
          case "cmd_scribo_update_document":
            saves.push((args as { patch: Patch }).patch);
            return { ...doc, ...(args as { patch: Patch }).patch };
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

  it("says an import refused over the window's corner, as a sentence, without pushing the list down", async () => {
    setBridgeForTests({
      invoke: async (cmd) => {
        if (cmd === "plugin:dialog|open") return "/home/camille/budget.xlsx";
        if (cmd === "plugin:fs|read_file") return btoa("pas un document");
        if (cmd === "cmd_scribo_list_document_heads") return [];
        return null;
      },
      listen: () => () => {},
    });
    await act(() => render(<DocumentsScreen trash={false} />, root));
    await flush();
    await act(() => [...root.querySelectorAll("button")].find((b) => b.textContent === "Importer…")!.click());
    await flush();
    const line = [...root.querySelectorAll(".error")].find((e) => e.textContent);
    expect(line?.classList.contains("float")).toBe(true);
    expect(line?.textContent).toMatch(/^Format non reconnu/);
  });

  it("turns the first paragraph into a heading from the toolbar right after opening", async () => {
    doc = stored(1);
    await act(() => render(<DocumentsScreen docId="d1" trash={false} />, root));
    await flush();
    expect(root.querySelector(".ProseMirror p")?.textContent).toBe("Paragraphe 0");
    await act(() => (root.querySelector("#tool-h1") as HTMLButtonElement).click());
    expect(root.querySelector(".ProseMirror h1")?.textContent).toBe("Paragraphe 0");
  });

  it("shows a document in the trash read only, says why a restoration failed, and restores it", async () => {
    doc = { ...stored(1), content_text: "Paragraphe 0", deleted_at: 5 };
    const restores: unknown[] = [];
    let refuse = true;
    setBridgeForTests({
      invoke: async (cmd, args) => {
        if (cmd === "cmd_scribo_get_document") return doc;
        if (cmd === "cmd_scribo_restore_document") {
          restores.push(args);
          if (refuse) throw { kind: "InvalidInput", message: "Le document n'est plus dans la corbeille." };
          return { ...doc, deleted_at: null };
        }
        return cmd.includes("list") || cmd.includes("search") ? [] : null;
      },
      listen: () => () => {},
    });
    await act(() => render(<DocumentsScreen docId="d1" trash={false} />, root));
    await flush();
    expect(root.querySelector(".note-view h1")?.textContent).toBe("Le phare");
    expect(root.querySelector(".trash-text")?.textContent).toBe("Paragraphe 0");
    expect(root.querySelector(".ProseMirror")).toBeNull();
    await act(() => (root.querySelector("#doc-restore") as HTMLButtonElement).click());
    await flush();
    expect(root.querySelector(".note-view [role=alert]")?.textContent).toBe(
      "Le document n'est plus dans la corbeille.",
    );
    refuse = false;
    await act(() => (root.querySelector("#doc-restore") as HTMLButtonElement).click());
    await flush();
    expect(restores).toEqual([{ id: "d1" }, { id: "d1" }]);
    expect(root.querySelector("#doc-restore")).toBeNull();
    expect(root.querySelector(".ProseMirror p")?.textContent).toBe("Paragraphe 0");
  });

  it("opens a long document with its first part, then takes the rest in over the next frames", async () => {
    doc = stored(600);
    await act(() => render(<DocumentsScreen docId="d1" trash={false} />, root));
    await flush();
    const pm = root.querySelector(".ProseMirror")!;
    expect(pm.childElementCount).toBe(FIRST_PART.blocks);
    expect(root.querySelector("#doc-editor")!.getAttribute("aria-busy")).toBe("true");
    await frames(() => pm.childElementCount === 600 && !root.querySelector("#doc-editor[aria-busy]"));
    expect(pm.lastElementChild!.textContent).toBe("Paragraphe 599");
    expect(saves).toEqual([]);
    expect(root.querySelector("#doc-save-state")!.textContent).toBe(t.documents.saved);
  });

  // A change made before the rest of the text is in is saved with all of it, whichever way the
  // save comes: a version asked for, or the document left.
  it.each([
    ["a version is made", async () => act(() => (root.querySelector("#version-make") as HTMLButtonElement).click())],
    ["the document is left", async () => act(() => render(null, root))],
  ])("saves the whole document when %s before the rest is in", async (_when, save) => {
    doc = stored(600);
    await act(() => render(<DocumentsScreen docId="d1" trash={false} />, root));
    await flush();
    expect(root.querySelector(".ProseMirror")!.childElementCount).toBeLessThan(600);
    await act(() => (root.querySelector("#tool-h1") as HTMLButtonElement).click());
    await save();
    await flush();
    expect(saves.length).toBe(1);
    const patch = saves[0]!;
    const content = JSON.parse(patch.content_json!) as { content: { type: string; content: { text: string }[] }[] };
    expect(content.content.length).toBe(600);
    expect(content.content[0]!.type).toBe("heading");
    expect(content.content[599]!.content[0]!.text).toBe("Paragraphe 599");
    expect(patch.content_text!.split("\n\n").length).toBe(600);
  });

  it("opens a document whose later part cannot be read as an empty one, saving nothing of its beginning", async () => {
    const content = JSON.parse(stored(600).content_json) as { content: unknown[] };
    content.content.splice(400, 0, { type: "diagramme" });
    doc = { ...stored(600), content_json: JSON.stringify(content) };
    await act(() => render(<DocumentsScreen docId="d1" trash={false} />, root));
    await flush();
    const pm = () => root.querySelector(".ProseMirror")!;
    expect(pm().firstElementChild!.textContent).toBe("Paragraphe 0");
    await act(() => (root.querySelector("#tool-h1") as HTMLButtonElement).click());
    await frames(() => pm().childElementCount === 1 && pm().textContent === "");
    await act(() => render(null, root));
    await flush();
    expect(saves).toEqual([]);
  });

  it("keeps the toolbar in step with each change of the selection's block and marks", async () => {
    doc = stored(1);
    await act(() => render(<DocumentsScreen docId="d1" trash={false} />, root));
    await flush();
    const pressed = () =>
      [...root.querySelectorAll<HTMLButtonElement>(".doc-tools .tool[aria-pressed=true]")].map((b) => b.id).sort();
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
