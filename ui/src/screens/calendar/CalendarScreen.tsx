// The calendar screen: month, week, day and planning views of the occurrences the core expands,
// with the search, the .ics import and export, and the reminders the core fires beside them. Its
// state and the calls to the core are the store's; the editor, the search and the file box are
// views of their own.

import type { JSX } from "preact";
import { useEffect, useMemo } from "preact/hooks";
import { taskToOpen } from "../../app/links/tasks";
import { calendarImports } from "../../app/opened/logic";
import { eventToOpen } from "../../app/search/targets";
import { navigate } from "../../app/router";
import { Busy, ErrorLine } from "../../app/ui";
import type { EventOccurrence } from "../../core/records";
import { CalendarsBox } from "./CalendarsBox";
import { EventEditor } from "./EventEditor";
import { IcsBox } from "./IcsBox";
import { colourOf, dayLabel, hour, occurrenceHours, occurrenceTime, periodTitle } from "./labels";
import { addDays, anchorOnSwitch, byDay, dayInput, startOfDay, step, viewDays, WEEKDAYS, type View } from "./model";
import { SearchBox } from "./SearchBox";
import { calendarServersStore, taskOccurrences, taskOf } from "./servers";
import { calendarStore, type Editing } from "./store";
import { cx } from "./text";
import { WeekGrid } from "./WeekGrid";

const VIEWS: View[] = ["month", "week", "day", "agenda"];

export function CalendarScreen(): JSX.Element {
  const servers = calendarServersStore();
  const store = calendarStore();
  const v = store.view.value;
  const at = store.anchor.value;
  const occ = store.occurrences.value;
  const palette = store.palette.value;
  const editing = store.editing.value;
  const loading = store.loading.value;
  const days = useMemo(() => viewDays(v, at), [v, at]);
  const due = servers.dueTasks.value;
  const shown = useMemo(
    () =>
      v === "week" || v === "day"
        ? [...occ, ...taskOccurrences(due, cx.dueTask)].sort((a, b) => a.occurrence_starts_at - b.occurrence_starts_at)
        : occ,
    [occ, due, v],
  );
  const lanes = useMemo(() => byDay(shown, days), [shown, days]);
  const setView = (x: View) => (store.view.value = x);
  const chooseView = (x: View) => {
    store.anchor.value = anchorOnSwitch(v, x, at, startOfDay(Date.now()));
    store.view.value = x;
  };
  const setAnchor = (x: number) => (store.anchor.value = x);
  const setEditing = (x: Editing | null) => (store.editing.value = x);

  useEffect(() => store.start(), [store]);
  // An event the search box asked to open.
  const asked = eventToOpen.value;
  useEffect(() => {
    if (asked === null) return;
    eventToOpen.value = null;
    void store.openById(asked);
  }, [asked, store]);
  useEffect(() => servers.start(store.refresh), [servers, store]);
  const reloads = store.reload.value;
  const imports = calendarImports.value;
  useEffect(() => {
    void store.load(days[0]!, addDays(days[days.length - 1]!, 1));
    void servers.loadDueTasks(days[0]!, addDays(days[days.length - 1]!, 1));
  }, [days, reloads, imports, store, servers]);

  // A due task opens in the tasks screen; an event in the editor.
  const open = (o: EventOccurrence) => {
    const task = taskOf(o);
    if (task === null) return store.open(o);
    taskToOpen.value = task;
    navigate({ screen: "tasks" });
  };
  // An event without a colour of its own is drawn in its calendar's.
  const colour = (o: EventOccurrence) =>
    o.event.color_hex || o.event.color_id !== null
      ? colourOf(o.event, palette)
      : (servers.calendarColour(o.event.calendar_id) ?? colourOf(o.event, palette));
  const refresh = store.refresh;
  const today = startOfDay(Date.now());
  const month = new Date(at).getMonth();

  const heading = periodTitle(v, at, days);

  const chip = (o: EventOccurrence) => (
    <button
      type="button"
      key={o.occurrence_id}
      class="cal-event"
      data-occurrence={o.occurrence_id}
      style={{ borderLeftColor: colour(o) }}
      // No tooltip while the editor is open: the one of the event just clicked would stay over it.
      title={
        editing
          ? undefined
          : [o.event.all_day ? cx.allDayShort : occurrenceHours(o), o.event.title, o.event.location]
              .filter(Boolean)
              .join(" · ")
      }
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
      {/* The title and the new event's button on a line of their own, above the views and the period
          shown: the period's title, however long, never moves or cuts a button. */}
      <header class="cal-head">
        <div class="cal-head-top">
          <h1>{cx.title}</h1>
          <button type="button" id="cal-new" onClick={() => setEditing({ event: null, occurrence: null, day: at })}>
            {cx.newEvent}
          </button>
        </div>
        <div class="cal-head-nav">
          <div class="segmented" role="tablist">
            {VIEWS.map((x) => (
              <button
                key={x}
                type="button"
                role="tab"
                id={`cal-view-${x}`}
                aria-selected={v === x}
                class={v === x ? "on" : ""}
                onClick={() => chooseView(x)}
              >
                {cx.views[x]}
              </button>
            ))}
          </div>
          <button type="button" class="ghost" aria-label={cx.previous} onClick={() => setAnchor(step(v, at, -1))}>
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
            onClick={() => setAnchor(step(v, at, 1))}
          >
            ›
          </button>
          <strong id="cal-heading">{heading}</strong>
          {loading && <Busy />}
        </div>
      </header>
      {store.reminders.value.map((r) => (
        <p class="ok cal-reminder" role="alert" key={`${r.event_id}@${r.occurrence_starts_at}`}>
          {cx.reminderFired(r.title, hour(r.occurrence_starts_at))}
          <button
            type="button"
            class="x"
            aria-label="Fermer"
            onClick={() => (store.reminders.value = store.reminders.value.filter((x) => x !== r))}
          >
            ×
          </button>
        </p>
      ))}
      <ErrorLine error={store.error.value} />
      {store.partial.value && (
        <p class="cal-partial" id="cal-partial" role="status">
          {store.partial.value}
        </p>
      )}
      <div class="cal-body">
        <div class="cal-main">
          {v === "month" && (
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
          {(v === "week" || v === "day") && (
            <WeekGrid
              key={v}
              id={`cal-${v}`}
              days={days}
              lanes={lanes}
              today={today}
              colour={colour}
              label={occurrenceHours}
              quiet={editing !== null}
              onOpen={open}
              onNew={(at) => setEditing({ event: null, occurrence: null, day: startOfDay(at), at })}
              onDay={(d) => (setAnchor(d), setView("day"))}
            />
          )}
          {v === "agenda" && (
            <div class={`cal-list cal-${v}`} id={`cal-${v}`}>
              {days.map((d) => {
                const list = lanes.get(d) ?? [];
                if (v === "agenda" && list.length === 0) return null;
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
              {v === "agenda" && occ.length === 0 && !loading && <p class="muted">{cx.noEvents}</p>}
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
          <CalendarsBox onChange={refresh} />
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
