// The page of one entity of the story bible: its name, description and colour edited in place,
// every fact about it and every place the text mentions it, in this document or another. And the
// entities deleted from the bible, each restored with one click.

import { useState } from "preact/hooks";
import { t } from "../../core/i18n";
import type { Entity, EntityFact, Mention, NarrativeTime } from "../../core/records";
import { navigate } from "../../app/router";
import { ErrorLine, Field, useAction, useLoad } from "../../app/ui";
import { useLastError } from "../../app/lastError";
import { ColourSwatches, ENTITY_COLOURS, factText } from "./BiblePanel";
import { te } from "./entityText";
import { entityPage } from "./store";
import "./entity.css";

const B = t.bible;

export function EntityPage(props: {
  id: string;
  documentId: string;
  entities: Map<string, Entity>;
  times: Map<string, NarrativeTime>;
  jumpToMention: (mentionId: string) => void;
  onBack: () => void;
}) {
  const [entity, setEntity] = useState<Entity | null>(null);
  const [facts, setFacts] = useState<EntityFact[]>([]);
  const [mentions, setMentions] = useState<(Mention & { document_title: string })[]>([]);
  const [colour, setColour] = useState<number | null>(null);
  const [saved, setSaved] = useState(false);
  const line = useLastError();
  const load = useAction(async () => {
    const [e, f, m] = await entityPage.read(props.id);
    setEntity(e);
    setColour(e?.color_id ?? null);
    setFacts(f ?? []);
    setMentions(m ?? []);
  }, line);
  useLoad([props.id], load.run);
  const save = useAction(async (form: HTMLFormElement) => {
    const data = new FormData(form);
    const name = String(data.get("name") ?? "").trim();
    if (!name || !entity) return;
    const description = String(data.get("description") ?? "").trim();
    const next = await entityPage.update(entity.id, { name, description: description || null, color_id: colour });
    setEntity(next);
    setSaved(true);
  }, line);
  const names = new Map(props.entities);
  if (entity) names.set(entity.id, entity);

  return (
    <div class="bible entity-page" id="entity-page">
      <button type="button" class="link" id="entity-back" onClick={props.onBack}>
        ← {te.back}
      </button>
      {entity && (
        <>
          <h2 class="entity-title">
            <span class="dot" style={{ background: (colour && ENTITY_COLOURS[colour - 1]) || "#8a93a6" }} />
            {entity.name} <small class="muted">{B.types[entity.type]}</small>
          </h2>
          <form
            class="stack side-block"
            id="entity-edit"
            key={entity.updated_at}
            onInput={() => setSaved(false)}
            onSubmit={(ev) => {
              ev.preventDefault();
              void save.run(ev.currentTarget);
            }}
          >
            <Field label={te.name} type="text" name="name" defaultValue={entity.name} required />
            <label class="field">
              {te.description}
              <textarea name="description" rows={3} defaultValue={entity.description ?? ""} />
            </label>
            <span class="swatches" role="radiogroup" aria-label={te.colour}>
              <ColourSwatches
                colour={colour}
                pick={(c) => {
                  setColour(c);
                  setSaved(false);
                }}
              />
            </span>
            <div class="row">
              <button type="submit" id="entity-save" disabled={save.busy}>
                {te.save}
              </button>
              {saved && <span class="ok">{te.saved}</span>}
            </div>
          </form>
          <div class="side-block" id="entity-facts">
            <h3>{te.facts}</h3>
            {facts.length === 0 ? (
              <p class="muted">{te.noFacts}</p>
            ) : (
              <ul>
                {facts.map((f) => (
                  <li key={f.id} class="fact">
                    {factText(f, names, props.times)}
                  </li>
                ))}
              </ul>
            )}
          </div>
          <div class="side-block" id="entity-mentions">
            <h3>{te.mentions}</h3>
            {mentions.length === 0 ? (
              <p class="muted">{te.noMentions}</p>
            ) : (
              <ul>
                {mentions.map((m) => (
                  <li key={m.id}>
                    <button
                      type="button"
                      class="link"
                      onClick={() =>
                        m.document_id === props.documentId
                          ? props.jumpToMention(m.id)
                          : navigate({ screen: "documents", docId: m.document_id })
                      }
                    >
                      «&nbsp;{m.text_snippet || entity.name}&nbsp;»
                    </button>{" "}
                    <small class="muted">
                      {m.document_id === props.documentId ? te.here : te.inDocument(m.document_title)}
                    </small>
                  </li>
                ))}
              </ul>
            )}
          </div>
        </>
      )}
      {!entity && !load.busy && <p class="muted">{t.errors.NotFound}</p>}
      <ErrorLine error={line.text.value} />
    </div>
  );
}

/** The entities of this document in the bible's trash, each with its restore. */
export function DeletedEntities(props: { documentId: string; token: unknown; onRestored: () => void }) {
  const [open, setOpen] = useState(false);
  const [list, setList] = useState<Entity[]>([]);
  const line = useLastError();
  const load = useAction(async () => {
    setList(await entityPage.deleted(props.documentId));
  }, line);
  useLoad([props.documentId, props.token], load.run);
  const restore = useAction(async (id: string) => {
    await entityPage.restore(id);
    await load.run();
    props.onRestored();
  }, line);
  if (list.length === 0) return null;
  return (
    <div class="deleted-entities" id="deleted-entities">
      <button type="button" class="link" id="deleted-entities-toggle" onClick={() => setOpen(!open)}>
        {te.deleted(list.length)}
      </button>
      {open && (
        <ul>
          {list.map((e) => (
            <li key={e.id} class="entity">
              <span class="muted">{e.name}</span>{" "}
              <button
                type="button"
                class="link"
                data-restore={e.name}
                disabled={restore.busy}
                onClick={() => void restore.run(e.id)}
              >
                {te.restore}
              </button>
            </li>
          ))}
        </ul>
      )}
      <ErrorLine error={line.text.value} />
    </div>
  );
}
