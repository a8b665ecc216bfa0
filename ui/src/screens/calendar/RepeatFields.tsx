// The recurrence of an event: how often, on which days, until when, and the note that a weekly
// series on chosen days begins on the first of them.

import { frenchDate } from "../../app/format";
import { daysToFirstRuleDay, localDay, shiftDate, weekdayOf, WEEKDAYS, type Recurrence } from "./model";
import { cx } from "./text";
import { DateInput } from "../../app/DateInput";

export function RepeatFields(props: {
  recurrence: Recurrence;
  startDate: string;
  onChange: (p: Partial<Recurrence>) => void;
}) {
  const r = props.recurrence;
  const setR = props.onChange;
  const moved = daysToFirstRuleDay(props.startDate, r);
  // A weekly series with no day picked falls on the start's day: that day shows ticked.
  const startDay = localDay(props.startDate);
  const days = r.days.length || startDay === null ? r.days : [weekdayOf(new Date(startDay))];
  return (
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
                    checked={days.includes(d)}
                    onChange={() => setR({ days: days.includes(d) ? days.filter((x) => x !== d) : [...days, d] })}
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
              <DateInput
                id="cal-until"
                aria-label={cx.endUntil}
                placeholder={cx.datePlaceholder}
                value={r.until}
                onValue={(v) => setR({ until: v })}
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
                frenchDate(localDay(shiftDate(props.startDate, moved)) ?? 0, {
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
  );
}
