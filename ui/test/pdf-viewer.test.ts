// The PDF viewer's zoom (fit the width, fit the page, the steps), the search's marks, and its signed copy: written to
// the file the user picks with every placed signature, never over the PDF it was opened from.

import { PDFDocument } from "pdf-lib";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { SavedSignature } from "../src/core/records";
import { PX_PER_PT, PdfViewerStore, STEPS, nextStep, scaleFor, type Zoom } from "../src/screens/files/pdfStore";
import { tpdf } from "../src/screens/files/pdfText";
import { dataUrl, png } from "./fixtures/deckSample";
import { markHits } from "../src/screens/files/PdfPage";

const picked = vi.hoisted(() => ({
  path: null as string | null,
  started: [] as (string | undefined)[],
  written: [] as { path: string; data: Uint8Array }[],
}));
vi.mock("../src/core/shell", () => ({
  pickSaveFile: async (o: { defaultPath?: string }) => (picked.started.push(o.defaultPath), picked.path),
}));
vi.mock("../src/core/files", async (actual) => ({
  ...(await actual<typeof import("../src/core/files")>()),
  writeChosenFile: async (path: string, data: Uint8Array) => void picked.written.push({ path, data }),
}));

describe("zoom", () => {
  // An A4 page (595 × 842 points) in areas of 1016 × 616 and 616 × 1016 pixels (16 of margin).
  it.each<[string, Zoom, number, number, number]>([
    ["a step is its share of the true size", { scale: 1.5 }, 1000, 600, 1.5 * PX_PER_PT],
    ["fit width fills the width, however tall", { fit: "width" }, 1016, 616, 1000 / 595],
    ["fit page in a wide area is bound by the height", { fit: "page" }, 1016, 616, 600 / 842],
    ["fit page in a tall area is bound by the width", { fit: "page" }, 616, 1016, 600 / 595],
    ["an area with no room still draws the page", { fit: "page" }, 0, 0, 0.1],
  ])("%s", (_, zoom, w, h, want) => expect(scaleFor(zoom, 595, 842, w, h)).toBeCloseTo(want, 6));

  it.each([
    ["from 100 % up", 1, true, 1.1],
    ["from 100 % down", 1, false, 0.9],
    ["from a fit between two steps up", 1.03, true, 1.1],
    ["from a fit between two steps down", 1.03, false, 1],
    ["at the largest, stays", STEPS[STEPS.length - 1]!, true, STEPS[STEPS.length - 1]!],
    ["at the smallest, stays", STEPS[0]!, false, STEPS[0]!],
    ["below the smallest, up to it", 0.1, true, STEPS[0]!],
  ])("%s", (_, shown, up, want) => expect(nextStep(shown, up)).toBe(want));

  it("steps from the share a fit shows, and the fit is left for a step", () => {
    const s = new PdfViewerStore(new ArrayBuffer(0), "a.pdf");
    s.scale.value = 0.8 * PX_PER_PT; // what fit width drew
    s.zoomBy(true);
    expect(s.zoom.value).toEqual({ scale: 0.9 });
    s.zoomBy(false);
    expect(s.zoom.value).toEqual({ scale: 0.75 });
  });
});

describe("signed copy", () => {
  const sig: SavedSignature = {
    id: "s1",
    name: "Camille Martin",
    dataUrl: dataUrl(png(30, 10, () => [18, 38, 74])),
    ratio: 3,
    createdAt: 1_764_583_200_000,
  };
  let original: ArrayBuffer;

  beforeEach(async () => {
    picked.path = null;
    picked.started = [];
    picked.written = [];
    const pdf = await PDFDocument.create();
    pdf.addPage([595, 842]);
    pdf.addPage([595, 842]);
    const bytes = await pdf.save();
    original = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
  });

  function placedStore(path?: string): PdfViewerStore {
    const s = new PdfViewerStore(original, "contrat.pdf", path);
    s.setSaved([sig]);
    s.placing.value = sig;
    s.page.value = 2;
    s.placeAt(300, 400, 600, 800);
    return s;
  }

  it("writes a new PDF with the signature on its page to the file picked", async () => {
    picked.path = "/home/camille/contrat (signé).pdf";
    const s = placedStore("/home/camille/contrat.pdf");
    const before = new Uint8Array(original.slice(0));
    await s.saveSignedCopy();
    expect(s.error.value).toBeNull();
    // The dialog starts beside the PDF.
    expect(picked.started).toEqual([`/home/camille/${tpdf.signedName("contrat.pdf")}`]);
    expect(s.info.value).toBe(tpdf.signed(picked.path));
    expect(picked.written.map((w) => w.path)).toEqual([picked.path]);
    const copy = await PDFDocument.load(picked.written[0]!.data);
    expect(copy.getPageCount()).toBe(2);
    // The picture is drawn on the second page only.
    const xobjects = (n: number) => copy.getPage(n).node.Resources()?.toString() ?? "";
    expect(xobjects(1)).toContain("XObject");
    expect(xobjects(0)).not.toContain("XObject");
    expect(new Uint8Array(original)).toEqual(before);
  });

  it.each([
    ["the PDF it was opened from", "/home/camille/contrat.pdf", tpdf.sameFile],
    ["nothing (the dialog cancelled)", null, null],
  ])("writes nothing when the user picks %s", async (_, path, error) => {
    picked.path = path;
    const s = placedStore("/home/camille/contrat.pdf");
    await s.saveSignedCopy();
    expect(picked.written).toEqual([]);
    expect(s.error.value).toBe(error);
    expect(s.info.value).toBeNull();
    expect(s.busy.value).toBeNull();
  });

  it("drops from the pages a signature deleted from the list", () => {
    const s = placedStore();
    expect(s.stamps()).toHaveLength(1);
    s.setSaved([]);
    expect(s.placed.value).toEqual([]);
    expect(s.stamps()).toEqual([]);
  });
});

describe("the search in the page", () => {
  const layer = (...lines: string[]) => {
    const div = document.createElement("div");
    for (const l of lines) div.append(Object.assign(document.createElement("span"), { textContent: l }));
    return div;
  };

  it.each([
    ["phare", ["Le phare de Sein", "et son phare, le Phare"], [["phare"], ["phare", "Phare"]]],
    ["  eleve ", ["Il est élevé", "rien"], [["élevé"], []]],
    ["", ["Le phare"], [[]]],
  ])("%j marks the word, not its line", (query, lines, marked) => {
    const div = layer(...lines);
    markHits(div, "cormoran");
    markHits(div, query);
    const spans = [...div.querySelectorAll<HTMLElement>(":scope > span")];
    expect(spans.map((s) => [...s.querySelectorAll("mark.pdf-hit")].map((m) => m.textContent))).toEqual(marked);
    // The line reads as before, and is not coloured whole.
    expect(spans.map((s) => s.textContent)).toEqual(lines);
    expect(spans.some((s) => s.classList.contains("pdf-hit"))).toBe(false);
    markHits(div, "");
    expect(div.querySelectorAll("mark").length).toBe(0);
  });
});
