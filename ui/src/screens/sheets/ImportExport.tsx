// Files in and out of the spreadsheet screen: "Importer un fichier…" on the list (an .xlsx, an
// .ods or a .csv becomes a new spreadsheet named after the file; a .csv's formulas are read only
// when asked), the export dialog of an open spreadsheet (.xlsx, .ods, or the sheet on screen as
// .csv with the separator chosen and its values as shown or raw), and the note that says what a
// file held that could not be kept.

import { useEffect, useState } from "preact/hooks";
import { Busy, ErrorLine } from "../../app/ui";
import { userMessage } from "../../core/errors";
import { pickFile, readFile } from "../../core/shell";
import { keepSourceFolder } from "../../core/files";
import { exportCsv, exportOds, exportXlsx, importBook } from "./files/io";
import { bookName, kindOf, readBook } from "./files/read";
import { saveExport } from "./files/save";
import type { SheetStore } from "./store";
import { sheetLang } from "./lang";

/** What an import could not keep, by the new spreadsheet's id, said once it opens. */
export const importNotes = new Map<string, string[]>();

const said = (e: unknown) => (e instanceof Error && !("kind" in e) ? e.message : userMessage(e));

export function ImportButton({ onOpen }: { onOpen: (id: string) => void }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // A .csv chosen, waiting for its options.
  const [csv, setCsv] = useState<string | null>(null);
  const [formulas, setFormulas] = useState(false);
  const load = async (path: string, kind: NonNullable<ReturnType<typeof kindOf>>, evaluate: boolean) => {
    setBusy(true);
    try {
      const bytes = new Uint8Array(await readFile(path));
      const name = bookName(path);
      const book = await readBook({ kind, bytes, name, lang: sheetLang(), formulas: evaluate });
      const made = await importBook(book, name);
      importNotes.set(made.id, made.notKept);
      keepSourceFolder(made.id, path);
      onOpen(made.id);
    } catch (e) {
      setError(said(e));
    } finally {
      setBusy(false);
    }
  };
  const run = async () => {
    setError(null);
    const path = await pickFile({
      title: "Importer un classeur",
      filters: [
        { name: "Classeurs (.xlsx, .ods, .csv)", extensions: ["xlsx", "xlsm", "ods", "csv", "tsv", "txt"] },
        { name: "Classeur Excel (.xlsx)", extensions: ["xlsx", "xlsm"] },
        { name: "Classeur OpenDocument (.ods)", extensions: ["ods"] },
        { name: "Valeurs séparées (.csv)", extensions: ["csv", "tsv", "txt"] },
      ],
    }).catch((e: unknown) => (setError(said(e)), null));
    if (!path) return;
    const kind = kindOf(path);
    if (!kind) return setError("Ce tableur lit les fichiers .xlsx, .ods et .csv.");
    if (kind === "csv") {
      setFormulas(false);
      setCsv(path);
      return;
    }
    await load(path, kind, false);
  };
  return (
    <span class="row">
      <button type="button" class="ghost" id="sheet-import" disabled={busy} onClick={() => void run()}>
        Importer un fichier…
      </button>
      {busy && <Busy>Lecture du fichier…</Busy>}
      {error && <ErrorLine error={error} />}
      {csv && (
        <div class="modal-back" onClick={() => setCsv(null)}>
          <div
            class="panel modal"
            role="dialog"
            id="csv-import-dialog"
            aria-label="Importer un fichier .csv"
            onClick={(e) => e.stopPropagation()}
          >
            <h2>Importer «&nbsp;{bookName(csv)}&nbsp;»</h2>
            <label class="row">
              <input
                type="checkbox"
                id="csv-formulas"
                checked={formulas}
                onChange={(e) => setFormulas(e.currentTarget.checked)}
              />
              Évaluer les formules
            </label>
            <p class="muted small">
              Sans cette case, une valeur qui commence par «&nbsp;=&nbsp;» est gardée comme un texte&nbsp;: un fichier
              reçu ne calcule rien de lui-même.
            </p>
            <div class="row">
              <button
                type="button"
                id="csv-import-go"
                onClick={() => {
                  const path = csv;
                  setCsv(null);
                  void load(path, "csv", formulas);
                }}
              >
                Importer
              </button>
              <button type="button" class="ghost" onClick={() => setCsv(null)}>
                Annuler
              </button>
            </div>
          </div>
        </div>
      )}
    </span>
  );
}

export function ImportNote({ id }: { id: string }) {
  const [items, setItems] = useState(() => importNotes.get(id) ?? null);
  if (!items) return null;
  const close = () => {
    importNotes.delete(id);
    setItems(null);
  };
  return (
    <div class="panel import-note" id="import-note" role="status">
      {items.length === 0 ? (
        <p>Le fichier a été importé en entier.</p>
      ) : (
        <>
          <p>Le fichier a été importé&#x202F;; ce tableur n'a pas pu garder&nbsp;:</p>
          <ul>
            {items.map((x) => (
              <li key={x}>{x}</li>
            ))}
          </ul>
        </>
      )}
      <button type="button" class="ghost" onClick={close}>
        Fermer
      </button>
    </div>
  );
}

type ExportFormat = "xlsx" | "ods" | "csv";

const FILTERS: Record<ExportFormat, { name: string; extensions: string[] }> = {
  xlsx: { name: "Classeur Excel (.xlsx)", extensions: ["xlsx"] },
  ods: { name: "Classeur OpenDocument (.ods)", extensions: ["ods"] },
  csv: { name: "Valeurs séparées (.csv)", extensions: ["csv"] },
};

export function ExportDialog({ store }: { store: SheetStore }) {
  const [format, setFormat] = useState<ExportFormat>("xlsx");
  const [sep, setSep] = useState<";" | "," | "\t">(store.lang === "fr" ? ";" : ",");
  const [asShown, setAsShown] = useState(true);
  const [busy, setBusy] = useState(false);
  const [done, setDone] = useState<{ path: string } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const close = () => (store.exporting.value = false);
  const name = store.book.peek()?.name ?? "Classeur";
  const source = () => ({
    sheets: store.sheets.peek(),
    wb: store.wb.peek(),
    names: store.names.peek(),
    typeOf: store.typeAt,
  });
  // A workbook's file is made as soon as its format is chosen, so that what it cannot keep is said
  // before the user saves it, not after; saving writes the file made.
  const [made, setMade] = useState<{ format: ExportFormat; bytes: Uint8Array; notKept: string[] } | null>(null);
  useEffect(() => {
    if (format === "csv") return;
    let live = true;
    void (async () => {
      try {
        await store.whenAllIn();
        const out = format === "xlsx" ? await exportXlsx(source(), store.lang) : await exportOds(source(), store.lang);
        if (live) setMade({ format, ...out });
      } catch (e) {
        if (live) setError(said(e));
      }
    })();
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the dialog is modal: the workbook does not change while it is open
  }, [format]);
  const notKept = made?.format === format ? made.notKept : [];
  const run = async () => {
    setBusy(true);
    setError(null);
    try {
      await store.whenAllIn();
      let bytes: Uint8Array;
      if (format === "xlsx" || format === "ods") {
        bytes =
          made?.format === format
            ? made.bytes
            : (format === "xlsx" ? await exportXlsx(source(), store.lang) : await exportOds(source(), store.lang))
                .bytes;
      } else
        bytes = exportCsv(
          source(),
          store.sheetName.peek(),
          store.formats.peek(),
          sep,
          store.lang,
          asShown ? (r, c) => store.shownAt(r, c) : null,
        );
      const file = format === "csv" ? `${name} - ${store.sheetName.peek()}.csv` : `${name}.${format}`;
      const path = await saveExport(bytes, file, [FILTERS[format]], store.id);
      if (path) setDone({ path });
    } catch (e) {
      setError(said(e));
    } finally {
      setBusy(false);
    }
  };
  const radio = (value: ExportFormat, label: string) => (
    <label class="row">
      <input type="radio" name="format" value={value} checked={format === value} onChange={() => setFormat(value)} />
      {label}
    </label>
  );
  return (
    <div class="modal-back" onClick={close}>
      <div
        class="panel modal"
        role="dialog"
        aria-label="Exporter"
        id="export-dialog"
        onClick={(e) => e.stopPropagation()}
      >
        <h2>Exporter «&nbsp;{name}&nbsp;»</h2>
        {radio("xlsx", "Classeur Excel (.xlsx), toutes les feuilles")}
        {radio("ods", "Classeur OpenDocument (.ods), toutes les feuilles")}
        {radio("csv", `Valeurs séparées (.csv), la feuille «\u00a0${store.sheetName.value}\u00a0»`)}
        {format === "csv" && (
          <>
            <label class="row">
              Séparateur
              <select id="export-sep" value={sep} onChange={(e) => setSep(e.currentTarget.value as ";" | "," | "\t")}>
                <option value=";">point-virgule (nombres avec une virgule)</option>
                <option value=",">virgule (nombres avec un point)</option>
                <option value={"\t"}>tabulation</option>
              </select>
            </label>
            <label class="row">
              Valeurs
              <select
                id="export-values"
                value={asShown ? "shown" : "raw"}
                onChange={(e) => setAsShown(e.currentTarget.value === "shown")}
              >
                <option value="shown">telles qu'affichées («&nbsp;5,5 %&nbsp;», «&nbsp;01/01/2026&nbsp;»)</option>
                <option value="raw">brutes (les nombres sans leur format)</option>
              </select>
            </label>
          </>
        )}
        {notKept.length > 0 && (
          <p class="muted small" id="export-not-kept">
            Le fichier ne garde pas&nbsp;: {notKept.join(", ")}.
          </p>
        )}
        {done && (
          <div id="export-done" role="status">
            <p>Enregistré&nbsp;: {done.path}</p>
          </div>
        )}
        <ErrorLine error={error} />
        <div class="row">
          <button type="button" id="export-save" disabled={busy} onClick={() => void run()}>
            Enregistrer…
          </button>
          {busy && <Busy>Préparation du fichier…</Busy>}
          <button type="button" class="ghost" onClick={close}>
            Fermer
          </button>
        </div>
      </div>
    </div>
  );
}
