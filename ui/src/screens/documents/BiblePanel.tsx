// The story bible of a document: its entities with their colours, the narrative times, the dated
// facts, and the contradictions found among them, each finding leading to its mentions in the text.

import { useState } from "preact/hooks";
import { t } from "../../core/i18n";
import type {
  ContradictionFinding,
  Entity,
  EntityFact,
  EntityFactPatch,
  EntityType,
  FactKind,
  Mention,
  NarrativeTime,
} from "../../core/records";
import { ErrorLine, useAction, useLoad } from "../../app/ui";
import { useLastError } from "../../app/lastError";
import { DeletedEntities, EntityPage } from "./EntityPage";
import { te } from "./entityText";
import { bible } from "./store";
import { focusBox } from "../../app/focus";

const B = t.bible;
const TYPES = Object.keys(B.types) as EntityType[];
const KINDS = Object.keys(B.kinds) as FactKind[];
export const ENTITY_COLOURS = ["#d64545", "#e08a1e", "#c9b11a", "#3f9d4e", "#2b8fb3", "#2f6fdb", "#8250c4", "#c24f94"];

/** A radio button for each colour of the palette; the caller's radio group holds them. */
export function ColourSwatches(props: { colour: number | null; pick: (colour: number) => void }) {
  return (
    <>
      {ENTITY_COLOURS.map((c, i) => (
        <button
          type="button"
          key={c}
          role="radio"
          aria-checked={props.colour === i + 1}
          aria-label={B.colour(i + 1)}
          class={props.colour === i + 1 ? "swatch on" : "swatch"}
          style={{ background: c }}
          onClick={() => props.pick(i + 1)}
        />
      ))}
    </>
  );
}

function colourOf(e: Entity | undefined): string {
  return (e && e.color_id && ENTITY_COLOURS[e.color_id - 1]) || "#8a93a6";
}

function values(form: HTMLFormElement): Record<string, string> {
  const out: Record<string, string> = {};
  new FormData(form).forEach((v, k) => {
    out[k] = String(v);
  });
  return out;
}

export function findingText(f: ContradictionFinding, entities: Map<string, Entity>): string {
  const name = (id: string | null) => (id ? (entities.get(id)?.name ?? B.unknown) : B.unknown);
  const ta = f.narrative_label_a ?? B.unknown;
  const tb = f.narrative_label_b ?? B.unknown;
  const e = name(f.fact_a.entity_id);
  switch (f.kind) {
    case "attribute":
      return B.finding.attribute(
        e,
        f.fact_a.attribute_key ?? "",
        f.fact_a.value_text ?? "",
        ta,
        f.fact_b.value_text ?? "",
        tb,
      );
    case "presence":
      return B.finding.presence(e, name(f.fact_a.value_ref_id), name(f.fact_b.value_ref_id), ta);
    case "possession":
      return B.finding.possession(e, name(f.fact_a.value_ref_id), ta, name(f.fact_b.value_ref_id), tb);
    case "order":
      return B.finding.order(e, ta, tb);
  }
}

export function factText(f: EntityFact, entities: Map<string, Entity>, times: Map<string, NarrativeTime>): string {
  const time = f.narrative_time_id ? (times.get(f.narrative_time_id)?.label ?? B.unknown) : B.unknown;
  const ref = f.value_ref_id ? (entities.get(f.value_ref_id)?.name ?? B.unknown) : "";
  const what =
    f.fact_kind === "attribute"
      ? `${f.attribute_key ?? ""} = ${f.value_text ?? ""}`
      : f.fact_kind === "order"
        ? B.kinds.order
        : `${B.kinds[f.fact_kind]}\u00a0: ${ref}`;
  return `${entities.get(f.entity_id)?.name ?? B.unknown} — ${what} (${time})${f.is_transition ? " ↻" : ""}`;
}

/** The patch that turns `f` into what the edit form holds; only the changed fields. */
export function factPatch(f: EntityFact, v: Record<string, string>): EntityFactPatch {
  const patch: EntityFactPatch = {};
  if (f.fact_kind === "attribute") {
    if ((v.key ?? "") !== (f.attribute_key ?? "")) patch.attribute_key = v.key ?? "";
    if ((v.value ?? "") !== (f.value_text ?? "")) patch.value_text = v.value ?? "";
  }
  if ((f.fact_kind === "presence" || f.fact_kind === "possession") && v.ref && v.ref !== f.value_ref_id)
    patch.value_ref_id = v.ref;
  if (v.time && v.time !== f.narrative_time_id) patch.narrative_time_id = v.time;
  const transition = v.transition === "on";
  if (transition !== f.is_transition) patch.is_transition = transition;
  return patch;
}

function FactEditor(props: {
  fact: EntityFact;
  entities: Entity[];
  times: NarrativeTime[];
  onSave: (patch: EntityFactPatch) => void;
  onCancel: () => void;
}) {
  const f = props.fact;
  return (
    <form
      class="stack"
      id="fact-edit"
      onSubmit={(ev) => {
        ev.preventDefault();
        props.onSave(factPatch(f, values(ev.currentTarget)));
      }}
    >
      <strong>{props.entities.find((e) => e.id === f.entity_id)?.name ?? B.unknown}</strong>{" "}
      <small class="muted">{B.kinds[f.fact_kind]}</small>
      {f.fact_kind === "attribute" && (
        <div class="row">
          <input type="text" name="key" defaultValue={f.attribute_key ?? ""} aria-label={B.attributeKey} required />
          <input type="text" name="value" defaultValue={f.value_text ?? ""} aria-label={B.value} required />
        </div>
      )}
      {(f.fact_kind === "presence" || f.fact_kind === "possession") && (
        <select
          name="ref"
          aria-label={f.fact_kind === "presence" ? B.where : B.owner}
          defaultValue={f.value_ref_id ?? ""}
        >
          {props.entities.map((e) => (
            <option value={e.id} key={e.id} selected={e.id === f.value_ref_id}>
              {e.name}
            </option>
          ))}
        </select>
      )}
      <select name="time" aria-label={B.time}>
        {props.times.map((x) => (
          <option value={x.id} key={x.id} selected={x.id === f.narrative_time_id}>
            {x.label}
          </option>
        ))}
      </select>
      <label class="check">
        <input type="checkbox" name="transition" defaultChecked={f.is_transition} />
        {B.transition}
      </label>
      <div class="row">
        <button type="submit" id="fact-save">
          {B.saveFact}
        </button>
        <button type="button" class="ghost" onClick={props.onCancel}>
          {B.cancel}
        </button>
      </div>
    </form>
  );
}

export function BiblePanel(props: {
  documentId: string;
  onEntities: (list: Entity[]) => Promise<void>;
  jumpToMention: (mentionId: string) => void;
  /** The text around a place of the document, to tell mentions apart. */
  contextAt: (from: number, to: number) => string;
}) {
  const [entities, setEntities] = useState<Entity[]>([]);
  const [times, setTimes] = useState<NarrativeTime[]>([]);
  const [facts, setFacts] = useState<EntityFact[]>([]);
  const [findings, setFindings] = useState<ContradictionFinding[]>([]);
  const [mentions, setMentions] = useState<Mention[]>([]);
  const [factEntity, setFactEntity] = useState<string>("");
  const [kind, setKind] = useState<FactKind>("attribute");
  const [colour, setColour] = useState(1);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [editing, setEditing] = useState<string | null>(null);
  const [page, setPage] = useState<string | null>(null);
  const [deletions, setDeletions] = useState(0);
  const line = useLastError();
  const load = useAction(async () => {
    const [e, ti, f, c] = await bible.read(props.documentId);
    // The mentions follow the entities: the frame re-indexes them when the list changes.
    await props.onEntities(e);
    setMentions(await bible.mentions(props.documentId));
    setEntities(e);
    setTimes(ti);
    setFacts(f);
    setFindings(c);
  }, line);
  useLoad([props.documentId], load.run);
  const act = useAction(async (fn: () => Promise<unknown>) => {
    await fn();
    await load.run();
  }, line);

  const byId = new Map(entities.map((e) => [e.id, e]));
  const timeById = new Map(times.map((x) => [x.id, x]));

  if (page) {
    return (
      <EntityPage
        id={page}
        documentId={props.documentId}
        entities={byId}
        times={timeById}
        jumpToMention={props.jumpToMention}
        onBack={() => {
          setPage(null);
          void load.run();
        }}
      />
    );
  }

  return (
    <div class="bible" id="bible">
      <div class="side-block" id="bible-findings">
        <h3>
          {B.findings}{" "}
          <button type="button" class="link" onClick={() => void load.run()}>
            {B.check}
          </button>
        </h3>
        {findings.length === 0 ? (
          <p class="muted">{B.noFindings}</p>
        ) : (
          <ul class="findings">
            {findings.map((f, i) => (
              <li key={i} class="finding">
                <span class="dot" style={{ background: colourOf(byId.get(f.fact_a.entity_id)) }} />
                <span class="what">{findingText(f, byId)}</span>
                {[f.mention_id_a, f.mention_id_b]
                  .filter((m): m is string => !!m)
                  .map((m) => (
                    <button type="button" class="link" key={m} onClick={() => props.jumpToMention(m)}>
                      {B.toMention}
                    </button>
                  ))}
              </li>
            ))}
          </ul>
        )}
      </div>
      <ErrorLine error={line.text.value} />

      <div class="side-block" id="bible-entities">
        <h3>{B.entities}</h3>
        {entities.length === 0 && <p class="muted">{B.noEntities}</p>}
        <ul>
          {entities.map((e) => (
            <li key={e.id} class="entity">
              <span class="dot" style={{ background: colourOf(e) }} />
              <button type="button" class="link entity-name" aria-label={te.open(e.name)} onClick={() => setPage(e.id)}>
                <strong>{e.name}</strong>
              </button>{" "}
              <small class="muted">{B.types[e.type]}</small>
              <button
                type="button"
                class="x"
                aria-label={`${B.remove} ${e.name}`}
                onClick={() => void act.run(() => bible.deleteEntity(e.id)).then(() => setDeletions((n) => n + 1))}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
        <DeletedEntities documentId={props.documentId} token={deletions} onRestored={() => void load.run()} />
        <form
          class="stack"
          id="entity-form"
          onSubmit={(ev) => {
            ev.preventDefault();
            const form = ev.currentTarget;
            const v = values(form);
            if (!v.name?.trim()) return;
            void act
              .run(() =>
                bible.createEntity({
                  name: v.name!.trim(),
                  type: (v.type as EntityType) || "character",
                  color_id: colour,
                  document_id: props.documentId,
                }),
              )
              .then((ok) => ok && form.reset());
          }}
        >
          <input type="text" name="name" placeholder={B.entityName} aria-label={B.entityName} />
          <div class="row">
            <select name="type" aria-label={B.entityType}>
              {TYPES.map((ty) => (
                <option value={ty} key={ty}>
                  {B.types[ty]}
                </option>
              ))}
            </select>
            <span class="swatches" role="radiogroup">
              <ColourSwatches colour={colour} pick={setColour} />
            </span>
          </div>
          <button type="submit" id="entity-add">
            {B.addEntity}
          </button>
        </form>
      </div>

      <div class="side-block" id="bible-times">
        <h3>{B.times}</h3>
        {times.length === 0 && <p class="muted">{B.noTimes}</p>}
        <ol>
          {times.map((x, i) => (
            <li key={x.id} class="time">
              {renaming === x.id ? (
                <form
                  class="inline"
                  id="time-rename"
                  onSubmit={(ev) => {
                    ev.preventDefault();
                    const label = values(ev.currentTarget).label?.trim();
                    if (!label) return;
                    void act.run(() => bible.updateTime(x.id, { label })).then((ok) => ok && setRenaming(null));
                  }}
                >
                  <input type="text" name="label" defaultValue={x.label} aria-label={B.rename} {...focusBox} />
                  <button type="button" class="link" onClick={() => setRenaming(null)}>
                    {B.cancel}
                  </button>
                </form>
              ) : (
                <span class="label">{x.label}</span>
              )}
              <span class="tools">
                <button
                  type="button"
                  class="x"
                  aria-label={`${B.rename} ${x.label}`}
                  title={B.rename}
                  onClick={() => setRenaming(x.id)}
                >
                  ✎
                </button>
                <button
                  type="button"
                  class="x"
                  aria-label={`${B.earlier}\u00a0: ${x.label}`}
                  title={B.earlier}
                  disabled={i === 0}
                  onClick={() => void act.run(() => bible.swapOrder(x, times[i - 1]!))}
                >
                  ↑
                </button>
                <button
                  type="button"
                  class="x"
                  aria-label={`${B.later}\u00a0: ${x.label}`}
                  title={B.later}
                  disabled={i === times.length - 1}
                  onClick={() => void act.run(() => bible.swapOrder(x, times[i + 1]!))}
                >
                  ↓
                </button>
                <button
                  type="button"
                  class="x"
                  aria-label={`${B.remove} ${x.label}`}
                  onClick={() => void act.run(() => bible.deleteTime(x.id))}
                >
                  ×
                </button>
              </span>
            </li>
          ))}
        </ol>
        <form
          class="inline"
          id="time-form"
          onSubmit={(ev) => {
            ev.preventDefault();
            const form = ev.currentTarget;
            const label = values(form).label?.trim();
            if (!label) return;
            const next = times.reduce((m, x) => Math.max(m, x.story_order), 0) + 1;
            void act
              .run(() => bible.createTime({ document_id: props.documentId, label, story_order: next }))
              .then((ok) => ok && form.reset());
          }}
        >
          <input type="text" name="label" placeholder={B.timeLabel} aria-label={B.timeLabel} />
        </form>
      </div>

      <div class="side-block" id="bible-facts">
        <h3>{B.facts}</h3>
        {facts.length === 0 && <p class="muted">{B.noFacts}</p>}
        <ul>
          {facts.map((f) =>
            editing === f.id ? (
              <li key={f.id} class="fact editing">
                <FactEditor
                  fact={f}
                  entities={entities}
                  times={times}
                  onCancel={() => setEditing(null)}
                  onSave={(patch) =>
                    void act.run(() => bible.updateFact(f.id, patch)).then((ok) => ok && setEditing(null))
                  }
                />
              </li>
            ) : (
              <li key={f.id} class="fact">
                <span class="dot" style={{ background: colourOf(byId.get(f.entity_id)) }} />
                <span>{factText(f, byId, timeById)}</span>
                <button
                  type="button"
                  class="x"
                  aria-label={`${B.edit}\u00a0: ${factText(f, byId, timeById)}`}
                  title={B.edit}
                  onClick={() => setEditing(f.id)}
                >
                  ✎
                </button>
                <button
                  type="button"
                  class="x"
                  aria-label={B.remove}
                  onClick={() => void act.run(() => bible.deleteFact(f.id))}
                >
                  ×
                </button>
              </li>
            ),
          )}
        </ul>
        {entities.length === 0 || times.length === 0 ? (
          <p class="muted">{B.needEntityAndTime}</p>
        ) : (
          <form
            class="stack"
            id="fact-form"
            onSubmit={(ev) => {
              ev.preventDefault();
              const form = ev.currentTarget;
              const v = values(form);
              const k = (v.kind as FactKind) || "attribute";
              void act
                .run(() =>
                  bible.createFact({
                    entity_id: v.entity ?? "",
                    fact_kind: k,
                    narrative_time_id: v.time ?? "",
                    is_transition: v.transition === "on",
                    ...(v.mention ? { source_mention_id: v.mention } : {}),
                    ...(k === "attribute" ? { attribute_key: v.key ?? "", value_text: v.value ?? "" } : {}),
                    ...(k === "presence" || k === "possession" ? { value_ref_id: v.ref ?? "" } : {}),
                  }),
                )
                .then((ok) => ok && form.reset());
            }}
          >
            <select
              name="entity"
              aria-label={B.factEntity}
              value={factEntity || entities[0]?.id}
              onChange={(e) => setFactEntity(e.currentTarget.value)}
            >
              {entities.map((e) => (
                <option value={e.id} key={e.id}>
                  {e.name}
                </option>
              ))}
            </select>
            <select
              name="kind"
              aria-label={B.factKind}
              value={kind}
              onChange={(e) => setKind(e.currentTarget.value as FactKind)}
            >
              {KINDS.map((k) => (
                <option value={k} key={k}>
                  {B.kinds[k]}
                </option>
              ))}
            </select>
            {kind === "attribute" && (
              <div class="row">
                <input type="text" name="key" placeholder={B.attributeKey} aria-label={B.attributeKey} required />
                <input type="text" name="value" placeholder={B.value} aria-label={B.value} required />
              </div>
            )}
            {(kind === "presence" || kind === "possession") && (
              <select name="ref" aria-label={kind === "presence" ? B.where : B.owner}>
                {entities.map((e) => (
                  <option value={e.id} key={e.id}>
                    {e.name}
                  </option>
                ))}
              </select>
            )}
            <select name="time" aria-label={B.time}>
              {times.map((x) => (
                <option value={x.id} key={x.id}>
                  {x.label}
                </option>
              ))}
            </select>
            {(() => {
              const chosen = factEntity || entities[0]?.id;
              const own = mentions.filter((m) => m.entity_id === chosen);
              return own.length === 0 ? null : (
                <select name="mention" aria-label={B.mention}>
                  <option value="">{B.noMention}</option>
                  {own.map((m) => (
                    <option value={m.id} key={m.id}>
                      {props.contextAt(m.position_from, m.position_to)}
                    </option>
                  ))}
                </select>
              );
            })()}
            <label class="check">
              <input type="checkbox" name="transition" />
              {B.transition}
            </label>
            <button type="submit" id="fact-add">
              {B.addFact}
            </button>
          </form>
        )}
      </div>
    </div>
  );
}
