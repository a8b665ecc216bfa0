// Bringing a folder of Markdown notes in and taking the notes out: the folder asked for, the
// work's progress, then what was done and what was left aside, each reason in words.

import { useState } from "preact/hooks";
import { t } from "../../core/i18n";
import { pickFolder } from "../../core/shell";
import { userMessage } from "../../core/errors";
import type { ExportLayout, TransferIssue } from "../../core/records";
import { ErrorLine, PathText } from "../../app/ui";
import { useLastError } from "../../app/lastError";
import type { NotesStore } from "./store";

const T = () => t.notes;

export async function chooseAndImport(store: NotesStore): Promise<void> {
  try {
    const dir = await pickFolder({ title: T().importPick });
    if (dir) await store.importFolder(dir);
  } catch (e) {
    store.transfer.value = { kind: "failed", what: "import", error: userMessage(e) };
  }
}

function reasonText(i: TransferIssue): string {
  const r = T().reasons[i.reason] ?? i.reason;
  return i.detail ? `${r} (${T().reasonDetail(i.reason, i.detail)})` : r;
}

function Issues({ issues }: { issues: TransferIssue[] }) {
  if (issues.length === 0) return null;
  return (
    <>
      <h3>{T().left}</h3>
      <ul class="transfer-issues">
        {issues.map((i, k) => (
          <li key={k}>
            <PathText path={i.path} />
            &nbsp;: {reasonText(i)}
          </li>
        ))}
      </ul>
    </>
  );
}

function ExportChoice({ store }: { store: NotesStore }) {
  const [layout, setLayout] = useState<ExportLayout>("flat");
  const line = useLastError();
  const go = () =>
    line.attempt(async () => {
      const dir = await pickFolder({ title: T().exportPick });
      if (dir) await store.exportFolder(dir, layout);
    });
  return (
    <>
      <h2>{T().exportTitle}</h2>
      <p class="muted">{T().exportIntro}</p>
      <fieldset>
        <legend>{T().exportLayout}</legend>
        {(["flat", "tags", "source"] as const).map((l) => (
          <label key={l} class="radio">
            <input type="radio" name="layout" value={l} checked={layout === l} onChange={() => setLayout(l)} />
            {T().layouts[l]}
          </label>
        ))}
      </fieldset>
      <button type="button" id="export-go" onClick={() => void go()}>
        {T().exportChoose}
      </button>
      <ErrorLine error={line.text.value} />
    </>
  );
}

/** The panel over the notes while a folder goes in or out, and its report afterwards. */
export function TransferPanel({ store }: { store: NotesStore }) {
  const tr = store.transfer.value;
  if (tr.kind === "idle") return null;
  const close = (
    <button type="button" class="ghost" id="transfer-close" onClick={() => store.closeTransfer()}>
      {T().close}
    </button>
  );
  return (
    <div class="transfer" role="dialog" aria-live="polite" id="notes-transfer">
      {tr.kind === "choosing-export" && <ExportChoice store={store} />}
      {tr.kind === "running" && (
        <>
          <h2>{tr.what === "import" ? T().importing : T().exporting}</h2>
          {tr.progress && (
            <p id="transfer-progress">
              {T().phases[tr.progress.phase] ?? tr.progress.phase}&nbsp;:{" "}
              {T().progress(tr.progress.done, tr.progress.total)}
              <progress max={Math.max(1, tr.progress.total)} value={tr.progress.done} />
            </p>
          )}
        </>
      )}
      {tr.kind === "imported" && (
        <>
          <h2>
            <PathText path={tr.report.folder} />
          </h2>
          <p id="import-summary">{T().imported(tr.report.created, tr.report.updated, tr.report.unchanged)}</p>
          <p>{T().importedLinks(tr.report.links, tr.report.links_resolved, tr.report.attachments)}</p>
          {tr.report.missing_targets.length > 0 && (
            <>
              <h3>{T().missingTargets}</h3>
              <p class="muted">{tr.report.missing_targets.join(", ")}</p>
            </>
          )}
          <Issues issues={tr.report.issues} />
        </>
      )}
      {tr.kind === "exported" && (
        <>
          <h2>
            <PathText path={tr.report.folder} />
          </h2>
          <p id="export-summary">{T().exported(tr.report.notes, tr.report.attachments)}</p>
          <Issues issues={tr.report.issues} />
        </>
      )}
      {tr.kind === "failed" && <ErrorLine error={tr.error} />}
      {tr.kind !== "running" && close}
    </div>
  );
}
