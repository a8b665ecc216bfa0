// The file manager: disks and synchronised folders on the left, the open folder (or a category
// view, or search hits grouped by folder) in the middle, and the chosen item's actions on the right.

import { useCallback, useEffect, useState } from "preact/hooks";
import { invoke, listen } from "../../core/client";
import { t } from "../../core/i18n";
import type { DiskInfo, FileCategory, FlatViewRow, FolderColor, FolderEntry, SearchItem } from "../../core/records";
import { Busy, ErrorLine, InfoLine } from "../../app/ui";
import { frenchDate } from "../../app/format";
import { breadcrumb, filesMessage, formatSize, groupByFolder, isPdf, parentOf, sortEntries } from "./logic";
import { PdfViewer } from "./PdfViewer";
import { VirtualList } from "./VirtualList";
import {
  ColumnsChooser,
  FileTasks,
  FirstLaunch,
  HomeShortcut,
  flatCells,
  taskCount,
  useFileTaskCounts,
  useFlatColumns,
} from "./extras";
import { markSourceGone } from "../../app/links/tasks";
import { diskOf } from "./logic";

const CATEGORIES: FileCategory[] = ["all", "documents", "images", "videos", "audio", "code", "archives", "others"];
const ROW = 30;

type View =
  | { kind: "none" }
  | { kind: "folder"; path: string }
  | { kind: "flat"; root: string; category: FileCategory }
  | { kind: "search"; query: string; scope: string | null; back: View };

interface Selected {
  name: string;
  path: string;
  folder: boolean;
}

type Confirm = { what: "trash" | "delete"; item: Selected } | null;

export function FilesScreen() {
  const [disks, setDisks] = useState<DiskInfo[]>([]);
  const [clouds, setClouds] = useState<DiskInfo[]>([]);
  const [colors, setColors] = useState<FolderColor[]>([]);
  const [view, setView] = useState<View>({ kind: "none" });
  const [entries, setEntries] = useState<FolderEntry[]>([]);
  const [folderColors, setFolderColors] = useState<Record<string, FolderColor | null>>({});
  const [flat, setFlat] = useState<{ recent: FlatViewRow[]; rows: FlatViewRow[] }>({ recent: [], rows: [] });
  const [hits, setHits] = useState<SearchItem[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [info, setInfo] = useState<string | null>(null);
  const [selected, setSelected] = useState<Selected | null>(null);
  const [pathInput, setPathInput] = useState("");
  const [query, setQuery] = useState("");
  /** Where a search looks: the open folder (and its sub-folders) or every disk. */
  const [scope, setScope] = useState<"here" | "all">("here");
  const [renaming, setRenaming] = useState<string | null>(null);
  const [newFolder, setNewFolder] = useState<string | null>(null);
  const [confirm, setConfirm] = useState<Confirm>(null);
  const [pdfText, setPdfText] = useState<string | null>(null);
  const [pdfData, setPdfData] = useState<{ name: string; data: ArrayBuffer } | null>(null);

  const fail = (e: unknown) => setError(filesMessage(e));
  const flatColumns = useFlatColumns();
  const fileTasks = useFileTaskCounts(
    view.kind === "folder" ? entries.filter((e) => e.kind === "file").map((e) => e.canonical_path) : [],
  );

  useEffect(() => {
    invoke("cmd_filra_list_disks", {}).then(setDisks, fail);
    invoke("cmd_filra_list_cloud_folders", {}).then(setClouds, () => setClouds([]));
    invoke("cmd_filra_list_folder_colors", {}).then(setColors, () => setColors([]));
    return () => void invoke("cmd_filra_stop_watch", {}).catch(() => {});
  }, []);

  const openFolder = useCallback(async (path: string, quiet = false) => {
    if (!quiet) {
      setBusy(true);
      setError(null);
      setInfo(null);
      setSelected(null);
      setPdfText(null);
    }
    try {
      const r = await invoke("cmd_filra_scan_folder", { path });
      setView({ kind: "folder", path: r.canonical_path });
      setPathInput(r.canonical_path);
      const sorted = sortEntries(r.items);
      setEntries(sorted);
      const folders = sorted.filter((e) => e.kind === "folder").map((e) => e.canonical_path);
      const all = [r.canonical_path, ...folders.slice(0, 500)];
      invoke("cmd_filra_resolve_folder_colors", { folderCanonicalPaths: all }).then(
        (cs) => setFolderColors(Object.fromEntries(all.map((p, i) => [p, cs[i] ?? null]))),
        () => setFolderColors({}),
      );
      if (!quiet) void invoke("cmd_filra_watch_folder", { path: r.canonical_path }).catch(() => {});
    } catch (e) {
      fail(e);
    } finally {
      if (!quiet) setBusy(false);
    }
  }, []);

  // A change on disk in the open folder lists it again.
  useEffect(() => {
    if (view.kind !== "folder") return;
    const current = view.path;
    return listen("filra:fs:changed", (p) => {
      if (p && (p.path === current || parentOf(p.path) === current)) void openFolder(current, true);
    });
  }, [view]);

  const openFlat = async (category: FileCategory) => {
    // A category view lists a whole disk's index: the disk that holds the open folder.
    const root = view.kind === "flat" ? view.root : diskOf(view.kind === "folder" ? view.path : null, disks);
    if (!root) return;
    setBusy(true);
    setError(null);
    setSelected(null);
    try {
      const r = await invoke("cmd_filra_flat_view", { rootPath: root, category, sortBy: "modified", sortDir: "desc" });
      setFlat({ recent: r.recently_modified, rows: r.filtered_files });
      setView({ kind: "flat", root, category });
    } catch (e) {
      fail(e);
    } finally {
      setBusy(false);
    }
  };

  const runSearch = async (here: boolean) => {
    const q = query.trim();
    if (!q) return;
    // A search started from search hits keeps the place the first one was started from.
    const back = view.kind === "search" ? view.back : view;
    const scopePath = here && back.kind === "folder" ? back.path : null;
    setBusy(true);
    setError(null);
    setSelected(null);
    try {
      const r = await invoke("cmd_filra_search", {
        query: q,
        scope: scopePath ? { kind: "folder_recursive", value: scopePath } : { kind: "all_disks" },
        limit: 500,
      });
      setHits(r);
      setView({ kind: "search", query: q, scope: scopePath, back });
    } catch (e) {
      fail(e);
    } finally {
      setBusy(false);
    }
  };

  const refresh = () => {
    if (view.kind === "folder") void openFolder(view.path, true);
    else if (view.kind === "search") void runSearch(view.scope !== null);
    else if (view.kind === "flat") void openFlat(view.category);
  };

  const act = async (fn: () => Promise<unknown>, done?: string) => {
    setError(null);
    setInfo(null);
    try {
      await fn();
      if (done) setInfo(done);
      refresh();
      return true;
    } catch (e) {
      fail(e);
      return false;
    }
  };

  const select = (s: Selected) => {
    setSelected(s);
    setRenaming(null);
    setPdfText(null);
    setConfirm(null);
  };

  // Clearing a search goes back to where it was started, the open folder listed again.
  const clearSearch = () => {
    setQuery("");
    setSelected(null);
    const back = view.kind === "search" ? view.back : view;
    if (back.kind === "folder") void openFolder(back.path);
    else if (back.kind === "flat") void openFlat(back.category);
    else setView({ kind: "none" });
  };

  const showInFolder = (path: string) => {
    const parent = parentOf(path);
    if (!parent) return;
    void openFolder(parent).then(() =>
      setSelected({ name: path.slice(parent.length).replace(/^\//, ""), path, folder: false }),
    );
  };

  const height = Math.max(240, (typeof window !== "undefined" ? window.innerHeight : 800) - 220);
  const colorOf = (c: FolderColor | null | undefined) => c?.hex_clair ?? "transparent";

  return (
    <div class="files">
      <aside class="files-side">
        <h2>{t.files.disks}</h2>
        {disks.length === 0 && <p class="muted">{t.files.noDisk}</p>}
        <ul>
          <HomeShortcut open={(p) => void openFolder(p)} onError={fail} />
          {disks.map((d) => (
            <li key={d.root_path}>
              <button type="button" class="linkish" onClick={() => void openFolder(d.root_path)} title={d.root_path}>
                {d.label || d.root_path}
              </button>
            </li>
          ))}
        </ul>
        {clouds.length > 0 && (
          <>
            <h2>{t.files.cloud}</h2>
            <ul>
              {clouds.map((d) => (
                <li key={d.root_path}>
                  <button
                    type="button"
                    class="linkish"
                    onClick={() => void openFolder(d.root_path)}
                    title={d.root_path}
                  >
                    {d.label}
                  </button>
                </li>
              ))}
            </ul>
          </>
        )}
        <h2>{t.files.views}</h2>
        <ul>
          {CATEGORIES.map((c) => (
            <li key={c}>
              <button type="button" class="linkish" id={`files-cat-${c}`} onClick={() => void openFlat(c)}>
                {t.files.categories[c]}
              </button>
            </li>
          ))}
        </ul>
      </aside>

      <section class="files-main">
        <FirstLaunch />
        <form
          class="files-bar"
          onSubmit={(e) => {
            e.preventDefault();
            if (pathInput.trim()) void openFolder(pathInput.trim());
          }}
        >
          <input
            id="files-path"
            aria-label={t.files.goTo}
            placeholder={t.files.goToHint}
            value={pathInput}
            onInput={(e) => setPathInput((e.currentTarget as HTMLInputElement).value)}
          />
          <button type="submit">{t.files.open}</button>
          {view.kind === "folder" && parentOf(view.path) && (
            <button type="button" onClick={() => void openFolder(parentOf(view.path)!)}>
              {t.files.up}
            </button>
          )}
        </form>
        <form
          class="files-bar"
          onSubmit={(e) => {
            e.preventDefault();
            void runSearch(scope === "here");
          }}
        >
          <input
            id="files-search"
            type="search"
            aria-label={t.files.search}
            placeholder={t.files.search}
            value={query}
            onInput={(e) => setQuery((e.currentTarget as HTMLInputElement).value)}
          />
          <button type="submit">{t.files.searchGo}</button>
        </form>
        {(view.kind === "folder" || (view.kind === "search" && view.back.kind === "folder")) && (
          <div class="files-scope" id="files-scope" role="radiogroup" aria-label={t.files.searchWhere}>
            {(["here", "all"] as const).map((k) => (
              <label key={k} class="check">
                <input type="radio" name="files-scope" value={k} checked={scope === k} onChange={() => setScope(k)} />
                {k === "here" ? t.files.searchHere : t.files.searchAll}
              </label>
            ))}
          </div>
        )}
        {newFolder !== null && view.kind === "folder" && (
          <form
            class="files-bar"
            onSubmit={(e) => {
              e.preventDefault();
              const parent = view.path;
              void act(() => invoke("cmd_filra_create_folder", { parentCanonicalPath: parent, name: newFolder })).then(
                (ok) => ok && setNewFolder(null),
              );
            }}
          >
            <input
              aria-label={t.files.newFolderName}
              placeholder={t.files.newFolderName}
              value={newFolder}
              autoFocus
              onInput={(e) => setNewFolder((e.currentTarget as HTMLInputElement).value)}
            />
            <button type="submit">{t.files.create}</button>
            <button type="button" onClick={() => setNewFolder(null)}>
              {t.files.cancel}
            </button>
          </form>
        )}
        <ErrorLine error={error} />
        <InfoLine info={info} />
        {busy && <Busy>{t.files.scanning}</Busy>}

        {view.kind === "none" && !busy && <p class="muted">{t.files.pickFolder}</p>}

        {view.kind === "folder" && (
          <>
            <nav class="crumbs" aria-label={view.path}>
              {breadcrumb(view.path).map((c) => (
                <button type="button" class="linkish" key={c.path} onClick={() => void openFolder(c.path)}>
                  {c.name}
                </button>
              ))}
              <span
                class={`swatch ${folderColors[view.path] ? "" : "none"}`}
                style={{ background: colorOf(folderColors[view.path]) }}
              />
              <span class="muted">{t.files.count(entries.length)}</span>
              <button
                type="button"
                class="ghost small crumbs-action"
                id="files-new-folder"
                onClick={() => setNewFolder("")}
              >
                {t.files.newFolder}
              </button>
            </nav>
            {entries.length === 0 ? (
              <p class="muted">{t.files.emptyFolder}</p>
            ) : (
              <VirtualList
                items={entries}
                rowHeight={ROW}
                height={height}
                label={view.path}
                row={(e) => (
                  <div
                    key={e.canonical_path}
                    role="listitem"
                    class={`frow ${selected?.path === e.canonical_path ? "sel" : ""}`}
                    style={{ height: `${ROW}px` }}
                    data-path={e.canonical_path}
                    onClick={() => select({ name: e.name, path: e.canonical_path, folder: e.kind === "folder" })}
                    onDblClick={() => e.kind === "folder" && void openFolder(e.canonical_path)}
                  >
                    <span
                      class={`swatch ${e.kind === "folder" && folderColors[e.canonical_path] ? "" : "none"}`}
                      style={{
                        background: e.kind === "folder" ? colorOf(folderColors[e.canonical_path]) : "transparent",
                      }}
                    />
                    <span class={`ficon ${e.kind}`} aria-hidden="true" />
                    <span class="fname">{e.name}</span>
                    {fileTasks.get(e.canonical_path) && (
                      <span class="ftasks muted small">{taskCount(fileTasks.get(e.canonical_path)!)}</span>
                    )}
                    <span class="fsize">{e.kind === "folder" ? t.files.folderKind : formatSize(e.size)}</span>
                    <span class="fdate">{frenchDate(e.mtime)}</span>
                  </div>
                )}
              />
            )}
          </>
        )}

        {view.kind === "flat" && (
          <>
            <h2>{t.files.categories[view.category]}</h2>
            {flat.recent.length > 0 && (
              <p class="muted">
                {t.files.recent} :{" "}
                {flat.recent
                  .slice(0, 5)
                  .map((r) => r.name)
                  .join(", ")}
              </p>
            )}
            <ColumnsChooser {...flatColumns} />
            <VirtualList
              items={flat.rows}
              rowHeight={ROW}
              height={height}
              row={(r) => (
                <div
                  key={r.id}
                  role="listitem"
                  class={`frow ${selected?.path === r.canonical_path ? "sel" : ""}`}
                  style={{ height: `${ROW}px` }}
                  onClick={() => select({ name: r.name, path: r.canonical_path, folder: false })}
                >
                  {flatCells(r, flatColumns.columns)}
                </div>
              )}
            />
          </>
        )}

        {view.kind === "search" && (
          <div class="search-hits" id="files-hits">
            <p class="muted">
              {hits.length === 0 ? t.files.searchNone : t.files.searchCount(hits.length)}{" "}
              <button type="button" class="linkish" id="files-clear-search" onClick={clearSearch}>
                {t.files.clearSearch}
              </button>
            </p>
            {groupByFolder(hits).map((g) => (
              <section key={g.folder}>
                <h3>
                  <button type="button" class="linkish" onClick={() => void openFolder(g.folder)}>
                    {g.folder}
                  </button>
                </h3>
                <ul>
                  {g.items.map((h) => (
                    <li key={h.id}>
                      <button
                        type="button"
                        class={`linkish hit ${selected?.path === h.canonical_path ? "sel" : ""}`}
                        data-path={h.canonical_path}
                        onClick={() =>
                          select({ name: h.name, path: h.canonical_path, folder: h.item_type === "folder" })
                        }
                      >
                        <span class={`ficon ${h.item_type}`} aria-hidden="true" /> {h.name}
                      </button>
                    </li>
                  ))}
                </ul>
              </section>
            ))}
          </div>
        )}
      </section>

      {/* The column is there with or without a selection, so that choosing an item never moves the list. */}
      {!selected && (
        <aside class="files-detail empty">
          <p class="muted small">{t.files.pickItem}</p>
        </aside>
      )}
      {selected && (
        <aside class="files-detail" aria-label={selected.name}>
          <h2 class="fdetail-name">{selected.name}</h2>
          <p class="muted small">{selected.path}</p>
          {renaming !== null ? (
            <form
              onSubmit={(e) => {
                e.preventDefault();
                const s = selected;
                void act(() => invoke("cmd_filra_rename", { canonicalPath: s.path, newName: renaming })).then((ok) => {
                  if (ok) {
                    setRenaming(null);
                    setSelected(null);
                  }
                });
              }}
            >
              <input
                id="files-rename-input"
                aria-label={t.files.renameTo}
                value={renaming}
                autoFocus
                onInput={(e) => setRenaming((e.currentTarget as HTMLInputElement).value)}
              />
              <button type="submit">{t.files.save}</button>
              <button type="button" onClick={() => setRenaming(null)}>
                {t.files.cancel}
              </button>
            </form>
          ) : (
            <div class="actions">
              <button type="button" id="files-rename" onClick={() => setRenaming(selected.name)}>
                {t.files.rename}
              </button>
              <button type="button" id="files-trash" onClick={() => setConfirm({ what: "trash", item: selected })}>
                {t.files.trash}
              </button>
              <button
                type="button"
                class="danger"
                id="files-delete"
                onClick={() => setConfirm({ what: "delete", item: selected })}
              >
                {t.files.delete}
              </button>
              {view.kind !== "folder" && (
                <button type="button" id="files-show" onClick={() => showInFolder(selected.path)}>
                  {t.files.showInFolder}
                </button>
              )}
              <button
                type="button"
                onClick={() =>
                  void act(() =>
                    invoke("cmd_filra_open_in_os_explorer", {
                      path: selected.folder ? selected.path : (parentOf(selected.path) ?? selected.path),
                    }),
                  )
                }
              >
                {t.files.openInSystem}
              </button>
            </div>
          )}
          {confirm && (
            <div
              class="confirm"
              role="alertdialog"
              aria-label={confirm.what === "trash" ? t.files.trash : t.files.delete}
            >
              <p>
                {confirm.what === "trash"
                  ? t.files.trashConfirm(confirm.item.name)
                  : t.files.deleteConfirm(confirm.item.name)}
              </p>
              <button
                type="button"
                id="files-confirm"
                class={confirm.what === "delete" ? "danger" : ""}
                onClick={() => {
                  const c = confirm;
                  setConfirm(null);
                  void act(
                    async () => {
                      // The file's tasks keep it, shown as removed: its index id is read before it goes.
                      const fileId = c.item.folder
                        ? null
                        : await invoke("cmd_filra_resolve_file_id", { canonicalPath: c.item.path }).catch(() => null);
                      await invoke(c.what === "trash" ? "cmd_filra_delete_to_trash" : "cmd_filra_delete_permanent", {
                        canonicalPath: c.item.path,
                      });
                      if (fileId) await markSourceGone(["filra_file"], fileId).catch(() => {});
                    },
                    c.what === "trash" ? t.files.trashed(c.item.name) : t.files.deleted(c.item.name),
                  ).then((ok) => ok && setSelected(null));
                }}
              >
                {t.files.confirm}
              </button>
              <button type="button" onClick={() => setConfirm(null)}>
                {t.files.cancel}
              </button>
            </div>
          )}
          {!selected.folder && <FileTasks path={selected.path} name={selected.name} />}
          {selected.folder && (
            <FolderColorPanel
              path={selected.path}
              colors={colors}
              onDone={(m) => {
                setInfo(m);
                refresh();
              }}
              onError={fail}
            />
          )}
          {!selected.folder && isPdf(selected.name) && (
            <div class="pdf-actions">
              <button
                type="button"
                id="files-pdf-text"
                onClick={() =>
                  invoke("cmd_filra_extract_pdf_text", { canonicalPath: selected.path }).then(setPdfText, fail)
                }
              >
                {t.files.pdfText}
              </button>
              <label class="filebtn">
                {t.files.pdfOpen}
                <input
                  type="file"
                  id="files-pdf-open"
                  accept="application/pdf,.pdf"
                  onChange={(e) => {
                    const f = (e.currentTarget as HTMLInputElement).files?.[0];
                    if (f) void f.arrayBuffer().then((data) => setPdfData({ name: f.name, data }));
                  }}
                />
              </label>
              <p class="muted small">{t.files.pdfOpenHint}</p>
              {pdfText !== null && <pre class="pdf-text">{pdfText}</pre>}
            </div>
          )}
        </aside>
      )}
      {pdfData && (
        <div class="pdf-overlay">
          <PdfViewer data={pdfData.data} name={pdfData.name} onClose={() => setPdfData(null)} />
        </div>
      )}
    </div>
  );
}

function FolderColorPanel(props: {
  path: string;
  colors: FolderColor[];
  onDone: (message: string | null) => void;
  onError: (e: unknown) => void;
}) {
  const { path, colors } = props;
  const [choice, setChoice] = useState("");
  const run = (p: Promise<unknown>, m: string | null = null) => p.then(() => props.onDone(m), props.onError);
  return (
    <div class="folder-color">
      <h3>{t.files.color}</h3>
      <div class="swatches">
        {colors.map((c) => (
          <button
            type="button"
            key={c.id}
            class={`swatch-btn ${choice === c.name ? "sel" : ""}`}
            title={c.name}
            aria-label={c.name}
            style={{ background: c.hex_clair }}
            onClick={() => {
              setChoice(c.name);
              void run(invoke("cmd_filra_set_folder_color", { folderCanonicalPath: path, colorName: c.name }));
            }}
          />
        ))}
        <button
          type="button"
          onClick={() => void run(invoke("cmd_filra_set_folder_color", { folderCanonicalPath: path }))}
        >
          {t.files.noColor}
        </button>
      </div>
      <p class="muted small">{t.files.inheritedNote}</p>
      <button
        type="button"
        onClick={() => void run(invoke("cmd_filra_set_folder_inherit", { folderCanonicalPath: path, inherit: true }))}
      >
        {t.files.inherit}
      </button>
      <button
        type="button"
        onClick={() => void run(invoke("cmd_filra_set_folder_inherit", { folderCanonicalPath: path, inherit: false }))}
      >
        {t.files.noInherit}
      </button>
      {choice && (
        <button
          type="button"
          onClick={() =>
            invoke("cmd_filra_apply_color_to_descendants", {
              folderCanonicalPath: path,
              colorName: choice,
              overrideExisting: false,
            }).then((r) => props.onDone(t.files.applied(r.applied, r.skipped)), props.onError)
          }
        >
          {t.files.applyDescendants}
        </button>
      )}
    </div>
  );
}
