// Files handed to the application wait in the core's queue until the signed-in window takes them;
// each is then opened where it belongs, one at a time: a PDF in the viewer, an .ics in the
// calendar's import, a CSV or Parquet file as a dashboard source.

import type { ComponentType } from "preact";
import { useEffect, useState } from "preact/hooks";
import { invoke, listen } from "../../core/client";
import { readFile } from "../../core/shell";
import { navigate } from "../router";
import { loadPdfViewer } from "../screenCode";
import { Busy, ErrorLine, useAction } from "../ui";
import { calendarImports, fileName, openedKind, pendingSource, sourceNameFor } from "./logic";
import { to } from "./text";

interface Waiting {
  path: string;
  granted: boolean;
}

type Viewer = ComponentType<{ data: ArrayBuffer; name: string; path?: string; onClose: () => void }>;

export function OpenedFiles() {
  const [queue, setQueue] = useState<Waiting[]>([]);
  const [pdf, setPdf] = useState<{ name: string; path: string; data: ArrayBuffer; Viewer: Viewer } | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [report, setReport] = useState<string | null>(null);

  useEffect(() => {
    const take = () =>
      void invoke("cmd_app_take_opened_files", {}).then(
        (r) =>
          setQueue((q) => [
            ...q,
            ...r.paths.map((path) => ({ path, granted: true })),
            ...r.refused.map((path) => ({ path, granted: false })),
          ]),
        () => {}, // no session yet: the files stay queued in the core
      );
    take();
    return listen("app://open-files", take);
  }, []);

  const current = queue[0];
  const next = () => {
    setQueue((q) => q.slice(1));
    setNote(null);
    setReport(null);
  };

  // A PDF opens at once; the other kinds ask first.
  const openPdf = useAction(async (path: string) => {
    const [data, Viewer] = await Promise.all([readFile(path), loadPdfViewer()]);
    setPdf({ name: fileName(path), path, data, Viewer });
  });
  useEffect(() => {
    if (!current || pdf) return;
    if (!current.granted) setNote(to.refused(fileName(current.path)));
    else if (openedKind(current.path) === "other") setNote(to.unknown(fileName(current.path)));
    else if (openedKind(current.path) === "pdf") {
      void openPdf.run(current.path).then((ok) => {
        if (!ok) setNote(null);
      });
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per file at the head of the queue: closing its PDF must not open it again
  }, [current?.path, current?.granted]);

  const importIcs = useAction(async (path: string) => {
    const r = await invoke("cmd_dayra_import_ical", { inputPath: path });
    setReport(to.icsDone(fileName(path), r.count_imported, r.count_conflicts, r.count_errors));
    calendarImports.value++;
  });

  if (pdf) {
    const { Viewer } = pdf;
    // Over the whole window, whatever screen is open beneath.
    return (
      <div class="pdf-overlay" id="opened-pdf">
        <Viewer
          data={pdf.data}
          name={pdf.name}
          path={pdf.path}
          onClose={() => {
            setPdf(null);
            next();
          }}
        />
      </div>
    );
  }
  if (!current) return null;
  const name = fileName(current.path);
  const kind = current.granted ? openedKind(current.path) : "other";
  return (
    <div class="modal-back" id="opened-file">
      <div class="modal panel opened-file" role="dialog" aria-label={to.title}>
        <h2>{to.title}</h2>
        {note && <p>{note}</p>}
        {kind === "pdf" && openPdf.busy && <Busy>{to.opening(name)}</Busy>}
        {kind === "pdf" && openPdf.error && <p class="error">{to.unreadable(name, openPdf.error)}</p>}
        {kind === "ics" && !report && <p>{to.icsAsk(name)}</p>}
        {kind === "ics" && report && (
          <p class="ok" id="opened-report">
            {report}
          </p>
        )}
        {(kind === "csv" || kind === "parquet") && <p>{to.sourceAsk(name)}</p>}
        <ErrorLine error={importIcs.error} />
        <div class="row">
          {kind === "ics" && !report && (
            <button
              type="button"
              id="opened-import"
              disabled={importIcs.busy}
              onClick={() => void importIcs.run(current.path)}
            >
              {to.import}
            </button>
          )}
          {kind === "ics" && report && (
            <button
              type="button"
              id="opened-calendar"
              onClick={() => {
                next();
                navigate({ screen: "calendar" });
              }}
            >
              {to.toCalendar}
            </button>
          )}
          {(kind === "csv" || kind === "parquet") && (
            <button
              type="button"
              id="opened-add-source"
              onClick={() => {
                pendingSource.value = { kind, name: sourceNameFor(current.path), path: current.path };
                next();
                navigate({ screen: "dashboards" });
              }}
            >
              {to.add}
            </button>
          )}
          <button type="button" class="ghost" id="opened-close" onClick={next}>
            {kind === "ics" && !report ? to.cancel : kind === "csv" || kind === "parquet" ? to.cancel : to.ok}
          </button>
          {importIcs.busy && <Busy />}
        </div>
      </div>
    </div>
  );
}
