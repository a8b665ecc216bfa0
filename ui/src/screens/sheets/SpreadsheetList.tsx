// The list of spreadsheets: a new one by its name, the ones kept (opened, renamed, deleted from
// their row) and the template gallery.

import { useState } from "preact/hooks";
import { useSummaries } from "../../app/versions/summaries";
import { useTaskCounts } from "../../app/links/tasks";
import { Busy, ErrorLine, useLoad } from "../../app/ui";
import { useLastError } from "../../app/lastError";
import { Icon } from "../../app/icons";
import { t } from "../../core/i18n";
import type { Spreadsheet, TemplateSummary } from "../../core/records";
import { ImportButton } from "./ImportExport";
import { SpreadsheetRow } from "./SpreadsheetRow";
import { createFromTemplate, createSpreadsheet, spreadsheets, spreadsheetTemplates } from "./listStore";
import { CATEGORIES, gallery } from "./sheetModel";

export function SpreadsheetList({ onOpen }: { onOpen: (id: string) => void }) {
  const [list, setList] = useState<Spreadsheet[] | null>(null);
  const [templates, setTemplates] = useState<TemplateSummary[]>([]);
  const [name, setName] = useState("");
  const [busy, setBusy] = useState(false);
  const line = useLastError();
  const [script, setScript] = useState<TemplateSummary | null>(null);
  const [changed, setChanged] = useState(0);
  const summaries = useSummaries("cmd_celva_snapshot_summaries", changed);
  const taskCounts = useTaskCounts(["celva_sheet"], list?.map((s) => s.id) ?? []);
  useLoad([changed], () => line.attempt(async () => setList(await spreadsheets())));
  useLoad([], () => spreadsheetTemplates().then(setTemplates, line.fail));
  const run = async (fn: () => Promise<Spreadsheet>) => {
    setBusy(true);
    await line.attempt(async () => onOpen((await fn()).id));
    setBusy(false);
  };
  return (
    <div class="page sheets-home" id="sheets-home">
      <h1>{t.modules.celva[1]}</h1>
      <form
        class="row"
        onSubmit={(e) => {
          e.preventDefault();
          if (name.trim()) void run(() => createSpreadsheet(name.trim()));
        }}
      >
        <input
          id="sheet-new-name"
          aria-label="Nom du classeur"
          placeholder="Nom du classeur"
          value={name}
          onInput={(e) => setName(e.currentTarget.value)}
        />
        <button type="submit" id="sheet-create" disabled={busy || !name.trim()}>
          Nouveau classeur
        </button>
        {busy && <Busy>Création en cours…</Busy>}
      </form>
      <ImportButton onOpen={onOpen} />
      <ErrorLine error={line.text.value} />
      <ul class="sheet-list" id="sheet-list">
        {list?.map((s) => (
          <SpreadsheetRow
            key={s.id}
            s={s}
            summary={summaries.get(s.id)}
            tasks={taskCounts.get(s.id) ?? 0}
            onOpen={onOpen}
            onChanged={() => setChanged((n) => n + 1)}
          />
        ))}
      </ul>
      <h2>Modèles</h2>
      <div id="template-gallery">
        {gallery(templates).map(([cat, items]) => (
          <section key={cat}>
            <h3>{CATEGORIES[cat as TemplateSummary["category"]] ?? cat}</h3>
            <div class="tiles">
              {items.map((t) => (
                <div class="tile card" key={t.id} data-template={t.id}>
                  <strong class="tile-title">
                    <Icon name={t.icon} size={20} />
                    {t.name_fr}
                  </strong>
                  {t.featured && <span class="chip">À la une</span>}
                  <p class="muted small">{t.description_fr}</p>
                  <div class="row">
                    <button
                      type="button"
                      disabled={busy}
                      onClick={() => void run(() => createFromTemplate(t.id, t.name_fr))}
                    >
                      Utiliser ce modèle
                    </button>
                    {t.python_script && (
                      <button type="button" class="ghost" onClick={() => setScript(t)}>
                        Script Python
                      </button>
                    )}
                  </div>
                </div>
              ))}
            </div>
          </section>
        ))}
      </div>
      {script && (
        <div class="modal-back" onClick={() => setScript(null)}>
          <div class="panel modal" onClick={(e) => e.stopPropagation()}>
            <h2>{script.name_fr}&nbsp;: script Python</h2>
            <p class="muted small">Le script est montré tel quel&#x202F;; cette version ne l'exécute pas.</p>
            <pre class="script">{script.python_script}</pre>
            <button type="button" onClick={() => setScript(null)}>
              Fermer
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
