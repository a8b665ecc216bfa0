// Search hits grouped by folder: each with its name, where it matched, and for a match inside the
// file, the words around it.

import { t } from "../../core/i18n";
import { groupByFolder, highlightParts, isPdf } from "./logic";
import type { FilesStore } from "./store";

/** A highlighted text of the core, its matched words marked. */
export function Highlighted({ text }: { text: string }) {
  return (
    <>{highlightParts(text).map((p, i) => (p.mark ? <mark key={i}>{p.text}</mark> : <span key={i}>{p.text}</span>))}</>
  );
}

export function SearchHits({ store }: { store: FilesStore }) {
  const hits = store.hits.value;
  const selected = store.selected.value;
  return (
    <div class="search-hits" id="files-hits">
      <p class="muted">
        {hits.length === 0 ? t.files.searchNone : t.files.searchCount(hits.length)}{" "}
        <button type="button" class="linkish" id="files-clear-search" onClick={store.goBack}>
          {t.files.clearSearch}
        </button>
      </p>
      {groupByFolder(hits).map((g) => (
        <section key={g.folder}>
          <h3>
            <button type="button" class="linkish" onClick={() => void store.openFolder(g.folder)}>
              {g.folder}
            </button>
          </h3>
          <ul>
            {g.items.map((h) => {
              const item = { name: h.name, path: h.canonical_path, folder: h.item_type === "folder" };
              return (
                <li key={h.id}>
                  <button
                    type="button"
                    class={`linkish hit ${selected?.path === h.canonical_path ? "sel" : ""}`}
                    data-path={h.canonical_path}
                    onClick={() => store.select(item)}
                    onDblClick={() => !item.folder && isPdf(item.name) && void store.openPdf(item)}
                  >
                    <span class={`ficon ${h.item_type}`} aria-hidden="true" />{" "}
                    {h.item_type === "file" ? <Highlighted text={h.name_highlighted} /> : h.name}
                    <span class="muted small hit-where"> — {t.files.matched[h.matched]}</span>
                  </button>
                  {h.snippet && (
                    <p class="hit-snippet small">
                      <Highlighted text={h.snippet} />
                    </p>
                  )}
                </li>
              );
            })}
          </ul>
        </section>
      ))}
    </div>
  );
}
