// The counts under the editor: words and characters of the document and, when text is selected,
// of the selection. Counted a moment after the typing stops, not at every key.

import type { EditorView } from "prosemirror-view";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { countsOf, type Counts as C } from "./find";
import { tio } from "./io/text";
import type { EditorTicks } from "./Toolbar";

const DELAY_MS = 250;

export function Counts(props: { viewRef: { current: EditorView | null }; ticks: EditorTicks }) {
  const [doc, setDoc] = useState<C>({ words: 0, chars: 0 });
  const [sel, setSel] = useState<C | null>(null);
  const timer = useRef<number | undefined>(undefined);
  useLayoutEffect(
    () =>
      props.ticks.subscribe(() => {
        window.clearTimeout(timer.current);
        timer.current = window.setTimeout(() => {
          const v = props.viewRef.current;
          if (!v || v.isDestroyed) return;
          setDoc(countsOf(v.state.doc));
          const { from, to, empty } = v.state.selection;
          setSel(empty ? null : countsOf(v.state.doc, from, to));
        }, DELAY_MS);
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- viewRef is a ref, read when the timer fires
    [props.ticks],
  );
  useEffect(() => () => window.clearTimeout(timer.current), []);
  return (
    <div class="doc-counts muted small" id="doc-counts" aria-live="polite">
      <span id="doc-count-all">{tio.counts(doc.words, doc.chars)}</span>
      {sel && <span id="doc-count-selection">{tio.selectionCounts(sel.words, sel.chars)}</span>}
    </div>
  );
}
