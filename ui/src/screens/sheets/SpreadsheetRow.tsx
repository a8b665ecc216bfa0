// One spreadsheet in the list of spreadsheets: opened with a click, renamed in place, deleted for
// good after a confirmation (the tasks anchored to it then show it as removed), with a line
// saying how many versions it keeps.

import type { Spreadsheet } from "../../core/records";
import { ErrorLine } from "../../app/ui";
import { deleteSpreadsheet, renameSpreadsheet } from "./listStore";
import { tk } from "../../app/links/text";
import { summaryText, type SnapshotSummary } from "../../app/versions/summaries";
import { RenameDeleteLinks, useRowMode } from "../../app/versions/VersionActions";
import "../../app/versions/versions.css";
import { focusBox } from "../../app/focus";

const tx = {
  name: "Nom du classeur",
  save: "Enregistrer",
  cancel: "Annuler",
  removeAsk: (n: string) =>
    `Supprimer définitivement le classeur «\u00a0${n}\u00a0»\u202f? Ses feuilles, ses cellules et ses versions sont effacées\u202f; cela ne peut pas être annulé.`,
  removeYes: "Supprimer le classeur",
};

export function SpreadsheetRow(props: {
  s: Spreadsheet;
  summary?: SnapshotSummary;
  /** How many tasks start from it. */
  tasks: number;
  onOpen: (id: string) => void;
  onChanged: () => void;
}) {
  const { s } = props;
  const { mode, setMode, act } = useRowMode(props.onChanged);
  const line = summaryText(props.summary);
  return (
    <li data-spreadsheet={s.name}>
      <div class="row sheet-row">
        <button type="button" class="link" onClick={() => props.onOpen(s.id)}>
          {s.name}
        </button>
        {line && <span class="summary-line">{line}</span>}
        {props.tasks > 0 && <span class="summary-line">{tk.count(props.tasks)}</span>}
        <span class="version-more">
          <RenameDeleteLinks mode={mode} setMode={setMode} />
        </span>
      </div>
      {mode === "rename" && (
        <form
          class="row rename"
          onSubmit={(e) => {
            e.preventDefault();
            const name = String(new FormData(e.currentTarget).get("name") ?? "").trim();
            if (name) void act.run(() => renameSpreadsheet(s.id, name));
          }}
        >
          <input type="text" name="name" defaultValue={s.name} aria-label={tx.name} {...focusBox} />
          <button type="submit">{tx.save}</button>
          <button type="button" class="ghost" onClick={() => setMode("idle")}>
            {tx.cancel}
          </button>
        </form>
      )}
      {mode === "delete" && (
        <div class="confirm" role="alertdialog">
          <p>{tx.removeAsk(s.name)}</p>
          <button
            type="button"
            class="danger"
            data-act="delete-yes"
            disabled={act.busy}
            onClick={() => void act.run(() => deleteSpreadsheet(s.id))}
          >
            {tx.removeYes}
          </button>
          <button type="button" class="ghost" onClick={() => setMode("idle")}>
            {tx.cancel}
          </button>
        </div>
      )}
      <ErrorLine error={act.error} />
    </li>
  );
}
