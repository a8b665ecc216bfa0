// A PDF through the system's print dialog: each page drawn at 150 dots an inch with the
// signatures placed on it, one picture a printed page.

import { invoke } from "../../core/client";
import { fillPrintArea } from "../../app/print";
import type { SavedSignature } from "../../core/records";
import type { PdfDoc } from "./pdfStore";
import type { Placement } from "./signature";

const DPI = 150;

function picture(src: string): Promise<HTMLImageElement> {
  const img = new Image();
  img.src = src;
  return img.decode().then(() => img);
}

/** One page drawn with its signatures, as a picture's address (to be revoked once printed). */
async function pageUrl(doc: PdfDoc, n: number, placed: Placement[], saved: SavedSignature[]): Promise<string> {
  const page = await doc.getPage(n);
  const viewport = page.getViewport({ scale: DPI / 72 });
  const c = document.createElement("canvas");
  c.width = Math.ceil(viewport.width);
  c.height = Math.ceil(viewport.height);
  const ctx = c.getContext("2d")!;
  await page.render({ canvasContext: ctx, viewport }).promise;
  for (const p of placed.filter((x) => x.page === n)) {
    const s = saved.find((x) => x.id === p.signatureId);
    if (!s) continue;
    const img = await picture(s.dataUrl);
    const w = p.w * c.width;
    ctx.drawImage(img, p.x * c.width, p.y * c.height, w, w / s.ratio);
  }
  const blob = await new Promise<Blob | null>((r) => c.toBlob(r, "image/png"));
  return blob ? URL.createObjectURL(blob) : c.toDataURL("image/png");
}

export async function printPdf(
  doc: PdfDoc,
  placed: Placement[],
  saved: SavedSignature[],
  progress: (i: number, n: number) => void,
): Promise<void> {
  const urls: string[] = [];
  const box = document.createElement("div");
  box.className = "pdf-print";
  for (let i = 1; i <= doc.numPages; i++) {
    progress(i, doc.numPages);
    const url = await pageUrl(doc, i, placed, saved);
    urls.push(url);
    const img = document.createElement("img");
    img.src = url;
    img.alt = "";
    box.append(img);
  }
  const restore = fillPrintArea(box, null);
  const done = () => {
    restore();
    for (const u of urls) if (u.startsWith("blob:")) URL.revokeObjectURL(u);
  };
  window.addEventListener("afterprint", done, { once: true });
  await Promise.all(
    [...document.querySelectorAll<HTMLImageElement>("#print-area img")].map((i) => i.decode().catch(() => {})),
  );
  await invoke("cmd_app_print", {});
}
