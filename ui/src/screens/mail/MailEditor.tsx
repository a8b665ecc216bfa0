// A formatted text edited in place (a message, a signature), with its toolbar: bold, italic,
// lists, quote, link and picture. The editor is made once from `initial`; a new text from outside
// comes with a new `key`. Its changes are told as the document.

import { useEffect, useRef, useState } from "preact/hooks";
import type { Node } from "prosemirror-model";
import type { Command } from "prosemirror-state";
import { EditorView } from "prosemirror-view";
import { t } from "../../core/i18n";
import * as ed from "./mailEditor";

const views = new WeakMap<Element, EditorView>();

/** The editor drawn in `dom` (its editable element), for the tests that type into it. */
export function mailViewOf(dom: Element | null): EditorView | undefined {
  return dom ? views.get(dom) : undefined;
}

/** The pictures a mail may carry, at most 5 Mo each. */
const PICTURE_TYPES = ["image/png", "image/jpeg", "image/gif", "image/webp"];
const MAX_PICTURE = 5 * 1024 * 1024;

function dataUrl(f: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result));
    r.onerror = () => reject(r.error ?? new Error(f.name));
    r.readAsDataURL(f);
  });
}

export function MailEditor(props: {
  initial: Node;
  id: string;
  label: string;
  onChange: (doc: Node) => void;
  /** A picture refused (its type or its size): the text to show. */
  onRefused?: (why: string) => void;
}) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const cb = useRef(props);
  cb.current = props;
  // Redrawn on every change of the selection, for the toolbar's pressed buttons.
  const [, setTick] = useState(0);
  const [link, setLink] = useState<string | null>(null);

  useEffect(() => {
    const v = new EditorView(host.current!, {
      state: ed.mailState(props.initial),
      attributes: {
        class: "mail-editor-text",
        "aria-label": props.label,
        role: "textbox",
        "aria-multiline": "true",
        id: props.id,
      },
      dispatchTransaction(tr) {
        v.updateState(v.state.apply(tr));
        if (tr.docChanged) cb.current.onChange(v.state.doc);
        setTick((n) => n + 1);
      },
    });
    view.current = v;
    views.set(v.dom, v);
    return () => {
      v.destroy();
      view.current = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the editor is made once; a new text comes with a new key
  }, []);

  const run = (c: Command) => {
    const v = view.current;
    if (!v) return;
    c(v.state, v.dispatch);
    v.focus();
  };
  const state = view.current?.state;
  const button = (name: string, label: string, c: Command, pressed?: boolean) => (
    <button
      type="button"
      class={`ghost small${pressed ? " on" : ""}`}
      name={name}
      aria-pressed={pressed}
      // The editor keeps its selection: the button does not take the focus.
      onMouseDown={(e) => e.preventDefault()}
      onClick={() => run(c)}
    >
      {label}
    </button>
  );
  const pick = async (input: HTMLInputElement) => {
    for (const f of Array.from(input.files ?? [])) {
      if (!PICTURE_TYPES.includes(f.type)) {
        cb.current.onRefused?.(t.mail.editor.pictureType(f.name));
        continue;
      }
      if (f.size > MAX_PICTURE) {
        cb.current.onRefused?.(t.mail.editor.pictureSize(f.name));
        continue;
      }
      run(ed.insertPicture(await dataUrl(f), f.name));
    }
    input.value = "";
  };
  return (
    <div class="mail-editor">
      <div class="row mail-editor-bar" role="toolbar" aria-label={t.mail.editor.toolbar}>
        {button("bold", t.mail.editor.bold, ed.toggleBold, state && ed.isActive(state, "strong"))}
        {button("italic", t.mail.editor.italic, ed.toggleItalic, state && ed.isActive(state, "em"))}
        {button("bullets", t.mail.editor.bullets, ed.bulletList)}
        {button("numbers", t.mail.editor.numbers, ed.orderedList)}
        {button("quote", t.mail.editor.quote, ed.quoteBlock)}
        {button("lift", t.mail.editor.lift, ed.liftBlock)}
        <button
          type="button"
          class="ghost small"
          name="link"
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => setLink(link === null ? "" : null)}
        >
          {t.mail.editor.link}
        </button>
        <label class="ghost small file-pick">
          {t.mail.editor.picture}
          <input
            type="file"
            name="picture"
            accept={PICTURE_TYPES.join(",")}
            onChange={(e) => void pick(e.currentTarget as HTMLInputElement)}
          />
        </label>
      </div>
      {link !== null && (
        <div class="row mail-editor-link">
          <input
            type="text"
            name="link-address"
            aria-label={t.mail.editor.linkAddress}
            placeholder="https://…"
            spellcheck={false}
            value={link}
            onInput={(e) => setLink((e.currentTarget as HTMLInputElement).value)}
            onKeyDown={(e) => {
              if (e.key !== "Enter") return;
              e.preventDefault();
              run(ed.setLink(link));
              setLink(null);
            }}
          />
          <button
            type="button"
            class="small"
            name="link-set"
            onClick={() => {
              run(ed.setLink(link));
              setLink(null);
            }}
          >
            {t.mail.editor.linkSet}
          </button>
        </div>
      )}
      <div ref={host} class="mail-editor-host" />
    </div>
  );
}
