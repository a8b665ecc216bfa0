// The PDF viewer's state: the document read by pdf.js, the page shown, the zoom (fit the width,
// fit the page, or a step), the search's texts, the signatures placed on the pages, and the two
// ways out: a signed copy written to a file the user chooses, and the print.

import { signal } from "@preact/signals";
import { UserError } from "../../core/errors";
import { LastError } from "../../app/lastError";
import { folderOf, saveStart, writeChosenFile } from "../../core/files";
import { pickSaveFile } from "../../core/shell";
import type { SavedSignature } from "../../core/records";
import { printPdf } from "./pdfPrint";
import { signCopy } from "./pdfSign";
import { tpdf } from "./pdfText";
import { placeAt, type Placement } from "./signature";
import type { Stamp } from "./signedCopy";

type PdfJs = typeof import("pdfjs-dist");
export type PdfDoc = import("pdfjs-dist").PDFDocumentProxy;

let pdfjs: Promise<PdfJs> | null = null;

/** pdf.js with its worker, built into the program's own chunks. */
export function loadPdfJs(): Promise<PdfJs> {
  pdfjs ??= Promise.all([import("pdfjs-dist"), import("pdfjs-dist/build/pdf.worker.min.mjs?worker")]).then(
    ([lib, worker]) => {
      lib.GlobalWorkerOptions.workerPort = new worker.default();
      return lib;
    },
  );
  return pdfjs;
}

export type Zoom = { fit: "width" | "page" } | { scale: number };

/** Zoom steps, as the share of the page's true size (a point is 96/72 of a pixel at 100 %). */
export const STEPS = [0.25, 0.5, 0.67, 0.75, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2, 2.5, 3, 4];
export const PX_PER_PT = 96 / 72;
const MARGIN = 16;

/** Pixels a point for `zoom`, a page of `pageW` × `pageH` points, in an area of `areaW` × `areaH` pixels. */
export function scaleFor(zoom: Zoom, pageW: number, pageH: number, areaW: number, areaH: number): number {
  if ("scale" in zoom) return zoom.scale * PX_PER_PT;
  const byWidth = Math.max(0.1, (areaW - MARGIN) / pageW);
  if (zoom.fit === "width") return byWidth;
  return Math.max(0.1, Math.min(byWidth, (areaH - MARGIN) / pageH));
}

/** The step after (or before) the share shown now. */
export function nextStep(shown: number, up: boolean): number {
  const eps = 1e-3;
  if (up) return STEPS.find((s) => s > shown + eps) ?? STEPS[STEPS.length - 1]!;
  return [...STEPS].reverse().find((s) => s < shown - eps) ?? STEPS[0]!;
}

export class PdfViewerStore {
  readonly doc = signal<PdfDoc | null>(null);
  readonly failed = signal(false);
  readonly page = signal(1);
  readonly texts = signal<string[]>([]);
  readonly query = signal("");
  readonly zoom = signal<Zoom>({ fit: "width" });
  /** The pixels a point the page is drawn at now (the zoom's share is this over PX_PER_PT). */
  readonly scale = signal(PX_PER_PT);
  readonly sigOpen = signal(false);
  readonly placing = signal<SavedSignature | null>(null);
  readonly placed = signal<Placement[]>([]);
  readonly saved = signal<SavedSignature[]>([]);
  readonly busy = signal<string | null>(null);
  readonly info = signal<string | null>(null);
  private readonly line = new LastError();
  readonly error = this.line.text;
  lib: PdfJs | null = null;
  private nextKey = 1;

  constructor(
    readonly data: ArrayBuffer,
    readonly name: string,
    /** The file's path, when the viewer knows it: the signed copy never replaces it. */
    readonly path?: string,
  ) {}

  /** Opens the document and reads every page's text for the search; answers what closes it. */
  load(): () => void {
    let cancelled = false;
    let opened: PdfDoc | null = null;
    loadPdfJs()
      .then(async (l) => {
        this.lib = l;
        opened = await l.getDocument({ data: new Uint8Array(this.data.slice(0)), isEvalSupported: false }).promise;
        if (cancelled) return;
        this.doc.value = opened;
        const all: string[] = [];
        for (let i = 1; i <= opened.numPages; i++) {
          const p = await opened.getPage(i);
          const c = await p.getTextContent();
          all.push(c.items.map((it) => ("str" in it ? it.str : "")).join(" "));
        }
        if (!cancelled) this.texts.value = all;
      })
      .catch(() => {
        if (!cancelled) this.failed.value = true;
      });
    return () => {
      cancelled = true;
      void opened?.destroy();
    };
  }

  pages(): number {
    return this.doc.value?.numPages ?? 0;
  }

  setPage(n: number): void {
    this.page.value = Math.max(1, Math.min(this.pages() || 1, n));
  }

  /** The zoom's share of the true size shown now. */
  shown(): number {
    return this.scale.value / PX_PER_PT;
  }

  zoomBy(up: boolean): void {
    this.zoom.value = { scale: nextStep(this.shown(), up) };
  }

  // ---- signatures on the pages ----

  /** The signature being placed put where the page was clicked (in pixels of the page as drawn). */
  placeAt(x: number, y: number, w: number, h: number): void {
    const s = this.placing.value;
    if (!s) return;
    const where = placeAt(x, y, w || 1, h || 1, s.ratio);
    this.placed.value = [
      ...this.placed.value,
      { key: this.nextKey++, signatureId: s.id, page: this.page.value, ...where },
    ];
    this.placing.value = null;
  }

  removePlaced(key: number): void {
    this.placed.value = this.placed.value.filter((p) => p.key !== key);
  }

  /** The saved signatures as the panel lists them; a deleted one leaves the pages too. */
  setSaved(list: SavedSignature[]): void {
    this.saved.value = list;
    this.placed.value = this.placed.value.filter((p) => list.some((s) => s.id === p.signatureId));
  }

  stamps(): Stamp[] {
    const out: Stamp[] = [];
    for (const p of this.placed.value) {
      const s = this.saved.value.find((x) => x.id === p.signatureId);
      if (s) out.push({ page: p.page, x: p.x, y: p.y, w: p.w, dataUrl: s.dataUrl, ratio: s.ratio });
    }
    return out;
  }

  private async run(what: string, work: () => Promise<string | null>): Promise<void> {
    if (this.busy.value) return;
    this.busy.value = what;
    this.info.value = null;
    await this.line.attempt(async () => {
      this.info.value = await work();
    });
    this.busy.value = null;
  }

  /** "Enregistrer une copie signée…": a new PDF with every placed signature, where the user chooses. */
  saveSignedCopy(): Promise<void> {
    return this.run(tpdf.signing, async () => {
      const stamps = this.stamps();
      if (!stamps.length) return null;
      const path = await pickSaveFile({
        title: tpdf.signTitle,
        // Beside the PDF it is a copy of, when the PDF came from a folder.
        defaultPath: saveStart(tpdf.signedName(this.name), folderOf(this.path) ?? undefined),
        filters: [{ name: tpdf.signFilter, extensions: ["pdf"] }],
      });
      if (!path) return null;
      if (this.path && path === this.path) throw new UserError(tpdf.sameFile);
      const bytes = await signCopy(this.data, stamps);
      await writeChosenFile(path, bytes);
      return tpdf.signed(path);
    });
  }

  /** The pages (with the signatures placed on them) through the system's print dialog. */
  print(): Promise<void> {
    const doc = this.doc.value;
    if (!doc) return Promise.resolve();
    return this.run(tpdf.printing(0, doc.numPages), async () => {
      await printPdf(doc, this.placed.value, this.saved.value, (i, n) => (this.busy.value = tpdf.printing(i, n)));
      return null;
    });
  }
}
