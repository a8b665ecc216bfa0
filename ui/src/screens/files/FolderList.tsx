// The open folder's listing (with its breadcrumb) and a category view's rows. A double click opens
// a folder, or a PDF in the viewer.

import { t } from "../../core/i18n";
import type { FileCategory, FolderColor } from "../../core/records";
import { frenchDate } from "../../app/format";
import { breadcrumb, formatSize, isPdf } from "./logic";
import { VirtualList } from "./VirtualList";
import { ColumnsChooser, flatCells, taskCount, useFileTaskCounts, useFlatColumns } from "./extras";
import type { FilesStore } from "./store";

const ROW = 30;

function listHeight() {
  return Math.max(240, (typeof window !== "undefined" ? window.innerHeight : 800) - 220);
}

const colorOf = (c: FolderColor | null | undefined) => c?.hex_clair ?? "transparent";

export function FolderList({ store, path }: { store: FilesStore; path: string }) {
  const entries = store.entries.value;
  const colors = store.folderColors.value;
  const selected = store.selected.value;
  const fileTasks = useFileTaskCounts(entries.filter((e) => e.kind === "file").map((e) => e.canonical_path));
  return (
    <>
      <nav class="crumbs" aria-label={path}>
        {breadcrumb(path).map((c) => (
          <button type="button" class="linkish" key={c.path} onClick={() => void store.openFolder(c.path)}>
            {c.name}
          </button>
        ))}
        <span class={`swatch ${colors[path] ? "" : "none"}`} style={{ background: colorOf(colors[path]) }} />
        <span class="muted">{t.files.count(entries.length)}</span>
        <button
          type="button"
          class="ghost small crumbs-action"
          id="files-new-folder"
          onClick={() => (store.newFolder.value = "")}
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
          {t.files.recent} :{" "}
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
