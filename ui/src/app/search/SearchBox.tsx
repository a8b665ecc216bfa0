// The search box across modules: a dialog over the current screen, the hits grouped by kind with
// their snippets, chosen with the arrows or the mouse and opened in their screen.

import type { JSX } from "preact";
import { takeFocus } from "../focus";
import type { SearchBoxStore } from "./store";
import { st } from "./text";
import "./search.css";

const OPEN = "\uE000";
const CLOSE = "\uE001";

/** A snippet with its matched words marked (the core puts them between U+E000 and U+E001). */
export function Marked({ text }: { text: string }) {
  const parts: (string | JSX.Element)[] = [];
  let rest = text;
  let key = 0;
  for (let at = rest.indexOf(OPEN); at >= 0; at = rest.indexOf(OPEN)) {
    const end = rest.indexOf(CLOSE, at);
    if (end < 0) break;
    if (at > 0) parts.push(rest.slice(0, at));
    parts.push(<mark key={key++}>{rest.slice(at + 1, end)}</mark>);
    rest = rest.slice(end + 1);
  }
  parts.push(rest.split(OPEN).join("").split(CLOSE).join(""));
  return <>{parts}</>;
}

function dateOf(ms: number | null): string {
  return ms === null
    ? ""
    : new Date(ms).toLocaleDateString("fr-FR", { day: "numeric", month: "short", year: "numeric" });
}

export function SearchBox({ store }: { store: SearchBoxStore }) {
  if (!store.shown.value) return null;
  const groups = store.groups.value;
  const chosen = store.chosen.value;
  const query = store.query.value;
  let index = 0;
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      store.close();
    } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      store.move(e.key === "ArrowDown" ? 1 : -1);
    } else if (e.key === "Enter") {
      e.preventDefault();
      e.stopPropagation();
      if (store.choices.value.length) store.choose();
      else void store.now().then(() => store.choose());
    }
  };
  return (
    <div class="modal-back search-back" onClick={(e) => e.target === e.currentTarget && store.close()}>
      <div class="modal search-all" role="dialog" aria-label={st.label} id="search-all" onKeyDown={onKey}>
        <input
          ref={takeFocus}
          type="search"
          id="search-all-input"
          placeholder={st.placeholder}
          aria-label={st.label}
          value={query}
          onInput={(e) => store.type(e.currentTarget.value)}
        />
        {store.failed.value && <p class="error">{st.error}</p>}
        {store.busy.value && !groups.length && <p class="muted">{st.searching}</p>}
        {!store.busy.value && !store.failed.value && query.trim() && !groups.length && (
          <p class="muted" id="search-all-none">
            {st.none}
          </p>
        )}
        <div class="search-groups" role="listbox" aria-label={st.label}>
          {groups.map((g) => (
            <section key={g.kind} class="search-group" data-kind={g.kind}>
              <h2>{st.kinds[g.kind] ?? g.kind}</h2>
              {g.failed && <p class="muted">{st.failed}</p>}
              {!g.complete && <p class="muted">{st.incomplete}</p>}
              {g.hits.map((h) => {
                const i = index++;
                const title = h.title || (g.kind === "mail" ? st.noSubject : st.noTitle);
                return (
                  <button
                    type="button"
                    key={`${g.kind}:${h.id}:${h.row ?? ""}:${h.col ?? ""}`}
                    role="option"
                    aria-selected={i === chosen}
                    class={i === chosen ? "search-hit chosen" : "search-hit"}
                    onMouseEnter={() => (store.chosen.value = i)}
                    onClick={() => store.choose(i)}
                  >
                    <span class="search-hit-title">
                      <Marked text={title} />
                      {h.is_folder && <span class="chip">{st.folder}</span>}
                    </span>
                    <span class="search-hit-where">
                      {[h.detail, g.kind === "file" ? "" : dateOf(h.at)].filter(Boolean).join(" · ")}
                    </span>
                    {h.snippet && (
                      <span class="search-hit-snippet">
                        <Marked text={h.snippet} />
                      </span>
                    )}
                  </button>
                );
              })}
            </section>
          ))}
        </div>
        <p class="muted search-hint">{st.hint}</p>
      </div>
    </div>
  );
}
