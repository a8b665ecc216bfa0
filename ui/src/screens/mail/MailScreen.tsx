// Mail: accounts (the password goes to the system's credential store), the inbox fetched from the
// server, a message read with its HTML made inert, and a message composed and sent. Every wait on
// a server shows what is going on, and every failure is said in the user's words.

import { useEffect, useState } from "preact/hooks";
import { invoke } from "../../core/client";
import { t } from "../../core/i18n";
import type { MailSummary, PostelAccount } from "../../core/records";
import { Busy, ErrorLine, Field, InfoLine } from "../../app/ui";
import { looksLikeHtml, sanitizeMail } from "./sanitize";
import { decodeHeader, mailDate, mailError } from "./words";

const EMPTY_ACCOUNT = {
  email: "",
  displayName: "",
  imapHost: "",
  imapPort: "993",
  smtpHost: "",
  smtpPort: "465",
  useTls: true,
  password: "",
};

export function MailScreen() {
  const [accounts, setAccounts] = useState<PostelAccount[]>([]);
  const [current, setCurrent] = useState<PostelAccount | null>(null);
  const [messages, setMessages] = useState<MailSummary[]>([]);
  const [reading, setReading] = useState<{ summary: MailSummary; body: string } | null>(null);
  const [form, setForm] = useState<typeof EMPTY_ACCOUNT | null>(null);
  const [compose, setCompose] = useState<{ to: string; subject: string; body: string } | null>(null);
  const [confirm, setConfirm] = useState(false);
  // What the screen waits for, in words; null when it waits for nothing.
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [info, setInfo] = useState<string | null>(null);
  // The connection test's outcome, said beside its button: success answers no value.
  const [tested, setTested] = useState<{ ok: boolean; text: string } | null>(null);
  const fail = (e: unknown) => setError(mailError(e));
  const waitFor = async <T,>(what: string, work: () => Promise<T>): Promise<T | undefined> => {
    setError(null);
    setInfo(null);
    setBusy(what);
    try {
      return await work();
    } catch (e) {
      fail(e);
      return undefined;
    } finally {
      setBusy(null);
    }
  };

  const loadAccounts = () =>
    invoke("cmd_postel_list_accounts", {}).then((a) => {
      setAccounts(a);
      if (a.length && !current) void pick(a[0]!);
    }, fail);
  useEffect(() => void loadAccounts(), []);

  const pick = async (a: PostelAccount) => {
    setCurrent(a);
    setTested(null);
    setReading(null);
    setMessages([]);
    const list = await waitFor(t.mail.fetching, () => invoke("cmd_postel_fetch", { id: a.id, limit: 50 }));
    if (list) setMessages(list);
  };

  const read = async (m: MailSummary) => {
    if (!current) return;
    setCompose(null);
    const b = await waitFor(t.mail.opening, () => invoke("cmd_postel_fetch_body", { id: current.id, uid: m.uid }));
    if (b) setReading({ summary: m, body: b.body });
  };

  const safe = reading && looksLikeHtml(reading.body) ? sanitizeMail(reading.body) : null;

  return (
    <div class="mail">
      <aside class="mail-side">
        <h2>{t.mail.accounts}</h2>
        {accounts.length === 0 && <p class="muted">{t.mail.noAccount}</p>}
        <ul>
          {accounts.map((a) => (
            <li key={a.id} class={current?.id === a.id ? "sel" : ""}>
              <button type="button" class="linkish" onClick={() => void pick(a)}>
                {a.email}
              </button>
            </li>
          ))}
        </ul>
        <button type="button" class="ghost" id="mail-add" onClick={() => setForm({ ...EMPTY_ACCOUNT })}>
          {t.mail.addAccount}
        </button>
        {current && (
          <div class="mail-account-actions">
            <button
              type="button"
              class="ghost"
              id="mail-test"
              disabled={busy !== null}
              onClick={() => {
                setTested(null);
                void waitFor(t.mail.testing, async () => {
                  try {
                    await invoke("cmd_postel_test", { id: current.id });
                    setTested({ ok: true, text: t.mail.tested });
                  } catch (e) {
                    setTested({ ok: false, text: mailError(e) });
                  }
                });
              }}
            >
              {t.mail.test}
            </button>
            {busy === t.mail.testing && <Busy>{t.mail.testing}</Busy>}
            {tested && (
              <p class={tested.ok ? "ok small" : "error small"} id="mail-test-result" role="status">
                {tested.text}
              </p>
            )}
            <button type="button" class="ghost" onClick={() => setConfirm(true)}>
              {t.mail.remove}
            </button>
            {confirm && (
              <div class="confirm" role="alertdialog">
                <p>{t.mail.removeConfirm(current.email)}</p>
                <button
                  type="button"
                  class="danger"
                  onClick={() => {
                    setConfirm(false);
                    invoke("cmd_postel_delete_account", { id: current.id }).then(() => {
                      setCurrent(null);
                      setMessages([]);
                      return loadAccounts();
                    }, fail);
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
        )}
      </aside>

      <section class="mail-list">
        <div class="row">
          <h2>{t.mail.inbox}</h2>
          {current && (
            <>
              <button
                type="button"
                class="ghost"
                id="mail-refresh"
                disabled={busy !== null}
                onClick={() => void pick(current)}
              >
                {t.mail.refresh}
              </button>
              <button type="button" id="mail-compose" onClick={() => setCompose({ to: "", subject: "", body: "" })}>
                {t.mail.compose}
              </button>
            </>
          )}
        </div>
        {current && <p class="muted small">{t.mail.inboxOnly}</p>}
        {busy && <Busy>{busy}</Busy>}
        <ErrorLine error={error} />
        <InfoLine info={info} />
        {current && !busy && messages.length === 0 && <p class="muted">{t.mail.noMessage}</p>}
        <ul class="mail-messages" id="mail-messages">
          {messages.map((m) => (
            <li key={m.uid} class={reading?.summary.uid === m.uid ? "sel" : ""}>
              <button type="button" class="mail-item" disabled={busy !== null} onClick={() => void read(m)}>
                <span class="mail-item-head">
                  <strong>{decodeHeader(m.fromName) || m.fromEmail}</strong>
                  <span class="muted small">{mailDate(m.date)}</span>
                </span>
                <span class="mail-subject">{decodeHeader(m.subject) || t.mail.noSubject}</span>
              </button>
            </li>
          ))}
        </ul>
      </section>

      <section class="mail-read">
        {form ? (
          <form
            class="panel mail-form"
            id="mail-account-form"
            onSubmit={(e) => {
              e.preventDefault();
              const f = form;
              void waitFor(t.mail.saving, () =>
                invoke("cmd_postel_save_account", {
                  input: {
                    email: f.email.trim(),
                    displayName: f.displayName.trim(),
                    imapHost: f.imapHost.trim(),
                    imapPort: Number(f.imapPort),
                    smtpHost: f.smtpHost.trim(),
                    smtpPort: Number(f.smtpPort),
                    useTls: f.useTls,
                  },
                  password: f.password,
                }),
              ).then((a) => {
                if (!a) return;
                setForm(null);
                void loadAccounts().then(() => pick(a));
              });
              // The password leaves the page's state at once.
              setForm({ ...f, password: "" });
            }}
          >
            <h2>{t.mail.addAccount}</h2>
            {(
              [
                ["email", t.mail.email, "email"],
                ["displayName", t.mail.displayName, "text"],
                ["imapHost", t.mail.imapHost, "text"],
                ["imapPort", t.mail.imapPort, "number"],
                ["smtpHost", t.mail.smtpHost, "text"],
                ["smtpPort", t.mail.smtpPort, "number"],
                ["password", t.mail.password, "password"],
              ] as const
            ).map(([k, label, type]) => (
              <label class="field" key={k}>
                {label}
                <input
                  type={type}
                  name={k}
                  autocomplete="off"
                  value={form[k]}
                  onInput={(e) => {
                    const v = (e.currentTarget as HTMLInputElement).value;
                    // From the latest state: several fields may change before the next redraw.
                    setForm((f) => f && { ...f, [k]: v });
                  }}
                />
              </label>
            ))}
            <p class="muted small">{t.mail.passwordHint}</p>
            <label class="check">
              <input
                type="checkbox"
                checked={form.useTls}
                onChange={(e) => {
                  const v = (e.currentTarget as HTMLInputElement).checked;
                  setForm((f) => f && { ...f, useTls: v });
                }}
              />
              {t.mail.useTls}
            </label>
            <button type="submit" disabled={busy !== null}>
              {t.mail.save}
            </button>
            <button type="button" class="ghost" onClick={() => setForm(null)}>
              {t.mail.cancel}
            </button>
          </form>
        ) : compose && current ? (
          <form
            class="panel mail-form"
            id="mail-compose-form"
            onSubmit={(e) => {
              e.preventDefault();
              const c = compose;
              const to = c.to.trim();
              void waitFor(t.mail.sending, () =>
                invoke("cmd_postel_send", { id: current.id, to, subject: c.subject, body: c.body }),
              ).then((r) => {
                if (r === undefined) return;
                setCompose(null);
                setInfo(t.mail.sentTo(to));
              });
            }}
          >
            <h2>{t.mail.compose}</h2>
            <p class="muted">
              {t.mail.fromLabel} : {t.mail.from(current.displayName, current.email)}
            </p>
            <Field
              label={t.mail.to}
              type="text"
              name="to"
              placeholder={t.mail.toHint}
              value={compose.to}
              onInput={(e) => {
                const v = (e.currentTarget as HTMLInputElement).value;
                setCompose((c) => c && { ...c, to: v });
              }}
            />
            <Field
              label={t.mail.subject}
              type="text"
              name="subject"
              value={compose.subject}
              onInput={(e) => {
                const v = (e.currentTarget as HTMLInputElement).value;
                setCompose((c) => c && { ...c, subject: v });
              }}
            />
            <label class="field">
              {t.mail.body}
              <textarea
                name="body"
                rows={12}
                value={compose.body}
                onInput={(e) => {
                  const v = (e.currentTarget as HTMLTextAreaElement).value;
                  setCompose((c) => c && { ...c, body: v });
                }}
              />
            </label>
            <p class="muted small">{t.mail.plainOnly}</p>
            <button type="submit" id="mail-send" disabled={busy !== null}>
              {t.mail.send}
            </button>
            <button type="button" class="ghost" onClick={() => setCompose(null)}>
              {t.mail.cancel}
            </button>
          </form>
        ) : reading ? (
          <article class="mail-message" id="mail-message">
            <h2>{decodeHeader(reading.summary.subject) || t.mail.noSubject}</h2>
            <p class="muted">
              {t.mail.fromLabel} : {t.mail.from(decodeHeader(reading.summary.fromName), reading.summary.fromEmail)}
              {reading.summary.date
                ? ` — ${new Date(reading.summary.date).toLocaleString("fr-FR", { dateStyle: "long", timeStyle: "short" })}`
                : ""}
            </p>
            {safe ? (
              <>
                {safe.blockedImages > 0 && <p class="warn">{t.mail.blocked(safe.blockedImages)}</p>}
                <div class="mail-html" dangerouslySetInnerHTML={{ __html: safe.html }} />
              </>
            ) : (
              <pre class="mail-text">{reading.body}</pre>
            )}
            <p class="muted small">{t.mail.noAttachments}</p>
          </article>
        ) : (
          <p class="muted pick">{t.mail.pickMessage}</p>
        )}
      </section>
    </div>
  );
}
