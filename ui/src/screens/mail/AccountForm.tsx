// Adding or editing an account: its address and name, the login name when it is not the
// address, each server with its port and its security (TLS from the first byte, or STARTTLS),
// and the password (kept as it is when left empty on an edit).

import { t } from "../../core/i18n";
import type { MailSecurity } from "../../core/records";
import * as mail from "./store";

type TextKey = "email" | "displayName" | "username" | "imapHost" | "imapPort" | "smtpHost" | "smtpPort" | "password";

export function AccountForm() {
  const f = mail.form.value;
  if (!f) return null;
  const set = (patch: Partial<mail.AccountForm>) => {
    mail.form.value = mail.form.value && { ...mail.form.value, ...patch };
  };
  const field = (k: TextKey, label: string, type: string) => (
    <label class="field" key={k}>
      {label}
      <input
        type={type}
        name={k}
        autocomplete="off"
        spellcheck={k === "displayName"}
        value={f[k]}
        onInput={(e) => set({ [k]: (e.currentTarget as HTMLInputElement).value })}
      />
    </label>
  );
  const security = (k: "imapSecurity" | "smtpSecurity", port: "imapPort" | "smtpPort") => (
    <label class="field">
      {t.mail.security}
      <select
        name={k}
        value={f[k]}
        onChange={(e) => {
          const v = (e.currentTarget as HTMLSelectElement).value as MailSecurity;
          // The usual port of the mode chosen, unless another one was typed.
          const usual = { imapPort: { tls: "993", starttls: "143" }, smtpPort: { tls: "465", starttls: "587" } }[port];
          const typed = f[port];
          set({ [k]: v, ...(typed === usual.tls || typed === usual.starttls || !typed ? { [port]: usual[v] } : {}) });
        }}
      >
        <option value="tls">{t.mail.securityTls}</option>
        <option value="starttls">{t.mail.securityStarttls}</option>
      </select>
    </label>
  );
  return (
    <form
      class="panel mail-form"
      id="mail-account-form"
      onSubmit={(e) => {
        e.preventDefault();
        void mail.saveAccount();
      }}
    >
      <h2>{f.id ? t.mail.editAccount : t.mail.addAccount}</h2>
      {field("email", t.mail.email, "email")}
      {field("displayName", t.mail.displayName, "text")}
      {field("username", t.mail.username, "text")}
      <fieldset>
        {field("imapHost", t.mail.imapHost, "text")}
        {field("imapPort", t.mail.imapPort, "number")}
        {security("imapSecurity", "imapPort")}
      </fieldset>
      <fieldset>
        {field("smtpHost", t.mail.smtpHost, "text")}
        {field("smtpPort", t.mail.smtpPort, "number")}
        {security("smtpSecurity", "smtpPort")}
      </fieldset>
      {field("password", t.mail.password, "password")}
      <p class="muted small">{f.id ? t.mail.passwordKeep : t.mail.passwordHint}</p>
      <button type="submit" disabled={mail.busy.value !== null}>
        {t.mail.save}
      </button>
      <button type="button" class="ghost" onClick={() => (mail.form.value = null)}>
        {t.mail.cancel}
      </button>
    </form>
  );
}
