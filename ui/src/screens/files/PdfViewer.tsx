// The PDF viewer: the bar, the page shown, and the saved signatures beside it. Signatures are put
// on a page with a click, over the page as the viewer shows it, and written into a signed copy of
// the file on demand. The state and its actions are the store's (pdfStore.ts).

import { useEffect, useMemo } from "preact/hooks";
import { t } from "../../core/i18n";
import { Busy, ErrorLine, InfoLine } from "../../app/ui";
import { PdfBar } from "./PdfBar";
import { PdfPage } from "./PdfPage";
import { PdfViewerStore } from "./pdfStore";
import { tpdf } from "./pdfText";
import { SignaturePanel } from "./SignaturePanel";
import "./pdf.css";

export function PdfViewer({
  data,
  name,
  path,
  onClose,
}: {
  data: ArrayBuffer;
  name: string;
  /** The file's path when known: the signed copy is never written over it. */
  path?: string;
  onClose: () => void;
}) {
  // eslint-disable-next-line react-hooks/exhaustive-deps -- one store per file's bytes: its name and path come with them
  const store = useMemo(() => new PdfViewerStore(data, name, path), [data]);
  useEffect(() => store.load(), [store]);
  const doc = store.doc.value;
  const placing = store.placing.value;
  return (
    <section class="pdf-viewer" aria-label={name}>
      <PdfBar store={store} onClose={onClose} />
      {placing && (
        <p class="info" role="status" id="pdf-placing">
          {t.files.sigPlaceHint(placing.name)}
        </p>
      )}
      {store.busy.value && <Busy>{store.busy.value}</Busy>}
      <InfoLine info={store.info.value} />
      <ErrorLine error={store.error.value} />
      {store.failed.value && <p class="error">{t.files.pdfFailed}</p>}
      {!doc && !store.failed.value && <Busy>{t.files.pdfLoading}</Busy>}
      <div class="pdf-body">
        <PdfPage store={store} />
        {store.sigOpen.value && (
          <div class="pdf-side">
            <SignaturePanel
              placing={placing?.id ?? null}
              onPlace={(s) => (store.placing.value = s)}
              onList={(l) => store.setSaved(l)}
            />
            {store.placed.value.length > 0 && <p class="muted small">{tpdf.placedNote}</p>}
          </div>
        )}
      </div>
    </section>
  );
}
