// The find and replace bar above the editor: the matches are highlighted in the text as the
// search is typed; match case and whole word; next, previous, replace, replace all.

import type { EditorView } from "prosemirror-view";
import { useEffect, useRef, useState } from "preact/hooks";
import { findCommands, matchCount, setFind, type FindOptions } from "./find";
import { tio } from "./io/text";

const T = tio.find;

export function FindBar(props: { view: EditorView | null; onClose: () => void }) {
  const [o, setO] = useState<FindOptions>({ search: "", replace: "", caseSensitive: false, wholeWord: false });
  const [count, setCount] = useState(0);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  useEffect(() => {
    const v = props.view;
    if (!v) return;
    setFind(v, o);
    setCount(o.search ? matchCount(v.state) : 0);
  }, [o, props.view]);
  // The highlights go with the bar.
  useEffect(
    () => () => {
      if (props.view && !props.view.isDestroyed) setFind(props.view, { ...o, search: "" });
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the cleanup only empties the search, whatever the other options were
    [props.view],
  );
  const run = (name: keyof typeof findCommands) => {
    const v = props.view;
    if (!v) return;
    findCommands[name](v.state, v.dispatch, v);
    setCount(o.search ? matchCount(v.state) : 0);
  };
  return (
    <form
      class="find-bar row"
      id="find-bar"
      role="search"
      onSubmit={(e) => {
        e.preventDefault();
        run("next");
      }}
      onKeyDown={(e) => {
        if (e.key === "Escape") props.onClose();
      }}
    >
      <input
        ref={field}
        type="search"
        id="find-text"
        placeholder={T.find}
        aria-label={T.find}
        value={o.search}
        onInput={(e) => {
          const v = e.currentTarget.value;
          setO((x) => ({ ...x, search: v }));
        }}
      />
      <input
        type="text"
        id="find-replace"
        placeholder={T.replace}
        aria-label={T.replace}
        value={o.replace}
        onInput={(e) => {
          const v = e.currentTarget.value;
          setO((x) => ({ ...x, replace: v }));
        }}
      />
      <label class="check">
        <input
          type="checkbox"
          id="find-case"
          checked={o.caseSensitive}
          onChange={(e) => {
            const v = e.currentTarget.checked;
            setO((x) => ({ ...x, caseSensitive: v }));
          }}
        />
        {T.matchCase}
      </label>
      <label class="check">
        <input
          type="checkbox"
          id="find-word"
          checked={o.wholeWord}
          onChange={(e) => {
            const v = e.currentTarget.checked;
            setO((x) => ({ ...x, wholeWord: v }));
          }}
        />
        {T.wholeWord}
      </label>
      <span class="muted" id="find-count" aria-live="polite">
        {o.search ? T.count(count) : ""}
      </span>
      <button type="button" id="find-prev" onClick={() => run("prev")}>
        {T.prev}
      </button>
      <button type="submit" id="find-next">
        {T.next}
      </button>
      <button type="button" id="find-replace-one" onClick={() => run("replaceOne")}>
        {T.replaceOne}
      </button>
      <button type="button" id="find-replace-all" onClick={() => run("replaceAll")}>
        {T.replaceAll}
      </button>
      <button
        type="button"
        class="ghost small"
        id="find-close"
        aria-label={T.close}
        title={T.close}
        onClick={props.onClose}
      >
        ×
      </button>
    </form>
  );
}
