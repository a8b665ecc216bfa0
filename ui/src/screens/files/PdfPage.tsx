// The page shown: pdf.js draws it on a canvas at the zoom's scale with its text layer over it (so
// the text can be selected and the search's hits marked), and the signatures placed on it over
// both. The page fits the area it has when the zoom is a fit.

import { useEffect, useRef, useState } from "preact/hooks";
import { t } from "../../core/i18n";
import { findAll } from "./logic";
import { scaleFor, type PdfViewerStore } from "./pdfStore";

const folded = (s: string) => s.normalize("NFD").replace(/\p{M}/gu, "");

/**
 * Marks the searched word in the text layer: each hit in a line's span is wrapped in a mark of its
 * own, so the word is coloured, not its line; the marks of an earlier search are taken out first.
 */
export function markHits(div: HTMLElement, query: string) {
  const n = folded(query.trim()).length;
  for (const span of div.querySelectorAll<HTMLElement>("span")) {
    const text = span.dataset.text ?? span.textContent ?? "";
    if (span.dataset.text !== undefined) {
      span.textContent = text;
      delete span.dataset.text;
    }
    span.classList.remove("pdf-hit");
    const at = n > 0 ? findAll(text, query) : [];
    if (at.length === 0) continue;
    // The hits are found in the text less its accents: where that changes its length, the offsets
    // are not the text's, and the line is marked whole.
    if (folded(text).length !== text.length) {
      span.classList.add("pdf-hit");
      continue;
    }
    span.dataset.text = text;
    const parts: (string | HTMLElement)[] = [];
    let from = 0;
    for (const a of at) {
      parts.push(text.slice(from, a));
      const mark = document.createElement("mark");
      mark.className = "pdf-hit";
      mark.textContent = text.slice(a, a + n);
      parts.push(mark);
      from = a + n;
    }
    parts.push(text.slice(from));
    span.replaceChildren(...parts);
  }
}

export function PdfPage({ store }: { store: PdfViewerStore }) {
  const area = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const layer = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ w: 800, h: 600 });
  const doc = store.doc.value;
  const page = store.page.value;
  const zoom = store.zoom.value;
  const query = store.query.value;
  const placing = store.placing.value;

  useEffect(() => {
    const el = area.current;
    if (!el) return;
    const measure = () => setSize({ w: el.clientWidth, h: el.clientHeight });
    measure();
    const ro = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    ro?.observe(el);
    return () => ro?.disconnect();
  }, []);

  useEffect(() => {
    const l = store.lib;
    if (!doc || !canvas.current || !layer.current || !l) return;
    let task: { cancel(): void } | null = null;
    let textLayer: { cancel(): void } | null = null;
    let live = true;
    void doc.getPage(page).then(async (p) => {
      if (!live) return;
      const base = p.getViewport({ scale: 1 });
      const scale = scaleFor(zoom, base.width, base.height, size.w, size.h);
      store.scale.value = scale;
      const viewport = p.getViewport({ scale });
      const dpr = window.devicePixelRatio || 1;
      const c = canvas.current!;
      c.width = Math.floor(viewport.width * dpr);
      c.height = Math.floor(viewport.height * dpr);
      c.style.width = `${Math.floor(viewport.width)}px`;
      c.style.height = `${Math.floor(viewport.height)}px`;
      const render = p.render({
        canvasContext: c.getContext("2d")!,
        viewport,
        transform: dpr !== 1 ? [dpr, 0, 0, dpr, 0, 0] : undefined,
      });
      task = render;
      await render.promise.catch(() => {});
      if (!live) return;
      const div = layer.current!;
      div.replaceChildren();
      div.style.width = `${Math.floor(viewport.width)}px`;
      div.style.height = `${Math.floor(viewport.height)}px`;
      div.style.setProperty("--scale-factor", String(viewport.scale));
      const tl = new l.TextLayer({ textContentSource: p.streamTextContent(), container: div, viewport });
      textLayer = tl;
      await tl.render().catch(() => {});
      if (live) markHits(div, store.query.value);
    });
    return () => {
      live = false;
      task?.cancel();
      textLayer?.cancel();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- drawn again only for another page, zoom or size; the hits are marked as it was drawn
  }, [doc, page, zoom, size.w, size.h]);

  useEffect(() => {
    if (layer.current) markHits(layer.current, query);
  }, [query]);

  return (
    <div class="pdf-area" ref={area}>
      <div
        class={placing ? "pdf-page placing" : "pdf-page"}
        onClick={(e) => {
          if (!store.placing.value) return;
          const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
          store.placeAt(e.clientX - r.left, e.clientY - r.top, r.width, r.height);
        }}
      >
        <canvas ref={canvas} />
        <div ref={layer} class="textLayer" />
        {store.placed.value
          .filter((p) => p.page === page)
          .map((p) => {
            const sig = store.saved.value.find((s) => s.id === p.signatureId);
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
                    store.removePlaced(p.key);
                  }}
                >
                  ×
                </button>
              </div>
            );
          })}
      </div>
    </div>
  );
}
