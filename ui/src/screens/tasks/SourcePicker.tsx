// Linking an action to its source by choosing it: the kind (note, document, event, spreadsheet),
// then one of the user's own items of that kind by its title, never a raw identifier to type.

import { useEffect, useRef, useState } from "preact/hooks";
import { tx } from "./text";
import { sourceItems, type SourceItem } from "./store";

export interface SourceChoice {
  type: string;
  id: string;
  label: string;
}

export function SourcePicker(props: { onPick: (c: SourceChoice) => void; fail: (e: unknown) => void }) {
  const [type, setType] = useState("nuvra_note");
  const [items, setItems] = useState<SourceItem[] | null>(null);
  const [id, setId] = useState("");
  // The parent's latest failure handler (a new function on each of its drawings): the items load
  // once per type, and a late failure goes where the parent says now.
  const fail = useRef(props.fail);
  fail.current = props.fail;
  useEffect(() => {
    let live = true;
    setItems(null);
    setId("");
    sourceItems(type).then(
      (l) => live && setItems(l),
      (e: unknown) => fail.current(e),
    );
    return () => {
      live = false;
    };
  }, [type]);
  const chosen = items?.find((i) => i.id === id);
  return (
    <form
      class="row source-picker"
      id="task-source-form"
      onSubmit={(e) => {
        e.preventDefault();
        if (chosen) props.onPick({ type, id: chosen.id, label: chosen.label });
        setId("");
      }}
    >
      <select
        id="task-source-type"
        aria-label={tx.sourceType}
        value={type}
        onChange={(e) => setType(e.currentTarget.value)}
      >
        {Object.entries(tx.sourceTypes)
          .filter(([k]) => k !== "celva_cell")
          .map(([k, v]) => (
            <option key={k} value={k}>
              {v}
            </option>
          ))}
      </select>
      <select
        id="task-source-item"
        aria-label={tx.sourcePick}
        value={id}
        disabled={!items?.length}
        onChange={(e) => setId(e.currentTarget.value)}
      >
        <option value="">{items === null ? tx.loading : items.length ? tx.sourcePick : tx.sourceNone}</option>
        {items?.map((i) => (
          <option key={i.id} value={i.id}>
            {i.hint ? `${i.label} (${i.hint})` : i.label}
          </option>
        ))}
      </select>
      <button type="submit" id="task-source-add" disabled={!chosen}>
        {tx.addSource}
      </button>
    </form>
  );
}
