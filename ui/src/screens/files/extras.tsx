// The file manager's first-launch step, its "Dossier personnel" shortcut, the columns of its flat
// views (chosen by the user and kept by the core), and the tasks that start from a file.

import { useEffect, useState } from "preact/hooks";
import type { FlatViewRow } from "../../core/records";
import { homeFolder } from "../../core/shell";
import { frenchDate } from "../../app/format";
import { ErrorLine, useAction } from "../../app/ui";
import { TasksHere } from "../../app/links/TasksHere";
import { tk } from "../../app/links/text";
import { tasksMade } from "../../app/links/tasks";
import {
  completeFirstLaunch,
  fileId,
  flatColumns,
  isFirstLaunch,
  setFlatColumns,
  taskCountsByPath,
} from "./extrasStore";
import { formatSize } from "./logic";
import type { IndexedStore } from "./indexedStore";
import "./extras.css";

export const tf = {
  home: "Dossier personnel",
  welcomeTitle: "Bienvenue dans les fichiers",
  welcome:
    "Les dossiers que vous ouvrez ici, et ceux que vous indexez avec tous leurs sous-dossiers, sont lus sur cet ordinateur, pour que la recherche retrouve vos fichiers par leur nom et par les mots qu'ils contiennent (textes, Markdown, PDF, documents Word, Excel, PowerPoint et OpenDocument, pages HTML, RTF, livres EPUB, courriers .eml). L'index reste chiffré avec vos autres données\u202f; rien ne quitte votre ordinateur.",
  offerRoots: "Indexer dès maintenant, avec tous leurs sous-dossiers\u00a0:",
  start: "Commencer",
  columns: "Colonnes",
  columnNames: { modified: "Modifié", size: "Taille", type: "Type", extension: "Extension" } as Record<string, string>,
  categories: {
    documents: "Document",
    images: "Image",
    videos: "Vidéo",
    audio: "Audio",
    code: "Code",
    archives: "Archive",
    others: "Autre",
    all: "Fichier",
  } as Record<string, string>,
};

/** The columns a flat-view row can fill, besides its name and folder (always shown). */
export const OPTIONAL_COLUMNS = ["modified", "size", "type", "extension"] as const;

/** The first-launch step, shown until the user has read it once: the usual folders that exist
 * are offered for indexing with everything below them, ticked. */
export function FirstLaunch({ indexed }: { indexed: IndexedStore }) {
  const [first, setFirst] = useState(false);
  const [unticked, setUnticked] = useState<Set<string>>(new Set());
  useEffect(() => {
    isFirstLaunch().then(
      (f) => {
        setFirst(f);
        if (f) void indexed.loadSuggested();
      },
      () => setFirst(false),
    );
  }, [indexed]);
  const roots = new Set(indexed.roots.value.map((r) => r.path));
  const offered = indexed.suggested.value.filter((s) => !s.indexed && !roots.has(s.path));
  const done = useAction(async () => {
    const chosen = offered.filter((s) => !unticked.has(s.path)).map((s) => s.path);
    if (chosen.length > 0 && !(await indexed.addSuggested(chosen))) return;
    await completeFirstLaunch();
    setFirst(false);
  });
  if (!first) return null;
  const toggle = (path: string) => {
    const next = new Set(unticked);
    if (next.has(path)) next.delete(path);
    else next.add(path);
    setUnticked(next);
  };
  return (
    <div class="confirm files-welcome" id="files-welcome" role="dialog" aria-label={tf.welcomeTitle}>
      <div>
        <strong>{tf.welcomeTitle}</strong>
        <p>{tf.welcome}</p>
        {offered.length > 0 && (
          <fieldset class="files-welcome-roots">
            <legend>{tf.offerRoots}</legend>
            {offered.map((s) => (
              <label class="check" key={s.path}>
                <input type="checkbox" checked={!unticked.has(s.path)} onChange={() => toggle(s.path)} />
                {s.label} <code class="path">{s.path}</code>
              </label>
            ))}
          </fieldset>
        )}
        <ErrorLine error={done.error ?? indexed.error.value} />
      </div>
      <button type="button" id="files-welcome-start" disabled={done.busy} onClick={() => void done.run()}>
        {tf.start}
      </button>
    </div>
  );
}

/** The home folder's entry in the side list. */
export function HomeShortcut(props: { open: (path: string) => void; onError: (e: unknown) => void }) {
  return (
    <li>
      <button
        type="button"
        class="linkish"
        id="files-home"
        onClick={() => homeFolder().then(props.open, props.onError)}
      >
        {tf.home}
      </button>
    </li>
  );
}

/** The flat view's columns as the core keeps them; `set` writes the new choice. */
export function useFlatColumns(): { columns: string[]; toggle: (c: string) => void; error: string | null } {
  const [columns, setColumns] = useState<string[]>(["name", "path", "modified", "size", "type"]);
  const save = useAction(async (next: string[]) => {
    await setFlatColumns(next);
    setColumns(next);
  });
  useEffect(() => {
    flatColumns().then(setColumns, () => {});
  }, []);
  const toggle = (c: string) => {
    const next = columns.includes(c) ? columns.filter((x) => x !== c) : [...columns, c];
    void save.run(next);
  };
  return { columns, toggle, error: save.error };
}

export function ColumnsChooser(props: { columns: string[]; toggle: (c: string) => void; error: string | null }) {
  return (
    <fieldset class="files-columns" id="files-columns">
      <legend>{tf.columns}</legend>
      {OPTIONAL_COLUMNS.map((c) => (
        <label class="check" key={c}>
          <input type="checkbox" data-column={c} checked={props.columns.includes(c)} onChange={() => props.toggle(c)} />
          {tf.columnNames[c]}
        </label>
      ))}
      <ErrorLine error={props.error} />
    </fieldset>
  );
}

/** The cells of one flat-view row, in the order of the chosen columns. */
export function flatCells(r: FlatViewRow, columns: string[]) {
  return columns.map((c) => {
    switch (c) {
      case "name":
        return (
          <span class="fname flat-name" key={c} title={r.name}>
            {r.name}
          </span>
        );
      case "path":
        return (
          <span class="fpath muted flat-path" key={c} title={r.parent_path}>
            {r.parent_path}
          </span>
        );
      case "modified":
        return (
          <span class="fdate flat-date" key={c}>
            {frenchDate(r.mtime)}
          </span>
        );
      case "size":
        return (
          <span class="fsize" key={c}>
            {formatSize(r.size)}
          </span>
        );
      case "type":
        return (
          <span class="ftype muted" key={c}>
            {tf.categories[r.category] ?? r.category}
          </span>
        );
      case "extension":
        return (
          <span class="fext muted" key={c}>
            {r.ext ?? ""}
          </span>
        );
      default:
        return null;
    }
  });
}

/** The tasks that start from a file, once the file is in the index. */
export function FileTasks(props: { path: string; name: string }) {
  const [id, setId] = useState<string | null>(null);
  useEffect(() => {
    setId(null);
    fileId(props.path).then(setId, () => setId(null));
  }, [props.path]);
  if (!id) return null;
  return <TasksHere source={{ types: ["filra_file"], id, label: props.name, deepLink: props.path }} />;
}

/** How many tasks start from each file of a listing. */
export function useFileTaskCounts(paths: string[]): Map<string, number> {
  const [counts, setCounts] = useState<Map<string, number>>(new Map());
  const key = `${paths.join("\n")}|${tasksMade.value}`;
  useEffect(() => {
    if (paths.length === 0) return setCounts(new Map());
    let live = true;
    taskCountsByPath(paths).then(
      (m) => live && setCounts(new Map(Object.entries(m ?? {}).filter(([, n]) => n > 0))),
      () => {},
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- key spells out paths (a new array on every render) and the tasks made
  }, [key]);
  return counts;
}

export const taskCount = tk.count;
