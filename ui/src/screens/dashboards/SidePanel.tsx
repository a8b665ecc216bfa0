// The dashboards' side panel: the saved dashboards, the sources of the one being edited, and the
// forms that add a file (with how a CSV file is read), typed-in rows or the sample data set.

import { useState } from "preact/hooks";
import { pickFile } from "../../core/shell";
import { t } from "../../core/i18n";
import type { BiCsvOptions, BiDashboard } from "../../core/records";
import { Field } from "../../app/ui";
import { parseInline } from "./logic";
import { dashboardsStore } from "./store";

type FileForm = { kind: "csv" | "parquet"; name: string; path: string; csv: BiCsvOptions };

function suggestedName(path: string): string {
  return path
    .slice(path.lastIndexOf("/") + 1)
    .replace(/\.[^.]*$/, "")
    .toLowerCase()
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/[^a-z0-9_]+/g, "_")
    .replace(/^_+|_+$/g, "");
}

function CsvOptionsFields(props: { value: BiCsvOptions; onChange: (o: BiCsvOptions) => void }) {
  const o = props.value;
  const set = (patch: Partial<BiCsvOptions>) => {
    const next: Record<string, unknown> = { ...o, ...patch };
    for (const k of Object.keys(next)) if (next[k] === undefined) delete next[k];
    props.onChange(next as BiCsvOptions);
  };
  const auto = t.dashboards.csvDetected;
  return (
    <fieldset class="dash-csv">
      <legend>{t.dashboards.csvOptions}</legend>
      <label class="field">
        {t.dashboards.delimiter}
        <select
          value={o.delimiter ?? ""}
          onChange={(e) => set({ delimiter: (e.currentTarget as HTMLSelectElement).value || undefined })}
        >
          <option value="">{auto}</option>
          <option value=",">,</option>
          <option value=";">;</option>
          <option value={"\t"}>Tab</option>
          <option value="|">|</option>
        </select>
      </label>
      <label class="field">
        {t.dashboards.decimal}
        <select
          value={o.decimal ?? ""}
          onChange={(e) => {
            const v = (e.currentTarget as HTMLSelectElement).value;
            set({ decimal: v === "," || v === "." ? v : undefined });
          }}
        >
          <option value="">{auto}</option>
          <option value=",">{t.dashboards.yes} (12,5)</option>
          <option value=".">{t.dashboards.no} (12.5)</option>
        </select>
      </label>
      <label class="field">
        {t.dashboards.header}
        <select
          value={o.header === undefined ? "" : o.header ? "1" : "0"}
          onChange={(e) => {
            const v = (e.currentTarget as HTMLSelectElement).value;
            set({ header: v === "" ? undefined : v === "1" });
          }}
        >
          <option value="">{auto}</option>
          <option value="1">{t.dashboards.yes}</option>
          <option value="0">{t.dashboards.no}</option>
        </select>
      </label>
      <label class="field">
        {t.dashboards.encoding}
        <select
          value={o.encoding ?? ""}
          onChange={(e) =>
            set({ encoding: ((e.currentTarget as HTMLSelectElement).value || undefined) as BiCsvOptions["encoding"] })
          }
        >
          <option value="">{auto}</option>
          <option value="utf-8">UTF-8</option>
          <option value="latin-1">Latin-1 (Windows)</option>
          <option value="utf-16">UTF-16</option>
        </select>
      </label>
    </fieldset>
  );
}

export function SidePanel(props: { sampleSql: string; onSampleSql: (sql: string) => void }) {
  const store = dashboardsStore();
  const [fileForm, setFileForm] = useState<FileForm | null>(null);
  const [inlineForm, setInlineForm] = useState<{ name: string; text: string } | null>(null);
  const [confirmDelete, setConfirmDelete] = useState<BiDashboard | null>(null);
  const sources = store.sources.value;
  const schema = store.schema.value;

  // The system's file dialog; the file chosen there is granted to the application.
  const browse = async () => {
    const kind = fileForm?.kind ?? "csv";
    try {
      const path = await pickFile({
        title: t.dashboards.browseTitle,
        filters: [
          kind === "csv"
            ? { name: "CSV", extensions: ["csv", "tsv", "txt"] }
            : { name: "Parquet", extensions: ["parquet"] },
        ],
      });
      if (!path) return;
      // A refusal of a typed path no longer holds once a file is picked.
      store.sayError(null);
      setFileForm((f) => f && { ...f, path, name: f.name || suggestedName(path) });
    } catch (e) {
      store.fail(e);
    }
  };

  return (
    <aside class="dash-side">
      <h2>{t.dashboards.saved}</h2>
      <button type="button" class="ghost" onClick={store.reset}>
        {t.dashboards.newDashboard}
      </button>
      {store.saved.value.length === 0 && <p class="muted">{t.dashboards.noSaved}</p>}
      <ul class="dash-saved">
        {store.saved.value.map((d) => (
          <li key={d.id} class={store.current.value.id === d.id ? "sel" : ""}>
            <button type="button" class="linkish" onClick={() => store.load(d)}>
              {d.name}
            </button>
            <button
              type="button"
              class="linkish"
              aria-label={`${t.dashboards.delete} ${d.name}`}
              onClick={() => setConfirmDelete(d)}
            >
              ✕
            </button>
          </li>
        ))}
      </ul>
      {confirmDelete && (
        <div class="confirm" role="alertdialog">
          <p>{t.dashboards.deleteConfirm(confirmDelete.name)}</p>
          <button
            type="button"
            class="danger"
            onClick={() => {
              const d = confirmDelete;
              setConfirmDelete(null);
              void store.deleteDashboard(d);
            }}
          >
            {t.dashboards.confirm}
          </button>
          <button type="button" class="ghost" onClick={() => setConfirmDelete(null)}>
            {t.dashboards.cancel}
          </button>
        </div>
      )}

      <h2>{t.dashboards.sources}</h2>
      {sources.length === 0 && <p class="muted">{t.dashboards.noSource}</p>}
      <ul class="dash-sources" id="dash-sources">
        {sources.map((s) => (
          <li key={s.name}>
            <strong>{s.name}</strong>{" "}
            <span class="muted small">{s.kind === "inline" ? t.dashboards.rows(s.rows.length) : s.kind}</span>
            <button type="button" class="linkish" onClick={() => store.removeSource(s)}>
              {t.dashboards.remove}
            </button>
            {schema[s.name] && <div class="muted small">{schema[s.name]!.map((c) => c.name).join(", ")}</div>}
          </li>
        ))}
      </ul>
      <div class="dash-add">
        <button
          type="button"
          id="dash-sample"
          onClick={() =>
            void store.addSample(props.sampleSql).then((sql) => {
              if (sql) props.onSampleSql(sql);
            })
          }
        >
          {t.dashboards.sample}
        </button>
        <button
          type="button"
          class="ghost"
          id="dash-add-file"
          onClick={() => setFileForm({ kind: "csv", name: "", path: "", csv: {} })}
        >
          {t.dashboards.addFile}
        </button>
        <button type="button" class="ghost" onClick={() => setInlineForm({ name: "", text: "" })}>
          {t.dashboards.addInline}
        </button>
      </div>
      {fileForm && (
        <form
          class="dash-form"
          onSubmit={(e) => {
            e.preventDefault();
            const name = fileForm.name.trim();
            const path = fileForm.path.trim();
            const source =
              fileForm.kind === "csv"
                ? {
                    kind: "csv" as const,
                    name,
                    path,
                    ...(Object.keys(fileForm.csv).length ? { options: fileForm.csv } : {}),
                  }
                : { kind: "parquet" as const, name, path };
            void store.addSource(source).then((ok) => ok && setFileForm(null));
          }}
        >
          <label class="field">
            {t.dashboards.fileKind}
            <select
              value={fileForm.kind}
              onChange={(e) =>
                setFileForm({ ...fileForm, kind: (e.currentTarget as HTMLSelectElement).value as "csv" | "parquet" })
              }
            >
              <option value="csv">CSV</option>
              <option value="parquet">Parquet</option>
            </select>
          </label>
          <Field
            label={t.dashboards.sourceName}
            type="text"
            value={fileForm.name}
            onInput={(e) => setFileForm({ ...fileForm, name: (e.currentTarget as HTMLInputElement).value })}
          />
          <Field
            label={t.dashboards.sourcePath}
            type="text"
            value={fileForm.path}
            onInput={(e) => {
              const path = (e.currentTarget as HTMLInputElement).value;
              setFileForm((f) => f && { ...f, path });
            }}
          />
          <button type="button" class="ghost" id="dash-browse" onClick={() => void browse()}>
            {t.dashboards.browse}
          </button>
          {fileForm.kind === "csv" && (
            <CsvOptionsFields value={fileForm.csv} onChange={(csv) => setFileForm((f) => f && { ...f, csv })} />
          )}
          <button type="submit">{t.dashboards.add}</button>
          <button type="button" class="ghost" onClick={() => setFileForm(null)}>
            {t.dashboards.cancel}
          </button>
        </form>
      )}
      {inlineForm && (
        <form
          class="dash-form"
          onSubmit={(e) => {
            e.preventDefault();
            const parsed = parseInline(inlineForm.text);
            if (!parsed) {
              store.sayError(t.dashboards.inlineHint);
              return;
            }
            void store
              .addSource({ kind: "inline", name: inlineForm.name.trim(), ...parsed })
              .then((ok) => ok && setInlineForm(null));
          }}
        >
          <Field
            label={t.dashboards.sourceName}
            type="text"
            value={inlineForm.name}
            onInput={(e) => setInlineForm({ ...inlineForm, name: (e.currentTarget as HTMLInputElement).value })}
          />
          <p class="muted small">{t.dashboards.inlineHint}</p>
          <textarea
            rows={5}
            value={inlineForm.text}
            onInput={(e) => setInlineForm({ ...inlineForm, text: (e.currentTarget as HTMLTextAreaElement).value })}
          />
          <button type="submit">{t.dashboards.add}</button>
          <button type="button" class="ghost" onClick={() => setInlineForm(null)}>
            {t.dashboards.cancel}
          </button>
        </form>
      )}
    </aside>
  );
}
