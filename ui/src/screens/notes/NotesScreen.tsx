// Notes: the list with pins, search and trash; the open note; the graph of all links; folders of
// Markdown notes brought in and taken out. The state and the calls to the core are the store's
// (store.ts); this file lays the views out and ties them to the address.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef } from "preact/hooks";
import { t } from "../../core/i18n";
import { navigate } from "../../app/router";
import { Busy, ErrorLine } from "../../app/ui";
import type { LinkCandidate } from "./editor";
import { DailyBar } from "./DailyBar";
import { NoteList } from "./NoteList";
import { NotesGraph } from "./NotesGraph";
import { NoteView } from "./NoteView";
import { notesStore } from "./store";
import { chooseAndImport, TransferPanel } from "./Transfer";

export function NotesScreen(props: { noteId?: string; trash?: boolean; heading?: string; graph?: boolean }) {
  const store = notesStore();
  const searchBox = useRef<HTMLInputElement>(null);

  // Asked for with the first render, not after its frame: the list's reply is what the first frame waits on.
  useLayoutEffect(() => {
    void store.loadList(props.trash === true);
  }, [store, props.trash]);
  useEffect(() => {
    void store.open(props.noteId);
  }, [store, props.noteId]);
  useEffect(() => () => void store.leave(), [store]);
  const query = store.query.value;
  useEffect(() => {
    const h = window.setTimeout(() => void store.search(query), 200);
    return () => window.clearTimeout(h);
  }, [store, query]);

  // The link completion's titles are made when the editor first asks for them, not with the list.
  const made = useRef<{ of: unknown; list: LinkCandidate[] } | null>(null);
  const candidates = useCallback(() => {
    const heads = store.heads.value;
    if (made.current?.of !== heads) {
      const list: LinkCandidate[] = [];
      for (const n of heads) {
        if (n.title) list.push({ label: n.title });
        for (const a of store.aliases.value.get(n.id) ?? []) list.push({ label: a, detail: n.title });
      }
      made.current = { of: heads, list };
    }
    return made.current.list;
  }, [store]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey && e.shiftKey && !e.altKey && e.key.toLowerCase() === "j") {
        e.preventDefault();
        void store.openDay();
        return;
      }
      if (!e.ctrlKey || e.shiftKey || e.altKey) return;
      const k = e.key.toLowerCase();
      if (k === "n") {
        e.preventDefault();
        void store.create(t.notes.untitled);
      } else if (k === "f") {
        e.preventDefault();
        searchBox.current?.focus();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [store]);

  const trash = props.trash === true;
  const note = store.note.value;
  const shownNote = note && note.id === props.noteId ? note : null;
  const main = useMemo(() => (props.graph ? "graph" : shownNote ? "note" : "none"), [props.graph, shownNote]);
  return (
    <section class="page notes">
      <div class="notes-list">
        <div class="list-head">
          <h1>{trash ? t.notes.trash : t.notes.title}</h1>
          {!trash && (
            <button type="button" id="note-new" onClick={() => void store.create(t.notes.untitled)}>
              {t.notes.newNote}
            </button>
          )}
        </div>
        {!trash && <DailyBar store={store} noteId={props.noteId} />}
        {!trash && (
          <input
            type="search"
            id="note-search"
            ref={searchBox}
            value={query}
            placeholder={t.notes.search}
            aria-label={t.notes.search}
            onInput={(e) => (store.query.value = e.currentTarget.value)}
          />
        )}
        <ErrorLine error={store.listError.value} />
        {store.loading.value ? (
          <Busy>{t.app.loading}</Busy>
        ) : (
          <NoteList
            notes={store.heads.value}
            current={props.noteId}
            trash={trash}
            hits={query.trim() ? store.hits.value : null}
          />
        )}
        <div class="list-foot">
          <button
            type="button"
            class="link"
            id={trash ? "notes-back" : "notes-trash"}
            onClick={() => navigate(trash ? { screen: "notes" } : { screen: "notes", trash: true })}
          >
            {trash ? t.notes.backToNotes : t.notes.trash}
          </button>
          {!trash && (
            <>
              <button
                type="button"
                class="link"
                id="notes-graph-open"
                onClick={() => navigate({ screen: "notes", graph: true })}
              >
                {t.notes.graph}
              </button>
              <button type="button" class="link" id="notes-import" onClick={() => void chooseAndImport(store)}>
                {t.notes.importFolder}
              </button>
              <button
                type="button"
                class="link"
                id="notes-export"
                onClick={() => (store.transfer.value = { kind: "choosing-export" })}
              >
                {t.notes.exportFolder}
              </button>
            </>
          )}
        </div>
      </div>
      <div class="notes-main">
        <TransferPanel store={store} />
        <ErrorLine error={main === "note" ? null : store.noteError.value} />
        {main === "graph" && <NotesGraph store={store} />}
        {main === "note" && shownNote && (
          <NoteView key={shownNote.id} store={store} note={shownNote} heading={props.heading} candidates={candidates} />
        )}
        {main === "none" && !store.opening.value && <p class="muted pick">{t.notes.pick}</p>}
      </div>
    </section>
  );
}
