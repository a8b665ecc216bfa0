// A document's PDF as poppler reads it: on every page the header and the footer sit centred in
// the top and bottom margins, and "Page n sur N" at the place the page properties chose (the top
// or bottom margin, at the left edge of the text, its centre or its right edge), clear of the
// header's and footer's own lines. pdftotext -bbox gives each word's box, from the page's top.

import { describe, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { stampPages } from "../src/screens/documents/io/exportPdf";
import {
  MARGIN_MM,
  PAGE_MM,
  readPage,
  type Margins,
  type NumberPosition,
  type PageSize,
} from "../src/screens/documents/io/page";

const PT_PER_MM = 72 / 25.4;
const PAGES = 3;
const BODY = "Corps de la page";

interface Box {
  xMin: number;
  yMin: number;
  xMax: number;
  yMax: number;
}
interface Word extends Box {
  text: string;
}

/** Pages of the given size, each with one line of text at the top left of its text area. */
async function printed(size: PageSize, margins: Margins): Promise<Uint8Array> {
  const pdf = await PDFDocument.create();
  const font = await pdf.embedFont(StandardFonts.TimesRoman);
  const { width, height } = PAGE_MM[size];
  const m = MARGIN_MM[margins];
  for (let i = 0; i < PAGES; i++) {
    const p = pdf.addPage([width * PT_PER_MM, height * PT_PER_MM]);
    p.drawText(`${BODY} ${i + 1}`, { x: m.left * PT_PER_MM, y: (height - m.top) * PT_PER_MM - 12, size: 12, font });
  }
  return pdf.save();
}

/** Each page's words with their boxes, as pdftotext -bbox writes them. */
function wordsByPage(file: string): { width: number; height: number; words: Word[] }[] {
  const xhtml = execFileSync("pdftotext", ["-bbox", "-enc", "UTF-8", file, "-"]).toString();
  return xhtml
    .split(/<page /)
    .slice(1)
    .map((chunk) => {
      const size = /width="([\d.]+)" height="([\d.]+)"/.exec(chunk)!;
      const words = [
        ...chunk.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g),
      ].map((w) => ({ xMin: +w[1]!, yMin: +w[2]!, xMax: +w[3]!, yMax: +w[4]!, text: w[5]! }));
      return { width: +size[1]!, height: +size[2]!, words };
    });
}

/** The box around the run of words that reads `phrase`, or null when the page has no such run. */
function boxOf(words: Word[], phrase: string): Box | null {
  const want = phrase.split(" ");
  for (let i = 0; i + want.length <= words.length; i++) {
    const run = words.slice(i, i + want.length);
    if (run.every((w, k) => w.text === want[k])) {
      return {
        xMin: Math.min(...run.map((w) => w.xMin)),
        yMin: Math.min(...run.map((w) => w.yMin)),
        xMax: Math.max(...run.map((w) => w.xMax)),
        yMax: Math.max(...run.map((w) => w.yMax)),
      };
    }
  }
  return null;
}

const overlap = (a: Box, b: Box) => a.xMin < b.xMax && b.xMin < a.xMax && a.yMin < b.yMax && b.yMin < a.yMax;

describe("our PDF's page furniture, read back by poppler", () => {
  const cases: [NumberPosition, PageSize, Margins, string, string][] = [
    ["header-left", "a4", "normal", "Rapport confidentiel", "Valtrix SA"],
    ["header-center", "a5", "narrow", "Rapport confidentiel", "Valtrix SA"],
    ["header-right", "letter", "wide", "Rapport confidentiel", "Valtrix SA"],
    ["footer-left", "a5", "wide", "Rapport confidentiel", "Valtrix SA"],
    ["footer-center", "a4", "normal", "Rapport confidentiel", "Valtrix SA"],
    ["footer-right", "letter", "narrow", "Rapport confidentiel", "Valtrix SA"],
    // Alone in its margin, the centred number takes the line the footer would have.
    ["footer-center", "a4", "narrow", "", ""],
    ["header-center", "letter", "normal", "", "Valtrix SA"],
  ];
  it.each(cases)(
    "puts the page number at %s on %s with %s margins",
    async (position, size, margins, header, footer) => {
      const page = readPage(
        JSON.stringify({ size, margins, header, footer, showPageNumbers: true, pageNumberPosition: position }),
      );
      expect(page.pageNumberPosition).toBe(position);
      const dir = mkdtempSync(join(tmpdir(), "valtrix-page-pdf-"));
      try {
        const file = join(dir, "page.pdf");
        writeFileSync(file, await stampPages(await printed(size, margins), page));
        const pages = wordsByPage(file);
        expect(pages).toHaveLength(PAGES);
        const m = MARGIN_MM[margins];
        const [band, side] = position.split("-") as ["header" | "footer", "left" | "center" | "right"];
        pages.forEach(({ width, height, words }, i) => {
          const at = `page ${i + 1}`;
          expect(Math.abs(width - PAGE_MM[size].width * PT_PER_MM), at).toBeLessThan(1);
          expect(Math.abs(height - PAGE_MM[size].height * PT_PER_MM), at).toBeLessThan(1);
          const top = m.top * PT_PER_MM;
          const bottom = height - m.bottom * PT_PER_MM;
          const left = m.left * PT_PER_MM;
          const right = width - m.right * PT_PER_MM;
          const inTop = (b: Box) => b.yMin >= 0 && b.yMax <= top;
          const inBottom = (b: Box) => b.yMin >= bottom && b.yMax <= height;
          const centred = (b: Box) => Math.abs((b.xMin + b.xMax) / 2 - (left + right) / 2) < 1;

          const number = boxOf(words, `Page ${i + 1} sur ${PAGES}`);
          expect(number, at).not.toBeNull();
          expect(band === "header" ? inTop(number!) : inBottom(number!), `${at}: ${JSON.stringify(number)}`).toBe(true);
          if (side === "left") expect(Math.abs(number!.xMin - left), at).toBeLessThan(1);
          else if (side === "right") expect(Math.abs(number!.xMax - right), at).toBeLessThan(1);
          else expect(centred(number!), `${at}: ${JSON.stringify(number)}`).toBe(true);

          for (const [text, inBand] of [
            [header, inTop],
            [footer, inBottom],
          ] as const) {
            const box = text ? boxOf(words, text) : null;
            expect(!!box, `${at}: "${text}"`).toBe(!!text);
            if (!box) continue;
            expect(inBand(box) && centred(box), `${at}: "${text}" ${JSON.stringify(box)}`).toBe(true);
            expect(overlap(box, number!), `${at}: "${text}" and the number`).toBe(false);
          }
          // The text of the page is left where it was printed.
          const body = boxOf(words, `${BODY} ${i + 1}`);
          expect(body && body.yMin >= top && body.yMax <= bottom && Math.abs(body.xMin - left) < 1, at).toBe(true);
        });
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
    },
  );
});
