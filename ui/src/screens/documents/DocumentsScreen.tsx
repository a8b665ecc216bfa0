// Documents: the lists (recent and trash) with search, the ProseMirror editor with its toolbar and
// autosave, and the versions panel (milestones with names, automatic versions, restore).

import type { Node } from "prosemirror-model";
import type { EditorView } from "prosemirror-view";
import { memo } from "preact/compat";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { invoke } from "../../core/client";
import { t } from "../../core/i18n";
import type { DocumentSnapshot, ScriboDocument } from "../../core/records";
import { formatDate } from "../../app/format";
import { navigate } from "../../app/router";
import { Busy, ErrorLine, InTrash, useAction } from "../../app/ui";
import {
  afterPaint,
  cleanHref,
  createDocEditor,
  insertImage,
  linkCommand,
  loadRest,
  openContent,
  plainText,
  type OpeningLoad,
  tools,
} from "./editor";
import { docSchema } from "./schema";
import { useSideWidth } from "./sideWidth";
import { BiblePanel, ENTITY_COLOURS } from "./BiblePanel";
import { DocSlides } from "./DocSlides";
import { PropertiesPanel, readPage } from "./PropertiesPanel";
import { findMentions } from "./mentions";
import { TextSelection } from "prosemirror-state";
import type { Entity } from "../../core/records";
import "prosemirror-view/style/prosemirror.css";
import { registerWork } from "../assistant/openWork";
import { McpInEditor } from "../assistant/McpPanel";
import { WritingPanel } from "./WritingPanel";
import { applyChange, rangeText } from "./writing";
import { summaryText, useSummaries } from "../../app/versions/summaries";
import { LineagePanel } from "../../app/lineage/LineagePanel";
import { tl } from "../../app/lineage/text";
import { printContent } from "../../app/print";
import { NotesHere } from "../../app/links/NotesHere";
import { tp } from "../../app/printText";

const SAVE_DELAY_MS = 800;
// An automatic version is kept when the text changed and the last one is older than this.
const AUTO_VERSION_MS = 5 * 60 * 1000;

const T = t.documents;
const MAX_IMAGE_BYTES = 10 * 1024 * 1024;

function DocList(props: { docs: ScriboDocument[]; current?: string; trash: boolean; searching: boolean }) {
  const summaries = useSummaries("cmd_scribo_snapshot_summaries", props.current);
  if (props.docs.length === 0) {
    return <p class="muted empty">{props.searching ? T.found(0) : props.trash ? T.trashEmpty : T.empty}</p>;
  }
  return (
    <ul class="note-list" id="doc-list">
      {props.searching && <li class="muted count">{T.found(props.docs.length)}</li>}
      {props.docs.map((d) => (
        <li key={d.id}>
          <button
            type="button"
            class={d.id === props.current ? "item active" : "item"}
            onClick={() => navigate({ screen: "documents", docId: d.id, trash: props.trash })}
          >
            <strong>
              {d.color_id != null && <span class="dot" style={{ background: ENTITY_COLOURS[d.color_id - 1] }} />}
              {d.title}
            </strong>
            <small class="muted">{formatDate(d.updated_at)}</small>
            {summaryText(summaries.get(d.id)) && <small class="summary-line">{summaryText(summaries.get(d.id))}</small>}
          </button>
        </li>
      ))}
    </ul>
  );
}

/** A copy of the document as saved now, titled for `audience`, with its page settings: its id. */
async function declineDocument(id: string, audience: string, flush: () => Promise<void>): Promise<string> {
  await flush();
  const src = await invoke("cmd_scribo_get_document", { id });
  const copy = await invoke("cmd_scribo_create_document", {
    input: {
      title: tl.copyName(src.title, audience),
      content_json: src.content_json,
      content_text: src.content_text ?? "",
    },
    requestId: crypto.randomUUID(),
  });
  if (src.page_properties) {
    await invoke("cmd_scribo_update_document", { id: copy.id, patch: { page_properties: src.page_properties } });
  }
  return copy.id;
}

type ToolName = keyof typeof tools;

/**
 * Listeners told of each editor change. The toolbar follows the selection through them, so a key
 * redraws the toolbar only, not the document's whole screen.
 */
export class EditorTicks {
  private listeners = new Set<() => void>();
  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => void this.listeners.delete(fn);
  }
  notify(): void {
    for (const fn of this.listeners) fn();
  }
}

/** What the toolbar shows of an editor's selection: the block's kind and the marks on. */
export function toolbarState(view: EditorView): string {
  const { from, $from, to, empty } = view.state.selection;
  const parent = $from.parent;
  const block = parent.type.name === "heading" ? `h${parent.attrs.level as number}` : parent.type.name;
  const on = (["strong", "em", "underline"] as const).map((m) => {
    const type = docSchema.marks[m]!;
    return empty
      ? !!type.isInSet(view.state.storedMarks ?? $from.marks())
      : view.state.doc.rangeHasMark(from, to, type);
  });
  return `${block}|${on.map(Number).join("")}|${view.editable}`;
}

function Toolbar({ viewRef, ticks }: { viewRef: { current: EditorView | null }; ticks: EditorTicks }) {
  const [linking, setLinking] = useState(false);
  const [href, setHref] = useState("");
  const [bad, setBad] = useState<string | null>(null);
  const [, setTick] = useState(0);
  const view = viewRef.current;
  // Subscribed before the editor is built (a child's layout effect runs before its parent's), so
  // the toolbar hears of the editor at once. A key that changes nothing the toolbar shows (most
  // keys) does not redraw it.
  // The editor itself is part of it: a new editor (a version restored) is always drawn for.
  const drawn = useRef<{ view: EditorView | null; state: string } | null>(null);
  useLayoutEffect(
    () =>
      ticks.subscribe(() => {
        const v = viewRef.current;
        const d = drawn.current;
        if (!d || d.view !== v || d.state !== (v ? toolbarState(v) : "")) setTick((x) => x + 1);
      }),
    [ticks],
  );
  drawn.current = { view, state: view ? toolbarState(view) : "" };
  const run = (name: ToolName) => {
    const view = viewRef.current;
    if (!view) return;
    tools[name]!(view.state, view.dispatch, view);
    view.focus();
  };
  const active = (mark: "strong" | "em" | "underline") => {
    if (!view) return false;
    const { from, $from, to, empty } = view.state.selection;
    const type = docSchema.marks[mark]!;
    return empty
      ? !!type.isInSet(view.state.storedMarks ?? $from.marks())
      : view.state.doc.rangeHasMark(from, to, type);
  };
  const block = (() => {
    if (!view) return "";
    const parent = view.state.selection.$from.parent;
    return parent.type.name === "heading" ? `h${parent.attrs.level as number}` : parent.type.name;
  })();
  const btn = (name: ToolName, label: string, on: boolean, text?: string) => (
    <button
      type="button"
      id={`tool-${name}`}
      class={on ? "tool on" : "tool"}
      title={label}
      aria-label={label}
      aria-pressed={on}
      onMouseDown={(e) => e.preventDefault()}
      onClick={() => run(name)}
    >
      {text ?? label}
    </button>
  );
  return (
    <div class="toolbar doc-tools" role="toolbar">
      {btn("paragraph", T.tools.paragraph, block === "paragraph")}
      {btn("h1", T.tools.h1, block === "h1", "T1")}
      {btn("h2", T.tools.h2, block === "h2", "T2")}
      {btn("h3", T.tools.h3, block === "h3", "T3")}
      <span class="sep" />
      {btn("bold", T.tools.bold, active("strong"), "G")}
      {btn("italic", T.tools.italic, active("em"), "I")}
      {btn("underline", T.tools.underline, active("underline"), "S")}
      <span class="sep" />
      {btn("bullets", T.tools.bullets, false, "•")}
      {btn("numbers", T.tools.numbers, false, "1.")}
      <button
        type="button"
        id="tool-link"
        class={linking ? "tool on" : "tool"}
        onMouseDown={(e) => e.preventDefault()}
        onClick={() => setLinking((v) => !v)}
      >
        {T.tools.link}
      </button>
      <label class="tool file-tool" title={T.tools.image}>
        {T.tools.image}
        <input
          type="file"
          id="tool-image"
          accept="image/png,image/jpeg,image/gif,image/webp"
          onChange={(e) => {
            const input = e.currentTarget;
            const file = input.files?.[0];
            input.value = "";
            if (!file || !view) return;
            if (file.size > MAX_IMAGE_BYTES) {
              setBad(T.tools.imageTooBig);
              return;
            }
            setBad(null);
            const reader = new FileReader();
            reader.onload = () => {
              if (typeof reader.result === "string") insertImage(reader.result, file.name)(view.state, view.dispatch);
              view.focus();
            };
            reader.readAsDataURL(file);
          }}
        />
      </label>
      {bad && !linking && <span class="error">{bad}</span>}
      {linking && (
        <form
          class="inline link-form"
          onSubmit={(e) => {
            e.preventDefault();
            if (!view) return;
            const clean = cleanHref(href);
            if (!clean) {
              setBad(T.tools.linkInvalid);
              return;
            }
            setBad(null);
            linkCommand(clean)(view.state, view.dispatch);
            setLinking(false);
            setHref("");
            view.focus();
          }}
        >
          <input
            type="text"
            value={href}
            placeholder={T.tools.linkPlaceholder}
            onInput={(e) => setHref(e.currentTarget.value)}
          />
          <button type="submit">{T.tools.linkApply}</button>
          <button
            type="button"
            class="ghost"
            onClick={() => {
              if (view) linkCommand(null)(view.state, view.dispatch);
              setLinking(false);
            }}
          >
            {T.tools.linkRemove}
          </button>
          {bad && <span class="error">{bad}</span>}
        </form>
      )}
    </div>
  );
}

function Versions(props: {
  doc: ScriboDocument;
  token: number;
  onRestored: (d: ScriboDocument) => void;
  flush: () => Promise<void>;
}) {
  const [list, setList] = useState<DocumentSnapshot[]>([]);
  const [label, setLabel] = useState("");
  const [confirm, setConfirm] = useState<DocumentSnapshot | null>(null);
  const load = useAction(async () => setList(await invoke("cmd_scribo_list_snapshots", { documentId: props.doc.id })));
  useEffect(() => {
    void load.run();
  }, [props.doc.id, props.token]);
  const make = useAction(async (form: HTMLFormElement) => {
    await props.flush();
    const v = String(new FormData(form).get("label") ?? "").trim();
    await invoke("cmd_scribo_create_snapshot", {
      input: { document_id: props.doc.id, kind: "manual", ...(v ? { label: v } : {}) },
    });
    setLabel("");
    await load.run();
  });
  const [renaming, setRenaming] = useState<string | null>(null);
  const act = useAction(async (fn: () => Promise<unknown>) => {
    await fn();
    await load.run();
  });
  const variant = useAction(async () => {
    await props.flush();
    await invoke("cmd_scribo_create_snapshot", { input: { document_id: props.doc.id, kind: "variant" } });
    await load.run();
  });
  const restore = useAction(async (s: DocumentSnapshot) => {
    await props.flush();
    // The text being replaced stays reachable.
    await invoke("cmd_scribo_create_snapshot", { input: { document_id: props.doc.id, kind: "auto" } });
    const d = await invoke("cmd_scribo_restore_snapshot", { snapshotId: s.id });
    setConfirm(null);
    props.onRestored(d);
    await load.run();
  });
  const sorted = [...list].sort((a, b) => b.snapshot_at - a.snapshot_at);
  return (
    <div class="side-block" id="versions">
      <h3>{T.versions}</h3>
      <form
        class="inline"
        onSubmit={(e) => {
          e.preventDefault();
          void make.run(e.currentTarget);
        }}
      >
        <input
          type="text"
          id="version-label"
          name="label"
          value={label}
          placeholder={T.versionLabel}
          aria-label={T.versionLabel}
          onInput={(e) => setLabel(e.currentTarget.value)}
        />
        <button type="submit" id="version-make" disabled={make.busy}>
          {T.makeVersion}
        </button>
      </form>
      <button type="button" class="link" id="variant-make" disabled={variant.busy} onClick={() => void variant.run()}>
        {T.makeVariant}
      </button>
      <ErrorLine error={load.error ?? make.error ?? restore.error ?? act.error ?? variant.error} />
      {confirm && (
        <div class="confirm" role="dialog" id="restore-confirm">
          <p>{T.confirmRestore(formatDate(confirm.snapshot_at))}</p>
          <button type="button" id="restore-yes" disabled={restore.busy} onClick={() => void restore.run(confirm)}>
            {T.confirm}
          </button>
          <button type="button" class="ghost" onClick={() => setConfirm(null)}>
            {T.cancel}
          </button>
        </div>
      )}
      {sorted.length === 0 ? (
        <p class="muted">{T.noVersions}</p>
      ) : (
        <ul class="versions">
          {sorted.map((s) => (
            <li key={s.id} class={`version ${s.kind}`}>
              <div>
                <strong>{s.label || T.kinds[s.kind] || s.kind}</strong>
                <small class="muted">
                  {s.label ? `${T.kinds[s.kind] ?? s.kind} · ` : ""}
                  {formatDate(s.snapshot_at)}
                </small>
              </div>
              <span class="version-actions">
                <button type="button" class="link" onClick={() => setConfirm(s)}>
                  {T.restoreVersion}
                </button>
                <button type="button" class="link" onClick={() => setRenaming(renaming === s.id ? null : s.id)}>
                  {T.renameVersion}
                </button>
                <button
                  type="button"
                  class="link"
                  onClick={() => void act.run(() => invoke("cmd_scribo_delete_snapshot", { id: s.id }))}
                >
                  {T.deleteVersion}
                </button>
              </span>
              {renaming === s.id && (
                <form
                  class="inline rename"
                  onSubmit={(e) => {
                    e.preventDefault();
                    const v = String(new FormData(e.currentTarget).get("label") ?? "").trim();
                    void act
                      .run(() => invoke("cmd_scribo_rename_snapshot", { id: s.id, ...(v ? { label: v } : {}) }))
                      .then((ok) => ok && setRenaming(null));
                  }}
                >
                  <input type="text" name="label" defaultValue={s.label ?? ""} aria-label={T.versionLabel} />
                  <button type="submit">{T.save}</button>
                </form>
              )}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function DocView(props: { doc: ScriboDocument; onSaved: (d: ScriboDocument) => void; onGone: () => void }) {
  const [doc, setDoc] = useState(props.doc);
  const [title, setTitle] = useState(props.doc.title);
  const [saving, setSaving] = useState(false);
  const ticks = useMemo(() => new EditorTicks(), []);
  const [versionsToken, setVersionsToken] = useState(0);
  // The content shown as slides, taken from the editor when they open (unsaved typing included).
  const [showSlides, setShowSlides] = useState<string | null>(null);
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const pending = useRef<{ title?: string; node?: Node }>({});
  const timer = useRef<number | undefined>(undefined);
  const lastAuto = useRef<{ at: number; text: string }>({ at: Date.now(), text: props.doc.content_text ?? "" });
  const [writing, setWriting] = useState(false);
  const titleNow = useRef(props.doc.title);
  titleNow.current = title;

  const save = useAction(async () => {
    window.clearTimeout(timer.current);
    const p = pending.current;
    pending.current = {};
    if (p.title === undefined && p.node === undefined) return;
    setSaving(true);
    try {
      const text = p.node ? plainText(p.node) : undefined;
      const saved = await invoke("cmd_scribo_update_document", {
        id: doc.id,
        patch: {
          ...(p.title !== undefined ? { title: p.title } : {}),
          ...(p.node ? { content_json: JSON.stringify(p.node.toJSON()), content_text: text } : {}),
        },
      });
      setDoc(saved);
      props.onSaved(saved);
      if (p.node) await reindex(p.node);
      if (text !== undefined && text !== lastAuto.current.text && Date.now() - lastAuto.current.at >= AUTO_VERSION_MS) {
        await invoke("cmd_scribo_create_snapshot", { input: { document_id: doc.id, kind: "auto" } });
        lastAuto.current = { at: Date.now(), text };
        setVersionsToken((x) => x + 1);
      }
    } finally {
      setSaving(Object.keys(pending.current).length > 0);
    }
  });
  const entities = useRef<Entity[]>([]);
  // The bible's mentions follow the text: every save re-indexes them with the editor's positions.
  const reindex = async (node: Node) => {
    if (entities.current.length === 0) return;
    await invoke("cmd_scribo_reindex_mentions", { documentId: doc.id, mentions: findMentions(node, entities.current) });
  };
  // The side panel's tab, or null once the user has closed it to write on the whole width.
  const [side, setSide] = useState<"versions" | "bible" | "properties" | null>("versions");
  const [sideWidth, grabSide] = useSideWidth();
  const jumpToMention = async (mentionId: string) => {
    const list = await invoke("cmd_scribo_list_mentions_by_document", { documentId: doc.id });
    const m = list.find((x) => x.id === mentionId);
    load.current?.finish();
    const v = view.current;
    if (!m || !v) return;
    const size = v.state.doc.content.size;
    const from = Math.min(Math.max(0, m.position_from), size);
    const to = Math.min(Math.max(from, m.position_to), size);
    v.dispatch(v.state.tr.setSelection(TextSelection.create(v.state.doc, from, to)).scrollIntoView());
    v.focus();
  };
  const flush = useCallback(async () => {
    await save.run();
  }, [save.run]);

  const schedule = (p: { title?: string; node?: Node }) => {
    pending.current = { ...pending.current, ...p };
    setSaving(true);
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => void save.run(), SAVE_DELAY_MS);
  };

  // The rest of a long document still coming into the editor (see `loadRest`).
  const load = useRef<OpeningLoad | null>(null);
  /** The whole document, the part still coming in included: what is saved, read and searched. */
  const whole = (): Node | null => (view.current ? (load.current?.whole() ?? view.current.state.doc) : null);
  const mount = (content: string) => {
    load.current?.stop();
    load.current = null;
    view.current?.destroy();
    if (!host.current) return;
    const { head, more, rest } = openContent(content);
    const opened = createDocEditor(
      host.current,
      head,
      // A change made while the rest comes in is saved with the rest.
      (node) => schedule({ node: load.current?.whole(node) ?? node }),
      () => ticks.notify(),
    );
    view.current = opened;
    const page = host.current;
    // The caret goes in unless the user has gone elsewhere meanwhile; for a long text, once all
    // of it is in (focused while text was still coming in, the editor painted later keys slower).
    const focus = () => {
      if (
        focusOnOpen.current &&
        view.current === opened &&
        (!document.activeElement || document.activeElement === document.body)
      )
        opened.focus();
    };
    if (more) {
      page.setAttribute("aria-busy", "true");
      load.current = loadRest(
        opened,
        rest,
        () => {
          page.removeAttribute("aria-busy");
          focus();
        },
        // Content that is not a document opens empty, as it would have at once; nothing of its
        // beginning is saved in its place.
        () =>
          queueMicrotask(() => {
            if (view.current !== opened) return;
            const { node: _dropped, ...others } = pending.current;
            pending.current = others;
            mount("");
          }),
      );
    } else {
      page.removeAttribute("aria-busy");
      focus();
    }
    ticks.notify();
  };
  const focusOnOpen = useRef(false);

  // Before the first paint: the screen's first frame already holds the text.
  useLayoutEffect(() => {
    focusOnOpen.current = true;
    mount(props.doc.content_json);
    // What the assistant's tools see of this document while it is open.
    const unregister =
      props.doc.deleted_at == null
        ? registerWork({
            kind: "document",
            id: props.doc.id,
            title: () => titleNow.current,
            text: () => {
              const d = whole();
              return d ? plainText(d) : "";
            },
            selection: () => {
              const v = view.current;
              if (!v || v.state.selection.empty) return null;
              const { from, to } = v.state.selection;
              return { from, to, text: rangeText(v.state.doc, from, to) };
            },
            apply: (change) => {
              load.current?.finish();
              const v = view.current;
              if (!v) return t.mcp.closed;
              const tr = applyChange(v.state, change);
              if (typeof tr === "string") return tr === "moved" ? t.writing.moved : t.mcp.badText;
              v.dispatch(tr);
              return null;
            },
          })
        : () => {};
    return () => {
      unregister();
      window.clearTimeout(timer.current);
      const p = pending.current;
      pending.current = {};
      if (p.title !== undefined || p.node) {
        void invoke("cmd_scribo_update_document", {
          id: props.doc.id,
          patch: {
            ...(p.title !== undefined ? { title: p.title } : {}),
            ...(p.node ? { content_json: JSON.stringify(p.node.toJSON()), content_text: plainText(p.node) } : {}),
          },
        }).catch(() => {});
      }
      load.current?.stop();
      load.current = null;
      view.current?.destroy();
      view.current = null;
    };
  }, [props.doc.id]);

  const act = useAction(async (fn: () => Promise<unknown>) => fn());
  // The whole text, the part still coming into the editor included, under the document's title.
  const printDoc = () => {
    const page = host.current?.querySelector(".ProseMirror");
    if (page)
      void act.run(async () => {
        load.current?.finish();
        await printContent(page, titleNow.current);
      });
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && e.key.toLowerCase() === "p") {
        e.preventDefault();
        printDoc();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [props.doc.id]);

  if (doc.deleted_at != null) {
    return (
      <InTrash
        title={doc.title}
        notice={T.trash}
        text={doc.content_text ?? ""}
        restoreId="doc-restore"
        restoreLabel={T.restore}
        restore={async () => {
          const d = await invoke("cmd_scribo_restore_document", { id: doc.id });
          props.onSaved(d);
          navigate({ screen: "documents", docId: d.id });
        }}
      />
    );
  }

  return (
    <div class="note-view">
      <div class="note-head">
        <input
          class="note-title"
          id="doc-title"
          aria-label={T.titleLabel}
          value={title}
          onInput={(e) => {
            const v = e.currentTarget.value;
            setTitle(v);
            if (v.trim()) schedule({ title: v });
          }}
        />
        <span class="save-state muted" id="doc-save-state">
          {saving ? T.saving : T.saved}
        </span>
        <button
          type="button"
          class="ghost"
          id="doc-delete"
          onClick={() =>
            void act.run(async () => {
              await flush();
              await invoke("cmd_scribo_delete_document", { id: doc.id });
              props.onGone();
            })
          }
        >
          {T.toTrash}
        </button>
        <button
          type="button"
          class="ghost"
          id="doc-slides-open"
          onClick={() => {
            const d = whole();
            setShowSlides(d ? JSON.stringify(d.toJSON()) : doc.content_json);
          }}
        >
          {t.docSlides.open}
        </button>
      </div>
      {showSlides !== null && (
        <DocSlides doc={{ ...doc, title, content_json: showSlides }} onClose={() => setShowSlides(null)} />
      )}
      <div class="row doc-tools-row">
        <Toolbar viewRef={view} ticks={ticks} />
        <button
          type="button"
          id="tool-assistant"
          class={writing ? "tool on" : "tool"}
          aria-pressed={writing}
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => setWriting((w) => !w)}
        >
          {t.writing.menu}
        </button>
        {side === null && (
          <div class="segmented side-reopen" role="group" aria-label={T.sidePanel}>
            <button type="button" id="side-open-versions" onClick={() => setSide("versions")}>
              {T.versions}
            </button>
            <button type="button" id="side-open-bible" onClick={() => setSide("bible")}>
              {t.bible.tab}
            </button>
            <button type="button" id="side-open-properties" onClick={() => setSide("properties")}>
              {T.properties}
            </button>
          </div>
        )}
      </div>
      {writing && <WritingPanel view={view.current} onClose={() => setWriting(false)} />}
      <McpInEditor workId={doc.id} />
      <ErrorLine error={act.error ?? save.error} />
      <div class="note-body">
        <div
          class={`doc-page size-${readPage(doc.page_properties).size} margins-${readPage(doc.page_properties).margins}`}
          ref={host}
          id="doc-editor"
        />
        {side !== null && (
          <aside
            class={side === "bible" ? "note-side doc-side wide" : "note-side doc-side"}
            style={sideWidth ? { width: `${sideWidth}px` } : undefined}
          >
            <span class="side-grip" title={T.sideResize} aria-hidden="true" onMouseDown={grabSide} />
            <div class="row side-head">
              <div class="segmented side-tabs" role="tablist">
                {(
                  [
                    ["versions", T.versions],
                    ["bible", t.bible.tab],
                    ["properties", T.properties],
                  ] as const
                ).map(([k, label]) => (
                  <button
                    type="button"
                    key={k}
                    role="tab"
                    id={`tab-${k}`}
                    aria-selected={side === k}
                    class={side === k ? "on" : ""}
                    onClick={() => setSide(k)}
                  >
                    {label}
                  </button>
                ))}
              </div>
              <button
                type="button"
                class="ghost small"
                id="side-close"
                aria-label={T.sideClose}
                title={T.sideClose}
                onClick={() => setSide(null)}
              >
                ×
              </button>
            </div>
            {side === "properties" ? (
              <>
                <PropertiesPanel
                  doc={doc}
                  onSaved={(d) => {
                    setDoc(d);
                    props.onSaved(d);
                  }}
                />
                <div class="side-block" id="doc-printing">
                  <h3>{tp.printing}</h3>
                  <button type="button" class="ghost" id="doc-print" onClick={printDoc}>
                    {tp.print}
                  </button>
                  <p class="muted small">{tp.shortcut}</p>
                </div>
              </>
            ) : side === "bible" ? (
              <BiblePanel
                documentId={doc.id}
                onEntities={async (list) => {
                  const changed =
                    list.map((e) => e.id + e.name).join() !== entities.current.map((e) => e.id + e.name).join();
                  entities.current = list;
                  const d = whole();
                  if (changed && d) await reindex(d).catch(() => {});
                }}
                jumpToMention={(id) => void jumpToMention(id).catch(() => {})}
                contextAt={(from, to) => {
                  const d = whole();
                  if (!d) return "";
                  const size = d.content.size;
                  const a = Math.max(0, Math.min(from, size));
                  const b = Math.max(a, Math.min(to, size));
                  const before = d.textBetween(Math.max(0, a - 24), a, " ", " ");
                  const after = d.textBetween(b, Math.min(size, b + 24), " ", " ");
                  return `…${before}[${d.textBetween(a, b, " ", " ")}]${after}…`;
                }}
              />
            ) : (
              <>
                <Versions
                  doc={doc}
                  token={versionsToken}
                  flush={flush}
                  onRestored={(d) => {
                    pending.current = {};
                    setDoc(d);
                    setTitle(d.title);
                    props.onSaved(d);
                    mount(d.content_json);
                  }}
                />
                <LineagePanel
                  kind="scribo"
                  id={doc.id}
                  titles={async () =>
                    new Map(((await invoke("cmd_scribo_list_document_heads", {})) ?? []).map((d) => [d.id, d.title]))
                  }
                  open={(id) => navigate({ screen: "documents", docId: id })}
                  decline={(audience) => declineDocument(doc.id, audience, flush)}
                />
                <NotesHere kind="scribo_document" artefactRef={doc.id} />
              </>
            )}
          </aside>
        )}
      </div>
    </div>
  );
}

// The open document's view is drawn again only when the document itself changes, not each time
// the list beside it does (or the list's busy state, right after a document is opened).
const OpenDocument = memo(DocView);

export function DocumentsScreen({ docId, trash }: { docId?: string; trash: boolean }) {
  const [docs, setDocs] = useState<ScriboDocument[]>([]);
  const [query, setQuery] = useState("");
  const [hits, setHits] = useState<ScriboDocument[] | null>(null);
  const [doc, setDoc] = useState<ScriboDocument | null>(null);
  const list = useAction(async () => setDocs(await invoke("cmd_scribo_list_document_heads", { filterDeleted: trash })));
  const open = useAction(async (id: string) => {
    const d = await invoke("cmd_scribo_get_document", { id });
    setDoc(d);
    // A document made elsewhere (a declination) joins the list it is opened from.
    if (d && d.deleted_at == null)
      setDocs((l) => (l.length === 0 || l.some((x) => x.id === d.id) ? l : [{ ...d, content_json: "" }, ...l]));
  });
  // Asked before the first paint, not one frame after it: the document is what the screen waits for.
  const opening = useRef<Promise<unknown>>(Promise.resolve());
  useLayoutEffect(() => {
    if (docId) opening.current = open.run(docId);
    else setDoc(null);
  }, [docId]);
  // The list once the document asked for is shown: it does not compete with it for the first frame.
  useEffect(() => {
    void opening.current.then(() => afterPaint(() => void list.run()));
  }, [trash]);
  const search = useAction(async (q: string) =>
    setHits(q.trim() ? await invoke("cmd_scribo_search_documents", { query: q }) : null),
  );
  useEffect(() => {
    const h = window.setTimeout(() => void search.run(query), 200);
    return () => window.clearTimeout(h);
  }, [query]);
  const create = useAction(async () => {
    const empty = docSchema.topNodeType.createAndFill()!;
    const d = await invoke("cmd_scribo_create_document", {
      input: { title: T.untitled, content_json: JSON.stringify(empty.toJSON()), content_text: "" },
    });
    setDocs((l) => [d, ...l]);
    navigate({ screen: "documents", docId: d.id });
  });
  const onSaved = useCallback((d: ScriboDocument) => {
    setDocs((l) => [{ ...d, content_json: "" }, ...l.filter((x) => x.id !== d.id)]);
    // A document brought back from the trash is shown as the live one it now is: the route that
    // follows names the same document, so nothing would open it again.
    setDoc((cur) => (cur && cur.id === d.id && cur.deleted_at != null && d.deleted_at == null ? d : cur));
  }, []);
  const reload = useRef(list.run);
  reload.current = list.run;
  const onGone = useCallback(() => {
    setDoc(null);
    void reload.current();
    navigate({ screen: "documents" });
  }, []);
  const shown = query.trim() && hits ? hits : docs;
  return (
    <section class="page notes documents">
      <div class="notes-list">
        <div class="list-head">
          <h1>{trash ? T.trash : T.title}</h1>
          {!trash && (
            <button type="button" id="doc-new" disabled={create.busy} onClick={() => void create.run()}>
              {T.newDocument}
            </button>
          )}
        </div>
        {!trash && (
          <input
            type="search"
            id="doc-search"
            value={query}
            placeholder={T.search}
            aria-label={T.search}
            onInput={(e) => setQuery(e.currentTarget.value)}
          />
        )}
        <ErrorLine error={list.error ?? search.error ?? create.error} />
        {list.busy && docs.length === 0 ? (
          <Busy>{t.app.loading}</Busy>
        ) : (
          <DocList docs={shown} current={docId} trash={trash} searching={!!query.trim() && !!hits} />
        )}
        <div class="list-foot">
          <button
            type="button"
            class="link"
            id={trash ? "docs-back" : "docs-trash"}
            onClick={() => navigate(trash ? { screen: "documents" } : { screen: "documents", trash: true })}
          >
            {trash ? T.backToList : T.trash}
          </button>
        </div>
      </div>
      <div class="notes-main">
        <ErrorLine error={open.error} />
        {doc ? (
          // Keyed by its state too: the live view's editor is made when the view is.
          <OpenDocument
            key={doc.deleted_at == null ? doc.id : `trash:${doc.id}`}
            doc={doc}
            onSaved={onSaved}
            onGone={onGone}
          />
        ) : (
          !open.busy && <p class="muted pick">{T.pick}</p>
        )}
      </div>
    </section>
  );
}
