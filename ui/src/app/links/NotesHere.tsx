// The notes that point at an artefact of another module (a document, a spreadsheet, an event, a
// file): listed beside it with their titles, opened with a click, and linked from here too.

import { useEffect, useState } from "preact/hooks";
import { invoke } from "../../core/client";
import type { ArtefactKind, BridgedNote, NoteSearchHit } from "../../core/records";
import { navigate } from "../router";
import { ErrorLine, useAction, useLoad } from "../ui";
import { tk } from "./text";
import "./links.css";
import { useLastError } from "../lastError";

export function NotesHere(props: { kind: ArtefactKind; artefactRef: string; label?: string; id?: string }) {
  const [notes, setNotes] = useState<BridgedNote[]>([]);
  const [bridged, setBridged] = useState<Set<string>>(new Set());
  const [query, setQuery] = useState("");
  const [hits, setHits] = useState<NoteSearchHit[] | null>(null);
  const line = useLastError();
  const load = useAction(async () => {
    const [live, all] = await Promise.all([
      invoke("cmd_nuvra_list_notes_linking_artefact", { artefactKind: props.kind, artefactRef: props.artefactRef }),
      invoke("cmd_nuvra_list_bridges_for_artefact", { artefactKind: props.kind, artefactRef: props.artefactRef }),
    ]);
    setNotes(live ?? []);
    // Every note bridged here, those in the trash included: none is offered twice.
    setBridged(new Set((all ?? []).map((b) => b.note_id)));
  }, line);
  useLoad([props.kind, props.artefactRef], load.run);
  const search = useAction(async (q: string) => {
    setHits(q.trim() ? ((await invoke("cmd_nuvra_search_notes", { query: q, limit: 8 })) ?? []) : null);
  }, line);
  const runSearch = search.run;
  useEffect(() => {
    // An empty box only drops the offers: no action, so it clears no error.
    const h = window.setTimeout(() => (query.trim() ? void runSearch(query) : setHits(null)), 200);
    return () => window.clearTimeout(h);
  }, [query, runSearch]);
  const act = useAction(async (fn: () => Promise<unknown>) => {
    await fn();
    await load.run();
  }, line);
  const inTrash = [...bridged].filter((id) => !notes.some((n) => n.note_id === id)).length;
  const offered = (hits ?? []).filter((h) => !bridged.has(h.id));
  return (
    <div class="side-block links-here" id={props.id ?? "notes-here"}>
      <h3>{tk.notes}</h3>
      {notes.length === 0 ? (
        <p class="muted small">{tk.noNotes}</p>
      ) : (
        <ul>
          {notes.map((n) => (
            <li key={n.bridge_id}>
              <button type="button" class="link" onClick={() => navigate({ screen: "notes", noteId: n.note_id })}>
                {n.note_title}
              </button>
              <button
                type="button"
                class="x"
                aria-label={tk.unlink(n.note_title)}
                onClick={() => void act.run(() => invoke("cmd_nuvra_delete_bridge", { id: n.bridge_id }))}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      {inTrash > 0 && <p class="muted small">{tk.inTrash(inTrash)}</p>}
      <input
        type="search"
        class="link-note"
        placeholder={tk.linkNote}
        aria-label={tk.search}
        value={query}
        onInput={(e) => setQuery(e.currentTarget.value)}
      />
      {hits && query.trim() && (
        <ul class="link-hits">
          {offered.length === 0 && <li class="muted small">{tk.noHit}</li>}
          {offered.map((h) => (
            <li key={h.id}>
              <button
                type="button"
                class="link"
                onClick={() =>
                  void act
                    .run(() =>
                      invoke("cmd_nuvra_create_bridge", {
                        input: {
                          note_id: h.id,
                          artefact_kind: props.kind,
                          artefact_ref: props.artefactRef,
                          ...(props.label ? { label: props.label } : {}),
                        },
                      }),
                    )
                    .then(() => {
                      setQuery("");
                      setHits(null);
                    })
                }
              >
                {h.title}
              </button>
            </li>
          ))}
        </ul>
      )}
      <ErrorLine error={line.text.value} />
    </div>
  );
}
