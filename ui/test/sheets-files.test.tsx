// Spreadsheet files in and out, without outside programs (those are in the core-driven suite,
// ui/test-core): an .xlsx written and read back whole, hostile files refused with their reason
// before they reach the workbook, .csv files in their encodings and separators, a worker that
// takes too long stopped, and cells copied within the spreadsheet pasted with their formulas.

import ExcelJS from "exceljs";
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import { decodeText, readCsv, writeCsv } from "../src/screens/sheets/files/csv";
import { readBook } from "../src/screens/sheets/files/read";
import type { BookModel } from "../src/screens/sheets/files/model";
import { readXlsx } from "../src/screens/sheets/files/xlsxRead";
import { writeXlsx } from "../src/screens/sheets/files/xlsxWrite";
import { SheetsScreen } from "../src/screens/sheets/SheetsScreen";
import { fakeSheetsCore, settle } from "./fakeSheetsCore";
import { makeZip, rezip } from "./zipFixture";

const book: BookModel = {
  sheets: [
    {
      name: "Ventes 2026",
      cells: [
        { row: 0, col: 0, value: "Mois", data_type: "text" },
        { row: 0, col: 1, value: "Montant", data_type: "text" },
        { row: 1, col: 0, value: "46023", data_type: "date" },
        { row: 1, col: 1, value: "1234.5", data_type: "number" },
        { row: 2, col: 0, value: "46054.5", data_type: "date" },
        { row: 2, col: 1, value: "0.125", data_type: "number" },
        { row: 3, col: 1, value: "=SUM(B2:B3)", data_type: "formula" },
        { row: 4, col: 1, value: "TRUE", data_type: "boolean" },
      ],
      formats: [
        { row: 0, col: 0, font_weight: "bold", bg_color_hex: "#ddeeff", text_align: "center" },
        { row: 1, col: 0, number_format: "date" },
        { row: 2, col: 0, number_format: "date" },
        { row: 1, col: 1, number_format: "currency", color_hex: "#c00000", font_style: "italic" },
        { row: 2, col: 1, number_format: "percent" },
      ],
      settings: {
        merges: [{ r1: 6, r2: 7, c1: 0, c2: 2 }],
        borders: { "0,0": { bottom: "medium" }, "3,1": { top: "thin" } },
        layout: { colWidths: { "0": 145, "1": 96 }, rowHeights: { "0": 40 } },
        frozen: { rows: 1, cols: 1 },
        text_styles: { "0,1": { size: 14 } },
      },
    },
    {
      name: "Autre",
      cells: [{ row: 0, col: 0, value: "='Ventes 2026'!B4*2", data_type: "formula" }],
      formats: [],
      settings: {},
    },
  ],
  names: [{ name: "montants", sheet: 0, ref: "B2:B3" }],
  notKept: [],
};
const values = (si: number, r: number, c: number) => (si === 0 && r === 4 && c === 2 ? 1234.625 : null);

describe("an .xlsx written and read back", () => {
  it("keeps values, formulas, formats, merges, sizes, frozen panes, sheets and names", async () => {
    const { bytes, notKept } = await writeXlsx(book, values, "fr");
    expect(notKept).toEqual([]);
    const back = await readXlsx(bytes);
    const sort = (b: BookModel) => ({
      ...b,
      sheets: b.sheets.map((s) => ({
        ...s,
        formats: [...s.formats].sort((x, y) => x.row - y.row || x.col - y.col),
      })),
    });
    expect(sort(back)).toEqual(sort(book));
  });

  it("writes the results the formulas computed and the number formats a French reader expects", async () => {
    const wb = new ExcelJS.Workbook();
    await wb.xlsx.load((await writeXlsx(book, values, "fr")).bytes.buffer as ArrayBuffer);
    const ws = wb.getWorksheet("Ventes 2026")!;
    expect(ws.getCell("B4").value).toEqual({ formula: "SUM(B2:B3)", result: 1234.625 });
    expect(ws.getCell("A2").numFmt).toBe("dd/mm/yyyy");
    expect(ws.getCell("A3").numFmt).toBe("dd/mm/yyyy hh:mm");
    expect(ws.getCell("B2").numFmt).toBe('#,##0.00 "€"');
  });
});

describe("hostile files", () => {
  const xlsxWith = async (fill: (ws: ExcelJS.Worksheet) => void) => {
    const wb = new ExcelJS.Workbook();
    fill(wb.addWorksheet("S"));
    return new Uint8Array((await wb.xlsx.writeBuffer()) as ArrayBuffer);
  };
  const zeros = (n: number) => new Uint8Array(n);

  it.each<[string, () => Promise<Uint8Array> | Uint8Array, RegExp]>([
    ["a file that is no zip", () => new TextEncoder().encode("pas un classeur"), /n'est pas une archive zip valable/],
    // What a part says it unpacks to is judged before anything unpacks: those two need not hold
    // their megabytes to be refused.
    [
      "a zip bomb that says what it unpacks to",
      () => makeZip([{ name: "xl/worksheets/sheet1.xml", data: zeros(64 * 1024), declared: 80 * 1024 * 1024 }]),
      /se décompresse en 80 Mio/,
    ],
    [
      "a 100 MB shared-strings part",
      () =>
        makeZip([
          {
            name: "xl/sharedStrings.xml",
            data: new TextEncoder().encode("<si><t>x</t></si>".repeat(100_000)),
            declared: 100 * 1024 * 1024,
          },
        ]),
      /«\u00a0xl\/sharedStrings\.xml\u00a0».*plus que les 64 Mio acceptés/,
    ],
    // One that lies is caught as it unpacks: past what it declared, the stream stops.
    [
      "a zip bomb that lies about it",
      () => makeZip([{ name: "xl/worksheets/sheet1.xml", data: zeros(8 * 1024 * 1024), declared: 4096 }]),
      /plus qu'elle ne le déclare\u00a0: c'est une bombe de décompression/,
    ],
    [
      "ten thousand and one parts",
      () => makeZip(Array.from({ length: 10_001 }, (_, i) => ({ name: `p${i}`, data: zeros(1) }))),
      /10001 parties, plus que les 10000/,
    ],
    [
      "a million-column sheet",
      async () =>
        rezip(await xlsxWith((ws) => (ws.getCell("A1").value = 1)), "xl/worksheets/sheet1.xml", (x) =>
          x
            .replace("</row>", '<c r="AMJZ1"><v>2</v></c></row>')
            .replace(/<dimension ref="[^"]*"\/>/, '<dimension ref="A1:AMJZ1"/>'),
        ),
      /dépasse la grille d'un tableur|hors de la grille/,
    ],
    [
      "a formula 100,000 deep",
      () =>
        xlsxWith(
          (ws) =>
            (ws.getCell("A1").value = {
              formula: `${"(".repeat(100_000)}1${")".repeat(100_000)}`,
            } as ExcelJS.CellFormulaValue),
        ),
      /La formule de S!A1 dépasse 8\u00a0192 caractères/,
    ],
    [
      "a formula nested 65 times",
      () =>
        xlsxWith(
          (ws) =>
            (ws.getCell("B2").value = {
              formula: `${"ABS(".repeat(65)}1${")".repeat(65)}`,
            } as ExcelJS.CellFormulaValue),
        ),
      /La formule de S!B2 est imbriquée sur plus de 64 niveaux/,
    ],
  ])(
    "refuses %s with its reason",
    async (_, make, reason) => {
      const bytes = await make();
      await expect(readXlsx(bytes)).rejects.toThrow(reason);
    },
    20_000,
  );

  it("stops a worker that reads for too long", async () => {
    vi.useFakeTimers();
    const terminate = vi.fn();
    vi.stubGlobal(
      "Worker",
      class {
        onmessage = null;
        onerror = null;
        postMessage() {}
        terminate = terminate;
      },
    );
    try {
      const read = readBook({ kind: "xlsx", bytes: new Uint8Array(10), name: "x", lang: "fr" });
      const check = expect(read).rejects.toThrow("Ce fichier demande trop de temps à lire\u00a0: il est refusé.");
      await vi.advanceTimersByTimeAsync(30_000);
      await check;
      expect(terminate).toHaveBeenCalled();
    } finally {
      vi.unstubAllGlobals();
      vi.useRealTimers();
    }
  });
});

describe(".csv files", () => {
  const enc = (s: string) => new TextEncoder().encode(s);
  it.each<[string, Uint8Array, string, boolean, string]>([
    ["UTF-8 with its mark", new Uint8Array([0xef, 0xbb, 0xbf, ...enc("Ville;Prix\nLyon;1,5\n")]), ";", true, "utf-8"],
    ["UTF-8", enc("Ville,Prix\nLyon,1.5\n"), ",", false, "utf-8"],
    ["Windows-1252", new Uint8Array([...enc("Ville;Prix\nEvry"), 0xe9, ...enc(";1,5\n")]), ";", true, "windows-1252"],
    ["tab-separated", enc("Ville\tPrix\nLyon\t1.5\n"), "\t", false, "utf-8"],
  ])("reads %s: its separator, its decimal sign, its encoding", (_, bytes, sep, comma, encoding) => {
    const r = readCsv(bytes, "Import", "fr");
    expect([r.separator, r.decimalComma, r.encoding]).toEqual([sep, comma, encoding]);
    const cells = r.book.sheets[0]!.cells;
    expect(cells.find((c) => c.row === 1 && c.col === 1)).toEqual({
      row: 1,
      col: 1,
      value: "1.5",
      data_type: "number",
    });
  });

  it("reads dates and amounts the French way after a semicolon", () => {
    const r = readCsv(enc("Date;Montant\n19/12/2026;-3,5 €\n"), "Import", "fr");
    expect(r.book.sheets[0]!.cells.slice(2)).toEqual([
      { row: 1, col: 0, value: "46375", data_type: "date" },
      { row: 1, col: 1, value: "-3.5", data_type: "number" },
    ]);
  });

  it.each([";", ","] as const)("writes values back as they read (separator %j)", (sep) => {
    const grid = [
      ["Ville", "Prix", "Le", "Note"],
      ["Saint-Étienne", 1234.5, 46375, 'dit "oui"; ou non'],
      ["Lyon", -0.25, null, true],
    ];
    const bytes = writeCsv(
      3,
      4,
      (r, c) => grid[r - 1]![c - 1] as never,
      (_r, c) => (c === 3 ? "date" : undefined),
      sep,
      "fr",
    );
    expect(decodeText(bytes).text.split("\r\n")[1]).toBe(
      sep === ";"
        ? 'Saint-Étienne;1234,5;19/12/2026;"dit ""oui""; ou non"'
        : 'Saint-Étienne,1234.5,12/19/2026,"dit ""oui""; ou non"',
    );
    const back = readCsv(bytes, "x", sep === ";" ? "fr" : "en").book.sheets[0]!.cells;
    expect(back.map((c) => c.value)).toEqual([
      "Ville",
      "Prix",
      "Le",
      "Note",
      "Saint-Étienne",
      "1234.5",
      "46375",
      'dit "oui"; ou non',
      "Lyon",
      "-0.25",
      "VRAI",
    ]);
  });
});

describe("cells copied within the spreadsheet", () => {
  let root: HTMLDivElement;
  afterEach(() => {
    render(null, root);
    root.remove();
    setBridgeForTests(undefined);
  });
  it("paste with their formulas shifted and their formats; text from elsewhere as values", async () => {
    const core = fakeSheetsCore();
    core.put("s1", 0, 0, "2", "number");
    core.put("s1", 1, 0, "=A1*10", "formula");
    core.put("s1", 2, 0, "=$A$1+A2", "formula");
    core.putFormat({ sheet_id: "s1", row: 1, col: 0, font_weight: "bold" });
    root = document.createElement("div");
    document.body.appendChild(root);
    setBridgeForTests(core.bridge);
    await act(() => render(<SheetsScreen sheetId="b" />, root));
    await settle();
    const down = (a: string, shift = false) =>
      act(
        () =>
          void root
            .querySelector(`[data-cell=${a}]`)!
            .dispatchEvent(new MouseEvent("mousedown", { bubbles: true, shiftKey: shift })),
      );
    const clip = (type: "copy" | "paste", text = "") => {
      const data = new Map([["text/plain", text]]);
      const e = new Event(type, { bubbles: true, cancelable: true });
      Object.defineProperty(e, "clipboardData", {
        value: { setData: (t: string, v: string) => data.set(t, v), getData: (t: string) => data.get(t) ?? "" },
      });
      (root.querySelector("#grid") as HTMLElement).focus();
      document.dispatchEvent(e);
      return data.get("text/plain")!;
    };
    await down("A2");
    await down("A3", true);
    const copied = clip("copy");
    expect(copied).toBe("20\r\n22");
    await down("C5");
    await act(() => void clip("paste", copied));
    await settle();
    expect([core.text("s1", 4, 2), core.text("s1", 5, 2)]).toEqual(["=C4*10", "=$A$1+C5"]);
    expect(core.formats.get("s1:4:2")).toMatchObject({ font_weight: "bold" });
    await down("E1");
    await act(() => void clip("paste", "7\t8"));
    await settle();
    expect([core.text("s1", 0, 4), core.text("s1", 0, 5)]).toEqual(["7", "8"]);
  });
});
