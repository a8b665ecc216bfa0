// The open note: its title, the Markdown editor or its preview, the toolbar, and the questions it
// may put (create a missing note, rewrite the links a rename would break). A link to a heading
// opens the note scrolled to that heading.

import { EditorView } from "@codemirror/view";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { t } from "../../core/i18n";
import type { Note } from "../../core/records";
import { ErrorLine, InTrash, useAction } from "../../app/ui";
import { printContent } from "../../app/print";
import { tp } from "../../app/printText";
import { registerWork, textEdit } from "../../app/work/openWork";
import { McpInEditor } from "../../app/work/McpInEditor";
import { takeFocus } from "../../app/focus";
import { createNoteEditor, type LinkCandidate, type NoteEditor } from "./editor";
import { renderNote } from "./markdown";
import { NoteConflict } from "./NoteConflict";
import { NoteSide } from "./NoteSide";
import { coreSource, fillPreview } from "./preview";
import type { NotesStore } from "./store";
import { headingLine, headingSlug } from "./wikilinks";

function RenameOffer({ store }: { store: NotesStore }) {
  const offer = store.renameOffer.value;
  const [busy, setBusy] = useState(false);
  if (!offer) return null;
  const run = async (rewrite: boolean) => {
    setBusy(true);
    await store.rename(rewrite);
    setBusy(false);
  };
  return (
    <div class="confirm" role="dialog" aria-live="polite" id="rename-offer" aria-label={t.notes.renameTitle}>
      <p>{t.notes.renameAsk(offer.from, offer.to, offer.count.links, offer.count.notes)}</p>
      <button type="button" id="rename-rewrite" disabled={busy} onClick={() => void run(true)}>
        {t.notes.renameRewrite}
      </button>
      <button type="button" class="ghost" id="rename-keep" disabled={busy} onClick={() => void run(false)}>
        {t.notes.renameKeep}
      </button>
      <button type="button" class="ghost" id="rename-cancel" disabled={busy} onClick={() => store.cancelRename()}>
        {t.notes.cancel}
      </button>
      <ErrorLine error={store.renameError.value} />
    </div>
  );
}

/** Scrolls the editor or the preview to a heading of the note. */
function scrollToHeading(heading: string, editor: NoteEditor | null, preview: HTMLElement | null) {
  if (editor) {
    const line = headingLine(editor.view.state.doc.toString(), heading);
    if (line < 0) return;
    const at = editor.view.state.doc.line(line + 1).from;
    editor.view.dispatch({ selection: { anchor: at }, effects: EditorView.scrollIntoView(at, { y: "start" }) });
    editor.view.focus();
  } else {
    preview?.querySelector(`#${CSS.escape(headingSlug(heading))}`)?.scrollIntoView({ block: "start" });
  }
}

export function NoteView(props: {
  store: NotesStore;
  note: Note;
  heading?: string;
  candidates: () => LinkCandidate[];
}) {
  const { store, note } = props;
  const [title, setTitle] = useState(note.title);
  const [text, setText] = useState(note.content_md);
  const [mode, setMode] = useState<"edit" | "preview">("edit");
  const host = useRef<HTMLDivElement>(null);
  const preview = useRef<HTMLElement>(null);
  const titleBox = useRef<HTMLInputElement>(null);
  const editor = useRef<NoteEditor | null>(null);
  const createMissing = useAction(async (missing: string) => store.create(missing));

  // Once the rename question is answered, the field shows the title the note has (new or kept).
  const offerOpen = store.renameOffer.value !== null;
  const wasOpen = useRef(false);
  useEffect(() => {
    if (wasOpen.current && !offerOpen) setTitle(store.note.value?.title ?? note.title);
    wasOpen.current = offerOpen;
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only the closing of the rename offer sets the title again
  }, [offerOpen]);

  useEffect(() => {
    if (mode !== "edit" || !host.current) return;
    const ed = createNoteEditor(
      host.current,
      text,
      (v) => {
        setText(v);
        store.schedule({ content_md: v });
      },
      props.candidates,
      t.notes.edit,
    );
    editor.current = ed;
    const fresh = note.title === t.notes.untitled && note.content_md === "";
    if (fresh) takeFocus(titleBox.current);
    else if (!props.heading) ed.view.focus();
    return () => {
      ed.destroy();
      editor.current = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the editor is made once per note and mode; afterwards it holds its own text
  }, [note.id, mode]);

  // The core gave the text back without the front matter's tags and aliases: the editor shows it.
  const fromCore = store.textFromCore.value;
  useEffect(() => {
    if (!fromCore || fromCore.noteId !== note.id) return;
    store.textFromCore.value = null;
    const v = editor.current?.view;
    const now = v ? v.state.doc.toString() : text;
    if (fromCore.sent && now !== fromCore.sent) return;
    if (v) v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: fromCore.text } });
    else setText(fromCore.text);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only a new text from the core is applied, once; the editor's own changes must not reapply it
  }, [fromCore]);

  const html = useMemo(() => (mode === "preview" ? renderNote(text) : ""), [mode, text]);
  useLayoutEffect(() => {
    if (mode === "preview" && preview.current) {
      void fillPreview(preview.current, coreSource(note.id), t.notes.missingLink).then(() => {
        if (props.heading) scrollToHeading(props.heading, null, preview.current);
      });
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- html follows from mode and text: the preview is filled again when it changes
  }, [html]);
  useEffect(() => {
    if (props.heading) scrollToHeading(props.heading, editor.current, preview.current);
  }, [props.heading, note.id]);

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
          store.schedule({ content_md: next });
        }
        return null;
      },
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps -- registered once per note; the callbacks read the title and the text through refs
  }, [note.id]);

  // Leaving the note saves what is still waiting.
  useEffect(() => () => void store.flush(), [store, note.id]);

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

  const onPreviewClick = (e: MouseEvent) => {
    const a = (e.target as HTMLElement).closest("a");
    if (!a) return;
    e.preventDefault();
    const target = a.getAttribute("data-target");
    if (target !== null) void store.follow(target, a.getAttribute("data-heading") ?? "");
    // Other links stay inert inside the application.
  };

  if (note.deleted_at != null) {
    return (
      <InTrash
        title={note.title || t.notes.untitled}
        notice={t.notes.trash}
        text={note.content_md}
        restoreId="note-restore"
        restoreLabel={t.notes.restore}
        restore={() => store.restore()}
      />
    );
  }

  const missing = store.missing.value;
  const saving = store.saveState.value;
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
            setTitle(e.currentTarget.value);
            store.titleTyped(e.currentTarget.value);
          }}
          onBlur={(e) => store.titleDone(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key !== "Enter" || e.isComposing) return;
            // As in a notes app: Enter ends the title and goes on in the text.
            e.preventDefault();
            store.titleDone(e.currentTarget.value);
            editor.current?.view.focus();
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
        <button type="button" class="ghost" id="note-pin" onClick={() => void store.setPinned(!note.pinned)}>
          {note.pinned ? t.notes.unpin : t.notes.pin}
        </button>
        <button type="button" class="ghost" id="note-delete" onClick={() => void store.toTrash()}>
          {t.notes.toTrash}
        </button>
        <button
          type="button"
          class="ghost"
          id="note-print"
          onClick={() => {
            const page = document.createElement("article");
            page.innerHTML = renderNote(text);
            void printContent(page, title || t.notes.untitled);
          }}
        >
          {tp.print}
        </button>
      </div>
      <McpInEditor workId={note.id} />
      <ErrorLine error={store.noteError.value} />
      <RenameOffer store={store} />
      <NoteConflict store={store} note={note} />
      {missing !== null && (
        <div class="confirm" role="dialog" aria-live="polite" id="create-missing">
          <p>{t.notes.createMissing(missing)}</p>
          <button type="button" disabled={createMissing.busy} onClick={() => void createMissing.run(missing)}>
            {t.notes.create}
          </button>
          <button type="button" class="ghost" onClick={() => (store.missing.value = null)}>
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
            ref={preview}
            onClick={onPreviewClick}
            dangerouslySetInnerHTML={{ __html: html }}
          />
        )}
        <NoteSide store={store} note={note} />
      </div>
    </div>
  );
}
