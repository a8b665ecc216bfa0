// The .ics import and export of the calendar: a file chosen or typed, the reports of both.

import type { JSX } from "preact";
import { useState } from "preact/hooks";
import { Busy, ErrorLine } from "../../app/ui";
import { useLastError } from "../../app/lastError";
import { pickFile, pickSaveFile } from "../../core/shell";
import { exportIcal, importIcal } from "./store";
import { saveStart } from "../../core/files";
import { cx } from "./text";

export function IcsBox(props: { range: { from: number; to: number }; onImported: () => void }) {
  const [path, setPath] = useState("");
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<JSX.Element | null>(null);
  const line = useLastError();
  const [withTasks, setWithTasks] = useState(false);
  const run = async (fn: () => Promise<JSX.Element>) => {
    setBusy(true);
    setResult(null);
    await line.attempt(async () => setResult(await fn()));
    setBusy(false);
  };
  // The system's dialogs: a file to import, or where to write the export; the choice is granted.
  const filters = [{ name: "iCalendar", extensions: ["ics"] }];
  // As for the export, choosing the file is the import.
  const choose = () =>
    line.attempt(async () => {
      const at = await pickFile({ title: cx.chooseFile, filters });
      if (!at) return;
      setPath(at);
      await doImport(at);
    });
  const doExport = (target = path) =>
    run(async () => {
      const r = await exportIcal(target.trim(), withTasks);
      return (
        <p class="ok" id="cal-export-report">
          {cx.exported(r.count_exported, r.file_path)}
        </p>
      );
    });
  // Choosing where to export is the export: the file is written as soon as the place is chosen.
  const exportTo = () =>
    line.attempt(async () => {
      const at = await pickSaveFile({ title: cx.chooseTarget, defaultPath: saveStart("calendrier.ics"), filters });
      if (!at) return;
      setPath(at);
      await doExport(at);
    });
  const doImport = (source = path) =>
    run(async () => {
      const r = await importIcal(source.trim());
      props.onImported();
      return (
        <div id="cal-import-report">
          <p class="ok">{cx.imported(r.count_imported, r.count_conflicts, r.count_errors)}</p>
          {(r.count_updated > 0 || r.count_tasks_imported + r.count_tasks_updated > 0) && (
            <p class="ok">{cx.importedMore(r.count_updated, r.count_tasks_imported + r.count_tasks_updated)}</p>
          )}
          <ul class="small">
            {r.conflicts.map((c) => (
              <li key={c.uid}>{cx.conflict(c.incoming_title, c.existing_title)}</li>
            ))}
            {r.errors.map((e, i) => (
              <li key={i} class="error">
                {e.summary ? `${e.summary}\u00a0: ` : ""}
                {e.message}
              </li>
            ))}
          </ul>
        </div>
      );
    });
  return (
    <div class="panel" id="cal-ics">
      <h3>{cx.importExport}</h3>
      <input
        id="cal-ics-path"
        aria-label={cx.path}
        placeholder={cx.path}
        value={path}
        onInput={(e) => setPath(e.currentTarget.value)}
      />
      <div class="row">
        <button type="button" id="cal-ics-open" class="ghost" disabled={busy} onClick={() => void choose()}>
          {cx.chooseFile}
        </button>
        <button type="button" id="cal-ics-save" class="ghost" disabled={busy} onClick={() => void exportTo()}>
          {cx.chooseTarget}
        </button>
      </div>
      <label class="check">
        <input type="checkbox" id="cal-export-tasks" checked={withTasks} onChange={() => setWithTasks(!withTasks)} />
        {cx.exportTasks}
      </label>
      <div class="row">
        <button type="button" id="cal-import" disabled={busy || !path.trim()} onClick={() => void doImport()}>
          {cx.import}
        </button>
        <button
          type="button"
          id="cal-export"
          class="ghost"
          disabled={busy || !path.trim()}
          onClick={() => void doExport()}
        >
          {cx.export}
        </button>
      </div>
      {busy && <Busy>{cx.busy}</Busy>}
      {result}
      <ErrorLine error={line.text.value} />
    </div>
  );
}
