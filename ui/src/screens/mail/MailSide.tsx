// The mail screen's side: the accounts, the folders of the one chosen with their unread counts,
// the account's actions (edit, test, remove), and the address books.

import { useState } from "preact/hooks";
import { t } from "../../core/i18n";
import { Busy } from "../../app/ui";
import { contactsStore } from "./contacts";
import { mailStore } from "./store";

export function MailSide() {
  const contacts = contactsStore();
  const mail = mailStore();
  const [confirm, setConfirm] = useState(false);
  const a = mail.current.value;
  return (
    <aside class="mail-side">
      <h2>{t.mail.accounts}</h2>
      {mail.accounts.value.length === 0 && <p class="muted">{t.mail.noAccount}</p>}
      <ul>
        {mail.accounts.value.map((x) => (
          <li key={x.id} class={a?.id === x.id ? "sel" : ""}>
            <button type="button" class="linkish" onClick={() => void mail.pickAccount(x)}>
              {x.email}
            </button>
          </li>
        ))}
      </ul>
      <button type="button" class="ghost" id="mail-add" onClick={mail.newAccount}>
        {t.mail.addAccount}
      </button>
      <button type="button" class="ghost" id="mail-books-open" onClick={() => void contacts.showBooks()}>
        {t.mail.book.title}
      </button>
      {a && (
        <>
          <h2>{t.mail.folders}</h2>
          <ul class="mail-folders" id="mail-folders">
            {mail.folders.value.map((f) => (
              <li key={f.id} class={mail.folder.value?.id === f.id ? "sel" : ""}>
                <button type="button" class="linkish" data-use={f.specialUse} onClick={() => void mail.pickFolder(f)}>
                  {t.mail.folderNames[f.specialUse] ?? f.displayName}
                  {f.unseen > 0 && <span class="badge">{f.unseen}</span>}
                </button>
              </li>
            ))}
          </ul>
          <div class="mail-account-actions">
            <button type="button" class="ghost" id="mail-edit" onClick={() => mail.editAccount(a)}>
              {t.mail.editAccount}
            </button>
            {a.auth === "oauth2" && (
              <button type="button" class="ghost" id="mail-sign-in-again" onClick={() => void mail.signInAgain(a)}>
                {t.mail.signInAgain}
              </button>
            )}
            <button
              type="button"
              class="ghost"
              id="mail-test"
              disabled={mail.busy.value !== null}
              onClick={() => void mail.checkAccount()}
            >
              {t.mail.test}
            </button>
            {mail.busy.value === t.mail.testing && <Busy>{t.mail.testing}</Busy>}
            {mail.checked.value && (
              <p class={mail.checked.value.ok ? "ok small" : "error small"} id="mail-test-result" role="status">
                {mail.checked.value.text}
              </p>
            )}
            <button type="button" class="ghost" onClick={() => setConfirm(true)}>
              {t.mail.remove}
            </button>
            {confirm && (
              <div class="confirm" role="alertdialog">
                <p>{t.mail.removeConfirm(a.email)}</p>
                <button
                  type="button"
                  class="danger"
                  onClick={() => {
                    setConfirm(false);
                    void mail.removeAccount();
                  }}
                >
                  {t.mail.confirm}
                </button>
                <button type="button" class="ghost" onClick={() => setConfirm(false)}>
                  {t.mail.cancel}
                </button>
              </div>
            )}
          </div>
        </>
      )}
    </aside>
  );
}
