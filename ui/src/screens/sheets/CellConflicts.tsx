// The cells of a spreadsheet edited on two machines: the later value stayed in the cell; each one
// lists where, the value the other machine had, which machine and when. That value is taken back
// into the cell (a step that can be undone) or the cell's value is kept.

import { useState } from "preact/hooks";
import { useLoad } from "../../app/ui";
import type { LastError } from "../../app/lastError";
import type { SyncCellConflict } from "../../core/records";
import { colName } from "./engine";
import { cellConflicts, dismissConflict } from "./sideStore";

const when = (ms: number) =>
  new Date(ms).toLocaleString("fr-FR", { dateStyle: "short", timeStyle: "short" }).replace(" ", " à ");

/** A cell's place as the sheet names it: "Feuille 1!B3". */
export const conflictPlace = (c: Pick<SyncCellConflict, "sheetName" | "row" | "col">) =>
  `${c.sheetName}!${colName(c.col + 1)}${c.row + 1}`;

export function CellConflicts(props: {
  id: string;
  tick: number;
  take: (c: SyncCellConflict) => Promise<void>;
  line: LastError;
}) {
  const [list, setList] = useState<SyncCellConflict[]>([]);
  const load = () => cellConflicts(props.id).then(setList, props.line.fail);
  useLoad([props.id, props.tick], load);
  if (list.length === 0) return null;
  const settle = (run: () => Promise<unknown>) =>
    void props.line.attempt(async () => {
      await run();
      await load();
    });
  return (
    <section id="sheet-cell-conflicts">
      <h3>Cellules modifiées sur deux appareils</h3>
      <p class="muted small">La valeur la plus récente est dans la cellule&#x202F;; l'autre est gardée ici.</p>
      <ul class="conflict-list">
        {list.map((c) => (
          <li key={c.id} data-conflict={conflictPlace(c)}>
            <span>
              <strong>{conflictPlace(c)}</strong>
              <span class="muted small">
                {" "}
                · conflit — {c.device} · {when(c.createdAt)}
              </span>
              <br />
              <span class="small">
                Autre valeur&nbsp;: «&nbsp;{c.value}&nbsp;» · dans la cellule&nbsp;:{" "}
                {c.current ? `«\u00a0${c.current}\u00a0»` : "vide"}
              </span>
            </span>
            <button type="button" class="take-conflict" onClick={() => settle(() => props.take(c))}>
              Reprendre cette valeur
            </button>
            <button type="button" class="ghost keep-conflict" onClick={() => settle(() => dismissConflict(c.id))}>
              Garder la cellule
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}
