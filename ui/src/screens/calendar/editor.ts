// The event editor's fields: what an event gives them, and the input they make for the core.

import type { CalendarEvent, EventInput, EventOccurrence } from "../../core/records";
import { zoneOf } from "./labels";
import {
  addDays,
  daysToFirstRuleDay,
  deviceZone,
  dayInput,
  fromRule,
  localDay,
  localTime,
  NO_RECURRENCE,
  shiftDate,
  startOfDay,
  timeInput,
  toRule,
  withZone,
  zonedParts,
  zonedTime,
  type Recurrence,
} from "./model";
import { cx } from "./text";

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
  // A timed event repeats in the zone its times were entered in: its own, or this computer's.
  if (!f.allDay) input.tzid = f.timeZone || deviceZone();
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

/** The fields of an event; of one occurrence of a series, that occurrence's own times. */
export function editorFields(e: CalendarEvent | null, day: number, occurrence?: EventOccurrence | null): EditorFields {
  if (e && occurrence && e.recurrence_rule && occurrence.occurrence_starts_at !== e.starts_at) {
    return editorFields(
      { ...e, starts_at: occurrence.occurrence_starts_at, ends_at: occurrence.occurrence_ends_at },
      day,
    );
  }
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
  const tz = zoneOf(e);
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

/** A date and a time of the editor as minutes on a clock without zone, or null when either is not one. */
function clockMinutes(date: string, time: string): number | null {
  const d = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  const t = /^(\d{2}):(\d{2})$/.exec(time);
  if (!d || !t) return null;
  return Date.UTC(Number(d[1]), Number(d[2]) - 1, Number(d[3]), Number(t[1]), Number(t[2])) / 60_000;
}

function fromClockMinutes(m: number): { date: string; time: string } {
  const iso = new Date(m * 60_000).toISOString();
  return { date: iso.slice(0, 10), time: iso.slice(11, 16) };
}

/** How long the fields' event lasts, in minutes; null when its start or end is not a time, or the end comes first. */
export function lengthOf(f: EditorFields): number | null {
  const time = f.allDay ? "00:00" : null;
  const from = clockMinutes(f.startDate, time ?? f.startTime);
  const to = clockMinutes(f.endDate || f.startDate, time ?? f.endTime);
  return from === null || to === null || to < from ? null : to - from;
}

/**
 * The fields once the start is moved to `start`: the end moves with it and the event keeps the
 * `length` it had (its last valid one while a time is being typed), as calendars do.
 */
export function withStart(
  f: EditorFields,
  start: { date?: string; time?: string },
  length: number | null,
): EditorFields {
  const next = { ...f, startDate: start.date ?? f.startDate, startTime: start.time ?? f.startTime };
  const now = clockMinutes(next.startDate, next.allDay ? "00:00" : next.startTime);
  if (now === null || length === null) return next;
  const end = fromClockMinutes(now + length);
  return { ...next, endDate: end.date, endTime: next.allDay ? next.endTime : end.time };
}
