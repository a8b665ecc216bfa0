// Declining a document, a spreadsheet or a deck for another audience: a copy is made by the
// module, and the core keeps which artefact it came from and for whom (cmd_lineage_record). The
// panel shows an artefact's origin when it is a declination, and the declinations made from it.

import { useState } from "preact/hooks";
import { invoke } from "../../core/client";
import { Busy, ErrorLine, OneLineForm, useAction, useLoad } from "../ui";
import { tl } from "./text";
import "./lineage.css";
import { useLastError } from "../lastError";

export type LineageKind = "scribo" | "celva" | "deck";

interface Entry {
  document_id: string;
  origin_id: string;
  audience: string;
  created_at: number;
}

export function LineagePanel(props: {
  kind: LineageKind;
  id: string;
  /** The titles of the kind's live artefacts; rows naming others are left out. */
  titles: () => Promise<Map<string, string>>;
  open: (id: string) => void;
  /** Makes the copy for `audience` and answers its id. */
  decline: (audience: string) => Promise<string>;
}) {
  const [entries, setEntries] = useState<Entry[]>([]);
  const [titles, setTitles] = useState<Map<string, string>>(new Map());
  const [audience, setAudience] = useState("");
  const line = useLastError();
  const load = useAction(async () => {
    const [list, names] = await Promise.all([invoke("cmd_lineage_list", { kind: props.kind }), props.titles()]);
    setEntries(list ?? []);
    setTitles(names);
  }, line);
  useLoad([props.kind, props.id], load.run);
  const decline = useAction(async (form: HTMLFormElement) => {
    const a = String(new FormData(form).get("audience") ?? "").trim();
    if (!a) return;
    const copy = await props.decline(a);
    await invoke("cmd_lineage_record", { kind: props.kind, documentId: copy, originId: props.id, audience: a });
    setAudience("");
    props.open(copy);
  }, line);
  const origin = entries.find((e) => e.document_id === props.id && titles.has(e.origin_id));
  const derived = entries.filter((e) => e.origin_id === props.id && titles.has(e.document_id));
  return (
    <div class="side-block lineage" id={`lineage-${props.kind}`}>
      <h3>{tl.title}</h3>
      {origin && (
        <p class="lineage-origin">
          {tl.derivedFrom}{" "}
          <button type="button" class="link" onClick={() => props.open(origin.origin_id)}>
            «&nbsp;{titles.get(origin.origin_id)}&nbsp;»
          </button>{" "}
          {tl.forAudience(origin.audience)}
        </p>
      )}
      {derived.length === 0 ? (
        <p class="muted small">{tl.none}</p>
      ) : (
        <ul class="lineage-list">
          {derived.map((e) => (
            <li key={e.document_id}>
              <button type="button" class="link" onClick={() => props.open(e.document_id)}>
                {titles.get(e.document_id)}
              </button>{" "}
              <span class="muted small">{tl.forAudience(e.audience)}</span>
            </li>
          ))}
        </ul>
      )}
      <OneLineForm
        name="audience"
        maxLength={200}
        value={audience}
        onValue={setAudience}
        label={tl.audience}
        button={{ label: tl.decline, busy: decline.busy }}
        send={(form) => void decline.run(form)}
      />
      {decline.busy && <Busy>{tl.declining}</Busy>}
      <ErrorLine error={line.text.value} />
    </div>
  );
}
