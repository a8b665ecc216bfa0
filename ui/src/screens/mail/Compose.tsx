// Writing a message: To, Cc and Bcc (several addresses each, completed from the address books),
// Reply-To, the subject and the text (formatted, or a text alone), attachments (files chosen, or
// those of a forwarded message), sent with a copy in "Envoyés" or kept as a draft.

import { t } from "../../core/i18n";
import { contactsStore, type RecipientField, withSuggestion } from "./contacts";
import { MailEditor } from "./MailEditor";
import { mailStore, type Draft } from "./store";

type Key = "to" | "cc" | "bcc" | "replyTo" | "subject";

const RECIPIENTS: readonly string[] = ["to", "cc", "bcc"];

export function Compose() {
  const contacts = contactsStore();
  const mail = mailStore();
  const d = mail.draft.value;
  const a = mail.current.value;
  if (!d || !a) return null;
  const set = (patch: Partial<Draft>) => {
    mail.draft.value = mail.draft.value && { ...mail.draft.value, ...patch };
  };
  const shown = contacts.suggestions.value;
  const pick = (k: RecipientField, i: number) => {
    const s = contacts.suggestions.value?.items[i];
    if (!s) return;
    set({ [k]: withSuggestion(d[k], s) });
    contacts.closeSuggestions();
  };
  const onKey = (k: Key, e: KeyboardEvent) => {
    if (!shown || shown.field !== k) return;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      contacts.moveChoice(e.key === "ArrowDown" ? 1 : -1);
    } else if (e.key === "Enter" || e.key === "Tab") {
      e.preventDefault();
      pick(k, shown.chosen);
    } else if (e.key === "Escape") {
      contacts.closeSuggestions();
    }
  };
  const field = (k: Key, label: string, hint?: string) => {
    const recipient = RECIPIENTS.includes(k);
    const list = recipient && shown?.field === k ? shown : null;
    return (
      <label class="field mail-recipient" key={k}>
        {label}
        <input
          type="text"
          name={k}
          placeholder={hint}
          value={d[k]}
          autocomplete="off"
          spellcheck={k === "subject"}
          role={recipient ? "combobox" : undefined}
          aria-expanded={recipient ? list !== null : undefined}
          aria-controls={recipient ? `mail-suggest-${k}` : undefined}
          onInput={(e) => {
            const value = (e.currentTarget as HTMLInputElement).value;
            set({ [k]: value });
            if (recipient) void contacts.complete(k as RecipientField, value);
          }}
          onKeyDown={(e) => onKey(k, e)}
          onBlur={() => recipient && contacts.closeSuggestions()}
        />
        {list && (
          <ul class="mail-suggestions" role="listbox" id={`mail-suggest-${k}`}>
            {list.items.map((s, i) => (
              <li
                key={`${s.contactId}-${s.email}`}
                role="option"
                aria-selected={i === list.chosen}
                class={i === list.chosen ? "sel" : ""}
                // Before the field's blur, which would close the list.
                onMouseDown={(e) => {
                  e.preventDefault();
                  pick(k as RecipientField, i);
                }}
              >
                {s.group ? (
                  <>
                    <strong>{s.name}</strong> <span class="muted">{t.mail.book.members(s.members.length)}</span>
                  </>
                ) : (
                  <>
                    {s.name && <strong>{s.name}</strong>} <span class="muted">{s.email}</span>
                  </>
                )}
              </li>
            ))}
          </ul>
        )}
      </label>
    );
  };
  return (
    <form
      class="panel mail-form"
      id="mail-compose-form"
      onSubmit={(e) => {
        e.preventDefault();
        void mail.sendDraft();
      }}
    >
      <h2>{(d.mode && t.mail.composeTitle[d.mode]) || t.mail.compose}</h2>
      <p class="muted">
        {t.mail.fromLabel}&nbsp;: {t.mail.from(a.displayName, a.email)}
      </p>
      {field("to", t.mail.to, t.mail.toMany)}
      {field("cc", t.mail.cc)}
      {field("bcc", t.mail.bcc)}
      {field("replyTo", t.mail.replyToLabel)}
      {field("subject", t.mail.subject)}
      <div class="field mail-body">
        <div class="row">
          <span>{t.mail.body}</span>
          <button type="button" class="linkish small" id="mail-format-mode" onClick={() => mail.setFormatted(!d.doc)}>
            {d.doc ? t.mail.plainText : t.mail.formatted}
          </button>
        </div>
        {d.doc ? (
          <MailEditor
            key={d.edition}
            initial={d.doc}
            id="mail-body-editor"
            label={t.mail.body}
            onChange={mail.setDoc}
            onRefused={mail.refuse}
          />
        ) : (
          <textarea
            name="body"
            rows={12}
            aria-label={t.mail.body}
            value={d.body}
            onInput={(e) => set({ body: (e.currentTarget as HTMLTextAreaElement).value })}
          />
        )}
      </div>
      <div class="mail-attachments" id="mail-compose-attachments">
        <ul>
          {d.attachments.map((f, i) => (
            <li key={`${f.name}-${i}`}>
              {f.name}{" "}
              <button
                type="button"
                class="linkish small"
                onClick={() => set({ attachments: d.attachments.filter((_, k) => k !== i) })}
              >
                {t.mail.detach}
              </button>
            </li>
          ))}
        </ul>
        <label class="file-button">
          {t.mail.attach}
          <input
            type="file"
            multiple
            id="mail-attach"
            onChange={(e) => {
              const input = e.currentTarget as HTMLInputElement;
              if (input.files) void mail.attachFiles(input.files).then(() => (input.value = ""));
            }}
          />
        </label>
      </div>
      <button type="submit" id="mail-send" disabled={mail.busy.value !== null}>
        {t.mail.send}
      </button>
      <button type="button" class="ghost" id="mail-save-draft" onClick={() => void mail.saveDraft()}>
        {t.mail.saveDraft}
      </button>
      <button type="button" class="ghost" onClick={() => (mail.draft.value = null)}>
        {t.mail.cancel}
      </button>
    </form>
  );
}
