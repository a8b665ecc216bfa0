// How the calendar writes an occurrence: its colour, its hours (in this computer's time, and in
// the event's own zone when that differs), and what a listing that answered less than its window
// says.

import { frenchDate } from "../../app/format";
import type { CalendarEvent, EventColor, EventListing, EventOccurrence } from "../../core/records";
import { deviceZone, eventZone, zonedParts, type View } from "./model";
import { cx } from "./text";

export function colourOf(e: CalendarEvent, palette: EventColor[]): string {
  if (e.color_hex) return e.color_hex;
  return palette.find((c) => c.id === e.color_id)?.hex_clair ?? "#1d4ed8";
}

export const dayLabel = (ms: number, opts: Intl.DateTimeFormatOptions) => frenchDate(ms, opts);
const initial = (s: string) => s.charAt(0).toLocaleUpperCase("fr") + s.slice(1);

/**
 * The title over the calendar, as short as it reads and capitalised: the month ("Décembre 2026"),
 * the day ("Lundi 21 décembre 2026"), or the first and last days shown, their month and year said
 * once when they share it ("21 – 27 décembre 2026", "28 septembre – 4 octobre 2026",
 * "28 décembre 2026 – 3 janvier 2027").
 */
export function periodTitle(view: View, at: number, days: readonly number[]): string {
  if (view === "month") return initial(dayLabel(at, { month: "long", year: "numeric" }));
  if (view === "day") return initial(dayLabel(at, { weekday: "long", day: "numeric", month: "long", year: "numeric" }));
  const first = new Date(days[0]!);
  const last = new Date(days[days.length - 1]!);
  const end = dayLabel(last.getTime(), { day: "numeric", month: "long", year: "numeric" });
  const sameYear = first.getFullYear() === last.getFullYear();
  const start =
    sameYear && first.getMonth() === last.getMonth()
      ? dayLabel(first.getTime(), { day: "numeric" })
      : dayLabel(first.getTime(), { day: "numeric", month: "long", year: sameYear ? undefined : "numeric" });
  return `${start}\u00a0– ${end}`;
}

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
