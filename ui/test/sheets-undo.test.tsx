// Undo and redo in the screen, one table of step kinds against the stand-in core: each step undone
// leaves what the core keeps as it was before the step, and redone as it was after it, by the
// buttons and by the keys (Ctrl+Z, Ctrl+Y, Ctrl+Shift+Z).

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import { SheetsScreen } from "../src/screens/sheets/SheetsScreen";
import { fakeSheetsCore, settle, type FakeSheetsCore } from "./fakeSheetsCore";

describe("undo and redo of every step kind", () => {
  let root: HTMLDivElement;
  let core: FakeSheetsCore;
  const $ = <T extends HTMLElement = HTMLElement>(s: string) => root.querySelector<T>(s)!;
  const pick = async (a: string, shift = false) => {
    await act(
      () => void $(`[data-cell=${a}]`).dispatchEvent(new MouseEvent("mousedown", { bubbles: true, shiftKey: shift })),
    );
    $("#grid").focus();
    await settle(5);
  };
  const click = async (sel: string) => {
    await act(() => $(sel).click());
    await settle();
  };
  const key = async (k: string, mods: { ctrl?: boolean; shift?: boolean } = {}) => {
    await act(
      () =>
        void $("#grid").dispatchEvent(
          new KeyboardEvent("keydown", {
            key: k,
            ctrlKey: !!mods.ctrl,
            shiftKey: !!mods.shift,
            bubbles: true,
            cancelable: true,
          }),
        ),
    );
    await settle();
  };
  const enter = async (text: string) => {
    const bar = $<HTMLInputElement>("#formula-input");
    bar.value = text;
    await act(() => void bar.dispatchEvent(new Event("input", { bubbles: true })));
    await act(() => void bar.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    await settle();
  };
  const paste = async (text: string) => {
    const e = new Event("paste", { bubbles: true, cancelable: true });
    Object.defineProperty(e, "clipboardData", { value: { getData: () => text } });
    await act(() => void document.dispatchEvent(e));
    await settle();
  };

  const widen = async (col: string, by: number) => {
    const grip = $(`[data-col=${col}] .col-grip`);
    await act(() => void grip.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, clientX: 100 })));
    await act(() => void window.dispatchEvent(new MouseEvent("mousemove", { clientX: 100 + by })));
    await act(() => void window.dispatchEvent(new MouseEvent("mouseup", {})));
    await settle();
  };

  beforeEach(async () => {
    core = fakeSheetsCore(["Feuille1", "Autre"]);
    core.put("s1", 0, 0, "10", "number");
    core.put("s1", 1, 0, "20", "number");
    core.put("s1", 2, 0, "30", "number");
    core.put("s1", 3, 0, "=SUM(A1:A3)", "formula");
    core.put("s1", 0, 1, "VRAI", "boolean");
    core.put("s2", 0, 0, "=Feuille1!A2*2", "formula");
    core.putFormat({ sheet_id: "s1", row: 1, col: 0, font_weight: "bold" });
    core.settings.set("s1", new Map([["borders", '{"1,0":{"top":"thin"}}']]));
    core.names.push({
      id: "n1",
      spreadsheet_id: "b",
      sheet_id: null,
      name: "montants",
      range_ref: "A1:A3",
      description: null,
      created_at: 0,
      updated_at: 0,
    });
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

  it.each<[string, () => Promise<void>]>([
    ["a typed value over a number", async () => (await pick("A2"), await enter("25"))],
    ["a typed amount, which sets a format", async () => (await pick("C1"), await enter("12 €"))],
    ["a cleared range", async () => (await pick("A1"), await pick("B2", true), await key("Delete"))],
    ["a paste", async () => (await pick("A3"), await paste("1\tdeux\r\n=A1\t"))],
    ["a format", async () => (await pick("A1"), await pick("A2", true), await click("#fmt-bold"))],
    ["a column width", async () => await widen("B", 60)],
    ["a row deleted at a range's edge", async () => (await pick("A2"), await click("#row-delete"))],
    ["rows inserted", async () => (await pick("A1"), await pick("A2", true), await click("#row-insert"))],
    ["a column deleted", async () => (await pick("A1"), await click("#col-delete"))],
    ["a column inserted", async () => (await pick("B1"), await click("#col-insert"))],
    ["frozen panes", async () => (await pick("B2"), await click("#sheet-freeze"))],
  ])("puts back what the core keeps: %s", async (_, step) => {
    const before = core.stored();
    await step();
    const after = core.stored();
    expect(after).not.toEqual(before);
    await click("#sheet-undo");
    expect(core.stored()).toEqual(before);
    await click("#sheet-redo");
    expect(core.stored()).toEqual(after);
    await key("z", { ctrl: true });
    expect(core.stored()).toEqual(before);
    await key("z", { ctrl: true, shift: true });
    expect(core.stored()).toEqual(after);
  });

  it("undoes several steps in turn, and a new step forgets what was undone", async () => {
    const start = core.stored();
    await pick("A1");
    await enter("1");
    const one = core.stored();
    await enter("2");
    await click("#row-delete");
    await key("z", { ctrl: true });
    await key("z", { ctrl: true });
    expect(core.stored()).toEqual(one);
    await key("z", { ctrl: true });
    expect(core.stored()).toEqual(start);
    expect($<HTMLButtonElement>("#sheet-undo").disabled).toBe(true);
    await key("y", { ctrl: true });
    expect(core.stored()).toEqual(one);
    await pick("D4");
    await enter("x");
    expect($<HTMLButtonElement>("#sheet-redo").disabled).toBe(true);
  });
});
