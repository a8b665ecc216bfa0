// Beside the open note: the notes that link to it, its tags and aliases, the documents and other
// artefacts it is linked to, its files, and its neighbourhood.

import { useState } from "preact/hooks";
import { t } from "../../core/i18n";
import type { Note, NoteBridge, NoteNeighbor, ScriboDocument } from "../../core/records";
import { navigate } from "../../app/router";
import { ErrorLine, OneLineForm, useAction, useLoad } from "../../app/ui";
import { useLastError } from "../../app/lastError";
import { NeighbourGraph } from "./NeighbourGraph";
import { OtherBridges } from "./OtherBridges";
import { bySource, plainExcerpt } from "../../app/snippet";
import {
  addAlias,
  addTag,
  bridgesOf,
  deleteBridge,
  documentHeads,
  linkDocument,
  removeAlias,
  removeTag,
} from "./sideStore";
import type { NotesStore } from "./store";

function LabelList(props: {
  title: string;
  items: string[];
  addLabel: string;
  prefix?: string;
  onAdd: (v: string) => Promise<unknown>;
  onRemove: (v: string) => Promise<unknown>;
  id: string;
  /** Values offered as the user types (the tags of all notes). */
  suggestions?: string[];
  /** A click on a value (a tag: the list shows the notes holding it). */
  onPick?: (v: string) => void;
  pickLabel?: (v: string) => string;
}) {
  const [text, setText] = useState("");
  const action = useAction(async (fn: () => Promise<unknown>) => fn());
  return (
    <div class="side-block" id={props.id}>
      <h3>{props.title}</h3>
      <ul class="chips">
        {props.items.map((v) => (
          <li key={v} class="chip">
            {props.onPick ? (
              <button type="button" class="tag-pick" title={props.pickLabel?.(v)} onClick={() => props.onPick?.(v)}>
                {props.prefix}
                {v}
              </button>
            ) : (
              <>
                {props.prefix}
                {v}
              </>
            )}
            <button
              type="button"
              class="x"
              aria-label={t.notes.remove(v)}
              onClick={() => void action.run(() => props.onRemove(v))}
            >
              ×
            </button>
          </li>
        ))}
      </ul>
      <OneLineForm
        name="value"
        value={text}
        onValue={setText}
        label={props.addLabel}
        list={props.suggestions ? `${props.id}-offers` : undefined}
        send={(form) => {
          const v = String(new FormData(form).get("value") ?? "").trim();
          if (!v) return;
          void action.run(() => props.onAdd(v)).then((ok) => ok && setText(""));
        }}
      >
        {props.suggestions && (
          <datalist id={`${props.id}-offers`}>
            {props.suggestions
              .filter((v) => !props.items.includes(v))
              .map((v) => (
                <option key={v} value={v} />
              ))}
          </datalist>
        )}
      </OneLineForm>
      <ErrorLine error={action.error} />
    </div>
  );
}

function Bridges({ noteId }: { noteId: string }) {
  const [bridges, setBridges] = useState<NoteBridge[]>([]);
  const [docs, setDocs] = useState<ScriboDocument[]>([]);
  const line = useLastError();
  const load = useAction(async () => {
    const [b, d] = await Promise.all([bridgesOf(noteId), documentHeads()]);
    setBridges(b.filter((x) => x.artefact_kind === "scribo_document"));
    setDocs(d);
  }, line);
  useLoad([noteId], load.run);
  const act = useAction(async (fn: () => Promise<unknown>) => {
    await fn();
    await load.run();
  }, line);
  const title = (ref: string) => docs.find((d) => d.id === ref)?.title ?? t.notes.missingDocument;
  const linked = new Set(bridges.map((b) => b.artefact_ref));
  const free = docs.filter((d) => !linked.has(d.id));
  return (
    <div class="side-block" id="bridges">
      <h3>{t.notes.bridges}</h3>
      {bridges.length === 0 ? (
        <p class="muted">{t.notes.noBridges}</p>
      ) : (
        <ul>
          {bridges.map((b) => (
            <li key={b.id} class="entity">
              <a
                href="#"
                onClick={(e) => {
                  e.preventDefault();
                  navigate({ screen: "documents", docId: b.artefact_ref });
                }}
              >
                {b.label || title(b.artefact_ref)}
              </a>
              <button
                type="button"
                class="x"
                aria-label={t.notes.remove(title(b.artefact_ref))}
                onClick={() => void act.run(() => deleteBridge(b.id))}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      {free.length > 0 && (
        <select
          aria-label={t.notes.linkDocument}
          id="bridge-add"
          value=""
          onChange={(e) => {
            const ref = e.currentTarget.value;
            if (ref) void act.run(() => linkDocument(noteId, ref));
          }}
        >
          <option value="">{t.notes.linkDocument}</option>
          {free.map((d) => (
            <option value={d.id} key={d.id}>
              {d.title}
            </option>
          ))}
        </select>
      )}
      <ErrorLine error={line.text.value} />
    </div>
  );
}

/** The title of the note a two-hop neighbour was reached through. */
function viaTitle(all: NoteNeighbor[], n: NoteNeighbor): string {
  const via = all.find((x) => x.note_id === n.via_note_id);
  return via?.title || t.notes.untitled;
}

function go(e: Event, id: string) {
  e.preventDefault();
  navigate({ screen: "notes", noteId: id });
}

export function NoteSide({ store, note }: { store: NotesStore; note: Note }) {
  const side = store.side.value;
  const change = (fn: () => Promise<unknown>) => async () => {
    await fn();
    await store.refreshSide();
  };
  return (
    <aside class="note-side">
      <div class="side-block" id="backlinks">
        <h3>{t.notes.backlinks}</h3>
        {side.backlinks.length === 0 ? (
          <p class="muted">{t.notes.noBacklinks}</p>
        ) : (
          <ul>
            {bySource(side.backlinks).map(({ first: b, count }) => (
              <li key={b.link_id}>
                <a href="#" onClick={(e) => go(e, b.source_note_id)}>
                  {b.source_title || t.notes.untitled}
                </a>
                {count > 1 && <span class="muted small"> · {t.notes.linksFrom(count)}</span>}
                {b.context && <p class="context">{plainExcerpt(b.context)}</p>}
              </li>
            ))}
          </ul>
        )}
      </div>
      <LabelList
        id="tags"
        title={t.notes.tags}
        items={side.tags}
        prefix="#"
        addLabel={t.notes.addTag}
        suggestions={side.allTags}
        onPick={(v) => store.filterByTag(v)}
        pickLabel={t.notes.filterByTag}
        onAdd={(v) => change(() => addTag(note.id, v.replace(/^#/, "")))()}
        onRemove={(v) => change(() => removeTag(note.id, v))()}
      />
      <LabelList
        id="aliases"
        title={t.notes.aliases}
        items={side.aliases}
        addLabel={t.notes.addAlias}
        onAdd={(v) => change(() => addAlias(note.id, v))()}
        onRemove={(v) => change(() => removeAlias(note.id, v))()}
      />
      {side.attachments.length > 0 && (
        <div class="side-block" id="attachments">
          <h3>{t.notes.attachments}</h3>
          <ul>
            {side.attachments.map((a) => (
              <li key={a.id} class="muted">
                {a.name}
              </li>
            ))}
          </ul>
        </div>
      )}
      <Bridges noteId={note.id} />
      <OtherBridges noteId={note.id} />
      <div class="side-block" id="neighbours">
        <h3>{t.notes.neighbours}</h3>
        {side.neighbours.length === 0 ? (
          <p class="muted">{t.notes.noNeighbours}</p>
        ) : (
          <>
            <NeighbourGraph
              centre={{ id: note.id, title: note.title }}
              neighbours={side.neighbours}
              onOpen={(id) => navigate({ screen: "notes", noteId: id })}
            />
            <ul>
              {side.neighbours.map((n) => (
                <li key={n.note_id + n.direction} class={n.depth > 1 ? "far" : undefined}>
                  <a href="#" onClick={(e) => go(e, n.note_id)}>
                    {n.depth > 1 ? "↝ " : n.direction === "outgoing" ? "→ " : "← "}
                    {n.title || t.notes.untitled}
                  </a>
                  {n.depth > 1 && <small class="muted"> {t.notes.via(viaTitle(side.neighbours, n))}</small>}
                </li>
              ))}
            </ul>
          </>
        )}
      </div>
    </aside>
  );
}
