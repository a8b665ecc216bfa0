// The decks beside the open one: their names with their version counts, and a new deck.

import { t } from "../../core/i18n";
import { summaryText, useSummaries } from "../../app/versions/summaries";
import type { DecksStore } from "./store";

export function DeckList({ store }: { store: DecksStore }) {
  const summaries = useSummaries("cmd_slidra_deck_snapshot_summaries", store.versions.value);
  const decks = store.decks.value;
  const openId = store.openId.value;
  return (
    <aside class="decks-list">
      <h2>{t.decks.title}</h2>
      <button type="button" id="deck-new" onClick={() => void store.create()}>
        {t.decks.newDeck}
      </button>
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
