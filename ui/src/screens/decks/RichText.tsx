// One text box of a slide edited in place: the slide's title (one line of plain text) or one of its
// blocks (formatted text). The editor tells its changes as the block's stored form; a block
// changed from outside (another slide, a restored version) takes the editor's place.

import { useEffect, useLayoutEffect, useRef } from "preact/hooks";
import { Selection } from "prosemirror-state";
import { EditorView } from "prosemirror-view";
import { fromPm, stateFor } from "./richEditor";
import { readBlock, type RichBlock } from "./richtext";

const views = new WeakMap<Element, EditorView>();

/** The editor drawn in `dom` (its editable element), for the tests that type into it. */
export function viewOf(dom: Element | null): EditorView | undefined {
  return dom ? views.get(dom) : undefined;
}

/** A block's form for comparison: the stored reading of it, so two spellings of one text agree. */
const key = (b: RichBlock) => JSON.stringify(readBlock(b));

export function RichText(props: {
  value: RichBlock;
  plain?: boolean;
  id?: string;
  class?: string;
  label: string;
  /** What the box shows while it is empty. */
  placeholder?: string;
  onChange: (b: RichBlock) => void;
  /** The editor that has the keyboard, for the toolbar; null when it leaves. */
  onFocus?: (view: EditorView | null) => void;
  onSelect?: (view: EditorView) => void;
}) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const shown = useRef("");
  const cb = useRef(props);
  cb.current = props;

  useEffect(() => {
    const v = new EditorView(host.current!, {
      state: stateFor(props.value, !!props.plain, props.placeholder),
      attributes: {
        class: `rt ${props.class ?? ""}`,
        "aria-label": props.label,
        role: "textbox",
        ...(props.plain ? {} : { "aria-multiline": "true" }),
        ...(props.id ? { id: props.id } : {}),
      },
      dispatchTransaction(tr) {
        const next = v.state.apply(tr);
        v.updateState(next);
        if (tr.docChanged) {
          const block = fromPm(next.doc);
          shown.current = key(block);
          cb.current.onChange(block);
        }
        if (tr.selectionSet || tr.storedMarksSet || tr.docChanged) cb.current.onSelect?.(v);
      },
      handleDOMEvents: {
        focus: () => {
          cb.current.onFocus?.(v);
          return false;
        },
      },
    });
    view.current = v;
    views.set(v.dom, v);
    shown.current = key(props.value);
    return () => {
      // Gone first, so that the toolbar told of it sees an editor it no longer has.
      v.destroy();
      view.current = null;
      cb.current.onFocus?.(null);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the editor is made once; a new value comes through the effect below, callbacks through cb
  }, []);

  // A block changed from outside: the editor starts again from it. Checked as the value is drawn,
  // not a frame later: a check left for after the paint runs, when keys come faster than frames,
  // with the value of a render the editor has already typed past, and would put it back there.
  useLayoutEffect(() => {
    const v = view.current;
    const json = key(props.value);
    if (!v || json === shown.current) return;
    shown.current = json;
    const at = v.state.selection.head;
    const next = stateFor(props.value, !!props.plain, props.placeholder);
    // The caret stays about where it was, in the text that replaced the old one.
    const head = Math.min(at, next.doc.content.size - 1);
    v.updateState(head > 1 ? next.apply(next.tr.setSelection(Selection.near(next.doc.resolve(head)))) : next);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only a value changed from outside restarts the editor; plain stays what it was made with
  }, [props.value]);

  return <div ref={host} class="rt-host" />;
}
