// The open folder's listing (with its breadcrumb) and a category view's rows. A double click opens
// a folder, or a PDF in the viewer.

import { useEffect, useState } from "preact/hooks";
import { t } from "../../core/i18n";
import type { FileCategory, FolderColor } from "../../core/records";
import { frenchDate } from "../../app/format";
import { breadcrumb, formatSize, isPdf } from "./logic";
import { VirtualList } from "../../app/VirtualList";
import { ColumnsChooser, flatCells, taskCount, useFileTaskCounts, useFlatColumns } from "./extras";
import type { FilesStore } from "./store";

const ROW = 30;

function listHeight() {
  return Math.max(240, (typeof window !== "undefined" ? window.innerHeight : 800) - 220);
}

const colorOf = (c: FolderColor | null | undefined) => c?.hex_clair ?? "transparent";

/** A name a file manager keeps out of sight unless asked: ".cache", ".config"… */
export const isHidden = (name: string) => name.startsWith(".");

export function FolderList({ store, path }: { store: FilesStore; path: string }) {
  // Hidden files stay out of the list, as in the desktop's file manager, until shown (Ctrl+H too).
  const [showHidden, setShowHidden] = useState(false);
  const all = store.entries.value;
  const entries = showHidden ? all : all.filter((e) => !isHidden(e.name));
  const hiddenCount = all.length - all.filter((e) => !isHidden(e.name)).length;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const typing = e.target instanceof HTMLInputElement || e.target instanceof HTMLTextAreaElement;
      if (!typing && e.ctrlKey && !e.altKey && !e.metaKey && e.key.toLowerCase() === "h") {
        e.preventDefault();
        setShowHidden((v) => !v);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  const colors = store.folderColors.value;
  const selected = store.selected.value;
  const fileTasks = useFileTaskCounts(entries.filter((e) => e.kind === "file").map((e) => e.canonical_path));
  return (
    <>
      <nav class="crumbs" aria-label={path}>
        {/* The path scrolls within its line, its end (the folder open) in sight. */}
        <span
          class="crumbs-path"
          ref={(el) => {
            if (el) el.scrollLeft = el.scrollWidth;
          }}
        >
          {breadcrumb(path).map((c) => (
            <button type="button" class="linkish" key={c.path} onClick={() => void store.openFolder(c.path)}>
              {c.name}
            </button>
          ))}
        </span>
        <span class={`swatch ${colors[path] ? "" : "none"}`} style={{ background: colorOf(colors[path]) }} />
        <span class="muted">{t.files.count(entries.length)}</span>
        <span class="crumbs-action">
          {hiddenCount > 0 && (
            <button
              type="button"
              class="ghost small"
              id="files-show-hidden"
              aria-pressed={showHidden}
              title={t.files.hiddenKey}
              onClick={() => setShowHidden(!showHidden)}
            >
              {showHidden ? t.files.hideHidden : t.files.showHidden(hiddenCount)}
            </button>
          )}
          <button type="button" class="ghost small" id="files-new-folder" onClick={() => (store.newFolder.value = "")}>
            {t.files.newFolder}
          </button>
        </span>
      </nav>
      {entries.length === 0 ? (
        <p class="muted">{t.files.emptyFolder}</p>
      ) : (
        <VirtualList
          items={entries}
          rowHeight={ROW}
          height={listHeight()}
          label={path}
          row={(e) => {
            const item = { name: e.name, path: e.canonical_path, folder: e.kind === "folder" };
            return (
              <div
                key={e.canonical_path}
                role="listitem"
                class={`frow ${selected?.path === e.canonical_path ? "sel" : ""}`}
                style={{ height: `${ROW}px` }}
                data-path={e.canonical_path}
                onClick={() => store.select(item)}
                onDblClick={() => {
                  if (item.folder) void store.openFolder(item.path);
                  else if (isPdf(item.name)) void store.openPdf(item);
                }}
              >
                <span
                  class={`swatch ${item.folder && colors[e.canonical_path] ? "" : "none"}`}
                  style={{ background: item.folder ? colorOf(colors[e.canonical_path]) : "transparent" }}
                />
                <span class={`ficon ${e.kind}`} aria-hidden="true" />
                <span class="fname">{e.name}</span>
                {fileTasks.get(e.canonical_path) && (
                  <span class="ftasks muted small">{taskCount(fileTasks.get(e.canonical_path)!)}</span>
                )}
                <span class="fsize">{item.folder ? t.files.folderKind : formatSize(e.size)}</span>
                <span class="fdate">{frenchDate(e.mtime)}</span>
              </div>
            );
          }}
        />
      )}
    </>
  );
}

export function FlatList({ store, category }: { store: FilesStore; category: FileCategory }) {
  const flat = store.flat.value;
  const selected = store.selected.value;
  const columns = useFlatColumns();
  return (
    <>
      <h2>{t.files.categories[category]}</h2>
      {flat.recent.length > 0 && (
        <p class="muted">
          {t.files.recent}&nbsp;:{" "}
          {flat.recent
            .slice(0, 5)
            .map((r) => r.name)
            .join(", ")}
        </p>
      )}
      <ColumnsChooser {...columns} />
      <VirtualList
        items={flat.rows}
        rowHeight={ROW}
        height={listHeight()}
        row={(r) => (
          <div
            key={r.id}
            role="listitem"
            class={`frow ${selected?.path === r.canonical_path ? "sel" : ""}`}
            style={{ height: `${ROW}px` }}
            onClick={() => store.select({ name: r.name, path: r.canonical_path, folder: false })}
            onDblClick={() =>
              isPdf(r.name) && void store.openPdf({ name: r.name, path: r.canonical_path, folder: false })
            }
          >
            {flatCells(r, columns.columns)}
          </div>
        )}
      />
    </>
  );
}
