// The details of one action beside the list: its title and description, its tags, its sources
// and, for a top-level action, its project's dates and archiving.

import { useState } from "preact/hooks";
import type { Action, ActionSource, Calendar, ProjectMetadata } from "../../core/records";
import { ErrorLine, Field, useLoad } from "../../app/ui";
import { useLastError } from "../../app/lastError";
import { DateInput } from "../../app/DateInput";
import { cleanTag, dateInput, dayStart } from "./model";
import { SourceLink } from "./ActionRow";
import { SourcePicker, type SourceChoice } from "./SourcePicker";
import { tx } from "./text";
import { taskDetails } from "./store";

export function Details(props: {
  action: Action;
  tags: string[];
  sources: ActionSource[];
  allTags: string[];
  onTags: (t: string[]) => void;
  onSources: (s: ActionSource[]) => void;
  onChange: (a: Action) => void;
  onClose: () => void;
  fail: (e: unknown) => void;
}) {
  const { action: a, tags, sources, onTags, onSources, onChange, onClose, fail } = props;
  const [title, setTitle] = useState(a.title);
  const [description, setDescription] = useState(a.description ?? "");
  const [tag, setTag] = useState("");
  const [meta, setMeta] = useState<ProjectMetadata | null>(null);
  // The CalDAV calendars a task can be kept in (and so reach the server's other programs).
  const [calendars, setCalendars] = useState<Calendar[]>([]);
  const [keptIn, setKeptIn] = useState("");
  const line = useLastError();
  const wrap = (fn: () => Promise<void>) => () => void line.attempt(fn);

  useLoad([a.id], () => {
    taskDetails.readMetadata(a.id).then(
      (m) =>
        setMeta(
          m ?? {
            action_id: a.id,
            owner_user_id: null,
            project_start_date: null,
            project_end_date: null,
            archived_at: null,
          },
        ),
      fail,
    );
  });

  useLoad([a.id], () => {
    taskDetails
      .calendars()
      .then((all) => setCalendars(all.filter((c) => c.kind === "caldav" && c.components.includes("VTODO"))), fail);
  });
  const keepIn = (calendarId: string) =>
    wrap(async () => {
      await taskDetails.keepIn(a.id, calendarId);
      setKeptIn(calendarId);
    })();

  const save = wrap(async () => {
    onChange(
      await taskDetails.update(a.id, {
        title: title.trim() || a.title,
        description: description === "" ? null : description,
      }),
    );
  });
  const addTag = wrap(async () => {
    const t = cleanTag(tag);
    if (!t) return;
    await taskDetails.addTag(a.id, t);
    setTag("");
    onTags(await taskDetails.tags(a.id));
  });
  const removeTag = (t: string) =>
    wrap(async () => {
      await taskDetails.removeTag(a.id, t);
      onTags(tags.filter((x) => x !== t));
    })();
  const addSource = (src: SourceChoice) =>
    wrap(async () => {
      onSources(await taskDetails.addSource(a.id, src));
    });
  const removeSource = (s: ActionSource) =>
    wrap(async () => {
      await taskDetails.removeSource(a.id, s);
      onSources(sources.filter((x) => !(x.source_type === s.source_type && x.source_id === s.source_id)));
    })();
  // A rule of the frequency chosen, from the due date, in this device's zone; a reminder before it.
  const freq = /FREQ=(DAILY|WEEKLY|MONTHLY|YEARLY)/.exec(a.recurrence_rule ?? "")?.[1] ?? "";
  const saveSchedule = (nextFreq: string, reminder: number | null) =>
    wrap(async () => {
      onChange(
        await taskDetails.update(a.id, {
          recurrence_rule: nextFreq ? `FREQ=${nextFreq}` : null,
          tzid: nextFreq ? Intl.DateTimeFormat().resolvedOptions().timeZone : null,
          reminder_minutes: reminder,
        }),
      );
    })();
  const saveMeta = (m: ProjectMetadata) =>
    wrap(async () => {
      await taskDetails.keepMetadata(m);
      setMeta(m);
    })();

  return (
    <aside class="panel task-details" id="task-details" aria-label={tx.details}>
      <div class="row">
        <h2>{tx.details}</h2>
        <button type="button" class="ghost" onClick={onClose}>
          {tx.close}
        </button>
      </div>
      <Field label={tx.titlePlaceholder} value={title} onInput={(e) => setTitle(e.currentTarget.value)} />
      <label class="field">
        {tx.description}
        <textarea rows={4} value={description} onInput={(e) => setDescription(e.currentTarget.value)} />
      </label>
      <button type="button" onClick={save}>
        {tx.save}
      </button>

      <h3>{tx.repeatAndRemind}</h3>
      {a.due_date === null && <p class="muted small">{tx.needsDue}</p>}
      <label class="field">
        {tx.repeat}
        <select
          id="task-repeat"
          value={freq}
          disabled={a.due_date === null}
          onChange={(e) => saveSchedule(e.currentTarget.value, a.reminder_minutes)}
        >
          {tx.repeats.map(([v, label]) => (
            <option key={v} value={v}>
              {label}
            </option>
          ))}
        </select>
      </label>
      <label class="field">
        {tx.reminder}
        <select
          id="task-reminder"
          value={a.reminder_minutes === null ? "" : String(a.reminder_minutes)}
          disabled={a.due_date === null}
          onChange={(e) => saveSchedule(freq, e.currentTarget.value === "" ? null : Number(e.currentTarget.value))}
        >
          {tx.reminders.map(([v, label]) => (
            <option key={label} value={v === null ? "" : String(v)}>
              {label}
            </option>
          ))}
        </select>
      </label>

      {calendars.length > 0 && (
        <label class="field">
          {tx.keptIn}
          <select
            id="task-calendar"
            value={keptIn}
            onChange={(e) => e.currentTarget.value && keepIn(e.currentTarget.value)}
          >
            <option value="">{tx.thisDevice}</option>
            {calendars.map((c) => (
              <option key={c.id} value={c.id}>
                {c.name}
              </option>
            ))}
          </select>
        </label>
      )}

      <h3>{tx.tags}</h3>
      <div class="chips" id="task-tags">
        {tags.map((t) => (
          <span key={t} class="chip">
            {t}
            <button type="button" class="x" aria-label={`${tx.delete} ${t}`} onClick={() => removeTag(t)}>
              ×
            </button>
          </span>
        ))}
      </div>
      <form
        class="row"
        onSubmit={(e) => {
          e.preventDefault();
          addTag();
        }}
      >
        <input
          id="task-tag-input"
          list="task-all-tags"
          aria-label={tx.tagPlaceholder}
          placeholder={tx.tagPlaceholder}
          value={tag}
          onInput={(e) => setTag(e.currentTarget.value)}
        />
        <datalist id="task-all-tags">
          {props.allTags.map((t) => (
            <option key={t} value={t} />
          ))}
        </datalist>
        <button type="submit" id="task-tag-add">
          {tx.add}
        </button>
      </form>

      <h3>{tx.sources}</h3>
      {sources.length === 0 && <p class="muted small">{tx.noSource}</p>}
      <ul class="task-sources">
        {sources.map((s) => (
          <li key={`${s.source_type}/${s.source_id}`}>
            <SourceLink presented={{ source: s, active: s.source_removed_at === null }} />
            <button type="button" class="x" aria-label={tx.delete} onClick={() => removeSource(s)}>
              ×
            </button>
          </li>
        ))}
      </ul>
      <SourcePicker onPick={(c) => addSource(c)()} fail={fail} />

      {meta && a.depth === 0 && (
        <>
          <h3>{tx.project}</h3>
          <label class="field">
            {tx.start}
            <DateInput
              placeholder={tx.noDate}
              value={dateInput(meta.project_start_date ?? null)}
              aria-label={tx.start}
              onValue={(v) => saveMeta({ ...meta, project_start_date: dayStart(v) })}
            />
          </label>
          <label class="field">
            {tx.end}
            <DateInput
              placeholder={tx.noDate}
              value={dateInput(meta.project_end_date ?? null)}
              aria-label={tx.end}
              onValue={(v) => saveMeta({ ...meta, project_end_date: dayStart(v) })}
            />
          </label>
          <label class="check">
            <input
              type="checkbox"
              checked={meta.archived_at !== null}
              onChange={() => saveMeta({ ...meta, archived_at: meta.archived_at === null ? Date.now() : null })}
            />
            {tx.archived}
          </label>
        </>
      )}
      <ErrorLine error={line.text.value} />
    </aside>
  );
}
