// The list of notes (pinned first, newest next) or of the search's hits; long lists grow by pages
// as their end comes into view, so the first rows paint at once.

import { useEffect, useRef, useState } from "preact/hooks";
import { t } from "../../core/i18n";
import type { NoteSearchHit } from "../../core/records";
import { navigate } from "../../app/router";
import { formatDate } from "../../app/format";
import { snippetParts } from "../../app/snippet";
import type { NoteHead } from "./store";

const LIST_PAGE = 200;

function Snippet({ text }: { text: string }) {
  return (
    <span class="snippet">
      {snippetParts(text).map((p, i) => (p.hit ? <mark key={i}>{p.text}</mark> : <span key={i}>{p.text}</span>))}
    </span>
  );
}

export function NoteList(props: { notes: NoteHead[]; current?: string; trash: boolean; hits: NoteSearchHit[] | null }) {
  const open = (id: string) => navigate({ screen: "notes", noteId: id });
  // The hooks come before the search results' return, so that every render calls the same ones.
  const [shown, setShown] = useState(LIST_PAGE);
  const sentinel = useRef<HTMLLIElement>(null);
  useEffect(() => {
    const el = sentinel.current;
    if (!el || typeof IntersectionObserver === "undefined") return;
    const io = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) setShown((n) => n + LIST_PAGE);
    });
    io.observe(el);
    return () => io.disconnect();
  }, [shown, props.notes.length]);
  if (props.hits) {
    return (
      <ul class="note-list" id="search-results">
        <li class="muted count">{t.notes.searchResults(props.hits.length)}</li>
        {props.hits.map((h) => (
          <li key={h.id}>
            <button type="button" class={h.id === props.current ? "item active" : "item"} onClick={() => open(h.id)}>
              <strong>{h.title || t.notes.untitled}</strong>
              <Snippet text={h.snippet} />
            </button>
          </li>
        ))}
      </ul>
    );
  }
  if (props.notes.length === 0) {
    return <p class="muted empty">{props.trash ? t.notes.trashEmpty : t.notes.empty}</p>;
  }
  return (
    <ul class="note-list">
      {props.notes.slice(0, shown).map((n) => (
        <li key={n.id}>
          <button type="button" class={n.id === props.current ? "item active" : "item"} onClick={() => open(n.id)}>
            <strong>
              {n.pinned && (
                <span class="pin" title={t.notes.pinned} aria-label={t.notes.pinned}>
                  ★{" "}
                </span>
              )}
              {n.title || t.notes.untitled}
            </strong>
            <small class="muted">{formatDate(n.updated_at)}</small>
          </button>
        </li>
      ))}
      {shown < props.notes.length && (
        <li ref={sentinel} class="muted count" aria-hidden="true">
          …
        </li>
      )}
    </ul>
  );
}
