// The decks beside the open one: their names with their version counts, a new deck and one
// brought in from a file.

import { t } from "../../core/i18n";
import { summaryText, useSummaries } from "../../app/versions/summaries";
import type { DecksStore } from "./store";
import { td } from "./text";

export function DeckList({ store }: { store: DecksStore }) {
  const summaries = useSummaries("cmd_slidra_deck_snapshot_summaries", store.versions.value);
  const decks = store.decks.value;
  const openId = store.openId.value;
  return (
    <aside class="decks-list">
      <h2>{t.decks.title}</h2>
      <div class="row">
        <button type="button" id="deck-new" onClick={() => void store.create()}>
          {t.decks.newDeck}
        </button>
        <button type="button" class="ghost" id="deck-import" onClick={() => void store.importChosen()}>
          {td.importDeck}
        </button>
      </div>
      {decks.length === 0 && <p class="muted">{t.decks.none}</p>}
      <ul>
        {decks.map((d) => {
          const line = summaryText(summaries.get(d.id));
          return (
            <li key={d.id} class={d.id === openId ? "sel" : ""}>
              <button type="button" class="linkish" onClick={() => void store.open(d.id)}>
                {d.name}
              </button>
              {line && <span class="summary-line">{line}</span>}
            </li>
          );
        })}
      </ul>
    </aside>
  );
}
