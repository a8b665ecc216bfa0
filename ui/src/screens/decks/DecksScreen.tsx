// Slide decks: the list, the slides of the open deck, the chosen slide large and edited in place
// with its notes, the versions on demand, the deck's files out (.pptx, PDF) and its print, and
// the presentation (full screen, or the presenter's view). The state and the calls to the core are
// the store's (store.ts).

import { useEffect, useMemo, useState } from "preact/hooks";
import { t } from "../../core/i18n";
import { ErrorLine, InfoLine } from "../../app/ui";
import { DeckList } from "./DeckList";
import { DeckVersions } from "./DeckVersions";
import { Presentation } from "./Presentation";
import { SlideEditor } from "./SlideEditor";
import { SlideStrip } from "./SlideStrip";
import { DecksStore } from "./store";
import { td } from "./text";
import "./decks.css";

function DeckHeader({
  store,
  versions,
  toggleVersions,
}: {
  store: DecksStore;
  versions: boolean;
  toggleVersions: () => void;
}) {
  const [menu, setMenu] = useState(false);
  const state = store.saveState.value;
  const busy = store.busy.value;
  const present = () => {
    store.present("audience");
    const el = document.documentElement;
    if (el.requestFullscreen) void el.requestFullscreen().catch(() => {});
  };
  const out = (work: () => Promise<void>) => () => {
    setMenu(false);
    void work();
  };
  return (
    <div class="row deck-head">
      <input
        type="text"
        id="deck-name"
        class="deck-name"
        aria-label={t.decks.name}
        value={store.name.value}
        onInput={(e) => store.change(store.doc.value!, e.currentTarget.value)}
      />
      <span class="muted save-state" id="deck-save-state">
        {busy === "import"
          ? td.importing
          : busy
            ? td.exporting
            : state === "saving"
              ? t.decks.saving
              : state === "saved"
                ? t.decks.saved
                : ""}
      </span>
      <span class="deck-menu">
        <button type="button" class="ghost" id="deck-export" aria-expanded={menu} onClick={() => setMenu(!menu)}>
          {td.export}
        </button>
        {menu && (
          <span class="deck-menu-items" role="menu">
            <button type="button" role="menuitem" id="deck-export-pptx" onClick={out(() => store.exportPptx())}>
              {td.exportPptx}
            </button>
            <button type="button" role="menuitem" id="deck-export-odp" onClick={out(() => store.exportOdp())}>
              {td.exportOdp}
            </button>
            <button type="button" role="menuitem" id="deck-export-pdf" onClick={out(() => store.exportPdf())}>
              {td.exportPdf}
            </button>
            <button type="button" role="menuitem" id="deck-print" onClick={out(() => store.print())}>
              {td.print}
            </button>
          </span>
        )}
      </span>
      <button type="button" class="ghost" id="deck-presenter" onClick={() => store.present("presenter")}>
        {td.presenter}
      </button>
      <button type="button" id="deck-present" onClick={present}>
        {t.decks.present}
      </button>
      <button type="button" class="ghost" id="deck-versions-toggle" aria-pressed={versions} onClick={toggleVersions}>
        {versions ? td.hideVersions : td.showVersions}
      </button>
    </div>
  );
}

export function DecksScreen() {
  const store = useMemo(() => new DecksStore(), []);
  const [versions, setVersions] = useState(false);
  useEffect(() => {
    void store.refreshList();
    return () => void store.leave();
  }, [store]);
  const doc = store.doc.value;
  const open = store.openId.value;
  return (
    <div class="decks">
      <DeckList store={store} />
      {!doc || !open ? (
        <section class="decks-main">
          <ErrorLine error={store.error.value} float />
          <p class="muted pick">{t.decks.pick}</p>
        </section>
      ) : (
        <>
          <SlideStrip store={store} />
          <section class="decks-main">
            <DeckHeader store={store} versions={versions} toggleVersions={() => setVersions(!versions)} />
            <ErrorLine error={store.error.value} float />
            <InfoLine info={store.info.value} />
            {store.slide() && <SlideEditor store={store} />}
          </section>
          {versions && <DeckVersions store={store} />}
        </>
      )}
      <Presentation store={store} />
    </div>
  );
}
