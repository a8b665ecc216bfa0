// Rows and columns inserted and deleted in the screen, against the stand-in core: the totals stay
// right when the edge row of a summed range goes, and what the core keeps reads back the same.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import { SheetsScreen } from "../src/screens/sheets/SheetsScreen";
import { fakeSheetsCore, settle, type FakeSheetsCore } from "./fakeSheetsCore";

describe("a row deleted at the edge of a summed range", () => {
  let root: HTMLDivElement;
  let core: FakeSheetsCore;
  const cellText = (a: string) => root.querySelector(`[data-cell=${a}]`)?.textContent;
  const pick = async (a: string) => {
    await act(
      () => void root.querySelector(`[data-cell=${a}]`)!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })),
    );
    await settle(5);
  };
  const click = async (sel: string) => {
    await act(() => (root.querySelector(sel) as HTMLElement).click());
    await settle();
  };

  beforeEach(async () => {
    core = fakeSheetsCore(["Feuille1", "Résumé"]);
    core.put("s1", 0, 0, "10");
    core.put("s1", 1, 0, "20");
    core.put("s1", 2, 0, "30");
    core.put("s1", 4, 0, "=SUM(A1:A3)");
    core.put("s2", 0, 0, "=SUM(Feuille1!A1:A3)*2");
    root = document.createElement("div");
    document.body.appendChild(root);
    setBridgeForTests(core.bridge);
    await act(() => render(<SheetsScreen sheetId="b" />, root));
    await settle();
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    setBridgeForTests(undefined);
  });

  it.each([
    ["its first row", "A1", "=SUM(A1:A2)", "50", "=SUM(Feuille1!A1:A2)*2"],
    ["its last row", "A3", "=SUM(A1:A2)", "30", "=SUM(Feuille1!A1:A2)*2"],
  ])("keeps the total right when %s goes, here and in the other sheet", async (_, at, formula, total, other) => {
    expect(cellText("A5")).toBe("60");
    await pick(at);
    await click("#row-delete");
    expect(core.text("s1", 3, 0)).toBe(formula);
    expect(core.text("s2", 0, 0)).toBe(other);
    expect(cellText("A4")).toBe(total);
    // One call carries the change and every rewrite.
    expect(core.calls.filter((c) => c.cmd === "cmd_celva_apply_structural_change")).toHaveLength(1);
    expect(core.calls.some((c) => c.cmd === "cmd_celva_set_cells_batch" || c.cmd === "cmd_celva_set_cell")).toBe(false);
  });
});
