// The chosen item's column: its name and place, rename, copy or move, the trash or a deletion for
// good (each confirmed, naming the item), a folder's colour, a file's tasks, a PDF's text and the
// viewer. It stands over the right of the list while an item is chosen and is not there
// otherwise: the list keeps the whole width for the names, and choosing or leaving an item never
// moves a row.

import { t } from "../../core/i18n";
import { focusBox } from "../../app/focus";
import { isPdf, parentOf } from "./logic";
import { FileTasks } from "./extras";
import { FolderColorPanel } from "./FolderColor";
import type { FilesStore, Selected } from "./store";

function RenameForm({ store, item, value }: { store: FilesStore; item: Selected; value: string }) {
  return (
    <form
      onSubmit={(e) => {
        e.preventDefault();
        void store.rename(item, value);
      }}
    >
      <input
        id="files-rename-input"
        aria-label={t.files.renameTo}
        value={value}
        {...focusBox}
        onInput={(e) => (store.renaming.value = (e.currentTarget as HTMLInputElement).value)}
      />
      <button type="submit">{t.files.save}</button>
      <button type="button" onClick={() => (store.renaming.value = null)}>
        {t.files.cancel}
      </button>
    </form>
  );
}

function Actions({ store, item }: { store: FilesStore; item: Selected }) {
  const view = store.view.value;
  return (
    <div class="actions">
      <button type="button" id="files-rename" onClick={() => (store.renaming.value = item.name)}>
        {t.files.rename}
      </button>
      {view.kind === "folder" && (
        <>
          <button type="button" id="files-copy" onClick={() => store.hold("copy", item)}>
            {t.files.copy}
          </button>
          <button type="button" id="files-cut" onClick={() => store.hold("move", item)}>
            {t.files.cut}
          </button>
        </>
      )}
      <button type="button" id="files-trash" onClick={() => (store.confirm.value = { what: "trash", item })}>
        {t.files.trash}
      </button>
      {view.kind !== "folder" && (
        <button type="button" id="files-show" onClick={() => store.showInFolder(item.path)}>
          {t.files.showInFolder}
        </button>
      )}
      <button
        type="button"
        onClick={() => void store.openInSystem(item.folder ? item.path : (parentOf(item.path) ?? item.path))}
      >
        {t.files.openInSystem}
      </button>
      {/* Apart from the rest, so that it is never taken for one of them. */}
      <button
        type="button"
        class="danger files-delete"
        id="files-delete"
        onClick={() => (store.confirm.value = { what: "delete", item })}
      >
        {t.files.delete}
      </button>
    </div>
  );
}

function ConfirmBox({ store }: { store: FilesStore }) {
  const c = store.confirm.value;
  if (!c) return null;
  const forGood = c.what === "delete";
  return (
    <div
      class={`confirm ${forGood ? "confirm-danger" : ""}`}
      role="alertdialog"
      id="files-confirm-box"
      aria-label={forGood ? t.files.delete : t.files.trash}
    >
      <p>{forGood ? t.files.deleteConfirm(c.item.name) : t.files.trashConfirm(c.item.name)}</p>
      <button type="button" id="files-confirm" class={forGood ? "danger" : ""} onClick={() => void store.remove(c)}>
        {forGood ? t.files.delete : t.files.confirm}
      </button>
      <button type="button" class="ghost" onClick={() => (store.confirm.value = null)}>
        {t.files.cancel}
      </button>
    </div>
  );
}

function PdfActions({ store, item }: { store: FilesStore; item: Selected }) {
  const text = store.pdfText.value;
  return (
    <div class="pdf-actions">
      <button type="button" id="files-pdf-text" onClick={() => void store.readPdfText(item)}>
        {t.files.pdfText}
      </button>
      <button type="button" id="files-pdf-open" onClick={() => void store.openPdf(item)}>
        {t.files.pdfOpen}
      </button>
      <p class="muted small">{t.files.pdfOpenHint}</p>
      {text !== null && <pre class="pdf-text">{text}</pre>}
    </div>
  );
}

export function Detail({ store }: { store: FilesStore }) {
  const item = store.selected.value;
  if (!item) return null;
  const renaming = store.renaming.value;
  const close = () => (store.selected.value = null);
  return (
    <aside
      class="files-detail"
      aria-label={item.name}
      onKeyDown={(e) => {
        if (e.key === "Escape" && renaming === null && !store.confirm.value) close();
      }}
    >
      <button
        type="button"
        class="x files-detail-close"
        id="files-detail-close"
        aria-label={t.files.close}
        onClick={close}
      >
        ×
      </button>
      <h2 class="fdetail-name">{item.name}</h2>
      <p class="muted small">{item.path}</p>
      {renaming !== null ? (
        <RenameForm store={store} item={item} value={renaming} />
      ) : (
        <Actions store={store} item={item} />
      )}
      <ConfirmBox store={store} />
      {!item.folder && <FileTasks path={item.path} name={item.name} />}
      {item.folder && (
        <FolderColorPanel
          path={item.path}
          colors={store.colors.value}
          onDone={(m) => {
            store.info.value = m ? { text: m } : null;
            store.refresh();
          }}
          onError={store.fail}
        />
      )}
      {!item.folder && isPdf(item.name) && <PdfActions store={store} item={item} />}
    </aside>
  );
}
