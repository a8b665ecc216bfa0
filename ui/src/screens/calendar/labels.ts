// How the calendar writes an occurrence: its colour, its hours (in this computer's time, and in
// the event's own zone when that differs), and what a listing that answered less than its window
// says.

import { frenchDate } from "../../app/format";
import type { CalendarEvent, EventColor, EventListing, EventOccurrence } from "../../core/records";
import { deviceZone, eventZone, zonedParts } from "./model";
import { cx } from "./text";

export function colourOf(e: CalendarEvent, palette: EventColor[]): string {
  if (e.color_hex) return e.color_hex;
  return palette.find((c) => c.id === e.color_id)?.hex_clair ?? "#1d4ed8";
}

export const dayLabel = (ms: number, opts: Intl.DateTimeFormatOptions) => frenchDate(ms, opts);
export const hour = (ms: number) => frenchDate(ms, { hour: "2-digit", minute: "2-digit" });

/** The zone an event repeats in: its own, or the one the window once kept in its metadata. */
export function zoneOf(e: CalendarEvent): string | null {
  if (e.all_day) return null;
  return e.tzid ?? eventZone(e.metadata);
}

/** An occurrence's start in this computer's time, and in the event's own zone when that differs. */
export function occurrenceTime(o: EventOccurrence): string {
  const tz = zoneOf(o.event);
  const here = hour(o.occurrence_starts_at);
  if (!tz || tz === deviceZone()) return here;
  const there = zonedParts(o.occurrence_starts_at, tz).time;
  return `${here} · ${cx.inZone(there, tz)}`;
}

/** An occurrence's hours, as the week and day grids label it. */
export function occurrenceHours(o: EventOccurrence): string {
  const tz = zoneOf(o.event);
  const here = `${hour(o.occurrence_starts_at)} – ${hour(o.occurrence_ends_at)}`;
  if (!tz || tz === deviceZone()) return here;
  return `${here} · ${cx.inZone(zonedParts(o.occurrence_starts_at, tz).time, tz)}`;
}

/** What the screen says when a listing answered less than the whole window. */
export function partialNotice(l: EventListing): string | null {
  if (l.truncated) return cx.truncated(l.occurrences.length, l.occurrence_count);
  if (l.cut_short.length > 0) return cx.cutShort(l.cut_short.length);
  return null;
}
