// Account creation with its one-time recovery phrase, and sign-in.

import type { ComponentChildren } from "preact";
import { useState } from "preact/hooks";
import { pickFile } from "../../core/shell";
import { t } from "../../core/i18n";
import { enterSession, phase } from "../../app/session";
import { Busy, ErrorLine, Field, useAction } from "../../app/ui";
import { useLastError } from "../../app/lastError";
import { Icon } from "../../app/icons";
import { printArea } from "../../app/print";
import { createUser, login, openOnboardingHelp, restoreBackup } from "./store";
import { tr } from "./text";
import { tj } from "./joinText";

/** The card the screens before a session are drawn in, under the application's name. */
export function Card({ children }: { children?: ComponentChildren }) {
  return (
    <div class="auth">
      <div class="card">
        <div class="brand">{t.app.name}</div>
        {children}
      </div>
    </div>
  );
}

function values(form: HTMLFormElement): Record<string, string> {
  const out: Record<string, string> = {};
  new FormData(form).forEach((v, k) => {
    out[k] = String(v);
  });
  return out;
}

export function CreateAccount() {
  const action = useAction(async (form: HTMLFormElement) => {
    const v = values(form);
    if (v.password !== v.confirm) throw t.auth.mismatch;
    const r = await createUser(v.email ?? "", v.displayName ?? "", v.password ?? "");
    phase.value = { kind: "phrase", phrase: r.recovery_phrase };
  });
  return (
    <Card>
      <h1>{t.auth.welcome}</h1>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void action.run(e.currentTarget);
        }}
      >
        <p class="muted">{t.auth.welcomeIntro}</p>
        <Field label={t.auth.displayName} name="displayName" type="text" required autocomplete="name" />
        <Field label={t.auth.email} name="email" type="email" required autocomplete="email" />
        <Field
          label={t.auth.password}
          name="password"
          type="password"
          required
          minLength={8}
          autocomplete="new-password"
        />
        <Field
          label={t.auth.confirm}
          name="confirm"
          type="password"
          required
          minLength={8}
          autocomplete="new-password"
        />
        <ErrorLine error={action.error} />
        <button type="submit" disabled={action.busy}>
          {t.auth.create}
        </button>
        {action.busy && <Busy>{t.app.busy}</Busy>}
      </form>
      <p class="muted">
        <button type="button" class="link" id="to-restore" onClick={() => (phase.value = { kind: "restore" })}>
          {t.auth.restoreLink}
        </button>
      </p>
      <p class="muted">
        <button type="button" class="link" id="to-join" onClick={() => (phase.value = { kind: "join" })}>
          {tj.link}
        </button>
      </p>
    </Card>
  );
}

export function RestoreBackup() {
  const [withPhrase, setWithPhrase] = useState(false);
  // The restore and the file dialog share one error line: a file picked ends a refused path's error.
  const line = useLastError();
  const action = useAction(async (form: HTMLFormElement) => {
    const v = values(form);
    await restoreBackup(
      (v.path ?? "").trim(),
      withPhrase ? (v.phrase ?? "").trim().split(/\s+/).join(" ") : (v.password ?? ""),
      withPhrase,
    );
    await enterSession();
  }, line);
  // The backup file, chosen in the system's dialog.
  const pick = useAction(async (form: HTMLFormElement) => {
    const at = await pickFile({
      title: t.auth.restoreTitle,
      filters: [{ name: "Sauvegardes VALTRIX", extensions: ["valtrix-backup", "vxbak"] }],
    });
    if (at) (form.elements.namedItem("path") as HTMLInputElement).value = at;
  }, line);
  return (
    <Card>
      <h1>{t.auth.restoreTitle}</h1>
      <p class="muted">{t.auth.restoreIntro}</p>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void action.run(e.currentTarget);
        }}
      >
        <div class="row end">
          <Field
            label={t.auth.restorePath}
            name="path"
            type="text"
            required
            placeholder="/home/…/valtrix.valtrix-backup"
          />
          <button
            type="button"
            class="ghost"
            id="restore-pick"
            disabled={pick.busy}
            onClick={(e) => void pick.run(e.currentTarget.form!)}
          >
            {t.auth.restorePick}
          </button>
        </div>
        <fieldset class="choice">
          <legend>{t.auth.restoreWith}</legend>
          <label class="check">
            <input type="radio" name="with" checked={!withPhrase} onChange={() => setWithPhrase(false)} />
            {t.auth.restoreWithPassword}
          </label>
          <label class="check">
            <input type="radio" name="with" checked={withPhrase} onChange={() => setWithPhrase(true)} />
            {t.auth.restoreWithPhrase}
          </label>
        </fieldset>
        {withPhrase ? (
          <label class="field">
            {t.auth.restorePhrase}
            <textarea name="phrase" rows={3} required autocomplete="off" spellcheck={false} />
          </label>
        ) : (
          <Field label={t.auth.password} name="password" type="password" required autocomplete="current-password" />
        )}
        <ErrorLine error={action.error} />
        <div class="row">
          <button type="submit" disabled={action.busy}>
            {t.auth.restoreGo}
          </button>
          <button type="button" class="ghost" onClick={() => (phase.value = { kind: "create" })}>
            {t.auth.back}
          </button>
          {action.busy && <Busy>{t.app.busy}</Busy>}
        </div>
      </form>
    </Card>
  );
}

export function RecoveryPhrase({ phrase }: { phrase: string }) {
  const words = phrase.split(/\s+/).filter(Boolean);
  const [noted, setNoted] = useState(false);
  const line = useLastError();
  const action = useAction(enterSession, line);
  // On paper through the application's own print command; the words never go to the clipboard,
  // where any other program could read them.
  const print = useAction(printArea, line);
  return (
    <Card>
      <h1>{t.auth.phraseTitle}</h1>
      <p>{t.auth.phraseIntro}</p>
      <ol class="phrase" id="phrase-words">
        {words.map((w, i) => (
          <li key={i}>
            <span class="n">{i + 1}</span>
            <span class="w">{w}</span>
          </li>
        ))}
      </ol>
      <button
        type="button"
        class="ghost no-print"
        id="phrase-print"
        disabled={print.busy}
        onClick={() => void print.run()}
      >
        <Icon name="printer" /> {t.auth.phrasePrint}
      </button>
      <label class="check">
        <input type="checkbox" id="noted" checked={noted} onChange={(e) => setNoted(e.currentTarget.checked)} />
        {t.auth.phraseNoted}
      </label>
      <ErrorLine error={action.error} />
      <button type="button" id="phrase-continue" disabled={!noted || action.busy} onClick={() => void action.run()}>
        {t.auth.continue}
      </button>
    </Card>
  );
}

export function Login() {
  const action = useAction(async (form: HTMLFormElement) => {
    const v = values(form);
    await login(v.email ?? "", v.password ?? "");
    await enterSession();
  });
  return (
    <Card>
      <h1>{t.auth.loginTitle}</h1>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void action.run(e.currentTarget);
        }}
      >
        <Field label={t.auth.email} name="email" type="email" required autocomplete="email" />
        <Field label={t.auth.password} name="password" type="password" required autocomplete="current-password" />
        <ErrorLine error={action.error} />
        <button type="submit" disabled={action.busy}>
          {t.auth.login}
        </button>
        {action.busy && <Busy>{t.app.busy}</Busy>}
      </form>
      <p class="muted row">
        <button type="button" class="link" id="to-recover" onClick={() => (phase.value = { kind: "recover" })}>
          {tr.link}
        </button>
        <a
          href="#"
          onClick={(e) => {
            e.preventDefault();
            openOnboardingHelp();
          }}
        >
          {t.app.help}
        </a>
      </p>
    </Card>
  );
}
