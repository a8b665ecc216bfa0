// The account: profile, password, and backups of the whole store.

import { useState } from "preact/hooks";
import { invoke } from "../../core/client";
import { t } from "../../core/i18n";
import { formatDate, formatSize } from "../../app/format";
import { profile } from "../../app/session";
import { Busy, ErrorLine, Field, useAction } from "../../app/ui";

function formValues(form: HTMLFormElement): Record<string, string> {
  const out: Record<string, string> = {};
  new FormData(form).forEach((v, k) => {
    out[k] = String(v);
  });
  return out;
}

function ProfileForm() {
  const [done, setDone] = useState<string | null>(null);
  const action = useAction(async (form: HTMLFormElement) => {
    const v = formValues(form);
    profile.value = await invoke("cmd_auth_update_profile", { displayName: v.displayName, email: v.email });
    setDone(t.settings.profileSaved);
  });
  const p = profile.value;
  return (
    <form
      class="panel"
      id="profile-form"
      onSubmit={(e) => {
        e.preventDefault();
        setDone(null);
        void action.run(e.currentTarget);
      }}
    >
      <h2>{t.settings.profile}</h2>
      <Field label={t.auth.displayName} name="displayName" type="text" required defaultValue={p?.display_name ?? ""} />
      <Field label={t.auth.email} name="email" type="email" required defaultValue={p?.email ?? ""} />
      <ErrorLine error={action.error} />
      {done && <p class="ok">{done}</p>}
      <button type="submit" disabled={action.busy}>
        {t.settings.save}
      </button>
    </form>
  );
}

function PasswordForm() {
  const [done, setDone] = useState<string | null>(null);
  const action = useAction(async (form: HTMLFormElement) => {
    const v = formValues(form);
    if (v.newPassword !== v.confirm) throw t.auth.mismatch;
    await invoke("cmd_auth_change_password", { oldPassword: v.oldPassword ?? "", newPassword: v.newPassword ?? "" });
    form.reset();
    setDone(t.settings.passwordChanged);
  });
  return (
    <form
      class="panel"
      id="password-form"
      onSubmit={(e) => {
        e.preventDefault();
        setDone(null);
        void action.run(e.currentTarget);
      }}
    >
      <h2>{t.settings.password}</h2>
      <Field label={t.settings.oldPassword} name="oldPassword" type="password" required autocomplete="current-password" />
      <Field label={t.settings.newPassword} name="newPassword" type="password" required minLength={8} autocomplete="new-password" />
      <Field label={t.auth.confirm} name="confirm" type="password" required minLength={8} autocomplete="new-password" />
      <ErrorLine error={action.error} />
      {done && <p class="ok">{done}</p>}
      <button type="submit" disabled={action.busy}>
        {t.settings.password}
      </button>
      {action.busy && <Busy>{t.app.busy}</Busy>}
    </form>
  );
}

function BackupPanel() {
  const [path, setPath] = useState("");
  const [info, setInfo] = useState<string | null>(null);
  const create = useAction(async () => {
    const r = await invoke("cmd_backup_create", { destPath: path });
    setInfo(t.settings.backupCreated(r.path, formatSize(r.fileSize)));
  });
  const inspect = useAction(async () => {
    const r = await invoke("cmd_backup_inspect", { path });
    setInfo(t.settings.backupInfo(formatDate(r.createdAt), r.appVersion, formatSize(r.payloadSize)));
  });
  const busy = create.busy || inspect.busy;
  return (
    <div class="panel" id="backup-panel">
      <h2>{t.settings.backups}</h2>
      <Field
        label={t.settings.backupPath}
        name="backupPath"
        type="text"
        value={path}
        placeholder="/home/…/valtrix.vxbak"
        onInput={(e) => setPath(e.currentTarget.value)}
      />
      <ErrorLine error={create.error ?? inspect.error} />
      {info && <p class="ok" id="backup-info">{info}</p>}
      <div class="row">
        <button type="button" id="backup-create" disabled={busy || !path} onClick={() => void create.run()}>
          {t.settings.backupCreate}
        </button>
        <button type="button" class="ghost" id="backup-inspect" disabled={busy || !path} onClick={() => void inspect.run()}>
          {t.settings.backupInspect}
        </button>
        {busy && <Busy>{t.app.busy}</Busy>}
      </div>
    </div>
  );
}

export function SettingsScreen() {
  return (
    <section class="page settings">
      <h1>{t.settings.title}</h1>
      <div class="panels">
        <ProfileForm />
        <PasswordForm />
        <BackupPanel />
      </div>
    </section>
  );
}
