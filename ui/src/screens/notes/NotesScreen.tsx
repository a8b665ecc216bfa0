// Notes: the list with pins, search and trash; the Markdown editor with its preview; backlinks,
// tags, aliases and neighbours of the open note.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { invoke } from "../../core/client";
import { t } from "../../core/i18n";
import type { Backlink, Note, NoteBridge, NoteNeighbor, NoteSearchHit, ScriboDocument } from "../../core/records";
import { navigate } from "../../app/router";
import { formatDate } from "../../app/format";
import { Busy, ErrorLine, InTrash, OneLineForm, useAction } from "../../app/ui";
import { createNoteEditor, type LinkCandidate, type NoteEditor } from "./editor";
import { noteText, renderNote } from "./markdown";
import { backfillNoteTexts } from "./textBackfill";
import { OtherBridges } from "./OtherBridges";
import { profile } from "../../app/session";
import { printContent } from "../../app/print";
import { tp } from "../../app/printText";
import { snippetParts } from "./snippet";
import { TitleIndex } from "./wikilinks";
import { NeighbourGraph } from "./NeighbourGraph";
import { registerWork, textEdit } from "../assistant/openWork";
import { McpInEditor } from "../assistant/McpPanel";

const SAVE_DELAY_MS = 600;
// Aliases are read per note; past this many notes only titles are offered and resolved.
const ALIAS_NOTE_LIMIT = 300;
const LIST_PAGE = 200;

/** A patch that changes the Markdown carries its plain-text copy, which search reads. */
function withText(patch: { title?: string; content_md?: string }) {
  return patch.content_md === undefined ? patch : { ...patch, content_text: noteText(patch.content_md) };
}

/** What the list draws of a note; its text is read when the note is opened. */
type NoteHead = Omit<Note, "content_md" | "content_text">;

function headOf(n: Note): NoteHead {
  const { content_md: _md, content_text: _text, ...head } = n;
  return head;
}

function sortNotes(list: NoteHead[]): NoteHead[] {
  return [...list].sort((a, b) => Number(b.pinned) - Number(a.pinned) || b.updated_at - a.updated_at);
}

function Snippet({ text }: { text: string }) {
  return (
    <span class="snippet">
      {snippetParts(text).map((p, i) => (p.hit ? <mark key={i}>{p.text}</mark> : <span key={i}>{p.text}</span>))}
    </span>
  );
}

interface Catalogue {
  notes: NoteHead[];
  aliases: Map<string, string[]>;
}

function useCatalogue(trash: boolean) {
  const [cat, setCat] = useState<Catalogue>({ notes: [], aliases: new Map() });
  const [loading, setLoading] = useState(true);
  const load = useAction(async () => {
    // The list command answers every note with its text; the list keeps only what it draws.
    const notes = (await invoke("cmd_nuvra_list_notes", { filterDeleted: trash })).map(headOf);
    const aliases = new Map<string, string[]>();
    if (!trash && notes.length <= ALIAS_NOTE_LIMIT) {
      const lists = await Promise.all(notes.map((n) => invoke("cmd_nuvra_list_aliases_for_note", { noteId: n.id })));
      notes.forEach((n, i) =>
        aliases.set(
          n.id,
          (lists[i] ?? []).map((a) => a.alias),
        ),
      );
    }
    setCat({ notes: sortNotes(notes), aliases });
    setLoading(false);
  });
  // Asked for with the first render, not after its frame: the list's reply is what the first frame waits on.
  useLayoutEffect(() => {
    setLoading(true);
    void load.run();
  }, [trash]);
  return { cat, setCat, loading, reload: load.run, error: load.error };
}

function NoteList(props: { notes: NoteHead[]; current?: string; trash: boolean; hits: NoteSearchHit[] | null }) {
  const open = (id: string) => navigate({ screen: "notes", noteId: id });
  // Long lists grow by pages as the end comes into view, so the first rows paint at once. The
  // hooks come before the search results' return, so that every render calls the same ones.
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
}) {
  const [text, setText] = useState("");
  const action = useAction(async (fn: () => Promise<unknown>) => fn());
  return (
    <div class="side-block" id={props.id}>
      <h3>{props.title}</h3>
      <ul class="chips">
        {props.items.map((v) => (
          <li key={v} class="chip">
            {props.prefix}
            {v}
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
  const load = useAction(async () => {
    const [b, d] = await Promise.all([
      invoke("cmd_nuvra_list_bridges_for_note", { noteId }),
      invoke("cmd_scribo_list_document_heads", {}),
    ]);
    setBridges(b.filter((x) => x.artefact_kind === "scribo_document"));
    setDocs(d);
  });
  useEffect(() => {
    void load.run();
  }, [noteId]);
  const act = useAction(async (fn: () => Promise<unknown>) => {
    await fn();
    await load.run();
  });
  const title = (ref: string) => docs.find((d) => d.id === ref)?.title ?? t.notes.missingDocument;
  const linked = new Set(bridges.map((b) => b.artefact_ref));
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
                onClick={() => void act.run(() => invoke("cmd_nuvra_delete_bridge", { id: b.id }))}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      {docs.some((d) => !linked.has(d.id)) && (
        <select
          aria-label={t.notes.linkDocument}
          id="bridge-add"
          value=""
          onChange={(e) => {
            const ref = e.currentTarget.value;
            if (ref)
              void act.run(() =>
                invoke("cmd_nuvra_create_bridge", {
                  input: { note_id: noteId, artefact_kind: "scribo_document", artefact_ref: ref },
                }),
              );
          }}
        >
          <option value="">{t.notes.linkDocument}</option>
          {docs
            .filter((d) => !linked.has(d.id))
            .map((d) => (
              <option value={d.id} key={d.id}>
                {d.title}
              </option>
            ))}
        </select>
      )}
      <ErrorLine error={load.error ?? act.error} />
    </div>
  );
}

function NoteView(props: {
  note: Note;
  index: TitleIndex;
  candidates: () => LinkCandidate[];
  onSaved: (n: Note) => void;
  onGone: () => void;
  reloadToken: number;
}) {
  const { note } = props;
  const [title, setTitle] = useState(note.title);
  const [text, setText] = useState(note.content_md);
  const [mode, setMode] = useState<"edit" | "preview">("edit");
  const [saving, setSaving] = useState<"idle" | "pending" | "saving">("idle");
  const [backlinks, setBacklinks] = useState<Backlink[]>([]);
  const [neighbours, setNeighbours] = useState<NoteNeighbor[]>([]);
  const [tags, setTags] = useState<string[]>([]);
  const [aliases, setAliases] = useState<string[]>([]);
  const [allTags, setAllTags] = useState<string[]>([]);
  const [missing, setMissing] = useState<string | null>(null);
  const host = useRef<HTMLDivElement>(null);
  const titleBox = useRef<HTMLInputElement>(null);
  const editor = useRef<NoteEditor | null>(null);
  const pending = useRef<{ title?: string; content_md?: string }>({});
  const timer = useRef<number | undefined>(undefined);
  const save = useAction(async () => {
    const patch = pending.current;
    pending.current = {};
    if (patch.title === undefined && patch.content_md === undefined) return;
    setSaving("saving");
    try {
      const saved = await invoke("cmd_nuvra_update_note", { id: note.id, patch: withText(patch) });
      props.onSaved(saved);
      await refreshSide();
    } finally {
      setSaving(Object.keys(pending.current).length ? "pending" : "idle");
    }
  });
  const refreshSide = useCallback(async () => {
    const [b, nb, tg, al] = await Promise.all([
      invoke("cmd_nuvra_list_backlinks", { noteId: note.id }),
      invoke("cmd_nuvra_list_neighbors", { noteId: note.id, maxDepth: 2 }),
      invoke("cmd_nuvra_list_tags_for_note", { noteId: note.id }),
      invoke("cmd_nuvra_list_aliases_for_note", { noteId: note.id }),
    ]);
    setBacklinks(b);
    setNeighbours(nb);
    setTags(tg.map((x) => x.tag));
    setAliases(al.map((x) => x.alias));
    void invoke("cmd_nuvra_list_all_tags", {}).then(
      (all) => setAllTags(all ?? []),
      () => {},
    );
  }, [note.id]);

  const schedule = (patch: { title?: string; content_md?: string }) => {
    pending.current = { ...pending.current, ...patch };
    setSaving("pending");
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => void save.run(), SAVE_DELAY_MS);
  };

  useEffect(() => {
    void refreshSide().catch(() => {});
  }, [note.id, props.reloadToken]);

  useEffect(() => {
    if (mode !== "edit" || !host.current) return;
    const ed = createNoteEditor(
      host.current,
      text,
      (v) => {
        setText(v);
        schedule({ content_md: v });
      },
      props.candidates,
      t.notes.edit,
    );
    editor.current = ed;
    const fresh = note.title === t.notes.untitled && note.content_md === "";
    if (fresh && titleBox.current) titleBox.current.select();
    else ed.view.focus();
    return () => {
      ed.destroy();
      editor.current = null;
    };
  }, [note.id, mode]);

  // What the assistant's tools see of this note while it is open.
  const textNow = useRef(text);
  textNow.current = text;
  const titleNow = useRef(title);
  titleNow.current = title;
  useEffect(() => {
    if (note.deleted_at != null) return;
    return registerWork({
      kind: "note",
      id: note.id,
      title: () => titleNow.current,
      text: () => editor.current?.view.state.doc.toString() ?? textNow.current,
      selection: () => {
        const v = editor.current?.view;
        const r = v?.state.selection.main;
        if (!v || !r || r.empty) return null;
        return { from: r.from, to: r.to, text: v.state.sliceDoc(r.from, r.to) };
      },
      apply: (change) => {
        const v = editor.current?.view;
        const edit = textEdit(v ? v.state.doc.toString() : textNow.current, change);
        if (edit === "moved") return t.writing.moved;
        if (v) {
          v.dispatch({ changes: edit });
        } else {
          const next = textNow.current.slice(0, edit.from) + edit.insert + textNow.current.slice(edit.to);
          setText(next);
          schedule({ content_md: next });
        }
        return null;
      },
    });
  }, [note.id]);

  // Leaving the note saves what is still waiting.
  useEffect(
    () => () => {
      window.clearTimeout(timer.current);
      const patch = pending.current;
      pending.current = {};
      if (patch.title !== undefined || patch.content_md !== undefined) {
        void invoke("cmd_nuvra_update_note", { id: note.id, patch: withText(patch) }).catch(() => {});
      }
    },
    [note.id],
  );

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey && !e.shiftKey && !e.altKey && e.key.toLowerCase() === "e") {
        e.preventDefault();
        setMode((m) => (m === "edit" ? "preview" : "edit"));
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const html = useMemo(() => (mode === "preview" ? renderNote(text) : ""), [mode, text]);

  const onPreviewClick = (e: MouseEvent) => {
    const a = (e.target as HTMLElement).closest("a");
    if (!a) return;
    e.preventDefault();
    const target = a.getAttribute("data-target");
    if (target !== null) {
      const id = props.index.resolve(target);
      if (id) navigate({ screen: "notes", noteId: id });
      else setMissing(target);
    }
    // Other links stay inert inside the application.
  };

  const createMissing = useAction(async (title: string) => {
    const n = await invoke("cmd_nuvra_create_note", { input: { title, content_md: "", content_text: "" } });
    setMissing(null);
    props.onSaved(n);
    navigate({ screen: "notes", noteId: n.id });
  });

  const act = useAction(async (fn: () => Promise<unknown>) => fn());

  if (note.deleted_at != null) {
    return (
      <InTrash
        title={note.title || t.notes.untitled}
        notice={t.notes.trash}
        text={note.content_md}
        restoreId="note-restore"
        restoreLabel={t.notes.restore}
        restore={async () => {
          const n = await invoke("cmd_nuvra_restore_note", { id: note.id });
          props.onSaved(n);
          navigate({ screen: "notes", noteId: n.id });
        }}
      />
    );
  }

  return (
    <div class="note-view">
      <div class="note-head">
        <input
          class="note-title"
          id="note-title"
          ref={titleBox}
          aria-label={t.notes.titleLabel}
          value={title}
          placeholder={t.notes.untitled}
          onInput={(e) => {
            const v = e.currentTarget.value;
            setTitle(v);
            // A note always has a title: an emptied field keeps the last one until it is filled.
            if (v.trim()) schedule({ title: v });
          }}
        />
        <span class="save-state muted" id="save-state">
          {saving === "idle" ? t.notes.saved : t.notes.saving}
        </span>
      </div>
      <div class="toolbar" role="toolbar">
        <div class="segmented">
          <button type="button" id="mode-edit" class={mode === "edit" ? "on" : ""} onClick={() => setMode("edit")}>
            {t.notes.edit}
          </button>
          <button
            type="button"
            id="mode-preview"
            class={mode === "preview" ? "on" : ""}
            onClick={() => setMode("preview")}
          >
            {t.notes.preview}
          </button>
        </div>
        <button
          type="button"
          class="ghost"
          id="note-pin"
          onClick={() =>
            void act.run(async () =>
              props.onSaved(await invoke("cmd_nuvra_set_pinned", { id: note.id, pinned: !note.pinned })),
            )
          }
        >
          {note.pinned ? t.notes.unpin : t.notes.pin}
        </button>
        <button
          type="button"
          class="ghost"
          id="note-delete"
          onClick={() =>
            void act.run(async () => {
              await invoke("cmd_nuvra_delete_note", { id: note.id });
              props.onGone();
            })
          }
        >
          {t.notes.toTrash}
        </button>
        <button
          type="button"
          class="ghost"
          id="note-print"
          onClick={() =>
            void act.run(() => {
              const page = document.createElement("article");
              page.innerHTML = renderNote(text);
              return printContent(page, title || t.notes.untitled);
            })
          }
        >
          {tp.print}
        </button>
      </div>
      {note.deleted_at == null && <McpInEditor workId={note.id} />}
      <ErrorLine error={act.error ?? save.error} />
      {missing !== null && (
        <div class="confirm" role="dialog" aria-live="polite" id="create-missing">
          <p>{t.notes.createMissing(missing)}</p>
          <button type="button" disabled={createMissing.busy} onClick={() => void createMissing.run(missing)}>
            {t.notes.create}
          </button>
          <button type="button" class="ghost" onClick={() => setMissing(null)}>
            {t.notes.cancel}
          </button>
          <ErrorLine error={createMissing.error} />
        </div>
      )}
      <div class="note-body">
        {mode === "edit" ? (
          <div class="editor" ref={host} id="note-editor" />
        ) : (
          <article
            class="preview"
            id="note-preview"
            onClick={onPreviewClick}
            dangerouslySetInnerHTML={{ __html: html }}
          />
        )}
        <aside class="note-side">
          <div class="side-block" id="backlinks">
            <h3>{t.notes.backlinks}</h3>
            {backlinks.length === 0 ? (
              <p class="muted">{t.notes.noBacklinks}</p>
            ) : (
              <ul>
                {backlinks.map((b) => (
                  <li key={b.link_id}>
                    <a
                      href="#"
                      onClick={(e) => {
                        e.preventDefault();
                        navigate({ screen: "notes", noteId: b.source_note_id });
                      }}
                    >
                      {b.source_title || t.notes.untitled}
                    </a>
                    {b.context && <p class="context">{b.context}</p>}
                  </li>
                ))}
              </ul>
            )}
          </div>
          <LabelList
            id="tags"
            title={t.notes.tags}
            items={tags}
            prefix="#"
            addLabel={t.notes.addTag}
            suggestions={allTags}
            onAdd={async (v) => {
              await invoke("cmd_nuvra_add_tag", { noteId: note.id, tag: v.replace(/^#/, "") });
              await refreshSide();
            }}
            onRemove={async (v) => {
              await invoke("cmd_nuvra_remove_tag", { noteId: note.id, tag: v });
              await refreshSide();
            }}
          />
          <LabelList
            id="aliases"
            title={t.notes.aliases}
            items={aliases}
            addLabel={t.notes.addAlias}
            onAdd={async (v) => {
              await invoke("cmd_nuvra_add_alias", { noteId: note.id, alias: v });
              await refreshSide();
            }}
            onRemove={async (v) => {
              await invoke("cmd_nuvra_remove_alias", { noteId: note.id, alias: v });
              await refreshSide();
            }}
          />
          <Bridges noteId={note.id} />
          <OtherBridges noteId={note.id} />
          <div class="side-block" id="neighbours">
            <h3>{t.notes.neighbours}</h3>
            {neighbours.length === 0 ? (
              <p class="muted">{t.notes.noNeighbours}</p>
            ) : (
              <>
                <NeighbourGraph
                  centre={{ id: note.id, title: note.title }}
                  neighbours={neighbours}
                  onOpen={(id) => navigate({ screen: "notes", noteId: id })}
                />
                <ul>
                  {neighbours.map((n) => (
                    <li key={n.note_id + n.direction}>
                      <a
                        href="#"
                        onClick={(e) => {
                          e.preventDefault();
                          navigate({ screen: "notes", noteId: n.note_id });
                        }}
                      >
                        {n.direction === "outgoing" ? "→ " : "← "}
                        {n.title || t.notes.untitled}
                      </a>
                    </li>
                  ))}
                </ul>
              </>
            )}
          </div>
        </aside>
      </div>
    </div>
  );
}

export function NotesScreen({ noteId, trash }: { noteId?: string; trash: boolean }) {
  const { cat, setCat, loading, reload, error } = useCatalogue(trash);
  const [query, setQuery] = useState("");
  const [hits, setHits] = useState<NoteSearchHit[] | null>(null);
  const [note, setNote] = useState<Note | null>(null);
  const [reloadToken, setReloadToken] = useState(0);
  const searchBox = useRef<HTMLInputElement>(null);

  const index = useMemo(
    () =>
      new TitleIndex(
        (function* () {
          for (const n of cat.notes) yield { id: n.id, names: [n.title] };
          for (const n of cat.notes) yield { id: n.id, names: cat.aliases.get(n.id) ?? [] };
        })(),
      ),
    [cat],
  );
  // The link completion's titles are made when the editor first asks for them, not with the list.
  const catRef = useRef(cat);
  catRef.current = cat;
  const candidatesMade = useRef<{ of: Catalogue; list: LinkCandidate[] } | null>(null);
  const candidates = useCallback(() => {
    const of = catRef.current;
    if (candidatesMade.current?.of !== of) {
      const list: LinkCandidate[] = [];
      for (const n of of.notes) {
        if (n.title) list.push({ label: n.title });
        for (const a of of.aliases.get(n.id) ?? []) list.push({ label: a, detail: n.title });
      }
      candidatesMade.current = { of, list };
    }
    return candidatesMade.current.list;
  }, []);

  const open = useAction(async (id: string) => {
    setNote(await invoke("cmd_nuvra_get_note", { id }));
  });
  useEffect(() => {
    if (noteId) void open.run(noteId);
    else setNote(null);
  }, [noteId]);

  const search = useAction(async (q: string) => {
    setHits(q.trim() ? await invoke("cmd_nuvra_search_notes", { query: q, limit: 50 }) : null);
  });
  useEffect(() => {
    const h = window.setTimeout(() => void search.run(query), 200);
    return () => window.clearTimeout(h);
  }, [query]);

  const create = useAction(async () => {
    const n = await invoke("cmd_nuvra_create_note", {
      input: { title: t.notes.untitled, content_md: "", content_text: "" },
    });
    setCat((c) => ({ ...c, notes: sortNotes([headOf(n), ...c.notes]) }));
    navigate({ screen: "notes", noteId: n.id });
  });

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!e.ctrlKey || e.shiftKey || e.altKey) return;
      const k = e.key.toLowerCase();
      if (k === "n") {
        e.preventDefault();
        void create.run();
      } else if (k === "f") {
        e.preventDefault();
        searchBox.current?.focus();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // Notes written before their plain-text copy was kept: brought up to date in the background.
  useEffect(() => {
    const who = profile.value?.user_id;
    if (!who) return;
    const h = window.setTimeout(() => void backfillNoteTexts(who).catch(() => {}), 1000);
    return () => window.clearTimeout(h);
  }, []);

  const onSaved = useCallback((n: Note) => {
    setNote((cur) => (cur && cur.id === n.id ? n : cur));
    setCat((c) => ({ ...c, notes: sortNotes([headOf(n), ...c.notes.filter((x) => x.id !== n.id)]) }));
    // Titles may have changed what other notes' links resolve to.
    setReloadToken((x) => x + 1);
  }, []);

  return (
    <section class="page notes">
      <div class="notes-list">
        <div class="list-head">
          <h1>{trash ? t.notes.trash : t.notes.title}</h1>
          {!trash && (
            <button type="button" id="note-new" disabled={create.busy} onClick={() => void create.run()}>
              {t.notes.newNote}
            </button>
          )}
        </div>
        {!trash && (
          <input
            type="search"
            id="note-search"
            ref={searchBox}
            value={query}
            placeholder={t.notes.search}
            aria-label={t.notes.search}
            onInput={(e) => setQuery(e.currentTarget.value)}
          />
        )}
        <ErrorLine error={error ?? search.error ?? create.error} />
        {loading ? (
          <Busy>{t.app.loading}</Busy>
        ) : (
          <NoteList notes={cat.notes} current={noteId} trash={trash} hits={query.trim() ? hits : null} />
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
        </div>
      </div>
      <div class="notes-main">
        <ErrorLine error={open.error} />
        {note ? (
          <NoteView
            key={note.id}
            note={note}
            index={index}
            candidates={candidates}
            onSaved={onSaved}
            reloadToken={reloadToken}
            onGone={() => {
              setNote(null);
              void reload();
              navigate({ screen: "notes" });
            }}
          />
        ) : (
          !open.busy && <p class="muted pick">{t.notes.pick}</p>
        )}
      </div>
    </section>
  );
}
