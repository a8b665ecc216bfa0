// The documents' side panel keeps the user's choice from one document to the next: the tab open,
// or the panel closed; a stored value it does not know opens the versions.

import { render } from "preact";
import { act } from "preact/test-utils";
import { beforeEach, describe, expect, it } from "vitest";
import { storedSide, useSideTab, type SideTab } from "../src/screens/documents/sideTab";

describe("the side panel's tab", () => {
  beforeEach(() => localStorage.clear());

  it("is the one chosen last, the next document opened", async () => {
    let choose: (s: SideTab | null) => void = () => {};
    const Doc = () => {
      const [side, setSide] = useSideTab();
      choose = setSide;
      return <p>{side ?? "fermé"}</p>;
    };
    const root = document.createElement("div");
    await act(() => render(<Doc key="a" />, root));
    expect(root.textContent).toBe("versions");
    for (const [s, shown] of [
      ["bible", "bible"],
      [null, "fermé"],
      ["properties", "properties"],
    ] as const) {
      await act(() => choose(s));
      // Another document: a new panel, the same choice.
      await act(() => render(<Doc key={`after-${shown}`} />, root));
      expect(root.textContent).toBe(shown);
    }
    render(null, root);
  });

  it.each([
    [null, "versions"],
    ["closed", null],
    ["bible", "bible"],
    ["autre", "versions"],
  ] as const)("reads %j as %j", (kept, want) => {
    if (kept !== null) localStorage.setItem("valtrix.documents.side-tab", kept);
    expect(storedSide()).toBe(want);
  });
});
