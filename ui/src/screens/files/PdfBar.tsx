// The viewer's bar: the pages, the zoom (fit the width, fit the page, steps), the search, the
// print, the signatures and the signed copy, and closing.

import { t } from "../../core/i18n";
import { findAll } from "./logic";
import { STEPS, type PdfViewerStore } from "./pdfStore";
import { tpdf } from "./pdfText";

export function PdfBar({ store, onClose }: { store: PdfViewerStore; onClose: () => void }) {
  const page = store.page.value;
  const n = store.pages();
  const query = store.query.value;
  const zoom = store.zoom.value;
  const hits = store.texts.value
    .map((txt, i) => ({ page: i + 1, n: findAll(txt, query).length }))
    .filter((h) => h.n > 0);
  const total = hits.reduce((a, h) => a + h.n, 0);
  const hitsText = t.files.pdfFound(total) + (hits.length > 0 ? ` (p. ${hits.map((h) => h.page).join(", ")})` : "");
  const shown = store.shown();
  const zoomValue = "fit" in zoom ? zoom.fit : "step";
  return (
    <header class="pdf-bar">
      <strong class="pdf-name">{store.name}</strong>
      <button type="button" onClick={() => store.setPage(page - 1)} disabled={page <= 1}>
        {t.files.pdfPrev}
      </button>
      <span id="pdf-page-of">{n ? t.files.pdfPage(page, n) : ""}</span>
      <button type="button" onClick={() => store.setPage(page + 1)} disabled={page >= n}>
        {t.files.pdfNext}
      </button>
      <span class="pdf-zoom" role="group" aria-label={tpdf.zoom}>
        <button
          type="button"
          class="ghost"
          id="pdf-zoom-out"
          aria-label={tpdf.zoomOut}
          title={tpdf.zoomOut}
          disabled={shown <= STEPS[0]! + 1e-3}
          onClick={() => store.zoomBy(false)}
        >
          −
        </button>
        <select
          id="pdf-zoom"
          aria-label={tpdf.zoom}
          value={zoomValue}
          onChange={(e) => {
            const v = e.currentTarget.value;
            if (v === "width" || v === "page") store.zoom.value = { fit: v };
            else if (v !== "step") store.zoom.value = { scale: Number(v) };
          }}
        >
          <option value="width">{tpdf.fitWidth}</option>
          <option value="page">{tpdf.fitPage}</option>
          <option value="step">{tpdf.percent(shown * 100)}</option>
          {STEPS.map((s) => (
            <option key={s} value={String(s)}>
              {tpdf.percent(s * 100)}
            </option>
          ))}
        </select>
        <button
          type="button"
          class="ghost"
          id="pdf-zoom-in"
          aria-label={tpdf.zoomIn}
          title={tpdf.zoomIn}
          disabled={shown >= STEPS[STEPS.length - 1]! - 1e-3}
          onClick={() => store.zoomBy(true)}
        >
          +
        </button>
      </span>
      <input
        type="search"
        id="pdf-find"
        placeholder={t.files.pdfFind}
        aria-label={t.files.pdfFind}
        value={query}
        onInput={(e) => (store.query.value = e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key !== "Enter" || hits.length === 0) return;
          store.setPage((hits.find((h) => h.page > page) ?? hits[0]!).page);
        }}
      />
      {/* Its room is kept whether a word is searched or not, so the bar never wraps anew as one types. */}
      <span id="pdf-hits" class="pdf-hits" role="status" title={query.trim() ? hitsText : undefined}>
        {query.trim() ? hitsText : ""}
      </span>
      <button
        type="button"
        class="ghost"
        id="pdf-print"
        disabled={!n || !!store.busy.value}
        onClick={() => void store.print()}
      >
        {tpdf.print}
      </button>
      <button
        type="button"
        id="pdf-sig-toggle"
        class={store.sigOpen.value ? "sel" : ""}
        aria-pressed={store.sigOpen.value}
        onClick={() => (store.sigOpen.value = !store.sigOpen.value)}
      >
        {t.files.sigButton}
      </button>
      <button
        type="button"
        id="pdf-sign-copy"
        disabled={store.placed.value.length === 0 || !!store.busy.value}
        onClick={() => void store.saveSignedCopy()}
      >
        {tpdf.signCopy}
      </button>
      <button type="button" onClick={onClose}>
        {t.files.close}
      </button>
    </header>
  );
}
