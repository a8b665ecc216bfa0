// The account: profile, password, and backups of the whole store.

import { useState } from "preact/hooks";
import { backupNow, clampKeep, readSettings, writeSettings } from "../../app/autoBackup";
import type { StorageInfo } from "../../core/records";
import { confirmBox, pickFile, pickFolder, pickSaveFile } from "../../core/shell";
import { saveStart } from "../../core/files";
import { t } from "../../core/i18n";
import { formatDate, formatSize } from "../../app/format";
import { profile } from "../../app/session";
import { Busy, ErrorLine, Field, PathText, useAction, useLoad } from "../../app/ui";
import { useLastError } from "../../app/lastError";
import { account, backups, storage } from "./store";
import { DiagnosticsPanel } from "./DiagnosticsPanel";
import { SyncPanel } from "./SyncPanel";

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
    profile.value = await account.updateProfile(v.displayName, v.email);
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
    await account.changePassword(v.oldPassword ?? "", v.newPassword ?? "");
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
      <Field
        label={t.settings.oldPassword}
        name="oldPassword"
        type="password"
        required
        autocomplete="current-password"
      />
      <Field
        label={t.settings.newPassword}
        name="newPassword"
        type="password"
        required
        minLength={8}
        autocomplete="new-password"
      />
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

// The format's own extension first; files named the older way still open.
const kBackupFilter = [{ name: "Sauvegardes VALTRIX", extensions: ["valtrix-backup", "vxbak"] }];

function BackupPanel() {
  const [path, setPath] = useState("");
  const [info, setInfo] = useState<string | null>(null);
  const createAt = async (dest: string) => {
    const r = await backups.create(dest);
    setPath(r.path);
    setInfo(t.settings.backupCreated(r.path, formatSize(r.fileSize)));
  };
  const inspectAt = async (at: string) => {
    const r = await backups.inspect(at);
    setInfo(t.settings.backupInfo(formatDate(r.createdAt), r.appVersion, formatSize(r.payloadSize)));
  };
  const line = useLastError();
  const create = useAction(async () => createAt(path), line);
  const inspect = useAction(async () => inspectAt(path), line);
  // Through the system's dialogs: where to write the new backup, which backup to examine.
  const createPicked = useAction(async () => {
    setInfo(null);
    const dest = await pickSaveFile({
      title: t.settings.backupSaveTitle,
      defaultPath: saveStart("valtrix.valtrix-backup"),
      filters: kBackupFilter,
    });
    if (dest) await createAt(dest);
  }, line);
  const inspectPicked = useAction(async () => {
    setInfo(null);
    const at = await pickFile({ title: t.settings.backupOpenTitle, filters: kBackupFilter });
    if (!at) return;
    setPath(at);
    await inspectAt(at);
  }, line);
  const busy = create.busy || inspect.busy || createPicked.busy || inspectPicked.busy;
  return (
    <div class="panel" id="backup-panel">
      <h2>{t.settings.backups}</h2>
      <div class="row">
        <button type="button" id="backup-create-pick" disabled={busy} onClick={() => void createPicked.run()}>
          {t.settings.backupCreatePick}
        </button>
        <button
          type="button"
          class="ghost"
          id="backup-inspect-pick"
          disabled={busy}
          onClick={() => void inspectPicked.run()}
        >
          {t.settings.backupInspectPick}
        </button>
      </div>
      <Field
        label={t.settings.backupPath}
        name="backupPath"
        type="text"
        value={path}
        placeholder="/home/…/valtrix.valtrix-backup"
        onInput={(e) => setPath(e.currentTarget.value)}
      />
      <ErrorLine error={line.text.value} />
      {info && (
        <p class="ok" id="backup-info">
          {info}
        </p>
      )}
      <p class="muted small">{t.settings.restoreHint}</p>
      <div class="row">
        <button
          type="button"
          class="ghost"
          id="backup-create"
          disabled={busy || !path}
          onClick={() => void create.run()}
        >
          {t.settings.backupCreate}
        </button>
        <button
          type="button"
          class="ghost"
          id="backup-inspect"
          disabled={busy || !path}
          onClick={() => void inspect.run()}
        >
          {t.settings.backupInspect}
        </button>
        {busy && <Busy>{t.app.busy}</Busy>}
      </div>
    </div>
  );
}

function AutoBackupPanel() {
  const [s, setS] = useState(readSettings);
  const [done, setDone] = useState<string | null>(null);
  const line = useLastError();
  const save = useAction(async (form: HTMLFormElement) => {
    const v = formValues(form);
    const next = { ...s, enabled: v.enabled === "on", dir: (v.dir ?? "").trim(), keep: clampKeep(Number(v.keep)) };
    writeSettings(next);
    setS(next);
    setDone(t.settings.autoSaved);
  }, line);
  const now = useAction(async () => {
    const r = await backupNow(s);
    setS(readSettings());
    setDone(t.settings.autoDone(r.path, r.removed));
  }, line);
  return (
    <form
      class="panel"
      id="auto-backup"
      onSubmit={(e) => {
        e.preventDefault();
        setDone(null);
        void save.run(e.currentTarget);
      }}
    >
      <h2>{t.settings.auto}</h2>
      <p class="muted small">{t.settings.autoIntro}</p>
      <label class="check">
        <input type="checkbox" name="enabled" defaultChecked={s.enabled} />
        {t.settings.autoEnabled}
      </label>
      <Field label={t.settings.autoDir} name="dir" type="text" defaultValue={s.dir} placeholder="/home/…/Sauvegardes" />
      <Field label={t.settings.autoKeep} type="number" name="keep" min={1} max={60} defaultValue={String(s.keep)} />
      {s.lastRun !== null && <p class="muted small">{t.settings.autoLast(formatDate(s.lastRun))}</p>}
      <ErrorLine error={line.text.value} />
      {done && <p class="ok">{done}</p>}
      <div class="row">
        <button type="submit">{t.settings.autoSave}</button>
        <button type="button" class="ghost" disabled={now.busy || !s.dir} onClick={() => void now.run()}>
          {t.settings.autoNow}
        </button>
        {now.busy && <Busy>{t.app.busy}</Busy>}
      </div>
    </form>
  );
}

function StoragePanel() {
  const [info, setInfo] = useState<StorageInfo | null>(null);
  const [done, setDone] = useState<string | null>(null);
  const load = useAction(async () => setInfo(await storage.info()));
  useLoad([], load.run);
  // Each change of folder ends the application once it is made; the user starts it again.
  const line = useLastError();
  const relocate = useAction(async () => {
    setDone(null);
    const dir = await pickFolder({ title: t.settings.relocateTitle });
    if (!dir) return;
    if (!(await confirmBox(t.settings.relocateWarning(dir), { title: t.settings.relocateTitle, kind: "warning" })))
      return;
    await storage.relocate(dir);
    setDone(t.settings.closing);
  }, line);
  const repoint = useAction(async () => {
    setDone(null);
    const dir = await pickFolder({ title: t.settings.repointTitle });
    if (!dir) return;
    if (!(await confirmBox(t.settings.repointWarning(dir), { title: t.settings.repointTitle, kind: "warning" })))
      return;
    await storage.setPointer(dir);
    setDone(t.settings.closing);
  }, line);
  const reset = useAction(async () => {
    setDone(null);
    if (!(await confirmBox(t.settings.resetWarning, { title: t.settings.resetTitle, kind: "warning" }))) return;
    await storage.resetPointer();
    setDone(t.settings.closing);
  }, line);
  const cleanup = useAction(async () => {
    setDone(null);
    if (!(await confirmBox(t.settings.cleanupWarning, { title: t.settings.cleanupTitle, kind: "warning" }))) return;
    const n = await storage.cleanupResiduals();
    setDone(t.settings.cleanupDone(n));
    await load.run();
  }, line);
  const busy = relocate.busy || repoint.busy || reset.busy || cleanup.busy;
  return (
    <div class="panel" id="storage-panel">
      <h2>{t.settings.storage}</h2>
      <ErrorLine error={load.error} />
      {info && (
        <dl class="facts">
          <dt>{t.settings.storageDir}</dt>
          <dd>
            <PathText path={info.currentDataDir} />
          </dd>
          {info.isCustom && (
            <>
              <dt>{t.settings.storageDefault}</dt>
              <dd>
                <PathText path={info.defaultDataDir} />
              </dd>
            </>
          )}
        </dl>
      )}
      {info && <p class="muted small">{info.isCustom ? t.settings.storageCustom : t.settings.storageAtDefault}</p>}
      {info && !info.dataDirAvailable && <p class="error">{t.settings.storageUnavailable}</p>}
      {info && info.hasResidualsAtDefault && <p class="muted small">{t.settings.storageResiduals}</p>}
      <h3>{t.settings.storageActions}</h3>
      <p class="muted small">{t.settings.relocateIntro}</p>
      <p class="warning small" id="reset-warning">
        {t.settings.resetNoDataBack}
      </p>
      <ErrorLine error={line.text.value} />
      {done && (
        <p class="ok" id="storage-done">
          {done}
        </p>
      )}
      <div class="row wrap">
        <button type="button" id="storage-relocate" disabled={busy} onClick={() => void relocate.run()}>
          {t.settings.relocate}
        </button>
        <button type="button" class="ghost" id="storage-repoint" disabled={busy} onClick={() => void repoint.run()}>
          {t.settings.repoint}
        </button>
        <button type="button" class="ghost" id="storage-reset" disabled={busy} onClick={() => void reset.run()}>
          {t.settings.reset}
        </button>
        {info && info.hasResidualsAtDefault && (
          <button type="button" class="ghost" id="storage-cleanup" disabled={busy} onClick={() => void cleanup.run()}>
            {t.settings.cleanup}
          </button>
        )}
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
        <AutoBackupPanel />
        <StoragePanel />
        <SyncPanel />
        <DiagnosticsPanel />
      </div>
    </section>
  );
}
