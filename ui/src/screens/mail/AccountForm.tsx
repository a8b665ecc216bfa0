// Adding or editing an account: its address and name, the login name when it is not the
// address, each server with its port and its security (TLS from the first byte, or STARTTLS),
// and the password (kept as it is when left empty on an edit), or a sign-in in the browser with
// a provider (OAuth2): confirmed before the browser opens, then waited for; and the account's
// signature, formatted or a text alone.

import { t } from "../../core/i18n";
import type { MailSecurity } from "../../core/records";
import { MailEditor } from "./MailEditor";
import { mailStore, type AccountForm as Form } from "./store";

type TextKey =
  | "email"
  | "displayName"
  | "username"
  | "imapHost"
  | "imapPort"
  | "smtpHost"
  | "smtpPort"
  | "password"
  | "issuer"
  | "clientId";

export function AccountForm() {
  const mail = mailStore();
  const f = mail.form.value;
  if (!f) return null;
  const set = (patch: Partial<Form>) => {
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
  const oauth = f.auth === "oauth2";
  const s = mail.signIn.value;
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
      {s && (
        <div class="confirm" role="alertdialog" id="mail-sign-in">
          <p>{s.waiting ? t.mail.signInWaiting : t.mail.signInConfirm(s.provider, s.host)}</p>
          {!s.waiting && (
            <button type="button" id="mail-open-browser" onClick={() => void mail.confirmSignIn()}>
              {t.mail.openBrowser}
            </button>
          )}
          <button type="button" class="ghost" onClick={() => void mail.cancelSignIn()}>
            {t.mail.cancel}
          </button>
        </div>
      )}
      {f.id && oauth ? (
        <p class="muted small">{t.mail.oauthAccount}</p>
      ) : (
        <label class="field">
          {t.mail.authMode}
          <select
            name="auth"
            value={f.auth}
            onChange={(e) => {
              const auth = (e.currentTarget as HTMLSelectElement).value as Form["auth"];
              set({ auth });
              if (auth === "oauth2") void mail.loadProviders();
            }}
          >
            <option value="password">{t.mail.authPassword}</option>
            <option value="oauth2">{t.mail.authOauth}</option>
          </select>
        </label>
      )}
      {oauth && !f.id && (
        <label class="field">
          {t.mail.provider}
          <select
            name="provider"
            value={f.provider}
            onChange={(e) => mail.chooseProvider((e.currentTarget as HTMLSelectElement).value)}
          >
            {mail.providers.value.map((p) => (
              <option key={p.id} value={p.id} disabled={!p.available}>
                {p.available ? p.name : t.mail.providerUnavailable(p.name)}
              </option>
            ))}
            <option value="other">{t.mail.otherProvider}</option>
          </select>
        </label>
      )}
      {oauth && !f.id && f.provider === "other" && (
        <>
          {field("issuer", t.mail.issuer, "url")}
          <p class="muted small">{t.mail.issuerHint}</p>
          {field("clientId", t.mail.clientId, "text")}
          <p class="muted small">{t.mail.clientIdHint}</p>
        </>
      )}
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
      {f.signature && (
        <div class="field mail-signature">
          <span>{t.mail.signature}</span>
          <MailEditor
            key={f.id ?? "new"}
            initial={f.signature}
            id="mail-signature-editor"
            label={t.mail.signature}
            onChange={mail.setSignature}
            onRefused={mail.refuse}
          />
          <p class="muted small">{t.mail.signatureHint}</p>
        </div>
      )}
      {!oauth && field("password", t.mail.password, "password")}
      <p class="muted small">{oauth ? t.mail.oauthHint : f.id ? t.mail.passwordKeep : t.mail.passwordHint}</p>
      <button type="submit" disabled={mail.busy.value !== null || s !== null}>
        {oauth && !f.id ? t.mail.signIn : t.mail.save}
      </button>
      <button type="button" class="ghost" disabled={s !== null} onClick={() => (mail.form.value = null)}>
        {t.mail.cancel}
      </button>
    </form>
  );
}
