// The list of documents beside the editor: the live ones or the trash, or the search's hits.

import { t } from "../../core/i18n";
import type { ScriboDocument } from "../../core/records";
import { formatDate } from "../../app/format";
import { navigate } from "../../app/router";
import { summaryText, useSummaries } from "../../app/versions/summaries";
import { ENTITY_COLOURS } from "./BiblePanel";

const T = t.documents;

export function DocList(props: { docs: ScriboDocument[]; current?: string; trash: boolean; searching: boolean }) {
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
