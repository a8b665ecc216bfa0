// The calendar's full-text search: the events whose words begin with those typed.

import { useState } from "preact/hooks";
import { ErrorLine } from "../../app/ui";
import { useLastError } from "../../app/lastError";
import type { CalendarEvent, EventColor, EventSearchHit } from "../../core/records";
import { colourOf, dayLabel } from "./labels";
import { search } from "./store";
import { cx } from "./text";

export function SearchBox(props: { palette: EventColor[]; onPick: (e: CalendarEvent) => void }) {
  const [q, setQ] = useState("");
  const [hits, setHits] = useState<EventSearchHit[] | null>(null);
  const line = useLastError();
  const run = (e: Event) => {
    e.preventDefault();
    if (!q.trim()) return setHits(null);
    void line.attempt(async () => setHits(await search(q.trim())));
  };
  return (
    <div class="panel">
      <form onSubmit={run} class="row">
        <input
          id="cal-search"
          type="search"
          aria-label={cx.search}
          placeholder={cx.search}
          value={q}
          onInput={(e) => setQ(e.currentTarget.value)}
        />
      </form>
      <ErrorLine error={line.text.value} />
      {hits && hits.length === 0 && <p class="muted small">{cx.searchEmpty}</p>}
      <ul class="cal-hits">
        {hits?.map((h) => (
          <li key={h.event.id}>
            <button
              type="button"
              class="link"
              onClick={() => props.onPick(h.event)}
              style={{ borderLeft: `3px solid ${colourOf(h.event, props.palette)}` }}
            >
              {h.event.title}{" "}
              <span class="muted small">
                {dayLabel(h.event.starts_at, { day: "numeric", month: "short", year: "numeric" })}
              </span>
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}
