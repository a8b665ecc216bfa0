// Sync: the folder or the WebDAV server this machine keeps the account in step through, the
// connection tried, the last sync and the pass under way, a sync now, sync turned off. The
// password typed goes to the core, which keeps it in the system's keyring; it is never shown.

import { useEffect, useState } from "preact/hooks";
import type { SyncStatusView, SyncTargetInput } from "../../core/records";
import { pickFolder } from "../../core/shell";
import { formatDate } from "../../app/format";
import { Busy, ErrorLine, Field, PathText, useAction, useLoad } from "../../app/ui";
import { useLastError } from "../../app/lastError";
import { syncMessage } from "../../app/syncMessage";
import { sync } from "./store";
import { SyncConflicts } from "./SyncConflicts";

export const tsync = {
  title: "Synchronisation",
  intro:
    "Gardez ce compte identique sur plusieurs ordinateurs par un dossier (une clé USB, un dossier synchronisé par un autre outil) ou un serveur WebDAV. Le serveur ne reçoit que des fichiers chiffrés.",
  kindFolder: "Un dossier",
  kindWebdav: "Un serveur WebDAV",
  folder: "Dossier",
  chooseFolder: "Choisir un dossier…",
  address: "Adresse du serveur",
  user: "Identifiant",
  password: "Mot de passe",
  passwordKept: "Laissez vide pour garder le mot de passe enregistré.",
  test: "Tester la connexion",
  enable: "Activer la synchronisation",
  change: "Enregistrer ce choix",
  now: "Synchroniser maintenant",
  disable: "Désactiver",
  off: "La synchronisation est désactivée sur cet ordinateur.",
  never: "jamais",
  lastSync: "Dernière synchronisation",
  running: (step: string, done: number, total: number) =>
    total > 0 ? `${step}\u00a0: ${done} / ${total}` : `${step}…`,
  pending: (n: number) =>
    n === 1 ? "1 modification attend d'être envoyée." : `${n} modifications attendent d'être envoyées.`,
  conflicts: (n: number) =>
    n === 1 ? "1 conflit à examiner (une version «\u00a0conflit\u00a0» a été gardée)." : `${n} conflits à examiner.`,
  refused: (n: number) => `${n} fichier(s) du serveur refusé(s)\u00a0: ils ne changent rien ici.`,
  nextTry: "Nouvel essai",
};

/** The lines the status says, in order: what is under way or when it last ended, then what waits. */
export function statusLines(s: SyncStatusView): string[] {
  if (!s.configured || !s.enabled) return [tsync.off];
  const out = [
    s.running
      ? tsync.running(s.step, s.done, s.total)
      : `${tsync.lastSync}\u00a0: ${s.lastSyncAt ? formatDate(s.lastSyncAt) : tsync.never}`,
  ];
  if (s.pendingChanges > 0) out.push(tsync.pending(s.pendingChanges));
  if (s.openConflicts > 0) out.push(tsync.conflicts(s.openConflicts));
  if (s.refusedFiles > 0) out.push(tsync.refused(s.refusedFiles));
  return out;
}

function targetOf(kind: string, folder: string, address: string, user: string): SyncTargetInput {
  return kind === "folder" ? { kind, folder } : { kind, address, user };
}

export function SyncPanel() {
  const line = useLastError(syncMessage);
  const [status, setStatus] = useState<SyncStatusView | null>(null);
  const [kind, setKind] = useState("folder");
  const [folder, setFolder] = useState("");
  const [address, setAddress] = useState("");
  const [user, setUser] = useState("");
  const [password, setPassword] = useState("");
  const [tested, setTested] = useState<{ ok: boolean; message: string } | null>(null);
  const load = useAction(async () => {
    const s = await sync.status();
    setStatus(s);
    if (s.configured) {
      setKind(s.kind);
      setFolder(s.folder);
      setAddress(s.address);
      setUser(s.user);
    }
  }, line);
  useLoad([], () => void load.run());
  // The last sync before a pass this section asked for (turned on, or now): until that pass has
  // ended or failed, as while any pass runs, the status is read again every second. The answer
  // to the ask may come before the pass has even started.
  const [askedAfter, setAskedAfter] = useState<number | null>(null);
  const passEnded =
    askedAfter !== null && status !== null && ((status.lastSyncAt ?? 0) > askedAfter || status.message !== null);
  const watching = !!status?.running || (askedAfter !== null && !passEnded);
  useEffect(() => {
    if (passEnded) setAskedAfter(null);
  }, [passEnded]);
  useEffect(() => {
    if (!watching) return;
    const id = setInterval(() => void sync.status().then(setStatus), 1000);
    return () => clearInterval(id);
  }, [watching]);
  const asked = (s: SyncStatusView) => {
    setAskedAfter(status?.lastSyncAt ?? 0);
    setStatus(s);
  };
  const target = () => targetOf(kind, folder, address, user);
  const test = useAction(async () => {
    setTested(null);
    setTested(await sync.test(target(), password || undefined));
  }, line);
  const configure = useAction(async () => {
    asked(await sync.configure(target(), password || undefined));
    setPassword("");
  }, line);
  const now = useAction(async () => asked(await sync.now()), line);
  const disable = useAction(async () => setStatus(await sync.disable()), line);
  const choose = useAction(async () => {
    const dir = await pickFolder({ title: tsync.chooseFolder });
    if (dir) setFolder(dir);
  }, line);
  const busy = test.busy || configure.busy || now.busy || disable.busy;
  const on = status?.configured && status.enabled;
  return (
    <div class="panel" id="sync-panel">
      <h2>{tsync.title}</h2>
      <p class="muted small">{tsync.intro}</p>
      {status && (
        <div id="sync-status">
          {statusLines(status).map((l) => (
            <p key={l}>{l}</p>
          ))}
          {status.message && <p class="warning small">{status.message}</p>}
        </div>
      )}
      {status && <SyncConflicts open={status.openConflicts} />}
      <div class="row wrap" role="radiogroup">
        <label>
          <input type="radio" name="sync-kind" checked={kind === "folder"} onChange={() => setKind("folder")} />{" "}
          {tsync.kindFolder}
        </label>
        <label>
          <input type="radio" name="sync-kind" checked={kind === "webdav"} onChange={() => setKind("webdav")} />{" "}
          {tsync.kindWebdav}
        </label>
      </div>
      {kind === "folder" ? (
        <div class="row wrap">
          {folder && <PathText path={folder} />}
          <button type="button" class="ghost" id="sync-choose" disabled={busy} onClick={() => void choose.run()}>
            {tsync.chooseFolder}
          </button>
        </div>
      ) : (
        <>
          <Field
            label={tsync.address}
            name="sync-address"
            type="url"
            value={address}
            onInput={(e) => setAddress(e.currentTarget.value)}
          />
          <Field
            label={tsync.user}
            name="sync-user"
            type="text"
            value={user}
            onInput={(e) => setUser(e.currentTarget.value)}
          />
          <Field
            label={tsync.password}
            name="sync-password"
            type="password"
            value={password}
            autocomplete="off"
            onInput={(e) => setPassword(e.currentTarget.value)}
          />
          {on && status?.kind === "webdav" && <p class="muted small">{tsync.passwordKept}</p>}
        </>
      )}
      <ErrorLine error={line.text.value} />
      {tested && (
        <p class={tested.ok ? "ok" : "error"} id="sync-tested">
          {tested.message}
        </p>
      )}
      <div class="row wrap">
        <button type="button" class="ghost" id="sync-test" disabled={busy} onClick={() => void test.run()}>
          {tsync.test}
        </button>
        <button type="button" id="sync-enable" disabled={busy} onClick={() => void configure.run()}>
          {on ? tsync.change : tsync.enable}
        </button>
        {on && (
          <button type="button" id="sync-now" disabled={busy || status?.running} onClick={() => void now.run()}>
            {tsync.now}
          </button>
        )}
        {on && (
          <button type="button" class="ghost" id="sync-disable" disabled={busy} onClick={() => void disable.run()}>
            {tsync.disable}
          </button>
        )}
        {busy && <Busy>{tsync.title}…</Busy>}
      </div>
    </div>
  );
}
