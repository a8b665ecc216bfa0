// The address books: each with its number of contacts (and, for a CardDAV one, its last
// synchronisation) and exported as a .vcf, a .vcf imported (into the first book that is not of
// collected addresses, made when there is none), and a CardDAV server's books added with its
// address and login.

import { t } from "../../core/i18n";
import { Busy } from "../../app/ui";
import { contactsStore, type CardDavForm as DavForm } from "./contacts";
import { mailStore } from "./store";

function CardDavForm() {
  const contacts = contactsStore();
  const mail = mailStore();
  const f = contacts.davForm.value;
  if (!f) return null;
  const set = (patch: Partial<DavForm>) => {
    contacts.davForm.value = contacts.davForm.value && { ...contacts.davForm.value, ...patch };
  };
  const field = (k: keyof DavForm, label: string, type: string) => (
    <label class="field" key={k}>
      {label}
      <input
        type={type}
        name={`carddav-${k}`}
        autocomplete="off"
        value={f[k]}
        onInput={(e) => set({ [k]: (e.currentTarget as HTMLInputElement).value })}
      />
    </label>
  );
  return (
    <form
      class="mail-form"
      id="carddav-form"
      onSubmit={(e) => {
        e.preventDefault();
        void contacts.addCardDav(mail.current.value?.id);
      }}
    >
      {field("serverUrl", t.mail.book.server, "url")}
      {field("username", t.mail.book.username, "text")}
      {field("password", t.mail.password, "password")}
      <p class="muted small">{t.mail.passwordHint}</p>
      <button type="submit" disabled={contacts.busy.value !== null}>
        {t.mail.book.addServer}
      </button>
      <button type="button" class="ghost" onClick={() => (contacts.davForm.value = null)}>
        {t.mail.cancel}
      </button>
    </form>
  );
}

export function AddressBooks() {
  const contacts = contactsStore();
  const list = contacts.books.value;
  return (
    <div class="panel mail-books" id="mail-books">
      <h2>{t.mail.book.title}</h2>
      {list.length === 0 && <p class="muted">{t.mail.book.none}</p>}
      <ul>
        {list.map((b) => (
          <li key={b.id}>
            <strong>{b.collected ? t.mail.book.collectedName : b.name}</strong>{" "}
            <span class="muted">{t.mail.book.count(b.contactCount)}</span>
            {b.kind === "carddav" && b.lastError && <p class="error small">{b.lastError}</p>}
            <div class="row">
              {b.kind === "carddav" && (
                <button
                  type="button"
                  class="ghost small"
                  disabled={contacts.busy.value !== null}
                  onClick={() => void contacts.syncBook(b.id)}
                >
                  {t.mail.sync}
                </button>
              )}
              <button type="button" class="ghost small" onClick={() => void contacts.exportVcf(b)}>
                {t.mail.book.export}
              </button>
            </div>
          </li>
        ))}
      </ul>
      <label class="ghost file-pick">
        {t.mail.book.import}
        <input
          type="file"
          id="mail-books-import"
          accept=".vcf,text/vcard"
          onChange={(e) => {
            const input = e.currentTarget as HTMLInputElement;
            const file = input.files?.[0];
            if (file) void contacts.importVcf(file).then(() => (input.value = ""));
          }}
        />
      </label>
      {contacts.davForm.value ? (
        <CardDavForm />
      ) : (
        <button type="button" class="ghost" id="mail-books-carddav" onClick={contacts.newCardDav}>
          {t.mail.book.addCardDav}
        </button>
      )}
      {contacts.busy.value && <Busy>{contacts.busy.value}</Busy>}
      {contacts.error.value && (
        <p class="error" role="alert">
          {contacts.error.value}
        </p>
      )}
      {contacts.info.value && (
        <p class="ok" role="status">
          {contacts.info.value}
        </p>
      )}
      <button type="button" class="ghost" onClick={() => (contacts.open.value = false)}>
        {t.mail.book.close}
      </button>
    </div>
  );
}
