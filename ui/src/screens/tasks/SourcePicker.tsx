// Linking an action to its source by choosing it: the kind (note, document, event, spreadsheet),
// then one of the user's own items of that kind by its title, never a raw identifier to type.

import { useEffect, useState } from "preact/hooks";
import { invoke } from "../../core/client";
import { frenchDate } from "../../app/format";
import { tx } from "./text";

export interface SourceChoice {
  type: string;
  id: string;
  label: string;
}

const YEAR = 366 * 86_400_000;

/** One item to pick: its id, the title the link keeps, and what tells it apart (an event's date). */
export interface SourceItem {
  id: string;
  label: string;
  hint?: string;
}

/** The items of one kind the user may pick, by title, in the order a person looks for them. */
export async function sourceItems(type: string): Promise<SourceItem[]> {
  const byTitle = (a: { label: string }, b: { label: string }) => a.label.localeCompare(b.label, "fr");
  switch (type) {
    case "nuvra_note":
      return (await invoke("cmd_nuvra_list_note_heads", {}))
        .map((n) => ({ id: n.id, label: n.title || tx.untitled }))
        .sort(byTitle);
    case "scribo_doc":
      return (await invoke("cmd_scribo_list_document_heads", {}))
        .map((d) => ({ id: d.id, label: d.title || tx.untitled }))
        .sort(byTitle);
    case "celva_sheet":
      return (await invoke("cmd_celva_list_spreadsheets", {})).map((s) => ({ id: s.id, label: s.name })).sort(byTitle);
    case "dayra_event": {
      // The events of the year around today, each once, with the date of its next occurrence.
      const now = Date.now();
      const seen = new Map<string, { id: string; label: string; at: number }>();
      const listed = await invoke("cmd_dayra_list_events", { range: { from: now - YEAR, to: now + YEAR } });
      for (const o of listed.occurrences) {
        const prev = seen.get(o.event.id);
        const better = !prev || (o.occurrence_starts_at >= now && (prev.at < now || o.occurrence_starts_at < prev.at));
        if (better) seen.set(o.event.id, { id: o.event.id, label: o.event.title, at: o.occurrence_starts_at });
      }
      return [...seen.values()]
        .sort((a, b) => a.at - b.at)
        .map((e) => ({
          id: e.id,
          label: e.label,
          hint: frenchDate(e.at, { day: "numeric", month: "short", year: "numeric" }),
        }));
    }
    default:
      return [];
  }
}

export function SourcePicker(props: { onPick: (c: SourceChoice) => void; fail: (e: unknown) => void }) {
  const [type, setType] = useState("nuvra_note");
  const [items, setItems] = useState<SourceItem[] | null>(null);
  const [id, setId] = useState("");
  useEffect(() => {
    let live = true;
    setItems(null);
    setId("");
    sourceItems(type).then((l) => live && setItems(l), props.fail);
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- props.fail is new on every render of the parent; the items load once per type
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
