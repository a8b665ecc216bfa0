// "Dossiers indexés": the folders searched with everything below them, each with where its
// reading stands, a pause and a removal; a folder added by its path or through the system's
// dialog; the exclusions. The state and the actions are the store's (indexedStore.ts).

import { useEffect, useState } from "preact/hooks";
import { pickFolder } from "../../core/shell";
import type { IndexExclusions, IndexRoot } from "../../core/records";
import { frenchDate } from "../../app/format";
import { ErrorLine, PathText } from "../../app/ui";
import { parsePatterns, type IndexedStore } from "./indexedStore";
import "./IndexedFolders.css";

export const ti = {
  title: "Dossiers indexés",
  manage: "Gérer les dossiers indexés",
  intro:
    "Chaque dossier de cette liste est lu avec tous ses sous-dossiers\u00a0: la recherche retrouve ses fichiers par leur nom et par les mots qu'ils contiennent, et les changements sont suivis tant que l'application est ouverte.",
  none: "Aucun dossier indexé\u00a0: ajoutez-en un ci-dessous.",
  pathLabel: "Chemin du dossier à indexer",
  add: "Ajouter",
  browse: "Parcourir…",
  browseTitle: "Choisir un dossier à indexer",
  pause: "Suspendre",
  resume: "Reprendre",
  remove: "Retirer",
  removeConfirm: (path: string) =>
    `Retirer ${path} de l'index\u202f? Ses fichiers ne seront plus trouvés par la recherche.`,
  confirm: "Confirmer",
  cancel: "Annuler",
  states: {
    walking: "Lecture en cours",
    queued: "En attente",
    paused: "Suspendu",
    idle: "À jour",
  } as Record<string, string>,
  progress: (folders: number, seen: number, read: number) =>
    `${folders.toLocaleString("fr-FR")} dossier(s) parcouru(s), ${seen.toLocaleString("fr-FR")} fichier(s) vu(s), ${read.toLocaleString("fr-FR")} lu(s)`,
  walked: (when: string, folders: number, files: number) =>
    `Lu le ${when}\u00a0: ${folders.toLocaleString("fr-FR")} dossier(s), ${files.toLocaleString("fr-FR")} fichier(s)`,
  exclusions: "Exclusions",
  patterns: "Noms de dossiers et de fichiers exclus (un par ligne, * et\u202f? acceptés)",
  folders: "Dossiers exclus (un chemin par ligne)",
  hidden: "Exclure les dossiers cachés (dont le nom commence par un point)",
  saveExclusions: "Enregistrer les exclusions",
};

function RootRow({ store, root }: { store: IndexedStore; root: IndexRoot }) {
  const [confirming, setConfirming] = useState(false);
  const state = ti.states[root.state] ?? root.state;
  return (
    <li class="indexed-root" data-path={root.path}>
      <div>
        <PathText path={root.path} />
        <span class={`badge state-${root.state}`}>{state}</span>
      </div>
      {root.state === "walking" && (
        <p class="muted small indexed-progress">{ti.progress(root.folders_done, root.files_seen, root.files_read)}</p>
      )}
      {root.state !== "walking" && root.walked_at !== null && (
        <p class="muted small">{ti.walked(frenchDate(root.walked_at), root.folders, root.files)}</p>
      )}
      {root.message && <p class="small warning">{root.message}</p>}
      <div class="row">
        <button
          type="button"
          class="ghost"
          disabled={store.busy.value}
          onClick={() => void store.setPaused(root, !root.paused)}
        >
          {root.paused ? ti.resume : ti.pause}
        </button>
        {!confirming && (
          <button type="button" class="danger" onClick={() => setConfirming(true)}>
            {ti.remove}
          </button>
        )}
      </div>
      {confirming && (
        <div class="confirm" role="alertdialog">
          <p>{ti.removeConfirm(root.path)}</p>
          <button
            type="button"
            class="danger"
            onClick={() => {
              setConfirming(false);
              void store.remove(root);
            }}
          >
            {ti.confirm}
          </button>
          <button type="button" onClick={() => setConfirming(false)}>
            {ti.cancel}
          </button>
        </div>
      )}
    </li>
  );
}

function Exclusions({ store, value }: { store: IndexedStore; value: IndexExclusions }) {
  const [patterns, setPatterns] = useState(value.patterns.join("\n"));
  const [folders, setFolders] = useState(value.folders.join("\n"));
  const [hidden, setHidden] = useState(value.hidden);
  return (
    <details class="indexed-exclusions">
      <summary>{ti.exclusions}</summary>
      <label class="field">
        {ti.patterns}
        <textarea rows={4} value={patterns} onInput={(e) => setPatterns(e.currentTarget.value)} />
      </label>
      <label class="field">
        {ti.folders}
        <textarea rows={3} value={folders} onInput={(e) => setFolders(e.currentTarget.value)} />
      </label>
      <label class="check">
        <input type="checkbox" checked={hidden} onChange={(e) => setHidden(e.currentTarget.checked)} />
        {ti.hidden}
      </label>
      <button
        type="button"
        disabled={store.busy.value}
        onClick={() =>
          void store.saveExclusions({
            patterns: parsePatterns(patterns),
            folders: folders
              .split("\n")
              .map((f) => f.trim())
              .filter((f) => f.length > 0),
            hidden,
          })
        }
      >
        {ti.saveExclusions}
      </button>
    </details>
  );
}

export function IndexedFolders({ store }: { store: IndexedStore }) {
  useEffect(() => {
    void store.load();
    void store.loadExclusions();
  }, [store]);
  const roots = store.roots.value;
  const exclusions = store.exclusions.value;
  const browse = async () => {
    const chosen = await pickFolder({ title: ti.browseTitle }).catch(() => null);
    if (chosen) void store.add(chosen);
  };
  return (
    <section class="indexed" id="files-indexed" aria-label={ti.title}>
      <h2>{ti.title}</h2>
      <p class="muted">{ti.intro}</p>
      <ErrorLine error={store.error.value} />
      {roots.length === 0 && <p class="muted">{ti.none}</p>}
      <ul class="indexed-roots">
        {roots.map((r) => (
          <RootRow key={r.id} store={store} root={r} />
        ))}
      </ul>
      <form
        class="row"
        onSubmit={(e) => {
          e.preventDefault();
          void store.add(store.pathInput.value);
        }}
      >
        <label class="field grow">
          {ti.pathLabel}
          <input
            id="files-indexed-path"
            value={store.pathInput.value}
            onInput={(e) => (store.pathInput.value = e.currentTarget.value)}
          />
        </label>
        <button type="submit" id="files-indexed-add" disabled={store.busy.value}>
          {ti.add}
        </button>
        <button type="button" onClick={() => void browse()}>
          {ti.browse}
        </button>
      </form>
      {exclusions && <Exclusions store={store} value={exclusions} />}
    </section>
  );
}
