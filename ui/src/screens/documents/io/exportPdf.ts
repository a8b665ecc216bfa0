// A document as a PDF, written straight to the file the user chooses: the window's web engine
// prints the text on the document's page (size and margins) to a PDF without a dialog, then the
// header, the footer and the page numbers are drawn on every page, in the margins, at the place
// the page properties give.

import { PDFDocument, ParseSpeeds, StandardFonts, rgb, type PDFFont } from "pdf-lib";
import { invoke } from "../../../core/client";
import { saveToChosenFile } from "../../../core/files";
import { fillPrintArea } from "../../../app/print";
import { MARGIN_MM, PAGE_MM, hasHeaderOrFooter, type Page } from "./page";
import { fileNameOf, filterOf } from "./exportDoc";
import { tio } from "./text";

const PT_PER_MM = 72 / 25.4;
const SIZE = 9;
const LINE = SIZE * 1.4;

/** `text` with what the standard font cannot draw replaced by "?". */
function drawable(font: PDFFont, text: string): string {
  const known = new Set(font.getCharacterSet());
  return [...text.replace(/[\r\n\t]+/g, " ")].map((c) => (known.has(c.codePointAt(0)!) ? c : "?")).join("");
}

/** Draws the header, the footer and the page numbers of `page` on every page of the PDF `bytes`. */
export async function stampPages(bytes: Uint8Array, page: Page): Promise<Uint8Array> {
  if (!hasHeaderOrFooter(page)) return bytes;
  // Read and written in one go: the library's default yields to the page every few dozen
  // objects, which a long document pays for in timer waits.
  const pdf = await PDFDocument.load(bytes, { parseSpeed: ParseSpeeds.Fastest, updateMetadata: false });
  const font = await pdf.embedFont(StandardFonts.Helvetica);
  const m = MARGIN_MM[page.margins];
  const [where, side] = page.pageNumberPosition.split("-") as ["header" | "footer", "left" | "center" | "right"];
  const pages = pdf.getPages();
  const text = (band: "header" | "footer") => drawable(font, band === "header" ? page.header : page.footer).trim();
  pages.forEach((p, i) => {
    const { width, height } = p.getSize();
    const left = m.left * PT_PER_MM;
    const right = width - m.right * PT_PER_MM;
    const xOf = (t: string, at: "left" | "center" | "right") => {
      const w = font.widthOfTextAtSize(t, SIZE);
      return at === "left" ? left : at === "right" ? right - w : (left + right - w) / 2;
    };
    // The lines of a margin are set as one block centred in it (a narrow margin still holds two).
    const centreY = (band: "header" | "footer") =>
      band === "header" ? height - (m.top * PT_PER_MM) / 2 : (m.bottom * PT_PER_MM) / 2;
    const put = (t: string, at: "left" | "center" | "right", band: "header" | "footer", offset: number) => {
      const y = centreY(band) - SIZE * 0.35 + offset * (band === "header" ? 1 : -1);
      p.drawText(t, { x: xOf(t, at), y, size: SIZE, font, color: rgb(0.25, 0.25, 0.25) });
    };
    const number = page.showPageNumbers ? tio.pageNumber(i + 1, pages.length) : "";
    for (const band of ["header", "footer"] as const) {
      const own = text(band);
      const withNumber = number !== "" && where === band;
      // The number shares the line with a side of its own that the centred text leaves free;
      // otherwise it goes one line further out, the pair centred in the margin.
      let stacked = false;
      if (withNumber && own) {
        const [a, b] = [xOf(number, side), xOf(own, "center")];
        const [wa, wb] = [font.widthOfTextAtSize(number, SIZE), font.widthOfTextAtSize(own, SIZE)];
        stacked = a < b + wb + SIZE / 2 && b < a + wa + SIZE / 2;
      }
      const half = stacked ? LINE / 2 : 0;
      if (own) put(own, "center", band, -half);
      if (withNumber) put(number, side, band, half);
    }
  });
  return pdf.save({ objectsPerTick: Infinity });
}

/** The PDF of `content` (the editor's page) on `page`, as the engine prints it, stamped. */
export async function pdfOf(content: Element, page: Page): Promise<Uint8Array> {
  const size = PAGE_MM[page.size];
  const m = MARGIN_MM[page.margins];
  const restore = fillPrintArea(content, null);
  let base64: string;
  try {
    base64 = await invoke("cmd_app_print_to_pdf", {
      page: {
        widthMm: size.width,
        heightMm: size.height,
        topMm: m.top,
        rightMm: m.right,
        bottomMm: m.bottom,
        leftMm: m.left,
      },
    });
  } finally {
    restore();
  }
  const bin = atob(base64);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return stampPages(bytes, page);
}

/** Asks where to write, then prints the PDF there: the path, or null when the user cancelled. */
export async function exportPdf(content: Element, title: string, page: Page, from?: string): Promise<string | null> {
  const bytes = await pdfOf(content, page);
  return saveToChosenFile(bytes, {
    suggestedName: fileNameOf(title, "pdf"),
    filters: [filterOf("pdf")],
    title: tio.exportTitle,
    from,
  });
}
