// What a newcomer to the spreadsheet tripped over, each against the stand-in core: keys typed
// faster than the editor opens, the keyboard in the grid once a sheet shows, French formulas and
// the hint for a name that does not exist, dates typed the French way, moving about with
// Ctrl+arrows, Ctrl+Home/End and Ctrl+A, the go-to box, a scroll bar the size of the used part,
// a versions list that does not move under the pointer, and the rename box of a spreadsheet.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { LastError } from "../src/app/lastError";
import { setBridgeForTests } from "../src/core/bridge";
import type { Spreadsheet, SpreadsheetSnapshot } from "../src/core/records";
import { gridKey } from "../src/screens/sheets/cellKeys";
import { canonicalFormula, displayFormula } from "../src/screens/sheets/formulaLocale";
import { SheetsScreen } from "../src/screens/sheets/SheetsScreen";
import { SpreadsheetRow } from "../src/screens/sheets/SpreadsheetRow";
import { VersionsPanel } from "../src/screens/sheets/VersionsPanel";
import { fakeSheetsCore, settle, type FakeSheetsCore } from "./fakeSheetsCore";

describe("formulas in the interface's language", () => {
  it.each([
    ["=SOMME(A1:A3)", "=SUM(A1:A3)"],
    ['=SI(A1>5;"grand";"petit")', '=IF(A1>5,"grand","petit")'],
    ["=B3+0,5", "=B3+0.5"],
    ["=ARRONDI(2,25;1)", "=ROUND(2.25,1)"],
    ['=NB.SI(A:A;"Lyon")', '=COUNTIF(A:A,"Lyon")'],
    ["=MOYENNE(Feuille1!A1:A3)*VRAI", "=AVERAGE(Feuille1!A1:A3)*TRUE"],
    ["=SORTBY(C1:D2,D1:D2,1)", "=SORTBY(C1:D2,D1:D2,1)"],
    ['="SOMME(1;2)"&ANNÉE(A1)', '="SOMME(1;2)"&YEAR(A1)'],
    ["='Si oui'!A1", "='Si oui'!A1"],
    ["=SOUS.TOTAL(9;B2:B20)", "=SUBTOTAL(9,B2:B20)"],
    ["=DÉCALER(A1;2;0)", "=OFFSET(A1,2,0)"],
    ['=SI.MULTIPLE(A1;1;"un";"autre")', '=SWITCH(A1,1,"un","autre")'],
  ])("%s is stored %s", (typed, stored) => {
    expect(canonicalFormula(typed, "fr")).toBe(stored);
  });
  it.each([
    ["=SUM(A1:A3)", "=SOMME(A1:A3)"],
    ['=IF(A1>5,"a,b",0.5)', '=SI(A1>5;"a,b";0,5)'],
    ["=COUNTIF(A:A,TRUE)", "=NB.SI(A:A;VRAI)"],
    ["=XYZ(1.5)", "=XYZ(1,5)"],
  ])("%s is shown %s, and read back the same", (stored, shown) => {
    expect(displayFormula(stored, "fr")).toBe(shown);
    expect(canonicalFormula(displayFormula(stored, "fr"), "fr")).toBe(stored);
    expect(displayFormula(stored, "en")).toBe(stored);
  });
});

describe("the keys a newcomer presses", () => {
  it.each([
    [
      { key: "Tab", code: "Tab", shiftKey: true },
      { kind: "move", dr: 0, dc: -1, extend: false, by: "tab" },
    ],
    [
      { key: "Unidentified", code: "Tab", shiftKey: true },
      { kind: "move", dr: 0, dc: -1, extend: false, by: "tab" },
    ],
    [
      { key: "ISO_Left_Tab", shiftKey: true },
      { kind: "move", dr: 0, dc: -1, extend: false, by: "tab" },
    ],
    [
      { key: "ArrowDown", ctrlKey: true, shiftKey: true },
      { kind: "jump", dr: 1, dc: 0, extend: true },
    ],
    [{ key: "Home", ctrlKey: true }, { kind: "home" }],
    [{ key: "End", ctrlKey: true }, { kind: "end" }],
    [{ key: "a", ctrlKey: true }, { kind: "all" }],
    [{ key: "PageDown" }, { kind: "page", dir: 1, extend: false }],
  ])("%j", (k, out) => {
    expect(gridKey({ shiftKey: false, ctrlKey: false, metaKey: false, altKey: false, ...k })).toEqual(out);
  });
});

describe("the grid as a newcomer uses it", () => {
  let root: HTMLDivElement;
  let core: FakeSheetsCore;
  const $ = <T extends HTMLElement = HTMLElement>(s: string) => root.querySelector<T>(s);
  const name = () => $<HTMLInputElement>("#cell-name")!.value;
  const keydown = (target: string, key: string, mods: KeyboardEventInit = {}) =>
    $(target)!.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...mods }));
  const press = async (key: string, mods: KeyboardEventInit = {}) => {
    await act(() => void keydown("#grid", key, mods));
    await settle(5);
  };
  const pick = async (a: string) => {
    await act(() => void $(`[data-cell=${a}]`)!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    $("#grid")!.focus();
    await settle(5);
  };
  const enter = async (text: string) => {
    const bar = $<HTMLInputElement>("#formula-input")!;
    bar.value = text;
    await act(() => void bar.dispatchEvent(new Event("input", { bubbles: true })));
    await act(() => void bar.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    await settle();
  };

  beforeEach(async () => {
    core = fakeSheetsCore(["Feuille1", "Autre"]);
    for (let r = 0; r < 5; r++) core.put("s1", r, 0, String((r + 1) * 10), "number");
    core.put("s1", 0, 2, "x");
    core.put("s1", 299, 3, "loin");
    core.names.push({
      id: "n1",
      spreadsheet_id: "b",
      sheet_id: null,
      name: "montants",
      range_ref: "A1:A5",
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

  it("has the keyboard once the sheet shows", () => {
    expect(document.activeElement?.id).toBe("grid");
  });

  it("keeps every key typed before the editor opens", async () => {
    await pick("B1");
    // Four keys in one go, as a fast typist's reach the grid before the editor takes the keyboard.
    await act(() => {
      for (const k of ["M", "o", "n", "t"]) keydown("#grid", k);
    });
    await settle(5);
    expect($<HTMLInputElement>("#cell-editor")!.value).toBe("Mont");
  });

  it("stores French formulas in one form and shows them in French, with a hint for an unknown name", async () => {
    await pick("B1");
    await enter("=SOMME(A1:A3)+0,5");
    expect(core.text("s1", 0, 1)).toBe("=SUM(A1:A3)+0.5");
    expect($("[data-cell=B1]")!.textContent).toBe("60,5");
    await pick("B1");
    expect($<HTMLInputElement>("#formula-input")!.value).toBe("=SOMME(A1:A3)+0,5");
    await pick("B2");
    await enter("=SOMMME(A1:A3)");
    expect($("#formula-hint")!.textContent).toBe(
      "«\u00a0SOMMME\u00a0» n'est pas une fonction connue. Vouliez-vous dire SOMME\u202f?",
    );
  });

  it("stores a French date as a date", async () => {
    await pick("B1");
    await enter("19/12/2026");
    expect(core.cells.get("s1:0:1")).toMatchObject({ value: "46375", data_type: "date" });
    expect(core.formats.get("s1:0:1")).toMatchObject({ number_format: "date" });
    expect($("[data-cell=B1]")!.textContent).toBe("19/12/2026");
  });

  it("moves with Ctrl+arrows, Ctrl+Home and Ctrl+End, and selects with Ctrl+A", async () => {
    await pick("A1");
    await press("ArrowDown", { ctrlKey: true });
    expect(name()).toBe("A5");
    await press("ArrowDown", { ctrlKey: true });
    expect(name()).toBe("A1048576");
    await press("Home", { ctrlKey: true });
    expect(name()).toBe("A1");
    await press("ArrowRight", { ctrlKey: true });
    expect(name()).toBe("C1");
    await press("End", { ctrlKey: true });
    expect(name()).toBe("D300");
    await pick("A2");
    await press("a", { ctrlKey: true });
    expect(name()).toBe("A1:A5");
    await press("a", { ctrlKey: true });
    expect(name()).toBe("A1:D300");
  });

  it("goes to a cell, a range, another sheet's cell or a name typed in the box", async () => {
    const box = $<HTMLInputElement>("#cell-name")!;
    const go = async (text: string) => {
      box.value = text;
      await act(() => void box.dispatchEvent(new Event("input", { bubbles: true })));
      await act(() => void box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
      await settle();
    };
    await go("b200");
    expect(name()).toBe("B200");
    await go("montants");
    expect(name()).toBe("A1:A5");
    await go("Autre!C3");
    expect(name()).toBe("C3");
    expect($("[data-sheet=Autre]")!.getAttribute("aria-selected")).toBe("true");
    await go("nulle part");
    expect(root.querySelector(".error")!.textContent).toBe(
      "Aucune cellule ni aucun nom ne répond à «\u00a0nulle part\u00a0».",
    );
  });

  it("sizes the scroll bar to the used rows and a margin", () => {
    // 300 rows used, and 50 more: 350 rows of 22 pixels.
    expect($(".grid-space")!.style.height).toBe(`${350 * 22}px`);
  });
});

describe("the versions list and the spreadsheets list", () => {
  const snap = (id: string, label: string | null, at: number, kind: SpreadsheetSnapshot["kind"]) => ({
    id,
    spreadsheet_id: "b",
    name: "Budget",
    payload_json: "{}",
    label,
    snapshot_at: at,
    kind,
  });
  let root: HTMLDivElement;
  let list: SpreadsheetSnapshot[];
  beforeEach(() => {
    root = document.createElement("div");
    document.body.appendChild(root);
    list = [snap("v1", "Avant", Date.UTC(2026, 2, 12, 13, 30), "manual")];
    setBridgeForTests({
      listen: () => () => {},
      invoke: async (cmd: string) =>
        cmd === "cmd_celva_list_snapshots" ? [...list] : cmd === "cmd_sync_cell_conflicts" ? [] : null,
    });
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    setBridgeForTests(undefined);
  });

  it("holds a version that arrives while the pointer is over the list, and names the version to restore", async () => {
    let asked = "";
    const line = new LastError();
    const panel = (tick: number) => (
      <VersionsPanel
        id="b"
        tick={tick}
        onRestored={() => {}}
        take={async () => {}}
        ask={(a) => (asked = a.text)}
        line={line}
      />
    );
    await act(() => render(panel(0), root));
    await settle();
    const ul = root.querySelector(".version-list")!;
    ul.dispatchEvent(new MouseEvent("mouseenter"));
    list = [snap("v2", null, Date.UTC(2026, 2, 12, 14, 0), "auto"), ...list];
    await act(() => render(panel(1), root));
    await settle();
    expect(
      [...root.querySelectorAll(".version-list li")].map((l) => l.querySelector("strong")!.textContent),
    ).toHaveLength(1);
    expect(root.querySelector("#sheet-versions-waiting")!.textContent).toBe("1 nouvelle version\u00a0: afficher");
    (root.querySelector(".version-list li button") as HTMLButtonElement).click();
    expect(asked).toMatch(/^Restaurer la version «\u00a0Avant\u00a0» \(manuelle\) du 12\/03\/2026 à \d\d:30\u202f\?/);
    ul.dispatchEvent(new MouseEvent("mouseleave"));
    await settle();
    expect(root.querySelectorAll(".version-list li")).toHaveLength(2);
  });

  it("gives the rename box of a spreadsheet the keyboard", async () => {
    const s: Spreadsheet = {
      id: "b",
      name: "Budget",
      description: null,
      created_at: 0,
      updated_at: 0,
      last_opened_at: null,
      active_sheet_id: null,
    };
    await act(() => render(<SpreadsheetRow s={s} tasks={0} onOpen={() => {}} onChanged={() => {}} />, root));
    await act(() => (root.querySelector("[data-act=rename]") as HTMLButtonElement).click());
    await settle(3);
    expect(document.activeElement).toBe(root.querySelector("input[name=name]"));
  });
});
