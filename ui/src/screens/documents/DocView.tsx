// An open document: its title, the editor with its toolbar and autosave (a long text comes in a
// part per frame), printing, the writing assistant, and the side panel.

import type { Node } from "prosemirror-model";
import { TextSelection } from "prosemirror-state";
import type { EditorView } from "prosemirror-view";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { t } from "../../core/i18n";
import type { Entity, ScriboDocument } from "../../core/records";
import { navigate } from "../../app/router";
import { ErrorLine, InTrash, useAction } from "../../app/ui";
import { useLastError } from "../../app/lastError";
import { printContent } from "../../app/print";
import { registerWork } from "../../app/work/openWork";
import { McpInEditor } from "../../app/work/McpInEditor";
import { createDocEditor, loadRest, openContent, plainText, type OpeningLoad } from "./editor";
import { DocSide } from "./DocSide";
import { DocSlides } from "./DocSlides";
import { findMentions } from "./mentions";
import { readPage } from "./io/page";
import { useSideWidth } from "./sideWidth";
import { EditorTicks, Toolbar } from "./Toolbar";
import { FormatBar } from "./FormatBar";
import { tf } from "./formatText";
import { Counts } from "./Counts";
import { ExportMenu } from "./ExportMenu";
import { FindBar } from "./FindBar";
import { openDocument } from "./store";
import { WritingPanel } from "./WritingPanel";
import { applyChange, rangeText } from "./writing";
import { tio } from "./io/text";
import "prosemirror-tables/style/tables.css";
import "./io.css";
import "./format.css";
import { focusSoon } from "../../app/focus";
import { useSideTab } from "./sideTab";
import { DocConflict } from "./DocConflict";

const SAVE_DELAY_MS = 800;
// An automatic version is kept when the text changed and the last one is older than this.
const AUTO_VERSION_MS = 5 * 60 * 1000;

const T = t.documents;

export function DocView(props: { doc: ScriboDocument; onSaved: (d: ScriboDocument) => void; onGone: () => void }) {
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

  const line = useLastError();
  const save = useAction(async () => {
    window.clearTimeout(timer.current);
    const p = pending.current;
    pending.current = {};
    if (p.title === undefined && p.node === undefined) return;
    setSaving(true);
    try {
      const text = p.node ? plainText(p.node) : undefined;
      const saved = await openDocument.save(doc.id, p, text);
      setDoc(saved);
      props.onSaved(saved);
      if (p.node) await reindex(p.node);
      if (text !== undefined && text !== lastAuto.current.text && Date.now() - lastAuto.current.at >= AUTO_VERSION_MS) {
        await openDocument.autoVersion(doc.id);
        lastAuto.current = { at: Date.now(), text };
        setVersionsToken((x) => x + 1);
      }
    } finally {
      setSaving(Object.keys(pending.current).length > 0);
    }
  }, line);
  const entities = useRef<Entity[]>([]);
  // The bible's mentions follow the text: every save re-indexes them with the editor's positions.
  const reindex = async (node: Node) => {
    if (entities.current.length === 0) return;
    await openDocument.reindexMentions(doc.id, findMentions(node, entities.current));
  };
  // The side panel's tab, or null once the user has closed it to write on the whole width.
  const [side, setSide] = useSideTab();
  const [sideWidth, grabSide] = useSideWidth();
  const jumpToMention = async (mentionId: string) => {
    const list = await openDocument.mentions(doc.id);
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
  // Nothing waiting is no save: it would clear the error line without having done anything.
  const saveNow = save.run;
  const flush = useCallback(async () => {
    if (pending.current.title !== undefined || pending.current.node !== undefined) await saveNow();
  }, [saveNow]);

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
      readPage(props.doc.page_properties).lang,
    );
    view.current = opened;
    const page = host.current;
    // The caret goes in unless the user has gone elsewhere meanwhile; for a long text, once all
    // of it is in (focused while text was still coming in, the editor painted later keys slower).
    // A new document, still untitled and empty, asks for its title first.
    const fresh = props.doc.title === T.untitled && opened.state.doc.textContent === "" && !more;
    const focus = () => {
      if (
        focusOnOpen.current &&
        view.current === opened &&
        (!document.activeElement || document.activeElement === document.body)
      ) {
        if (fresh) focusSoon("doc-title");
        else opened.focus();
      }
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
    openDocument.spellIn(readPage(props.doc.page_properties).lang);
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
        void openDocument.save(props.doc.id, p).catch(() => {});
      }
      load.current?.stop();
      load.current = null;
      view.current?.destroy();
      view.current = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- built once per document: afterwards the editor holds the text and the page properties
  }, [props.doc.id]);

  const act = useAction(async (fn: () => Promise<unknown>) => fn(), line);
  // The whole text, the part still coming into the editor included, under the document's title.
  const printDoc = () => {
    const page = host.current?.querySelector(".ProseMirror");
    if (page)
      void act.run(async () => {
        load.current?.finish();
        await printContent(page, titleNow.current);
      });
  };
  const [finding, setFinding] = useState(false);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && e.key.toLowerCase() === "p") {
        e.preventDefault();
        printDoc();
      }
      if ((e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && e.key.toLowerCase() === "f") {
        e.preventDefault();
        load.current?.finish();
        setFinding(true);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- printDoc reads the page and the title through refs; the listener is set once per document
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
          const d = await openDocument.restore(doc.id);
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
              await openDocument.toTrash(doc.id);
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
        <ExportMenu
          whole={() => {
            load.current?.finish();
            return whole();
          }}
          content={() => {
            load.current?.finish();
            return host.current?.querySelector(".ProseMirror") ?? null;
          }}
          title={title}
          page={readPage(doc.page_properties)}
          id={doc.id}
        />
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
        <button
          type="button"
          id="tool-find"
          class={finding ? "tool on" : "tool"}
          aria-pressed={finding}
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => {
            load.current?.finish();
            setFinding((f) => !f);
          }}
        >
          {tio.find.open}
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
            <button type="button" id="side-open-review" onClick={() => setSide("review")}>
              {tf.review}
            </button>
          </div>
        )}
      </div>
      <FormatBar viewRef={view} ticks={ticks} />
      {finding && (
        <FindBar
          view={view.current}
          onClose={() => {
            setFinding(false);
            view.current?.focus();
          }}
        />
      )}
      {writing && <WritingPanel view={view.current} onClose={() => setWriting(false)} />}
      <McpInEditor workId={doc.id} />
      <DocConflict doc={doc} showVersions={() => setSide("versions")} />
      <ErrorLine error={line.text.value} />
      <div class="note-body">
        <div
          class={`doc-page size-${readPage(doc.page_properties).size} margins-${readPage(doc.page_properties).margins}`}
          ref={host}
          id="doc-editor"
        />
        {side !== null && (
          <DocSide
            side={side}
            setSide={setSide}
            sideWidth={sideWidth}
            grabSide={grabSide}
            doc={doc}
            onDocSaved={(d) => {
              setDoc(d);
              props.onSaved(d);
            }}
            printDoc={printDoc}
            versionsToken={versionsToken}
            viewRef={view}
            ticks={ticks}
            flush={flush}
            onRestored={(d) => {
              pending.current = {};
              setDoc(d);
              setTitle(d.title);
              props.onSaved(d);
              mount(d.content_json);
            }}
            onEntities={async (list) => {
              const changed =
                list.map((e) => e.id + e.name).join() !== entities.current.map((e) => e.id + e.name).join();
              entities.current = list;
              const d = whole();
              if (changed && d) await reindex(d).catch(() => {});
            }}
            jumpToMention={jumpToMention}
            whole={whole}
          />
        )}
      </div>
      <Counts viewRef={view} ticks={ticks} />
    </div>
  );
}
