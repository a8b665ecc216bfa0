// A folder's files: its messages exported to an .mbox file, an .mbox file imported into it or into
// a new folder (where it goes asked once the file is chosen), and how far either has gone.

import { t } from "../../core/i18n";
import { Busy, ErrorLine, InfoLine } from "../../app/ui";
import { mailStore } from "./store";
import { transferStore } from "./transfer";

export function FolderFileActions() {
  const files = transferStore();
  const mail = mailStore();
  const f = mail.folder.value;
  const running = files.progress.value !== null;
  return (
    <>
      <button
        type="button"
        class="ghost"
        id="mail-export-mbox"
        disabled={!f || running || mail.busy.value !== null}
        onClick={() => f && void files.exportMbox(f)}
      >
        {t.mail.files.exportMbox}
      </button>
      <button
        type="button"
        class="ghost"
        id="mail-import-mbox"
        disabled={running || mail.busy.value !== null}
        onClick={() => void files.chooseMbox()}
      >
        {t.mail.files.importMbox}
      </button>
    </>
  );
}

export function FolderFileState() {
  const files = transferStore();
  const mail = mailStore();
  const a = mail.current.value;
  const f = mail.folder.value;
  const c = files.choice.value;
  const p = files.progress.value;
  return (
    <>
      {p && (
        <Busy>
          {p.what === "export" ? t.mail.files.exporting(p.done, p.total) : t.mail.files.importing(p.done, p.total)}
        </Busy>
      )}
      {c && a && (
        <form
          class="mail-import-choice"
          id="mail-import-choice"
          onSubmit={(e) => {
            e.preventDefault();
            void files.importMbox(a, f);
          }}
        >
          <p>{t.mail.files.where}</p>
          <label>
            <input
              type="radio"
              name="mail-import-into"
              checked={c.into === "new"}
              onChange={() => (files.choice.value = { ...c, into: "new" })}
            />{" "}
            {t.mail.files.intoNew}
          </label>
          {c.into === "new" && (
            <label class="block">
              {t.mail.files.newName}
              <input
                id="mail-import-name"
                value={c.name}
                onInput={(e) => (files.choice.value = { ...c, name: (e.currentTarget as HTMLInputElement).value })}
              />
            </label>
          )}
          {f && (
            <label>
              <input
                type="radio"
                name="mail-import-into"
                checked={c.into === "here"}
                onChange={() => (files.choice.value = { ...c, into: "here" })}
              />{" "}
              {t.mail.files.intoHere(t.mail.folderNames[f.specialUse] ?? f.displayName)}
            </label>
          )}
          <div class="row">
            <button type="submit" id="mail-import-go">
              {t.mail.files.importNow}
            </button>
            <button type="button" class="ghost" onClick={() => (files.choice.value = null)}>
              {t.mail.files.cancel}
            </button>
          </div>
        </form>
      )}
      <ErrorLine error={files.error.value} />
      <InfoLine info={files.info.value} />
    </>
  );
}
