// The open document's exports: "Exporter en…" (Word, Markdown, web page, plain text) and
// "Exporter en PDF", each through the save dialog.

import type { Node } from "prosemirror-model";
import { useState } from "preact/hooks";
import { useAction, ErrorLine } from "../../app/ui";
import { EXPORT_FORMATS, exportDocument, type ExportFormat } from "./io/exportDoc";
import { exportPdf } from "./io/exportPdf";
import type { Page } from "./io/page";
import { tio } from "./io/text";

export function ExportMenu(props: {
  /** The whole document, with every block in (the part still coming in is put in first). */
  whole: () => Node | null;
  /** The editor's page, as the PDF prints it. */
  content: () => Element | null;
  title: string;
  page: Page;
  /** The document's id: the dialogs start in the folder it was imported from. */
  id?: string;
}) {
  const [open, setOpen] = useState(false);
  const [done, setDone] = useState<string | null>(null);
  const act = useAction(async (run: () => Promise<string | null>) => {
    setDone(null);
    const path = await run();
    if (path) setDone(tio.exported(path));
  });
  const as = (format: ExportFormat) => {
    setOpen(false);
    void act.run(async () => {
      const doc = props.whole();
      return doc ? exportDocument(doc, props.title, props.page, format, props.id) : null;
    });
  };
  const pdf = () =>
    void act.run(async () => {
      const content = props.content();
      return content ? exportPdf(content, props.title, props.page, props.id) : null;
    });
  return (
    <span class="menu doc-export" id="doc-export">
      <button
        type="button"
        class="ghost"
        id="doc-export-open"
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={act.busy}
        onClick={() => setOpen((v) => !v)}
      >
        {act.busy ? tio.exporting : tio.menuExport}
      </button>
      {open && (
        <span class="menu-items" role="menu">
          {EXPORT_FORMATS.map((f) => (
            <button type="button" role="menuitem" key={f} id={`doc-export-${f}`} onClick={() => as(f)}>
              {tio.formats[f]}
            </button>
          ))}
        </span>
      )}
      <button type="button" class="ghost" id="doc-export-pdf" disabled={act.busy} onClick={pdf}>
        {tio.menuPdf}
      </button>
      {done && (
        <span class="muted small" id="doc-export-done" role="status">
          {done}
        </span>
      )}
      <ErrorLine error={act.error} />
    </span>
  );
}
