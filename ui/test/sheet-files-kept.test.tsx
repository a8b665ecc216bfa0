// What files hold, kept without outside programs (those are in ui/test-core): formulas turned to
// OpenFormula and back, number format texts to OpenDocument styles and back and drawn as written,
// .csv fields that look like formulas kept as texts unless asked and written so that no program
// runs them, values as shown or raw, a text beginning with "=" kept a text in the grid, and a
// comment shown, written and removed from the cell's menu.

import { DOMParser } from "@xmldom/xmldom";
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import { readCsv, writeCsv } from "../src/screens/sheets/files/csv";
import { codeOfStyle, stylesOfCode } from "../src/screens/sheets/files/odsNumbers";
import { fromOdfFormula, toOdfFormula } from "../src/screens/sheets/files/odsFormulas";
import { fromFileFormula, toFileFormula } from "../src/screens/sheets/files/fileFormulas";
import { drawWithCode, kindOfCode, runsOf, CodeIndex } from "../src/screens/sheets/numberCodes";
import { SheetsScreen } from "../src/screens/sheets/SheetsScreen";
import { fakeSheetsCore, settle } from "./fakeSheetsCore";

describe("formulas in files", () => {
  it.each([
    ["=SUM(A1:A3)", "of:=SUM([.A1:.A3])"],
    ["=B2/$B$4", "of:=[.B2]/[.$B$4]"],
    ['=IF(B2>500,"cher, oui","ok")', 'of:=IF([.B2]>500;"cher, oui";"ok")'],
    ["='Mes données'!A1*2", "of:=[$'Mes données'.A1]*2"],
    ["=SUM(Budget!B2:B3)", "of:=SUM([$Budget.B2:.B3])"],
    ["=SUM(A:A)", "of:=SUM([.A:.A])"],
    ["=IFS(A1>1,TRUE,FALSE)", "of:=COM.MICROSOFT.IFS([.A1]>1;TRUE();FALSE())"],
    ["=STDEV.S(A1:A9)+NORMSDIST(1)", "of:=COM.MICROSOFT.STDEV.S([.A1:.A9])+LEGACY.NORMSDIST(1)"],
    ["=SUM({1,2;3,4})", "of:=SUM({1;2|3;4})"],
    ["=#REF!+1", "of:=#REF!+1"],
  ])("%s is written %s and read back", (stored, odf) => {
    expect(toOdfFormula(stored)).toBe(odf);
    expect(fromOdfFormula(odf)).toBe(stored);
  });

  it("reads a deleted reference as #REF!, and no formula of another syntax", () => {
    expect(fromOdfFormula("of:=[.#REF!]+[$Budget.A1]")).toBe("=#REF!+Budget!A1");
    expect(fromOdfFormula("msoxl:=A1")).toBeNull();
  });

  it.each([
    ["=STDEV.S(A1:A3)", "=_xlfn.STDEV.S(A1:A3)"],
    ["=FILTER(A1:A9,B1:B9>2)", "=_xlfn._xlws.FILTER(A1:A9,B1:B9>2)"],
    ['=SUM(A1)&"IFS(x)"', '=SUM(A1)&"IFS(x)"'],
  ])("%s goes to an .xlsx as %s, and comes back", (stored, file) => {
    expect(toFileFormula(stored)).toBe(file);
    expect(fromFileFormula(file)).toBe(stored);
  });
});

describe("number format texts", () => {
  const xml = (s: string) =>
    new DOMParser().parseFromString(
      `<r xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0">${s}</r>`,
      "text/xml",
    ).documentElement!;

  it.each([
    "0.0%",
    '#,##0.00" €"',
    "DD/MM/YYYY",
    "#,##0",
    "0.00E+00",
    "HH:MM:SS",
    "#,##0.00;[RED]-#,##0.00",
    "D MMMM YYYY",
  ])("%s goes to an OpenDocument style and back as written", (code) => {
    const styles = stylesOfCode(code, "N1");
    expect(styles).not.toBeNull();
    const root = xml(styles!);
    const all = new Map<string, Element>();
    for (let n = root.firstChild; n; n = n.nextSibling)
      if (n.nodeType === 1) all.set((n as Element).getAttribute("style:name")!, n as Element);
    expect(codeOfStyle(all.get("N1")!, all)).toBe(code);
  });

  it.each<[number, string, string, string]>([
    [0.055, "0.0%", "5,5%", "5.5%"],
    [1234.5, '#,##0.00" €"', "1\u00a0234,50 €", "1,234.50 €"],
    [46023, "DD/MM/YYYY", "01/01/2026", "01/01/2026"],
    [46023, "D MMMM YYYY", "1 janvier 2026", "1 January 2026"],
  ])("draws %s with %s as %j in French and %j in English", (v, code, fr, en) => {
    expect(drawWithCode(v, code, "fr")).toBe(fr);
    expect(drawWithCode(v, code, "en")).toBe(en);
  });

  it("tells the kind of a format text, and keeps texts over runs of cells", () => {
    expect(["0.0%", '#,##0.00" €"', "DD/MM/YYYY", "#,##0", "General", "@"].map(kindOfCode)).toEqual([
      "percent",
      "currency",
      "date",
      "number",
      undefined,
      undefined,
    ]);
    const runs = runsOf(
      new Map([
        ["1,1", "0.0%"],
        ["2,1", "0.0%"],
        ["3,1", "0.0%"],
        ["5,1", "0.0%"],
        ["1,3", "DD/MM/YYYY"],
      ]),
    );
    expect(runs).toEqual([
      { code: "0.0%", ranges: ["B2:B4", "B6"] },
      { code: "DD/MM/YYYY", ranges: ["D2"] },
    ]);
    const index = new CodeIndex({ number_codes: runs });
    expect([index.at(2, 1), index.at(4, 1), index.at(5, 1), index.at(1, 3)]).toEqual([
      "0.0%",
      undefined,
      "0.0%",
      "DD/MM/YYYY",
    ]);
  });
});

describe(".csv fields that look like formulas", () => {
  const csv = (t: string) => new TextEncoder().encode(t);
  it("reads them as texts unless formulas are asked for", () => {
    const text = 'Lien;Calcul;Signe\n=HYPERLINK("https://exemple.fr");=1+1;-5\n@SUM(A1);+33 6 12;\'=déjà\n';
    const plain = readCsv(csv(text), "x", "fr").book.sheets[0]!.cells;
    const at = (cells: typeof plain, r: number, c: number) => cells.find((x) => x.row === r && x.col === c);
    expect([at(plain, 1, 0), at(plain, 1, 1)].map((c) => [c?.value, c?.data_type])).toEqual([
      ['=HYPERLINK("https://exemple.fr")', "text"],
      ["=1+1", "text"],
    ]);
    expect([at(plain, 1, 2)?.data_type, at(plain, 2, 0)?.data_type, at(plain, 2, 2)?.value]).toEqual([
      "number",
      "text",
      "'=déjà",
    ]);
    const evaluated = readCsv(csv(text), "x", "fr", true).book.sheets[0]!.cells;
    expect(at(evaluated, 1, 1)).toMatchObject({ value: "=1+1", data_type: "formula" });
  });

  it("writes texts another program would run after an apostrophe, values as shown or raw", () => {
    const values: Record<string, number | string> = {
      "1,1": "=1+1",
      "1,2": "-bas",
      "1,3": "@x",
      "2,1": -5,
      "2,2": 0.055,
      "2,3": "ok",
    };
    const at = (r: number, c: number) => values[`${r},${c}`] ?? null;
    const kind = (r: number, c: number) => (r === 2 && c === 2 ? "percent" : undefined);
    const text = (bytes: Uint8Array) => new TextDecoder().decode(bytes.subarray(3));
    expect(text(writeCsv(2, 3, at, kind, ";", "fr"))).toBe("'=1+1;'-bas;'@x\r\n-5;0,055;ok\r\n");
    const shown = (r: number, c: number) => (r === 2 && c === 2 ? "5,5 %" : String(at(r, c)));
    expect(text(writeCsv(2, 3, at, kind, ";", "fr", shown))).toBe("'=1+1;'-bas;'@x\r\n-5;5,5 %;ok\r\n");
  });
});

describe("texts beginning with = and comments, in the grid", () => {
  let root: HTMLDivElement;
  afterEach(() => {
    render(null, root);
    root.remove();
    setBridgeForTests(undefined);
  });

  async function open() {
    const core = fakeSheetsCore();
    core.put("s1", 0, 0, "=1+1", "text");
    core.put("s1", 0, 1, "=1+1", "formula");
    core.settings.set("s1", new Map([["comments", JSON.stringify({ "1,0": "À relire" })]]));
    root = document.createElement("div");
    document.body.appendChild(root);
    setBridgeForTests(core.bridge);
    await act(() => render(<SheetsScreen sheetId="b" />, root));
    await settle();
    return core;
  }
  const cell = (a: string) => root.querySelector(`[data-cell=${a}]`) as HTMLElement;

  it("shows a text beginning with = as written, and keeps one typed after an apostrophe a text", async () => {
    const core = await open();
    expect([cell("A1").textContent, cell("B1").textContent]).toEqual(["=1+1", "2"]);
    const input = root.querySelector("#formula-input") as HTMLInputElement;
    await act(() => void cell("C1").dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    await act(() => {
      input.focus();
      input.value = "'=A1";
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(() => void input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    await settle();
    expect(core.cells.get("s1:0:2")).toMatchObject({ value: "=A1", data_type: "text" });
    expect(cell("C1").textContent).toBe("=A1");
  });

  it("marks a cell's comment, shows it on hover, and writes, changes and removes it from the cell's menu", async () => {
    const core = await open();
    expect(cell("A2").classList.contains("has-note")).toBe(true);
    expect(cell("A2").title).toBe("À relire");
    const menuOn = (a: string) =>
      act(() => void cell(a).dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 20, clientY: 30 })));
    await menuOn("B2");
    expect(root.querySelector("#cell-menu")!.textContent).toContain("Insérer un commentaire…");
    await act(() => (root.querySelector("#cell-menu-note") as HTMLButtonElement).click());
    const box = root.querySelector("#comment-text") as HTMLTextAreaElement;
    await act(() => {
      box.value = "Chiffre de mars";
      box.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(() => (root.querySelector("#comment-save") as HTMLButtonElement).click());
    await settle();
    expect(JSON.parse(core.settings.get("s1")!.get("comments")!)).toEqual({
      "1,0": "À relire",
      "1,1": "Chiffre de mars",
    });
    expect(cell("B2").title).toBe("Chiffre de mars");
    await menuOn("A2");
    await act(() => (root.querySelector("#cell-menu-note-remove") as HTMLButtonElement).click());
    await settle();
    expect(JSON.parse(core.settings.get("s1")!.get("comments")!)).toEqual({ "1,1": "Chiffre de mars" });
    expect(cell("A2").classList.contains("has-note")).toBe(false);
  });
});
