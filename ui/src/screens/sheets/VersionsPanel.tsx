// The versions of a spreadsheet: one made by hand with its name, the automatic ones, each
// restored after a confirmation (the content on screen is kept first), renamed or deleted; the
// cells edited on two machines; and the spreadsheet's lineage.

import { useRef, useState } from "preact/hooks";
import { useLoad } from "../../app/ui";
import { count } from "../../core/plural";
import { LineagePanel } from "../../app/lineage/LineagePanel";
import { VersionActions } from "../../app/versions/VersionActions";
import type { SpreadsheetSnapshot, SyncCellConflict } from "../../core/records";
import type { Ask } from "./store";
import type { LastError } from "../../app/lastError";
import { navigate } from "../../app/router";
import { spreadsheetNames } from "./listStore";
import { CellConflicts } from "./CellConflicts";
import { createVersion, decline, deleteVersion, renameVersion, restoreVersion, versions } from "./sideStore";

/** A version's time, to the minute. */
const when = (ms: number) =>
  new Date(ms).toLocaleString("fr-FR", { dateStyle: "short", timeStyle: "short" }).replace(" ", " à ");

const KIND: Record<SpreadsheetSnapshot["kind"], string> = {
  manual: "manuelle",
  auto: "automatique",
  variant: "variante",
};

export function VersionsPanel(props: {
  id: string;
  tick: number;
  onRestored: () => void;
  take: (c: SyncCellConflict) => Promise<void>;
  ask: (a: Ask) => void;
  line: LastError;
}) {
  const [list, setList] = useState<SpreadsheetSnapshot[] | null>(null);
  // A list that came in while the pointer is over the shown one waits: rows never move under it.
  const [waiting, setWaiting] = useState<SpreadsheetSnapshot[] | null>(null);
  const over = useRef(false);
  const [label, setLabel] = useState("");
  const load = (mine = false) =>
    versions(props.id).then((next) => {
      if (over.current && !mine && list) setWaiting(next);
      else {
        setList(next);
        setWaiting(null);
      }
    }, props.line.fail);
  useLoad([props.id, props.tick], load);
  const showWaiting = () => {
    if (waiting) setList(waiting);
    setWaiting(null);
  };
  const fresh = waiting && list ? waiting.filter((w) => !list.some((s) => s.id === w.id)).length : 0;
  const create = async () => {
    await props.line.attempt(async () => {
      await createVersion(props.id, label.trim());
      setLabel("");
      await load(true);
    });
  };
  const restore = (s: SpreadsheetSnapshot) =>
    props.ask({
      text: `Restaurer la version ${s.label ? `«\u00a0${s.label}\u00a0» (${KIND[s.kind]})` : KIND[s.kind]} du ${when(s.snapshot_at)}\u202f? Le contenu actuel est d'abord gardé comme version automatique.`,
      yes: "Restaurer",
      run: async () => {
        await restoreVersion(props.id, s.id);
        props.onRestored();
        await load(true);
      },
    });
  return (
    <aside class="panel side-panel" id="sheet-versions">
      <h2>Versions</h2>
      <form
        class="row"
        onSubmit={(e) => {
          e.preventDefault();
          void create();
        }}
      >
        <input
          id="sheet-version-label"
          aria-label="Nom de la version"
          placeholder="Nom de la version"
          value={label}
          onInput={(e) => setLabel(e.currentTarget.value)}
        />
        <button type="submit" id="sheet-version-create">
          Créer une version
        </button>
      </form>
      <p class="muted small">Une version automatique est gardée quelques secondes après chaque modification.</p>
      {list?.length === 0 && <p class="muted">Aucune version pour l'instant.</p>}
      {fresh > 0 && (
        <button type="button" class="link" id="sheet-versions-waiting" onClick={showWaiting}>
          {count(fresh, "nouvelle version")}&nbsp;: afficher
        </button>
      )}
      <ul
        class="version-list"
        onMouseEnter={() => (over.current = true)}
        onMouseLeave={() => {
          over.current = false;
          showWaiting();
        }}
      >
        {list?.map((s) => (
          <li key={s.id} data-kind={s.kind}>
            <span>
              <strong>{s.label ?? new Date(s.snapshot_at).toLocaleString("fr-FR")}</strong>
              <span class="muted small">
                {" "}
                · {KIND[s.kind]}
                {s.label ? ` · ${new Date(s.snapshot_at).toLocaleString("fr-FR")}` : ""}
              </span>
            </span>
            <button type="button" class="ghost" onClick={() => restore(s)}>
              Restaurer
            </button>
            <VersionActions
              shownAs={s.label ?? new Date(s.snapshot_at).toLocaleString("fr-FR")}
              label={s.label}
              onRename={(label) => renameVersion(s.id, label).then(() => load(true))}
              onDelete={() => deleteVersion(s.id).then(() => load(true))}
            />
          </li>
        ))}
      </ul>
      <CellConflicts id={props.id} tick={props.tick} take={props.take} line={props.line} />
      <LineagePanel
        kind="celva"
        id={props.id}
        titles={spreadsheetNames}
        open={(other) => navigate({ screen: "sheets", sheetId: other })}
        decline={(audience) => decline(props.id, audience)}
      />
    </aside>
  );
}
