// A paste whose item's name is already taken in the folder: the user says what to do with it.

import { t } from "../../core/i18n";
import { baseName } from "./logic";
import type { FilesStore } from "./store";

export function ConflictDialog({ store }: { store: FilesStore }) {
  const pending = store.pending.value;
  const first = pending?.conflicts[0];
  if (!pending || !first) return null;
  return (
    <div class="modal-back">
      <div class="confirm files-conflict" role="alertdialog" id="files-conflict" aria-label={t.files.conflictTitle}>
        <strong>{t.files.conflictTitle}</strong>
        <p>{t.files.conflictText(baseName(first.target), t.files.conflictKinds[first.target_kind] ?? "")}</p>
        <div class="row wrap">
          <button type="button" id="files-conflict-replace" class="danger" onClick={() => void store.answer("replace")}>
            {t.files.replace}
          </button>
          <button type="button" id="files-conflict-keep" onClick={() => void store.answer("keep_both")}>
            {t.files.keepBoth}
          </button>
          <button type="button" id="files-conflict-skip" class="ghost" onClick={() => void store.answer("skip")}>
            {t.files.skip}
          </button>
        </div>
      </div>
    </div>
  );
}
