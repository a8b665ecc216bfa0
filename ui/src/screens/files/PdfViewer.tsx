// The PDF viewer: pdf.js draws one page at a time on a canvas with its text layer over it (so the
// text can be selected), and the search looks through the text of every page. Saved signatures
// are put on a page with a click, over the page as the viewer shows it.

import { useEffect, useRef, useState } from "preact/hooks";
import { t } from "../../core/i18n";
import type { SavedSignature } from "../../core/records";
import { Busy } from "../../app/ui";
import { findAll } from "./logic";
import { placeAt, type Placement } from "./signature";
import { SignaturePanel } from "./SignaturePanel";

type PdfJs = typeof import("pdfjs-dist");
type PdfDoc = import("pdfjs-dist").PDFDocumentProxy;

let pdfjs: Promise<PdfJs> | null = null;

/** pdf.js with its worker, built into the program's own chunks. */
function loadPdfJs(): Promise<PdfJs> {
  pdfjs ??= Promise.all([import("pdfjs-dist"), import("pdfjs-dist/build/pdf.worker.min.mjs?worker")]).then(
    ([lib, worker]) => {
      lib.GlobalWorkerOptions.workerPort = new worker.default();
      return lib;
    },
  );
  return pdfjs;
}

export function PdfViewer({ data, name, onClose }: { data: ArrayBuffer; name: string; onClose: () => void }) {
  const [doc, setDoc] = useState<PdfDoc | null>(null);
  const [failed, setFailed] = useState(false);
  const [page, setPage] = useState(1);
  const [texts, setTexts] = useState<string[]>([]);
  const [query, setQuery] = useState("");
  const canvas = useRef<HTMLCanvasElement>(null);
  const layer = useRef<HTMLDivElement>(null);
  const lib = useRef<PdfJs | null>(null);
  const [sigOpen, setSigOpen] = useState(false);
  const [placing, setPlacing] = useState<SavedSignature | null>(null);
  const [placed, setPlaced] = useState<Placement[]>([]);
  const [saved, setSaved] = useState<SavedSignature[]>([]);
  const nextKey = useRef(1);

  useEffect(() => {
    let cancelled = false;
    let opened: PdfDoc | null = null;
    loadPdfJs()
      .then(async (l) => {
        lib.current = l;
        opened = await l.getDocument({ data: new Uint8Array(data.slice(0)), isEvalSupported: false }).promise;
        if (cancelled) return;
        setDoc(opened);
        const all: string[] = [];
        for (let i = 1; i <= opened.numPages; i++) {
          const p = await opened.getPage(i);
          const c = await p.getTextContent();
          all.push(c.items.map((it) => ("str" in it ? it.str : "")).join(" "));
        }
        if (!cancelled) setTexts(all);
      })
      .catch(() => !cancelled && setFailed(true));
    return () => {
      cancelled = true;
      void opened?.destroy();
    };
  }, [data]);

  useEffect(() => {
    if (!doc || !canvas.current || !layer.current || !lib.current) return;
    let task: { cancel(): void } | null = null;
    let textLayer: { cancel(): void } | null = null;
    const l = lib.current;
    void doc.getPage(page).then(async (p) => {
      const viewport = p.getViewport({ scale: 1.3 });
      const c = canvas.current!;
      c.width = viewport.width;
      c.height = viewport.height;
      const render = p.render({ canvasContext: c.getContext("2d")!, viewport });
      task = render;
      await render.promise.catch(() => {});
      const div = layer.current!;
      div.replaceChildren();
      div.style.width = `${viewport.width}px`;
      div.style.height = `${viewport.height}px`;
      div.style.setProperty("--scale-factor", String(viewport.scale));
      const tl = new l.TextLayer({ textContentSource: p.streamTextContent(), container: div, viewport });
      textLayer = tl;
      await tl.render().catch(() => {});
      if (query.trim()) markHits(div, query);
    });
    return () => {
      task?.cancel();
      textLayer?.cancel();
    };
  }, [doc, page]);

  useEffect(() => {
    if (layer.current) markHits(layer.current, query);
  }, [query]);

  const hits = texts.map((txt, i) => ({ page: i + 1, n: findAll(txt, query).length })).filter((h) => h.n > 0);
  const total = hits.reduce((a, h) => a + h.n, 0);
  const n = doc?.numPages ?? 0;

  return (
    <section class="pdf-viewer" aria-label={name}>
      <header class="pdf-bar">
        <strong>{name}</strong>
        <button type="button" onClick={() => setPage((p) => Math.max(1, p - 1))} disabled={page <= 1}>
          {t.files.pdfPrev}
        </button>
        <span>{n ? t.files.pdfPage(page, n) : ""}</span>
        <button type="button" onClick={() => setPage((p) => Math.min(n, p + 1))} disabled={page >= n}>
          {t.files.pdfNext}
        </button>
        <input
          type="search"
          id="pdf-find"
          placeholder={t.files.pdfFind}
          aria-label={t.files.pdfFind}
          value={query}
          onInput={(e) => setQuery((e.currentTarget as HTMLInputElement).value)}
          onKeyDown={(e) => {
            if (e.key !== "Enter" || hits.length === 0) return;
            const next = hits.find((h) => h.page > page) ?? hits[0]!;
            setPage(next.page);
          }}
        />
        {query.trim() && (
          <span id="pdf-hits" role="status">
            {t.files.pdfFound(total)}
            {hits.length > 0 && ` (p. ${hits.map((h) => h.page).join(", ")})`}
          </span>
        )}
        <button
          type="button"
          id="pdf-sig-toggle"
          class={sigOpen ? "sel" : ""}
          aria-pressed={sigOpen}
          onClick={() => setSigOpen((o) => !o)}
        >
          {t.files.sigButton}
        </button>
        <button type="button" onClick={onClose}>
          {t.files.close}
        </button>
      </header>
      {placing && (
        <p class="info" role="status" id="pdf-placing">
          {t.files.sigPlaceHint(placing.name)}
        </p>
      )}
      {failed && <p class="error">{t.files.pdfFailed}</p>}
      {!doc && !failed && <Busy>{t.files.pdfLoading}</Busy>}
      <div class="pdf-body">
        <div
          class={placing ? "pdf-page placing" : "pdf-page"}
          onClick={(e) => {
            if (!placing) return;
            const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
            const where = placeAt(e.clientX - r.left, e.clientY - r.top, r.width || 1, r.height || 1, placing.ratio);
            setPlaced((p) => [...p, { key: nextKey.current++, signatureId: placing.id, page, ...where }]);
            setPlacing(null);
          }}
        >
          <canvas ref={canvas} />
          <div ref={layer} class="textLayer" />
          {placed
            .filter((p) => p.page === page)
            .map((p) => {
              const sig = saved.find((s) => s.id === p.signatureId);
              if (!sig) return null;
              return (
                <div
                  class="pdf-sig"
                  key={p.key}
                  style={{ left: `${p.x * 100}%`, top: `${p.y * 100}%`, width: `${p.w * 100}%` }}
                >
                  <img src={sig.dataUrl} alt={sig.name} />
                  <button
                    type="button"
                    class="pdf-sig-remove"
                    aria-label={t.files.sigRemovePlaced}
                    title={t.files.sigRemovePlaced}
                    onClick={(e) => {
                      e.stopPropagation();
                      setPlaced((all) => all.filter((x) => x.key !== p.key));
                    }}
                  >
                    ×
                  </button>
                </div>
              );
            })}
        </div>
        {sigOpen && (
          <div class="pdf-side">
            <SignaturePanel
              placing={placing?.id ?? null}
              onPlace={setPlacing}
              onList={(l) => {
                setSaved(l);
                // A deleted signature leaves the pages too.
                setPlaced((p) => p.filter((x) => l.some((s) => s.id === x.signatureId)));
              }}
            />
            {placed.length > 0 && <p class="muted small">{t.files.sigPlacedNote}</p>}
          </div>
        )}
      </div>
    </section>
  );
}

/** Marks the spans of the text layer that hold the searched word. */
function markHits(div: HTMLElement, query: string) {
  for (const span of div.querySelectorAll("span")) {
    span.classList.toggle("pdf-hit", query.trim() !== "" && findAll(span.textContent ?? "", query).length > 0);
  }
}
