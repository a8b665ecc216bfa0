// The trash as far as the file manager knows it: what was sent there from the folders opened here,
// newest first, each with where it came from and the one thing to do with it, put it back.

import { t } from "../../core/i18n";
import { frenchDate } from "../../app/format";
import { formatSize } from "./logic";
import type { FilesStore } from "./store";

export function TrashList({ store }: { store: FilesStore }) {
  const entries = store.trash.value;
  return (
    <div class="files-trash-list" id="files-trash-list">
      <h2>{t.files.trashTitle}</h2>
      <p class="muted">
        <button type="button" class="linkish" id="files-trash-back" onClick={store.goBack}>
          {t.files.close}
        </button>
      </p>
      {entries.length === 0 && <p class="muted">{t.files.trashEmpty}</p>}
      <ul>
        {entries.map((e) => (
          <li key={e.id} class="trash-row" data-path={e.original_path}>
            <span class={`ficon ${e.kind}`} aria-hidden="true" />
            <span class="trash-name">
              <strong>{e.name}</strong>
              <span class="muted small">
                {t.files.trashFrom(e.parent_path)}
                {e.deleted_at > 0 && ` · ${t.files.trashOn(frenchDate(e.deleted_at))}`}
                {e.size !== null && ` · ${formatSize(e.size)}`}
              </span>
            </span>
            <button type="button" class="ghost small" onClick={() => void store.restore(e)}>
              {t.files.restore}
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}
