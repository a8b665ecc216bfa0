// The first launch's « Rejoindre un compte synchronisé »: where the account syncs (a folder chosen in
// the system's dialog, or a WebDAV server), the account's password and address or its recovery
// phrase with a new password, then the join, the session and sync turned on here, step by step.

import { useState } from "preact/hooks";
import { pickFolder } from "../../core/shell";
import type { SyncTargetInput } from "../../core/records";
import { enterSession, phase } from "../../app/session";
import { Busy, ErrorLine, Field, PathText, useAction } from "../../app/ui";
import { useLastError } from "../../app/lastError";
import { syncMessage } from "../../app/syncMessage";
import { Card } from "./AuthScreens";
import { joinSyncedAccount, type JoinStep } from "./store";
import { tj } from "./joinText";

function field(form: HTMLFormElement, name: string): string {
  const el = form.elements.namedItem(name) as HTMLInputElement | HTMLTextAreaElement | null;
  return el?.value ?? "";
}

export function JoinAccount() {
  const line = useLastError(syncMessage);
  const [kind, setKind] = useState<"folder" | "webdav">("folder");
  const [folder, setFolder] = useState("");
  const [withPhrase, setWithPhrase] = useState(false);
  const [step, setStep] = useState<JoinStep | null>(null);
  const choose = useAction(async () => {
    const dir = await pickFolder({ title: tj.chooseFolder });
    if (dir) setFolder(dir);
  }, line);
  const action = useAction(async (form: HTMLFormElement) => {
    if (kind === "folder" && !folder) throw tj.chooseFirst;
    if (withPhrase && field(form, "newPassword") !== field(form, "confirm")) throw tj.mismatch;
    const target: SyncTargetInput =
      kind === "folder"
        ? { kind, folder }
        : { kind, address: field(form, "address").trim(), user: field(form, "user").trim() };
    try {
      const opened = await joinSyncedAccount(
        {
          target,
          serverPassword: kind === "webdav" ? field(form, "serverPassword") : undefined,
          email: field(form, "email").trim(),
          secret: withPhrase ? field(form, "phrase").trim().split(/\s+/).join(" ") : field(form, "password"),
          recoveryPhrase: withPhrase,
          newPassword: withPhrase ? field(form, "newPassword") : undefined,
        },
        setStep,
      );
      if (!opened) {
        phase.value = { kind: "login" };
        return;
      }
      await enterSession();
    } finally {
      setStep(null);
    }
  }, line);
  const busy = action.busy || choose.busy;
  return (
    <Card>
      <h1>{tj.title}</h1>
      <p class="muted">{tj.intro}</p>
      <form
        id="join-form"
        onSubmit={(e) => {
          e.preventDefault();
          void action.run(e.currentTarget);
        }}
      >
        <fieldset class="choice">
          <legend>{tj.where}</legend>
          <label class="check">
            <input type="radio" name="join-kind" checked={kind === "folder"} onChange={() => setKind("folder")} />
            {tj.kindFolder}
          </label>
          <label class="check">
            <input type="radio" name="join-kind" checked={kind === "webdav"} onChange={() => setKind("webdav")} />
            {tj.kindWebdav}
          </label>
        </fieldset>
        {kind === "folder" ? (
          <div class="row wrap" id="join-folder">
            {folder ? <PathText path={folder} /> : <span class="muted small">{tj.noFolder}</span>}
            <button type="button" class="ghost" id="join-choose" disabled={busy} onClick={() => void choose.run()}>
              {tj.chooseFolder}
            </button>
          </div>
        ) : (
          <>
            <Field label={tj.address} name="address" type="url" required placeholder="https://…" />
            <Field label={tj.user} name="user" type="text" required autocomplete="username" />
            <Field label={tj.serverPassword} name="serverPassword" type="password" required autocomplete="off" />
          </>
        )}
        <fieldset class="choice">
          <legend>{tj.with}</legend>
          <label class="check">
            <input type="radio" name="join-with" checked={!withPhrase} onChange={() => setWithPhrase(false)} />
            {tj.withPassword}
          </label>
          <label class="check">
            <input type="radio" name="join-with" checked={withPhrase} onChange={() => setWithPhrase(true)} />
            {tj.withPhrase}
          </label>
        </fieldset>
        {withPhrase ? (
          <>
            <label class="field">
              {tj.phrase}
              <textarea name="phrase" rows={3} required autocomplete="off" spellcheck={false} />
            </label>
            <Field label={tj.newPassword} name="newPassword" type="password" required minLength={8} />
            <Field label={tj.confirm} name="confirm" type="password" required minLength={8} />
          </>
        ) : (
          <>
            <Field label={tj.email} name="email" type="email" required autocomplete="email" />
            <Field label={tj.password} name="password" type="password" required autocomplete="current-password" />
          </>
        )}
        <ErrorLine error={line.text.value} />
        <div class="row">
          <button type="submit" id="join-go" disabled={busy}>
            {tj.go}
          </button>
          <button type="button" class="ghost" disabled={action.busy} onClick={() => (phase.value = { kind: "create" })}>
            {tj.back}
          </button>
        </div>
        {step && <Busy>{tj.steps[step]}</Busy>}
      </form>
    </Card>
  );
}
