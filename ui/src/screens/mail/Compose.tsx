// Writing a message: To, Cc and Bcc (several addresses each), Reply-To, the subject and text,
// attachments (files chosen, or those of a forwarded message), sent with a copy in "Envoyés" or
// kept as a draft.

import { t } from "../../core/i18n";
import * as mail from "./store";

type Key = "to" | "cc" | "bcc" | "replyTo" | "subject";

export function Compose() {
  const d = mail.draft.value;
  const a = mail.current.value;
  if (!d || !a) return null;
  const set = (patch: Partial<mail.Draft>) => {
    mail.draft.value = mail.draft.value && { ...mail.draft.value, ...patch };
  };
  const field = (k: Key, label: string, hint?: string) => (
    <label class="field" key={k}>
      {label}
      <input
        type="text"
        name={k}
        placeholder={hint}
        value={d[k]}
        onInput={(e) => set({ [k]: (e.currentTarget as HTMLInputElement).value })}
      />
    </label>
  );
  return (
    <form
      class="panel mail-form"
      id="mail-compose-form"
      onSubmit={(e) => {
        e.preventDefault();
        void mail.sendDraft();
      }}
    >
      <h2>{t.mail.compose}</h2>
      <p class="muted">
        {t.mail.fromLabel} : {t.mail.from(a.displayName, a.email)}
      </p>
      {field("to", t.mail.to, t.mail.toMany)}
      {field("cc", t.mail.cc)}
      {field("bcc", t.mail.bcc)}
      {field("replyTo", t.mail.replyToLabel)}
      {field("subject", t.mail.subject)}
      <label class="field">
        {t.mail.body}
        <textarea
          name="body"
          rows={12}
          value={d.body}
          onInput={(e) => set({ body: (e.currentTarget as HTMLTextAreaElement).value })}
        />
      </label>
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
        <label class="ghost file-pick">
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
