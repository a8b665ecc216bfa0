// The versions panel: milestones with names, automatic versions, variants, restore.

import { useState } from "preact/hooks";
import { t } from "../../core/i18n";
import type { DocumentSnapshot, ScriboDocument } from "../../core/records";
import { formatDate } from "../../app/format";
import { ErrorLine, useAction, useLoad } from "../../app/ui";
import { useLastError } from "../../app/lastError";
import { VersionActions } from "../../app/versions/VersionActions";
import { versions } from "./store";

const T = t.documents;

export function Versions(props: {
  doc: ScriboDocument;
  token: number;
  onRestored: (d: ScriboDocument) => void;
  flush: () => Promise<void>;
}) {
  const [list, setList] = useState<DocumentSnapshot[]>([]);
  const [label, setLabel] = useState("");
  const [confirm, setConfirm] = useState<DocumentSnapshot | null>(null);
  const line = useLastError();
  const load = useAction(async () => setList(await versions.list(props.doc.id)), line);
  useLoad([props.doc.id, props.token], load.run);
  const make = useAction(async (form: HTMLFormElement) => {
    await props.flush();
    const v = String(new FormData(form).get("label") ?? "").trim();
    await versions.make(props.doc.id, v);
    setLabel("");
    await load.run();
  }, line);
  const variant = useAction(async () => {
    await props.flush();
    await versions.variant(props.doc.id);
    await load.run();
  }, line);
  const restore = useAction(async (s: DocumentSnapshot) => {
    await props.flush();
    // The text being replaced stays reachable.
    const d = await versions.restore(props.doc.id, s.id);
    setConfirm(null);
    props.onRestored(d);
    await load.run();
  }, line);
  const sorted = [...list].sort((a, b) => b.snapshot_at - a.snapshot_at);
  return (
    <div class="side-block" id="versions">
      <h3>{T.versions}</h3>
      <form
        class="inline"
        onSubmit={(e) => {
          e.preventDefault();
          void make.run(e.currentTarget);
        }}
      >
        <input
          type="text"
          id="version-label"
          name="label"
          value={label}
          placeholder={T.versionLabel}
          aria-label={T.versionLabel}
          onInput={(e) => setLabel(e.currentTarget.value)}
        />
        <button type="submit" id="version-make" disabled={make.busy}>
          {T.makeVersion}
        </button>
      </form>
      <button type="button" class="link" id="variant-make" disabled={variant.busy} onClick={() => void variant.run()}>
        {T.makeVariant}
      </button>
      <ErrorLine error={line.text.value} />
      {confirm && (
        <div class="confirm" role="dialog" id="restore-confirm">
          <p>{T.confirmRestore(formatDate(confirm.snapshot_at))}</p>
          <button type="button" id="restore-yes" disabled={restore.busy} onClick={() => void restore.run(confirm)}>
            {T.confirm}
          </button>
          <button type="button" class="ghost" onClick={() => setConfirm(null)}>
            {T.cancel}
          </button>
        </div>
      )}
      {sorted.length === 0 ? (
        <p class="muted">{T.noVersions}</p>
      ) : (
        <ul class="versions">
          {sorted.map((s) => (
            <li key={s.id} class={`version ${s.kind}`}>
              <div>
                <strong>{s.label || (T.kinds as Record<string, string | undefined>)[s.kind] || s.kind}</strong>
                <small class="muted">
                  {s.label ? `${(T.kinds as Record<string, string | undefined>)[s.kind] ?? s.kind} · ` : ""}
                  {formatDate(s.snapshot_at)}
                </small>
              </div>
              <span class="version-actions">
                <button type="button" class="link" onClick={() => setConfirm(s)}>
                  {T.restoreVersion}
                </button>
                <VersionActions
                  shownAs={s.label || formatDate(s.snapshot_at)}
                  label={s.label}
                  onRename={(label) => versions.rename(s.id, label).then(() => load.run())}
                  onDelete={() => versions.remove(s.id).then(() => load.run())}
                />
              </span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
