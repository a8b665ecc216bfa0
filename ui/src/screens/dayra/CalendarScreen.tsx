// The calendar screen: month, week, day and planning views of the occurrences the core expands,
// the event editor with its recurrence rules, removal of one occurrence, search, .ics import and
// export, and the reminders the core fires.

import type { JSX } from "preact";
import { useEffect, useMemo, useState } from "preact/hooks";
import { calendarImports } from "../../app/opened/logic";
import { ArtefactLinks } from "../../app/links/ArtefactLinks";
import { markSourceGone } from "../../app/links/tasks";
import { invoke, listen } from "../../core/client";
import { pickFile, pickSaveFile } from "../../core/shell";
import { userMessage } from "../../core/errors";
import { frenchDate } from "../../app/format";
import type {
  CalendarEvent,
  EventColor,
  EventInput,
  EventOccurrence,
  EventSearchHit,
  ReminderFired,
} from "../../core/records";
import { Busy, ErrorLine, Field } from "../../app/ui";
import { WeekGrid } from "./WeekGrid";
import {
  addDays,
  byDay,
  dayInput,
  daysToFirstRuleDay,
  shiftDate,
  deviceZone,
  eventZone,
  fromRule,
  localDay,
  localTime,
  NO_RECURRENCE,
  startOfDay,
  step,
  timeInput,
  toRule,
  viewDays,
  WEEKDAYS,
  withZone,
  zonedParts,
  zonedTime,
  zoneNames,
  type Recurrence,
  type View,
} from "./model";
import { cx } from "./text";

const VIEWS: View[] = ["month", "week", "day", "agenda"];

function colourOf(e: CalendarEvent, palette: EventColor[]): string {
  if (e.color_hex) return e.color_hex;
  return palette.find((c) => c.id === e.color_id)?.hex_clair ?? "#1d4ed8";
}

const dayLabel = (ms: number, opts: Intl.DateTimeFormatOptions) => frenchDate(ms, opts);
const hour = (ms: number) => frenchDate(ms, { hour: "2-digit", minute: "2-digit" });
/** An occurrence's start in this computer's time, and in the event's own zone when that differs. */
export function occurrenceTime(o: EventOccurrence): string {
  const tz = eventZone(o.event.metadata);
  const here = hour(o.occurrence_starts_at);
  if (!tz) return here;
  const there = zonedParts(o.occurrence_starts_at, tz).time;
  return there === here && tz === deviceZone() ? here : `${here} · ${cx.inZone(there, tz)}`;
}

/** An occurrence's hours, as the week and day grids label it. */
function occurrenceHours(o: EventOccurrence): string {
  const tz = eventZone(o.event.metadata);
  const here = `${hour(o.occurrence_starts_at)} – ${hour(o.occurrence_ends_at)}`;
  if (!tz || tz === deviceZone()) return here;
  return `${here} · ${cx.inZone(zonedParts(o.occurrence_starts_at, tz).time, tz)}`;
}

/** What the editor opens on: an event to change (with the occurrence clicked), or a new one. */
interface Editing {
  event: CalendarEvent | null;
  occurrence: EventOccurrence | null;
  day: number;
  /** A new event's start, when an hour of the grid was chosen. */
  at?: number;
}

export function CalendarScreen(): JSX.Element {
  const [view, setView] = useState<View>("month");
  const [anchor, setAnchor] = useState(() => startOfDay(Date.now()));
  const [occ, setOcc] = useState<EventOccurrence[]>([]);
  const [palette, setPalette] = useState<EventColor[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [editing, setEditing] = useState<Editing | null>(null);
  const [reminders, setReminders] = useState<ReminderFired[]>([]);
  const [reload, setReload] = useState(0);

  const days = useMemo(() => viewDays(view, anchor), [view, anchor]);
  const lanes = useMemo(() => byDay(occ, days), [occ, days]);

  useEffect(() => {
    invoke("cmd_dayra_list_colors", {}).then(setPalette, (e) => setError(userMessage(e)));
    return listen("dayra:reminder:fired", (r) => setReminders((list) => [r, ...list].slice(0, 5)));
  }, []);

  useEffect(() => {
    let live = true;
    setLoading(true);
    const from = days[0]!;
    const to = addDays(days[days.length - 1]!, 1);
    invoke("cmd_dayra_list_events", { range: { from, to } })
      .then(
        (list) => live && (setOcc(list), setError(null)),
        (e) => live && setError(userMessage(e)),
      )
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [days, reload, calendarImports.value]);

  const refresh = () => setReload((n) => n + 1);
  const open = (o: EventOccurrence) =>
    setEditing({ event: o.event, occurrence: o, day: startOfDay(o.occurrence_starts_at) });
  const today = startOfDay(Date.now());
  const month = new Date(anchor).getMonth();

  const heading =
    view === "month"
      ? dayLabel(anchor, { month: "long", year: "numeric" })
      : view === "day"
        ? dayLabel(anchor, { weekday: "long", day: "numeric", month: "long", year: "numeric" })
        : `${dayLabel(days[0]!, { day: "numeric", month: "long" })} – ${dayLabel(days[days.length - 1]!, { day: "numeric", month: "long", year: "numeric" })}`;

  const chip = (o: EventOccurrence) => (
    <button
      type="button"
      key={o.occurrence_id}
      class="cal-event"
      data-occurrence={o.occurrence_id}
      style={{ borderLeftColor: colourOf(o.event, palette) }}
      title={o.event.location ?? undefined}
      onClick={(e) => {
        e.stopPropagation();
        open(o);
      }}
    >
      {!o.event.all_day && <span class="cal-time">{occurrenceTime(o)}</span>} {o.event.title}
      {o.is_recurring && <span aria-label={cx.recurring}> ↻</span>}
    </button>
  );

  return (
    <div class="page calendar" id="calendar-screen">
      <header class="cal-head row">
        <h1>{cx.title}</h1>
        <div class="segmented" role="tablist">
          {VIEWS.map((v) => (
            <button
              key={v}
              type="button"
              role="tab"
              id={`cal-view-${v}`}
              aria-selected={view === v}
              class={view === v ? "on" : ""}
              onClick={() => setView(v)}
            >
              {cx.views[v]}
            </button>
          ))}
        </div>
        <button type="button" class="ghost" aria-label={cx.previous} onClick={() => setAnchor(step(view, anchor, -1))}>
          ‹
        </button>
        <button type="button" class="ghost" onClick={() => setAnchor(today)}>
          {cx.today}
        </button>
        <button
          type="button"
          class="ghost"
          aria-label={cx.next}
          id="cal-next"
          onClick={() => setAnchor(step(view, anchor, 1))}
        >
          ›
        </button>
        <strong id="cal-heading">{heading}</strong>
        {loading && <Busy />}
        <button type="button" id="cal-new" onClick={() => setEditing({ event: null, occurrence: null, day: anchor })}>
          {cx.newEvent}
        </button>
      </header>
      {reminders.map((r) => (
        <p class="ok cal-reminder" role="alert" key={`${r.event_id}@${r.occurrence_starts_at}`}>
          {cx.reminderFired(r.title, hour(r.occurrence_starts_at))}
          <button
            type="button"
            class="x"
            aria-label="Fermer"
            onClick={() => setReminders((l) => l.filter((x) => x !== r))}
          >
            ×
          </button>
        </p>
      ))}
      <ErrorLine error={error} />
      <div class="cal-body">
        <div class="cal-main">
          {view === "month" && (
            <div class="cal-month" id="cal-month">
              {WEEKDAYS.map((d) => (
                <div key={d} class="cal-dow">
                  {cx.weekdays[d]}
                </div>
              ))}
              {days.map((d) => {
                const list = lanes.get(d) ?? [];
                return (
                  <div
                    key={d}
                    class={`cal-day${new Date(d).getMonth() !== month ? " other" : ""}${d === today ? " today" : ""}`}
                    data-day={dayInput(d)}
                    onDblClick={() => setEditing({ event: null, occurrence: null, day: d })}
                  >
                    <button type="button" class="cal-daynum link" onClick={() => (setAnchor(d), setView("day"))}>
                      {new Date(d).getDate()}
                    </button>
                    {list.slice(0, 4).map(chip)}
                    {list.length > 4 && (
                      <button type="button" class="link small" onClick={() => (setAnchor(d), setView("day"))}>
                        {cx.more(list.length - 4)}
                      </button>
                    )}
                  </div>
                );
              })}
            </div>
          )}
          {(view === "week" || view === "day") && (
            <WeekGrid
              key={view}
              id={`cal-${view}`}
              days={days}
              lanes={lanes}
              today={today}
              colour={(o) => colourOf(o.event, palette)}
              label={occurrenceHours}
              onOpen={open}
              onNew={(at) => setEditing({ event: null, occurrence: null, day: startOfDay(at), at })}
              onDay={(d) => (setAnchor(d), setView("day"))}
            />
          )}
          {view === "agenda" && (
            <div class={`cal-list cal-${view}`} id={`cal-${view}`}>
              {days.map((d) => {
                const list = lanes.get(d) ?? [];
                if (view === "agenda" && list.length === 0) return null;
                return (
                  <section key={d} class={`cal-listday${d === today ? " today" : ""}`} data-day={dayInput(d)}>
                    <h3>
                      <button
                        type="button"
                        class="link"
                        onClick={() => setEditing({ event: null, occurrence: null, day: d })}
                      >
                        {dayLabel(d, { weekday: "long", day: "numeric", month: "long" })}
                      </button>
                    </h3>
                    {list.length === 0 && <p class="muted small">{cx.noEvents}</p>}
                    {list.map(chip)}
                  </section>
                );
              })}
              {view === "agenda" && occ.length === 0 && !loading && <p class="muted">{cx.noEvents}</p>}
            </div>
          )}
        </div>
        <aside class="cal-side">
          <SearchBox
            palette={palette}
            onPick={(e) => (
              setAnchor(startOfDay(e.starts_at)),
              setEditing({ event: e, occurrence: null, day: startOfDay(e.starts_at) })
            )}
          />
          <IcsBox range={{ from: days[0]!, to: addDays(days[days.length - 1]!, 1) }} onImported={refresh} />
        </aside>
      </div>
      {editing && (
        <EventEditor
          key={editing.event?.id ?? `new-${editing.day}`}
          editing={editing}
          palette={palette}
          onClose={() => setEditing(null)}
          onSaved={() => (setEditing(null), refresh())}
        />
      )}
    </div>
  );
}

function SearchBox(props: { palette: EventColor[]; onPick: (e: CalendarEvent) => void }) {
  const [q, setQ] = useState("");
  const [hits, setHits] = useState<EventSearchHit[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const run = (e: Event) => {
    e.preventDefault();
    if (!q.trim()) return setHits(null);
    invoke("cmd_dayra_search", { query: q.trim() }).then(
      (h) => (setHits(h), setError(null)),
      (x) => setError(userMessage(x)),
    );
  };
  return (
    <div class="panel">
      <form onSubmit={run} class="row">
        <input
          id="cal-search"
          type="search"
          aria-label={cx.search}
          placeholder={cx.search}
          value={q}
          onInput={(e) => setQ(e.currentTarget.value)}
        />
      </form>
      <ErrorLine error={error} />
      {hits && hits.length === 0 && <p class="muted small">{cx.searchEmpty}</p>}
      <ul class="cal-hits">
        {hits?.map((h) => (
          <li key={h.event.id}>
            <button
              type="button"
              class="link"
              onClick={() => props.onPick(h.event)}
              style={{ borderLeft: `3px solid ${colourOf(h.event, props.palette)}` }}
            >
              {h.event.title}{" "}
              <span class="muted small">
                {dayLabel(h.event.starts_at, { day: "numeric", month: "short", year: "numeric" })}
              </span>
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}

function IcsBox(props: { range: { from: number; to: number }; onImported: () => void }) {
  const [path, setPath] = useState("");
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<JSX.Element | null>(null);
  const [error, setError] = useState<string | null>(null);
  const run = async (fn: () => Promise<JSX.Element>) => {
    setBusy(true);
    setError(null);
    setResult(null);
    try {
      setResult(await fn());
    } catch (e) {
      setError(userMessage(e));
    } finally {
      setBusy(false);
    }
  };
  // The system's dialogs: a file to import, or where to write the export; the choice is granted.
  const filters = [{ name: "iCalendar", extensions: ["ics"] }];
  const choose = async () => {
    setError(null);
    try {
      const at = await pickFile({ title: cx.chooseFile, filters });
      if (at) setPath(at);
    } catch (e) {
      setError(userMessage(e));
    }
  };
  const doExport = (target = path) =>
    run(async () => {
      const r = await invoke("cmd_dayra_export_ical", { outputPath: target.trim() });
      return (
        <p class="ok" id="cal-export-report">
          {cx.exported(r.count_exported, r.file_path)}
        </p>
      );
    });
  // Choosing where to export is the export: the file is written as soon as the place is chosen.
  const exportTo = async () => {
    setError(null);
    try {
      const at = await pickSaveFile({ title: cx.chooseTarget, defaultPath: "calendrier.ics", filters });
      if (!at) return;
      setPath(at);
      await doExport(at);
    } catch (e) {
      setError(userMessage(e));
    }
  };
  const doImport = () =>
    run(async () => {
      const r = await invoke("cmd_dayra_import_ical", { inputPath: path.trim() });
      props.onImported();
      return (
        <div id="cal-import-report">
          <p class="ok">{cx.imported(r.count_imported, r.count_conflicts, r.count_errors)}</p>
          <ul class="small">
            {r.conflicts.map((c) => (
              <li key={c.uid}>{cx.conflict(c.incoming_title, c.existing_title)}</li>
            ))}
            {r.errors.map((e, i) => (
              <li key={i} class="error">
                {e.summary ? `${e.summary} : ` : ""}
                {e.message}
              </li>
            ))}
          </ul>
        </div>
      );
    });
  return (
    <div class="panel" id="cal-ics">
      <h3>{cx.importExport}</h3>
      <input
        id="cal-ics-path"
        aria-label={cx.path}
        placeholder={cx.path}
        value={path}
        onInput={(e) => setPath(e.currentTarget.value)}
      />
      <div class="row">
        <button type="button" id="cal-ics-open" class="ghost" disabled={busy} onClick={() => void choose()}>
          {cx.chooseFile}
        </button>
        <button type="button" id="cal-ics-save" class="ghost" disabled={busy} onClick={() => void exportTo()}>
          {cx.chooseTarget}
        </button>
      </div>
      <div class="row">
        <button type="button" id="cal-import" disabled={busy || !path.trim()} onClick={() => void doImport()}>
          {cx.import}
        </button>
        <button
          type="button"
          id="cal-export"
          class="ghost"
          disabled={busy || !path.trim()}
          onClick={() => void doExport()}
        >
          {cx.export}
        </button>
      </div>
      {busy && <Busy>{cx.busy}</Busy>}
      {result}
      <ErrorLine error={error} />
    </div>
  );
}

/** The input an editor's fields make, or the sentence that says what is wrong. */
export function editorInput(fields: EditorFields): EventInput | string {
  // A weekly series on chosen days begins on the first of them, so that the exported file means
  // the same in every calendar (the start always counts as an occurrence there).
  const moved = daysToFirstRuleDay(fields.startDate, fields.recurrence);
  const f = moved
    ? {
        ...fields,
        startDate: shiftDate(fields.startDate, moved),
        endDate: shiftDate(fields.endDate || fields.startDate, moved),
      }
    : fields;
  const title = f.title.trim();
  if (!title) return cx.titleRequired;
  let start: number | null;
  let end: number | null;
  if (f.allDay) {
    start = localDay(f.startDate);
    const last = localDay(f.endDate || f.startDate);
    end = last === null ? null : addDays(last, 1);
  } else if (f.timeZone) {
    start = zonedTime(f.startDate, f.startTime, f.timeZone);
    end = zonedTime(f.endDate || f.startDate, f.endTime, f.timeZone);
  } else {
    start = localTime(f.startDate, f.startTime);
    end = localTime(f.endDate || f.startDate, f.endTime);
  }
  if (start === null || end === null) return cx.badTimes;
  if (end <= start) return cx.endBeforeStart;
  const input: EventInput = { title, starts_at: start, ends_at: end, all_day: f.allDay };
  if (f.description.trim()) input.description = f.description;
  if (f.location.trim()) input.location = f.location.trim();
  if (f.colorId !== null) input.color_id = f.colorId;
  if (f.reminder !== null) input.reminder_minutes = f.reminder;
  const rule = toRule(f.recurrence, start);
  if (rule) input.recurrence_rule = rule;
  if (rule && f.exceptions) input.recurrence_exceptions = f.exceptions;
  const metadata = withZone(f.metadata, f.allDay ? null : f.timeZone || null);
  if (metadata) input.metadata = metadata;
  return input;
}

export interface EditorFields {
  title: string;
  allDay: boolean;
  startDate: string;
  startTime: string;
  endDate: string;
  endTime: string;
  location: string;
  description: string;
  colorId: number | null;
  reminder: number | null;
  recurrence: Recurrence;
  /** Kept as they are when the event is saved again. */
  exceptions: string | null;
  metadata: string | null;
  /** The zone the times are entered in; empty: this computer's. */
  timeZone: string;
}

export function editorFields(e: CalendarEvent | null, day: number): EditorFields {
  if (!e) {
    return {
      title: "",
      allDay: false,
      startDate: dayInput(day),
      startTime: timeInput(new Date(day).setHours(9, 0, 0, 0)),
      endDate: dayInput(day),
      endTime: timeInput(new Date(day).setHours(10, 0, 0, 0)),
      location: "",
      description: "",
      colorId: null,
      reminder: null,
      recurrence: { ...NO_RECURRENCE, days: [] },
      exceptions: null,
      metadata: null,
      timeZone: "",
    };
  }
  // An all-day event ends at the midnight after its last day.
  const lastDay = e.all_day ? startOfDay(e.ends_at - 1) : e.ends_at;
  const tz = e.all_day ? null : eventZone(e.metadata);
  if (tz) {
    const s = zonedParts(e.starts_at, tz);
    const en = zonedParts(e.ends_at, tz);
    return {
      ...sharedFields(e),
      startDate: s.date,
      startTime: s.time,
      endDate: en.date,
      endTime: en.time,
      timeZone: tz,
    };
  }
  return {
    ...sharedFields(e),
    startDate: dayInput(e.starts_at),
    startTime: timeInput(e.starts_at),
    endDate: dayInput(lastDay),
    endTime: timeInput(e.ends_at),
    timeZone: "",
  };
}

/** What an event gives its editor whatever the zone its times are shown in. */
function sharedFields(
  e: CalendarEvent,
): Omit<EditorFields, "startDate" | "startTime" | "endDate" | "endTime" | "timeZone"> {
  return {
    title: e.title,
    allDay: e.all_day,
    location: e.location ?? "",
    description: e.description ?? "",
    colorId: e.color_id,
    reminder: e.reminder_minutes,
    recurrence: fromRule(e.recurrence_rule, e.starts_at),
    exceptions: e.recurrence_exceptions,
    metadata: e.metadata,
  };
}

function EventEditor(props: { editing: Editing; palette: EventColor[]; onClose: () => void; onSaved: () => void }) {
  const { editing, palette, onClose, onSaved } = props;
  const ev = editing.event;
  const [f, setF] = useState<EditorFields>(() => {
    const fields = editorFields(ev, editing.day);
    if (ev || editing.at === undefined) return fields;
    return {
      ...fields,
      startTime: timeInput(editing.at),
      endTime: timeInput(editing.at + 3_600_000),
      endDate: dayInput(editing.at + 3_600_000),
    };
  });
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [askScope, setAskScope] = useState(false);
  const set = (p: Partial<EditorFields>) => setF((x) => ({ ...x, ...p }));
  const setR = (p: Partial<Recurrence>) => setF((x) => ({ ...x, recurrence: { ...x.recurrence, ...p } }));
  const r = f.recurrence;
  const moved = daysToFirstRuleDay(f.startDate, r);

  const act = async (fn: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    try {
      await fn();
      onSaved();
    } catch (e) {
      setError(userMessage(e));
    } finally {
      setBusy(false);
    }
  };
  const save = (e: Event) => {
    e.preventDefault();
    const input = editorInput(f);
    if (typeof input === "string") return setError(input);
    void act(() =>
      ev
        ? invoke("cmd_dayra_update_event", { id: ev.id, patch: input, scope: "all" })
        : invoke("cmd_dayra_create_event", { input, requestId: crypto.randomUUID() }),
    );
  };
  const remove = () => {
    if (!ev) return;
    if (ev.recurrence_rule && editing.occurrence) return setAskScope(true);
    if (!window.confirm(cx.confirmDelete)) return;
    void act(() => deleteSeries(ev.id));
  };

  return (
    <div class="modal-back" role="presentation" onClick={onClose}>
      <form
        class="panel modal cal-editor"
        id="cal-editor"
        role="dialog"
        aria-label={ev ? cx.editEvent : cx.newEvent}
        onSubmit={save}
        onClick={(e) => e.stopPropagation()}
      >
        <h2>{ev ? cx.editEvent : cx.newEvent}</h2>
        <Field
          label={cx.eventTitle}
          id="cal-title"
          value={f.title}
          autoFocus
          onInput={(e) => set({ title: e.currentTarget.value })}
        />
        <label class="check">
          <input type="checkbox" id="cal-allday" checked={f.allDay} onChange={() => set({ allDay: !f.allDay })} />
          {cx.allDay}
        </label>
        <div class="cal-when">
          <label for="cal-start-date">{cx.start}</label>
          <input
            type="date"
            id="cal-start-date"
            value={f.startDate}
            onInput={(e) => set({ startDate: e.currentTarget.value, endDate: e.currentTarget.value })}
          />
          {!f.allDay ? (
            <input
              type="time"
              id="cal-start-time"
              aria-label={cx.start}
              value={f.startTime}
              onInput={(e) => set({ startTime: e.currentTarget.value })}
            />
          ) : (
            <span />
          )}
          <label for="cal-end-date">{cx.end}</label>
          <input
            type="date"
            id="cal-end-date"
            value={f.endDate}
            onInput={(e) => set({ endDate: e.currentTarget.value })}
          />
          {!f.allDay ? (
            <input
              type="time"
              id="cal-end-time"
              aria-label={cx.end}
              value={f.endTime}
              onInput={(e) => set({ endTime: e.currentTarget.value })}
            />
          ) : (
            <span />
          )}
        </div>
        {!f.allDay && (
          <label class="field">
            {cx.timeZone}
            <select id="cal-timezone" value={f.timeZone} onChange={(e) => set({ timeZone: e.currentTarget.value })}>
              <option value="">{cx.deviceZone(deviceZone())}</option>
              {zoneNames().map((z) => (
                <option key={z} value={z}>
                  {z}
                </option>
              ))}
            </select>
          </label>
        )}
        <Field
          label={cx.location}
          id="cal-location"
          value={f.location}
          onInput={(e) => set({ location: e.currentTarget.value })}
        />
        <label class="field">
          {cx.description}
          <textarea rows={3} value={f.description} onInput={(e) => set({ description: e.currentTarget.value })} />
        </label>
        <fieldset class="swatches">
          <legend>{cx.colour}</legend>
          <button
            type="button"
            class={f.colorId === null ? "swatch none on" : "swatch none"}
            title={cx.defaultColour}
            aria-label={cx.defaultColour}
            onClick={() => set({ colorId: null })}
          ></button>
          {palette.map((c) => (
            <button
              type="button"
              key={c.id}
              class={f.colorId === c.id ? "swatch on" : "swatch"}
              style={{ background: c.hex_clair }}
              aria-label={c.name}
              aria-pressed={f.colorId === c.id}
              onClick={() => set({ colorId: c.id })}
            />
          ))}
        </fieldset>
        <label class="field">
          {cx.reminder}
          <select
            id="cal-reminder"
            value={f.reminder === null ? "" : String(f.reminder)}
            onChange={(e) => set({ reminder: e.currentTarget.value === "" ? null : Number(e.currentTarget.value) })}
          >
            {cx.reminders.map(([v, label]) => (
              <option key={String(v)} value={v === null ? "" : String(v)}>
                {label}
              </option>
            ))}
          </select>
        </label>
        <fieldset class="cal-repeat">
          <legend>{cx.repeat}</legend>
          <select
            id="cal-freq"
            aria-label={cx.repeat}
            value={r.freq}
            onChange={(e) => setR({ freq: e.currentTarget.value as Recurrence["freq"] })}
          >
            {(Object.keys(cx.freqs) as Recurrence["freq"][]).map((k) => (
              <option key={k} value={k}>
                {cx.freqs[k]}
              </option>
            ))}
          </select>
          {r.freq !== "none" && (
            <>
              <label class="field inline">
                {cx.every}
                <input
                  type="number"
                  min={1}
                  max={99}
                  value={r.interval}
                  onInput={(e) => setR({ interval: Math.max(1, Number(e.currentTarget.value) || 1) })}
                />
                {cx.intervalUnit[r.freq]}
              </label>
              {r.freq === "weekly" && (
                <div class="row" id="cal-weekdays">
                  {WEEKDAYS.map((d) => (
                    <label key={d} class="check">
                      <input
                        type="checkbox"
                        data-day={d}
                        checked={r.days.includes(d)}
                        onChange={() =>
                          setR({ days: r.days.includes(d) ? r.days.filter((x) => x !== d) : [...r.days, d] })
                        }
                      />
                      {cx.weekdays[d]}
                    </label>
                  ))}
                </div>
              )}
              {r.freq === "monthly" && (
                <div class="row">
                  <label class="check">
                    <input
                      type="radio"
                      name="monthly"
                      checked={r.monthly === "date"}
                      onChange={() => setR({ monthly: "date" })}
                    />
                    {cx.monthlyDate}
                  </label>
                  <label class="check">
                    <input
                      type="radio"
                      name="monthly"
                      checked={r.monthly === "weekday"}
                      onChange={() => setR({ monthly: "weekday" })}
                    />
                    {cx.monthlyWeekday}
                  </label>
                </div>
              )}
              <div class="row">
                <label class="check">
                  <input type="radio" name="end" checked={r.end === "never"} onChange={() => setR({ end: "never" })} />
                  {cx.endNever}
                </label>
                <label class="check">
                  <input type="radio" name="end" checked={r.end === "until"} onChange={() => setR({ end: "until" })} />
                  {cx.endUntil}
                </label>
                {r.end === "until" && (
                  <input
                    type="date"
                    aria-label={cx.endUntil}
                    value={r.until}
                    onInput={(e) => setR({ until: e.currentTarget.value })}
                  />
                )}
                <label class="check">
                  <input type="radio" name="end" checked={r.end === "count"} onChange={() => setR({ end: "count" })} />
                  {cx.endCount}
                </label>
                {r.end === "count" && (
                  <input
                    type="number"
                    id="cal-count"
                    min={1}
                    aria-label={cx.endCount}
                    value={r.count}
                    onInput={(e) => setR({ count: Math.max(1, Number(e.currentTarget.value) || 1) })}
                  />
                )}
              </div>
              {moved > 0 && (
                <p class="muted small" id="cal-start-moves">
                  {cx.startMoves(
                    frenchDate(localDay(shiftDate(f.startDate, moved)) ?? 0, {
                      weekday: "long",
                      day: "numeric",
                      month: "long",
                    }),
                  )}
                </p>
              )}
            </>
          )}
        </fieldset>
        {askScope && ev && editing.occurrence && (
          // Its own small dialog over the editor, where the eye is, rather than below the form.
          <div class="modal-back" role="presentation" onClick={(e) => (e.stopPropagation(), setAskScope(false))}>
            <div
              class="panel modal confirm-scope"
              id="cal-scope"
              role="alertdialog"
              aria-label={cx.recurringDelete}
              onClick={(e) => e.stopPropagation()}
            >
              <p>{cx.recurringDelete}</p>
              <div class="stack">
                <button
                  type="button"
                  id="cal-delete-one"
                  disabled={busy}
                  onClick={() =>
                    void act(() =>
                      invoke("cmd_dayra_exclude_occurrence", {
                        id: ev.id,
                        occurrenceStartsAt: editing.occurrence!.occurrence_starts_at,
                      }),
                    )
                  }
                >
                  {cx.deleteOne}
                </button>
                <button
                  type="button"
                  id="cal-delete-all"
                  class="danger"
                  disabled={busy}
                  onClick={() => void act(() => deleteSeries(ev.id))}
                >
                  {cx.deleteAll}
                </button>
                <button type="button" class="ghost" onClick={() => setAskScope(false)}>
                  {cx.cancel}
                </button>
              </div>
            </div>
          </div>
        )}
        <ErrorLine error={error} />
        <div class="row">
          <button type="submit" id="cal-save" disabled={busy}>
            {cx.save}
          </button>
          <button type="button" class="ghost" onClick={onClose}>
            {cx.cancel}
          </button>
          {ev && (
            <button type="button" id="cal-delete" class="ghost danger" disabled={busy} onClick={remove}>
              {cx.delete}
            </button>
          )}
        </div>
      </form>
      {ev && (
        <ArtefactLinks
          id="cal-links"
          kind="dayra_event"
          artefactRef={ev.id}
          label={ev.title}
          tasks={{ types: ["dayra_event"], id: ev.id, label: ev.title, deepLink: ev.id }}
        />
      )}
    </div>
  );
}

/** A whole series deleted; the tasks that started from it keep it, shown as removed. */
async function deleteSeries(id: string): Promise<void> {
  await invoke("cmd_dayra_delete_event", { id, scope: "all" });
  await markSourceGone(["dayra_event"], id);
}
