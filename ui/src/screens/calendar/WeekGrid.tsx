// The week and the day drawn as columns of hours: all-day events in a band above, timed ones
// placed and sized by their times, the current time marked in today's column. A double click in
// an hour opens a new event there.

import type { JSX } from "preact";
import { useEffect, useRef } from "preact/hooks";
import type { EventOccurrence } from "../../core/records";
import { frenchDate } from "../../app/format";
import { HOUR_PX, inBand, placeDay } from "./grid";
import { dayInput } from "./model";
import { cx } from "./text";

const HOURS = Array.from({ length: 24 }, (_, h) => h);
/** Where the hours open scrolled to: the morning, as a working day starts. */
const FIRST_SHOWN_HOUR = 7;

export function WeekGrid(props: {
  id: string;
  days: number[];
  lanes: Map<number, EventOccurrence[]>;
  today: number;
  colour: (o: EventOccurrence) => string;
  label: (o: EventOccurrence) => string;
  /** No tooltips on the events (a dialog is open over them). */
  quiet?: boolean;
  onOpen: (o: EventOccurrence) => void;
  onNew: (at: number) => void;
  onDay: (day: number) => void;
}): JSX.Element {
  const hours = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (hours.current) hours.current.scrollTop = FIRST_SHOWN_HOUR * HOUR_PX;
  }, []);
  const now = new Date();
  const nowTop = ((now.getHours() * 60 + now.getMinutes()) * HOUR_PX) / 60;
  const cols = { gridTemplateColumns: `3.5rem repeat(${props.days.length}, minmax(0, 1fr))` };
  const chip = (o: EventOccurrence, style?: Record<string, string>, cls = "") => (
    <button
      type="button"
      key={o.occurrence_id}
      class={`cal-event${cls}`}
      data-occurrence={o.occurrence_id}
      style={{ borderLeftColor: props.colour(o), ...style }}
      title={props.quiet ? undefined : [props.label(o), o.event.title, o.event.location].filter(Boolean).join(" · ")}
      onClick={(e) => {
        e.stopPropagation();
        props.onOpen(o);
      }}
      onDblClick={(e) => e.stopPropagation()}
    >
      <span class="cal-title">
        {o.event.title}
        {o.is_recurring && <span aria-label={cx.recurring}> ↻</span>}
      </span>
      {!o.event.all_day && <span class="cal-time">{props.label(o)}</span>}
    </button>
  );
  return (
    <div class="cal-grid" id={props.id} data-days={props.days.length}>
      <div class="cal-grid-head" style={cols}>
        <div />
        {props.days.map((d) => (
          <button
            type="button"
            key={d}
            class={`link cal-grid-day${d === props.today ? " today" : ""}`}
            onClick={() => props.onDay(d)}
          >
            {frenchDate(d, { weekday: "short", day: "numeric", month: props.days.length === 1 ? "long" : undefined })}
          </button>
        ))}
      </div>
      <div class="cal-band" style={cols} aria-label={cx.allDay}>
        <div class="cal-band-label">{cx.allDayShort}</div>
        {props.days.map((d) => (
          <div key={d} class="cal-band-day" data-day={dayInput(d)}>
            {(props.lanes.get(d) ?? []).filter(inBand).map((o) => chip(o))}
          </div>
        ))}
      </div>
      <div class="cal-hours" ref={hours}>
        <div class="cal-hours-inner" style={{ ...cols, height: `${24 * HOUR_PX}px` }}>
          <div class="cal-gutter">
            {HOURS.map((h) => (
              <div key={h} class="cal-hour-label" style={{ top: `${h * HOUR_PX}px` }}>
                {h === 0 ? "" : `${String(h).padStart(2, "0")}:00`}
              </div>
            ))}
          </div>
          {props.days.map((d) => (
            <div
              key={d}
              class={`cal-col${d === props.today ? " today" : ""}`}
              data-day={dayInput(d)}
              onDblClick={(e) => {
                const y = e.clientY - (e.currentTarget as HTMLElement).getBoundingClientRect().top;
                const hour = Math.min(23, Math.max(0, Math.floor(y / HOUR_PX)));
                props.onNew(new Date(d).setHours(hour, 0, 0, 0));
              }}
            >
              {HOURS.map((h) => (
                <div
                  key={h}
                  class="cal-slot"
                  data-hour={h}
                  style={{ top: `${h * HOUR_PX}px`, height: `${HOUR_PX}px` }}
                />
              ))}
              {placeDay(props.lanes.get(d) ?? [], d).map((p) =>
                chip(
                  p.o,
                  {
                    top: `${p.top}px`,
                    height: `${p.height}px`,
                    left: `calc(${(100 * p.lane) / p.lanes}% + 1px)`,
                    width: `calc(${100 / p.lanes}% - 3px)`,
                  },
                  " cal-timed",
                ),
              )}
              {d === props.today && <div class="cal-now" style={{ top: `${nowTop}px` }} aria-hidden="true" />}
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}
