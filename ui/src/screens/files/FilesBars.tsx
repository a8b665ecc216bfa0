// The bars above the file list: the folder to open, the search and where it looks, a new folder's
// name, the item waiting to be pasted, what the last action did (with "Annuler" after a move to
// the trash), and a copy's progress.

import { t } from "../../core/i18n";
import { focusBox } from "../../app/focus";
import { formatSize, parentOf } from "./logic";
import type { FilesStore } from "./store";

const valueOf = (e: Event) => (e.currentTarget as HTMLInputElement).value;

export function FilesBars({ store }: { store: FilesStore }) {
  const view = store.view.value;
  const folder = view.kind === "folder" ? view.path : null;
  const newFolder = store.newFolder.value;
  return (
    <>
      <form
        class="files-bar"
        onSubmit={(e) => {
          e.preventDefault();
          const p = store.pathInput.value.trim();
          if (p) void store.openFolder(p);
        }}
      >
        <input
          id="files-path"
          aria-label={t.files.goTo}
          placeholder={t.files.goToHint}
          value={store.pathInput.value}
          onInput={(e) => (store.pathInput.value = valueOf(e))}
        />
        <button type="submit">{t.files.open}</button>
        {folder && parentOf(folder) && (
          <button type="button" onClick={() => void store.openFolder(parentOf(folder)!)}>
            {t.files.up}
          </button>
        )}
      </form>
      <form
        class="files-bar"
        onSubmit={(e) => {
          e.preventDefault();
          void store.runSearch(store.scope.value === "here");
        }}
      >
        <input
          id="files-search"
          type="search"
          aria-label={t.files.search}
          placeholder={t.files.search}
          value={store.query.value}
          onInput={(e) => (store.query.value = valueOf(e))}
        />
        <button type="submit">{t.files.searchGo}</button>
      </form>
      {(view.kind === "folder" || (view.kind === "search" && view.back.kind === "folder")) && (
        <div class="files-scope" id="files-scope" role="radiogroup" aria-label={t.files.searchWhere}>
          {(["here", "all"] as const).map((k) => (
            <label key={k} class="check">
              <input
                type="radio"
                name="files-scope"
                value={k}
                checked={store.scope.value === k}
                onChange={() => (store.scope.value = k)}
              />
              {k === "here" ? t.files.searchHere : t.files.searchAll}
            </label>
          ))}
        </div>
      )}
      {newFolder !== null && folder && (
        <form
          class="files-bar"
          onSubmit={(e) => {
            e.preventDefault();
            void store.createFolder(folder, newFolder);
          }}
        >
          <input
            aria-label={t.files.newFolderName}
            placeholder={t.files.newFolderName}
            value={newFolder}
            {...focusBox}
            onInput={(e) => (store.newFolder.value = valueOf(e))}
          />
          <button type="submit">{t.files.create}</button>
          <button type="button" onClick={() => (store.newFolder.value = null)}>
            {t.files.cancel}
          </button>
        </form>
      )}
    </>
  );
}

/** The item waiting to be pasted, with where it goes: shown over the list's foot, not above it. */
export function ClipBar({ store }: { store: FilesStore }) {
  const view = store.view.value;
  const folder = view.kind === "folder" ? view.path : null;
  const clip = store.clipboard.value;
  if (!clip || !folder || store.transfer.value) return null;
  return (
    <div class="files-bar files-clip" id="files-clipboard">
      <span class="muted">
        {clip.mode === "copy" ? t.files.toCopy(clip.item.name) : t.files.toMove(clip.item.name)}
      </span>
      <button type="button" id="files-paste" onClick={() => void store.paste(folder)}>
        {t.files.paste}
      </button>
      <button type="button" class="ghost" onClick={() => (store.clipboard.value = null)}>
        {t.files.dropClipboard}
      </button>
    </div>
  );
}

export function InfoWithUndo({ store }: { store: FilesStore }) {
  const info = store.info.value;
  if (!info) return null;
  return (
    <p class="info" role="status">
      {info.text}{" "}
      {info.undo && (
        <button type="button" class="linkish" id="files-undo" onClick={() => void store.undoTrash(info.undo!)}>
          {t.files.undo}
        </button>
      )}
    </p>
  );
}

export function TransferBar({ store }: { store: FilesStore }) {
  const tr = store.transfer.value;
  if (!tr) return null;
  const ratio = tr.total > 0 ? Math.min(1, tr.done / tr.total) : 0;
  return (
    <div class="files-transfer" id="files-transfer" role="status">
      <span>{tr.mode === "copy" ? t.files.copying(tr.name) : t.files.moving(tr.name)}</span>
      <progress max={1} value={ratio} aria-label={tr.name} />
      <span class="muted small">{t.files.progress(formatSize(tr.done), formatSize(tr.total))}</span>
      <button type="button" class="ghost" id="files-transfer-cancel" onClick={store.cancelTransfer}>
        {t.files.cancelTransfer}
      </button>
    </div>
  );
}
