// The open document is drawn again only when its props change, by a memo of our own: the page
// never loads preact/compat, which would make every text box's onChange a handler of each key.

import { render } from "preact";
import { act } from "preact/test-utils";
import { describe, expect, it } from "vitest";
import { memo } from "../src/app/memo";
import { DocumentsScreen } from "../src/screens/documents/DocumentsScreen";

describe("a memo of our own", () => {
  it("draws again only for props that changed", async () => {
    let drawn = 0;
    const Shown = memo(({ title, n }: { title: string; n?: number }) => {
      drawn++;
      return <p>{title + (n ?? "")}</p>;
    });
    const root = document.createElement("div");
    const steps: [{ title: string; n?: number }, number][] = [
      [{ title: "a" }, 1],
      [{ title: "a" }, 1], // the same props: not drawn again
      [{ title: "b" }, 2],
      [{ title: "b", n: 1 }, 3], // a prop added
      [{ title: "b" }, 4], // and taken away
    ];
    for (const [props, expected] of steps) {
      await act(() => render(<Shown {...props} />, root));
      expect(drawn).toBe(expected);
    }
    expect(root.textContent).toBe("b");
  });

  it("leaves a text box's onChange to the change, the documents screen loaded", async () => {
    expect(DocumentsScreen).toBeTypeOf("function");
    const changes: string[] = [];
    const root = document.createElement("div");
    await act(() => render(<input onChange={(e) => changes.push(e.currentTarget.value)} />, root));
    const box = root.querySelector("input")!;
    box.value = "Nord";
    box.dispatchEvent(new Event("input", { bubbles: true }));
    expect(changes).toEqual([]);
    box.dispatchEvent(new Event("change", { bubbles: true }));
    expect(changes).toEqual(["Nord"]);
    render(null, root);
  });
});
