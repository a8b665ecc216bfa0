// What state the data folder and the database are in, said plainly: the sizes of the database's
// files, whether the key folder is there, whether the database's schema is the one this version
// expects; where the logs are, with a button that opens their folder; and a mail to the support
// with these facts already written in.

import { useState } from "preact/hooks";
import { lastFailure } from "../../core/errors";
import { formatSize } from "../../app/format";
import { Busy, ErrorLine, useAction, useLoad } from "../../app/ui";
import { useLastError } from "../../app/lastError";
import { appVersion, diagnostics, openExternal, openLogs, type Diagnostics } from "./store";

export const td = {
  title: "Diagnostic",
  intro: "L'état du dossier de données et de la base, à vérifier si quelque chose semble anormal.",
  check: "Vérifier de nouveau",
  checking: "Vérification…",
  dataDir: "Dossier de données",
  database: "Base de données",
  dbFiles: (db: string, wal: string, shm: string) =>
    `${db} (journal en cours\u00a0: ${wal}, mémoire partagée\u00a0: ${shm})`,
  total: "Au total",
  keys: "Dossier des clés",
  keysHere: "présent",
  keysMissing:
    "absent\u00a0: sans lui la base ne peut pas être ouverte\u202f; restaurez une sauvegarde si vous l'avez supprimé.",
  schema: "Structure de la base",
  schemaOk: (v: number) => `à jour (version ${v})`,
  schemaLate: (v: number, want: number) =>
    `en retard\u00a0: version ${v}, cette version de VALTRIX attend la ${want}. Reconnectez-vous pour la mettre à jour\u202f; si le message reste, écrivez à l'assistance.`,
  portable: "Mode portable",
  portableHere: (dir: string) => `les données sont dans ${dir}`,
  logs: "Journaux",
  lastFailure: "Dernière commande refusée",
  noFailure: "aucune depuis l'ouverture",
  openLogs: "Ouvrir le dossier des journaux",
  support: "Écrire à l'assistance",
  site: "Site de VALTRIX",
  mailSubject: (version: string) => `VALTRIX ${version} — demande d'assistance`,
  mailBody: (facts: string[]) =>
    `Bonjour,\n\nDécrivez ici ce qui se passe\u00a0:\n\n\n— Diagnostic joint par VALTRIX —\n${facts.join("\n")}\n`,
};

function failureText(): string {
  const f = lastFailure.value;
  return f ? `${f.command} (${f.kind})` : td.noFailure;
}

/** The facts a support mail carries: sizes and states, no paths (they name the user). */
export function supportFacts(d: Diagnostics): string[] {
  return [
    `${td.database}\u00a0: ${formatSize(d.storage.dbSizeBytes)}, ${td.total.toLowerCase()} ${formatSize(d.storage.dbTotalBytes)}`,
    `${td.keys}\u00a0: ${d.storage.authDirExists ? td.keysHere : "absent"}`,
    `${td.schema}\u00a0: ${d.health.schema_version} / ${d.health.latest_schema_version}`,
    `${td.portable}\u00a0: ${d.portable ? "oui" : "non"}`,
    `${td.lastFailure}\u00a0: ${failureText()}`,
  ];
}

export function DiagnosticsPanel() {
  const [d, setD] = useState<Diagnostics | null>(null);
  const line = useLastError();
  const load = useAction(async () => setD(await diagnostics()), line);
  useLoad([], load.run);
  const act = useAction(async (fn: () => Promise<unknown>) => fn(), line);
  const mail = () =>
    act.run(async () => {
      const version = await appVersion();
      await openExternal({
        kind: "mail",
        subject: td.mailSubject(version),
        body: td.mailBody(d ? supportFacts(d) : []),
      });
    });
  return (
    <div class="panel" id="diagnostics-panel">
      <h2>{td.title}</h2>
      <p class="muted small">{td.intro}</p>
      {d && (
        <dl class="facts" id="diagnostics">
          <dt>{td.dataDir}</dt>
          <dd class="path">{d.storage.dataDir}</dd>
          <dt>{td.database}</dt>
          <dd>
            {td.dbFiles(
              formatSize(d.storage.dbSizeBytes),
              formatSize(d.storage.dbWalSizeBytes),
              formatSize(d.storage.dbShmSizeBytes),
            )}
          </dd>
          <dt>{td.total}</dt>
          <dd>{formatSize(d.storage.dbTotalBytes)}</dd>
          <dt>{td.keys}</dt>
          <dd class={d.storage.authDirExists ? "ok" : "error"}>
            {d.storage.authDirExists ? td.keysHere : td.keysMissing}
          </dd>
          <dt>{td.schema}</dt>
          <dd id="diagnostics-schema" class={d.health.ok ? "ok" : "error"}>
            {d.health.ok
              ? td.schemaOk(d.health.schema_version)
              : td.schemaLate(d.health.schema_version, d.health.latest_schema_version)}
          </dd>
          {d.portable && (
            <>
              <dt>{td.portable}</dt>
              <dd class="path">{td.portableHere(d.portable)}</dd>
            </>
          )}
          <dt>{td.logs}</dt>
          <dd class="path" id="diagnostics-logs">
            {d.logDir}
          </dd>
          <dt>{td.lastFailure}</dt>
          <dd id="diagnostics-last-failure">{failureText()}</dd>
        </dl>
      )}
      <ErrorLine error={line.text.value} />
      <div class="row">
        <button type="button" class="ghost" id="diagnostics-check" disabled={load.busy} onClick={() => void load.run()}>
          {td.check}
        </button>
        {d && (
          <button
            type="button"
            class="ghost"
            id="diagnostics-open-logs"
            onClick={() => void act.run(() => openLogs(d.logDir))}
          >
            {td.openLogs}
          </button>
        )}
        {load.busy && <Busy>{td.checking}</Busy>}
      </div>
      <div class="row">
        <button type="button" class="link" id="diagnostics-support" onClick={() => void mail()}>
          {td.support}
        </button>
        <button
          type="button"
          class="link"
          id="diagnostics-site"
          onClick={() => void act.run(() => openExternal({ kind: "site", path: "/" }))}
        >
          {td.site}
        </button>
      </div>
    </div>
  );
}
