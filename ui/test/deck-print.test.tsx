// A deck to PDF: its slides printed by the engine on pages of the slide's own size, one a page and
// no more (a blank page the engine adds after the last slide is cut off); the print area emptied
// once the file is made.

import { PDFDocument } from "pdf-lib";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import { deckPdf, keepPages } from "../src/screens/decks/deckPrint";
import type { DeckDoc } from "../src/screens/decks/model";
import { sampleDeck } from "./fixtures/deckSample";

async function pdfOf(pages: number): Promise<Uint8Array> {
  const d = await PDFDocument.create();
  for (let i = 0; i < pages; i++) d.addPage([720, 405]).drawText(`page ${i + 1}`);
  return d.save();
}

const pageCount = async (b: Uint8Array) => (await PDFDocument.load(b)).getPageCount();
const base64 = (b: Uint8Array) => Buffer.from(b).toString("base64");

afterEach(() => setBridgeForTests(undefined));
// jsdom decodes no picture: the print waits on nothing.
beforeAll(() => {
  HTMLImageElement.prototype.decode = () => Promise.resolve();
});
afterAll(() => {
  delete (HTMLImageElement.prototype as { decode?: unknown }).decode;
});

describe("deck PDF", () => {
  it.each([
    ["a blank page after the slides is cut off", 4, 3, 3],
    ["as many pages as slides stay as they are", 3, 3, 3],
    ["fewer pages than slides stay as they are", 2, 3, 2],
  ])("%s", async (_, pages, slides, want) => {
    const pdf = await pdfOf(pages);
    const out = await keepPages(pdf, slides);
    expect(await pageCount(out)).toBe(want);
    if (pages <= slides) expect(out).toBe(pdf);
  });

  it.each<[DeckDoc["aspect"], number]>([
    ["16:9", 142.875],
    ["4:3", 190.5],
  ])(
    "prints a %s deck on pages of the slide's size, one slide a page, and empties the print area",
    async (aspect, h) => {
      const deck = { ...sampleDeck(), aspect };
      const asked: { page: unknown; slides: number; asPdf: boolean }[] = [];
      const engine = base64(await pdfOf(deck.slides.length + 1));
      setBridgeForTests({
        invoke: async (cmd, args) => {
          if (cmd !== "cmd_app_print_to_pdf") return null;
          const area = document.getElementById("print-area")!;
          asked.push({
            page: (args as { page: unknown }).page,
            slides: area.querySelectorAll(".slide-box").length,
            asPdf: !!area.querySelector(".deck-print.as-pdf"),
          });
          return engine;
        },
        listen: () => () => {},
      });
      const out = await deckPdf(deck);
      expect(asked).toEqual([
        {
          page: { widthMm: 254, heightMm: h, topMm: 0, rightMm: 0, bottomMm: 0, leftMm: 0 },
          slides: deck.slides.length,
          asPdf: true,
        },
      ]);
      expect(await pageCount(out)).toBe(deck.slides.length);
      expect(document.getElementById("print-area")!.childElementCount).toBe(0);
    },
  );
});
