// Slide decks and signed PDFs as outside programs see them. LibreOffice Impress opens our .pptx
// and prints it with its notes pages (one run): each slide's text is on its own page, in order,
// and the notes are the ones we wrote. A signed copy made from a PDF of three pages (one turned a
// quarter, one cropped) passes qpdf's check, poppler lists the stamp on each placed page only, and
// the placed pages drawn by poppler have ink inside the placed boxes and none outside.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { PDFDocument, StandardFonts, degrees } from "pdf-lib";
import type { DeckDoc } from "../src/screens/decks/model";
import { toPptx } from "../src/screens/decks/pptx";
import { signedCopy, type Stamp } from "../src/screens/files/signedCopy";
import { dataUrl, png, sampleDeck, slideWords } from "../test/fixtures/deckSample";

let dir = "";
const at = (name: string) => join(dir, name);
const deck = sampleDeck();
// Three list items, the second with a word in bold: three paragraphs, three bullets.
const listDeck: DeckDoc = {
  version: 2,
  aspect: "16:9",
  slides: [
    {
      id: "l1",
      layout: "content",
      title: "Le programme",
      blocks: [
        {
          paras: [
            { runs: [{ text: "Accueil sur le quai" }], list: "bullet", level: 0 },
            { runs: [{ text: "Visite de la " }, { text: "lanterne", bold: true }], list: "bullet", level: 0 },
            {
              runs: [{ text: "Retour au " }, { text: "port", italic: true }, { text: " en bateau" }],
              list: "bullet",
              level: 1,
            },
          ],
        },
      ],
      image: null,
      background: "#ffffff",
      shapes: [],
      connectors: [],
      notes: "",
    },
  ],
};

/** pdftotext's pages (it ends each with a form feed). */
function pagesOf(pdf: string): string[] {
  const text = execFileSync("pdftotext", ["-layout", "-enc", "UTF-8", pdf, "-"]).toString();
  return text.split("\f").slice(0, -1);
}

const words = (s: string) => s.split(/\s+/).filter(Boolean);

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "valtrix-decks-"));
  writeFileSync(at("ours.pptx"), await toPptx(deck, "Le phare"));
  writeFileSync(at("list.pptx"), await toPptx(listDeck, "Programme"));
  // The slides, then a notes page for each slide, in one run.
  execFileSync(
    "soffice",
    [
      `-env:UserInstallation=file://${at("lo-profile")}`,
      "--headless",
      "--norestore",
      "--convert-to",
      'pdf:impress_pdf_Export:{"ExportNotesPages":{"type":"boolean","value":"true"}}',
      "--outdir",
      dir,
      at("ours.pptx"),
      at("list.pptx"),
    ],
    { cwd: dir, stdio: "pipe", timeout: 120_000 },
  );
});

afterAll(() => {
  if (dir) rmSync(dir, { recursive: true, force: true });
});

describe("LibreOffice Impress opens our .pptx", () => {
  it("with our slides at 16:9, each slide's text on its own page in order", () => {
    const info = execFileSync("pdfinfo", [at("ours.pdf")]).toString();
    expect(info).toMatch(/Page size:\s+720(\.\d+)? x 405(\.\d+)? pts/);
    const pages = pagesOf(at("ours.pdf"));
    const n = deck.slides.length;
    // The slides, then one notes page per slide.
    expect(pages).toHaveLength(2 * n);
    slideWords(deck).forEach((texts, i) => {
      const page = words(pages[i]!).join(" ");
      let from = 0;
      for (const t of texts) {
        const found = page.indexOf(words(t).join(" "), from);
        expect(found, `slide ${i + 1}: "${t}" in ${page}`).toBeGreaterThanOrEqual(0);
        from = found;
      }
      // Nothing of another slide's text.
      for (const [j, other] of slideWords(deck).entries()) {
        if (j !== i) expect(page).not.toContain(other[0]);
      }
    });
    // Lists keep their bullets and numbers.
    expect(pages[1]).toMatch(/•\s+Une tour de granit/);
    expect(pages[1]).toMatch(/1\.\s+Premier gardien[\s\S]*2\.\s+Second gardien/);
  });

  it("with a list item of several formats as one item: three items, three bullets", () => {
    const page = pagesOf(at("list.pdf"))[0]!;
    const lines = page
      .split("\n")
      .map((l) => words(l).join(" "))
      .filter(Boolean);
    expect(lines.filter((l) => l.startsWith("•"))).toEqual([
      "• Accueil sur le quai",
      "• Visite de la lanterne",
      "• Retour au port en bateau",
    ]);
  });

  it("with the notes we wrote, on the notes page of their slide", () => {
    const pages = pagesOf(at("ours.pdf"));
    const n = deck.slides.length;
    const notesPages = pages.slice(n);
    const withNotes = deck.slides.filter((s) => s.notes.trim());
    expect(
      notesPages.filter(
        (p, i) => deck.slides[i]!.notes && words(p).join(" ").includes(words(deck.slides[i]!.notes).join(" ")),
      ),
    ).toHaveLength(withNotes.length);
    // A slide without notes has none.
    const bare = deck.slides.findIndex((s) => !s.notes);
    for (const s of withNotes) expect(notesPages[bare]).not.toContain(words(s.notes)[0]);
  });
});

// ---- signed copies ----

/** The grey levels of a PGM (P5) picture. */
function pgm(bytes: Buffer): { w: number; h: number; px: Uint8Array } {
  const head = bytes.subarray(0, 64).toString("latin1");
  const m = /^P5\s+(\d+)\s+(\d+)\s+(\d+)\s/.exec(head)!;
  const start = m[0].length;
  return { w: Number(m[1]), h: Number(m[2]), px: new Uint8Array(bytes.subarray(start)) };
}

function render(pdf: string, page: number): { w: number; h: number; px: Uint8Array } {
  // The crop box, as readers show a page.
  const out = execFileSync("pdftoppm", ["-cropbox", "-r", "72", "-gray", "-f", String(page), "-l", String(page), pdf]);
  return pgm(out);
}

describe("a signed copy", () => {
  // A signature: a dark band with transparent margins, three times as wide as high.
  const sig = dataUrl(png(120, 40, (x, y) => (y > 8 && y < 32 && x > 4 && x < 116 ? [18, 38, 74] : null)));
  const stamps: Stamp[] = [
    { page: 1, x: 0.55, y: 0.8, w: 0.3, dataUrl: sig, ratio: 3 },
    { page: 2, x: 0.1, y: 0.1, w: 0.25, dataUrl: sig, ratio: 3 },
    { page: 3, x: 0.3, y: 0.5, w: 0.4, dataUrl: sig, ratio: 3 },
  ];
  let original: Uint8Array;
  let copy: Uint8Array;

  beforeAll(async () => {
    const pdf = await PDFDocument.create();
    const font = await pdf.embedFont(StandardFonts.Helvetica);
    const a = pdf.addPage([595, 842]);
    a.drawText("Contrat de location", { x: 60, y: 760, size: 24, font });
    // Turned a quarter: shown as a landscape page.
    const b = pdf.addPage([595, 842]);
    b.setRotation(degrees(90));
    b.drawText("Annexe", { x: 60, y: 60, size: 18, font });
    // Shown through a crop box that does not start at the page's corner.
    const c = pdf.addPage([600, 600]);
    c.setCropBox(100, 50, 400, 500);
    c.drawText("Signatures", { x: 120, y: 500, size: 18, font });
    original = await pdf.save();
    writeFileSync(at("original.pdf"), original);
    const before = Buffer.from(original);
    copy = await signedCopy(original, stamps);
    writeFileSync(at("signed.pdf"), copy);
    expect(Buffer.from(original).equals(before)).toBe(true);
  });

  it("passes qpdf's check and keeps the pages of the original", () => {
    const out = execFileSync("qpdf", ["--check", at("signed.pdf")]).toString();
    expect(out).toContain("No syntax or stream encoding errors found");
    expect(execFileSync("pdfinfo", [at("signed.pdf")]).toString()).toMatch(/Pages:\s+3/);
    expect(pagesOf(at("signed.pdf")).map((p) => p.trim())).toEqual(pagesOf(at("original.pdf")).map((p) => p.trim()));
  });

  it("holds the stamp on each placed page", () => {
    const rows = execFileSync("pdfimages", ["-list", at("signed.pdf")])
      .toString()
      .split("\n")
      .slice(2)
      .filter(Boolean)
      .map((l) => l.trim().split(/\s+/));
    // page, num, type, width, height
    const images = rows.filter((r) => r[2] === "image").map((r) => [Number(r[0]), Number(r[3]), Number(r[4])]);
    expect(images).toEqual([
      [1, 120, 40],
      [2, 120, 40],
      [3, 120, 40],
    ]);
    expect(
      execFileSync("pdfimages", ["-list", at("original.pdf")])
        .toString()
        .split("\n")
        .slice(2)
        .filter(Boolean),
    ).toEqual([]);
  });

  it.each([1, 2, 3])("on page %i, draws ink inside the placed box and none outside it", (n) => {
    const before = render(at("original.pdf"), n);
    const after = render(at("signed.pdf"), n);
    expect([after.w, after.h]).toEqual([before.w, before.h]);
    const s = stamps.find((x) => x.page === n)!;
    // The box as the viewer showed it, in pixels of the page as shown, a pixel of rounding around.
    const x0 = s.x * after.w - 1.5;
    const y0 = s.y * after.h - 1.5;
    const x1 = (s.x + s.w) * after.w + 1.5;
    const y1 = s.y * after.h + (s.w * after.w) / s.ratio + 1.5;
    let inside = 0;
    let outside = 0;
    for (let y = 0; y < after.h; y++) {
      for (let x = 0; x < after.w; x++) {
        const i = y * after.w + x;
        if (Math.abs(after.px[i]! - before.px[i]!) < 40) continue;
        if (x >= x0 && x <= x1 && y >= y0 && y <= y1) inside++;
        else outside++;
      }
    }
    expect(outside).toBe(0);
    // The band covers about 93 % × 60 % of the box.
    const box = (x1 - x0) * (y1 - y0);
    expect(inside).toBeGreaterThan(box * 0.4);
  });

  it.each([
    ["not a PDF", new TextEncoder().encode("bonjour"), "Ce PDF n'a pas pu être lu pour en faire une copie signée."],
  ])("refuses %s in the user's words", async (_, bytes, message) => {
    await expect(signedCopy(bytes, stamps)).rejects.toThrow(message);
  });

  it("refuses a page the PDF does not have", async () => {
    await expect(signedCopy(original, [{ ...stamps[0]!, page: 9 }])).rejects.toThrow(
      "La page 9 n'existe pas dans ce PDF.",
    );
    expect(readFileSync(at("original.pdf")).equals(Buffer.from(original))).toBe(true);
  });
});
