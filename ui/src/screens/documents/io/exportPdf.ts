// A document as a PDF, written straight to the file the user chooses: the window's web engine
// prints the text on the document's page (size and margins) to a PDF without a dialog, then the
// header, the footer and the page numbers are drawn on every page, in the margins, at the place
// the page properties give. The core does all three and writes the file: the bytes never come to
// the page.

import { invoke } from "../../../core/client";
import { saveToChosenPath } from "../../../core/files";
import { fillPrintArea } from "../../../app/print";
import { MARGIN_MM, PAGE_MM, type Page } from "./page";
import { fileNameOf, filterOf } from "./exportDoc";
import { tio } from "./text";

/** The engine's page for `page`, in millimetres, as the print commands take it. */
function printPage(page: Page) {
  const size = PAGE_MM[page.size];
  const m = MARGIN_MM[page.margins];
  return {
    widthMm: size.width,
    heightMm: size.height,
    topMm: m.top,
    rightMm: m.right,
    bottomMm: m.bottom,
    leftMm: m.left,
  };
}

/** What the core draws on the pages: the texts, and the number's text with {n} and {total}. */
function stampOf(page: Page) {
  const [before, between, after] = tio.pageNumber(0, 0).split("0");
  return {
    header: page.header,
    footer: page.footer,
    ...(page.showPageNumbers ? { numbers: `${before}{n}${between}{total}${after}` } : {}),
    numberPosition: page.pageNumberPosition,
  };
}

/** Asks where to write, then prints the PDF there: the path, or null when the user cancelled. */
export async function exportPdf(content: Element, title: string, page: Page, from?: string): Promise<string | null> {
  return saveToChosenPath(
    { suggestedName: fileNameOf(title, "pdf"), filters: [filterOf("pdf")], title: tio.exportTitle, from },
    async (path) => {
      const restore = fillPrintArea(content, null);
      try {
        await invoke("cmd_app_export_pdf", { page: printPage(page), stamp: stampOf(page), path });
      } finally {
        restore();
      }
    },
  );
}
