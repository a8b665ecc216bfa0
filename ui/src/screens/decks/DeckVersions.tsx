// The open deck's versions (made by hand, taken automatically, variants), each restored over the
// deck after a confirmation, renamed or deleted; the deck's declinations; the deck's deletion.

import { useState } from "preact/hooks";
import { t } from "../../core/i18n";
import { VersionActions } from "../../app/versions/VersionActions";
import { LineagePanel } from "../../app/lineage/LineagePanel";
import type { DecksStore } from "./store";

const when = (ms: number) => new Date(ms).toLocaleString("fr-FR");

export function DeckVersions({ store }: { store: DecksStore }) {
  const [label, setLabel] = useState("");
  const [confirm, setConfirm] = useState<{ what: "restore"; id: string } | { what: "delete" } | null>(null);
  const openId = store.openId.value!;
  const versions = store.versions.value;
  return (
    <aside class="decks-versions" id="deck-versions-panel">
      <h2>{t.decks.versions}</h2>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void store.createVersion(label).then((ok) => ok && setLabel(""));
        }}
      >
        <input
          type="text"
          aria-label={t.decks.versionLabel}
          placeholder={t.decks.versionLabel}
          value={label}
          onInput={(e) => setLabel(e.currentTarget.value)}
        />
        <button type="submit" id="deck-version">
          {t.decks.createVersion}
        </button>
      </form>
      {versions.length === 0 && <p class="muted">{t.decks.noVersions}</p>}
      <ul id="deck-versions">
        {versions.map((v) => (
          <li key={v.id}>
            <span>{v.label || when(v.snapshot_at)}</span>{" "}
            <span class="muted small">{t.decks.kinds[v.kind] ?? v.kind}</span>{" "}
            <button type="button" class="linkish" onClick={() => setConfirm({ what: "restore", id: v.id })}>
              {t.decks.restore}
            </button>
            <VersionActions
              shownAs={v.label || when(v.snapshot_at)}
              label={v.label}
              onRename={(l) => store.renameVersion(v.id, l ?? null)}
              onDelete={() => store.deleteVersion(v.id)}
            />
          </li>
        ))}
      </ul>
      <button type="button" class="ghost danger-text" onClick={() => setConfirm({ what: "delete" })}>
        {t.decks.delete}
      </button>
      {confirm && (
        <div class="confirm" role="alertdialog">
          <p>{confirm.what === "restore" ? t.decks.restoreConfirm : t.decks.deleteConfirm(store.name.value)}</p>
          <button
            type="button"
            class="danger"
            onClick={() => {
              setConfirm(null);
              void (confirm.what === "restore" ? store.restore(confirm.id) : store.deleteDeck());
            }}
          >
            {t.decks.confirm}
          </button>
          <button type="button" class="ghost" onClick={() => setConfirm(null)}>
            {t.decks.cancel}
          </button>
        </div>
      )}
      <LineagePanel
        kind="deck"
        id={openId}
        titles={() => store.deckNames()}
        open={(other) => void store.refreshList().then(() => store.open(other))}
        decline={(audience) => store.decline(openId, audience)}
      />
    </aside>
  );
}
