// A deck on paper: every slide on a page of its own. The PDF is printed by the window's engine
// straight to bytes on pages of the slide's own size (ten inches wide, at the deck's aspect), with
// no dialog, the slides following one another a page each; "Imprimer…" opens the system's print
// dialog on the same slides, a break after each.

import { render } from "preact";
import { fillPrintArea, printArea, printAreaToPdf } from "../../app/print";
import { pageMm } from "./geometry";
import type { DeckDoc } from "./model";
import { SlideView } from "./SlideView";

/** The slides drawn for the print area, one page each (`asPdf`: on pages of the slide's size). */
export function printableDeck(doc: DeckDoc, asPdf = false): HTMLElement {
  const el = document.createElement("div");
  el.className = asPdf ? "deck-print as-pdf" : "deck-print";
  render(
    <>
      {doc.slides.map((s) => (
        <SlideView key={s.id} slide={s} aspect={doc.aspect} class="print-slide" />
      ))}
    </>,
    el,
  );
  return el;
}

/** Waits until the print area's pictures are decoded, so that none prints blank. */
async function picturesReady(): Promise<void> {
  const imgs = [...document.querySelectorAll<HTMLImageElement>("#print-area img")];
  await Promise.all(imgs.map((i) => i.decode().catch(() => {})));
}

function fromBase64(b64: string): Uint8Array {
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

/**
 * The PDF cut to its first `pages` pages: the engine may end the slides with a blank page (the
 * last slide ends a hair below its page's end).
 */
export async function keepPages(pdf: Uint8Array, pages: number): Promise<Uint8Array> {
  const { PDFDocument } = await import("pdf-lib");
  const d = await PDFDocument.load(pdf, { updateMetadata: false });
  if (d.getPageCount() <= pages) return pdf;
  while (d.getPageCount() > pages) d.removePage(d.getPageCount() - 1);
  return d.save();
}

/** The deck as a PDF, one slide a page at the deck's aspect. */
export async function deckPdf(doc: DeckDoc): Promise<Uint8Array> {
  const page = pageMm(doc.aspect);
  const restore = fillPrintArea(printableDeck(doc, true), null);
  let b64: string;
  try {
    await picturesReady();
    b64 = await printAreaToPdf({
      widthMm: page.width,
      heightMm: page.height,
      topMm: 0,
      rightMm: 0,
      bottomMm: 0,
      leftMm: 0,
    });
  } finally {
    restore();
  }
  return keepPages(fromBase64(b64), doc.slides.length);
}

/** The system's print dialog on the deck's slides. */
export async function printDeck(doc: DeckDoc): Promise<void> {
  // The slides stay in the print area until it is printed (a dialog cancelled says nothing) or
  // filled again; its style follows what it holds.
  const restore = fillPrintArea(printableDeck(doc), null);
  window.addEventListener("afterprint", restore, { once: true });
  await picturesReady();
  await printArea();
}
