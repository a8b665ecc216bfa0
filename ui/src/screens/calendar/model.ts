// The calendar's logic without the page: recurrence rules written and read back, the days of
// each view, occurrences laid on days, and the local dates and times of the editor.

import type { EventOccurrence } from "../../core/records";

export type Freq = "none" | "daily" | "weekly" | "monthly" | "yearly";
export type Weekday = "MO" | "TU" | "WE" | "TH" | "FR" | "SA" | "SU";
export const WEEKDAYS: Weekday[] = ["MO", "TU", "WE", "TH", "FR", "SA", "SU"];

export interface Recurrence {
  freq: Freq;
  interval: number;
  /** Weekly: the days it falls on; none means the start's own day. */
  days: Weekday[];
  /** Monthly: the same date each month, or the same weekday rank (the second Tuesday). */
  monthly: "date" | "weekday";
  end: "never" | "until" | "count";
  /** Local "YYYY-MM-DD", the last day included. */
  until: string;
  count: number;
}

export const NO_RECURRENCE: Recurrence = {
  freq: "none",
  interval: 1,
  days: [],
  monthly: "date",
  end: "never",
  until: "",
  count: 10,
};

const DAY = 86_400_000;

/** Monday first, as a French calendar reads. */
export function weekdayOf(d: Date): Weekday {
  return WEEKDAYS[(d.getDay() + 6) % 7]!;
}

/** The rank of a date's weekday in its month: 1 for the first, up to 4; -1 for a fifth (the last). */
function weekdayRank(dayOfMonth: number): number {
  const n = Math.ceil(dayOfMonth / 7);
  return n >= 5 ? -1 : n;
}

/** The start's UTC calendar day seen as a local date, for the parts the expander reads in UTC. */
function utcCalendar(ms: number): Date {
  const d = new Date(ms);
  return new Date(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate());
}

function utcStamp(ms: number): string {
  const d = new Date(ms);
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getUTCFullYear()}${p(d.getUTCMonth() + 1)}${p(d.getUTCDate())}T${p(d.getUTCHours())}${p(d.getUTCMinutes())}${p(d.getUTCSeconds())}Z`;
}

/**
 * The RRULE value of a recurrence starting at `start` (epoch ms), or null for none. The series
 * is expanded in UTC from its start, so the weekdays and the month day are the start's in UTC
 * when they are taken from it.
 */
export function toRule(r: Recurrence, start: number): string | null {
  if (r.freq === "none") return null;
  const parts = [`FREQ=${r.freq.toUpperCase()}`];
  if (r.interval > 1) parts.push(`INTERVAL=${Math.floor(r.interval)}`);
  // The user picks local days; the series runs in UTC, where a late or early start may fall on
  // the day before or after: the picked days move with it.
  const s = utcCalendar(start);
  const shift = Math.round((s.getTime() - startOfDay(start)) / DAY);
  if (r.freq === "weekly" && r.days.length) {
    const picked = new Set(r.days.map((d) => WEEKDAYS[(WEEKDAYS.indexOf(d) + shift + 7) % 7]!));
    parts.push(`BYDAY=${WEEKDAYS.filter((d) => picked.has(d)).join(",")}`);
  }
  if (r.freq === "monthly") {
    if (r.monthly === "weekday") parts.push(`BYDAY=${weekdayRank(s.getDate())}${weekdayOf(s)}`);
    else parts.push(`BYMONTHDAY=${s.getDate()}`);
  }
  if (r.end === "count") parts.push(`COUNT=${Math.max(1, Math.floor(r.count))}`);
  if (r.end === "until") {
    const last = localDay(r.until);
    // The whole last day is included: the bound is its local end.
    if (last !== null) parts.push(`UNTIL=${utcStamp(last + DAY - 1000)}`);
  }
  return parts.join(";");
}

/** A stored rule read back into the editor; parts it does not edit are dropped. */
export function fromRule(rule: string | null, start?: number): Recurrence {
  if (!rule) return { ...NO_RECURRENCE };
  const map = new Map<string, string>();
  for (const part of rule.replace(/^RRULE:/i, "").split(";")) {
    const [k, v] = part.split("=");
    if (k && v !== undefined) map.set(k.trim().toUpperCase(), v.trim().toUpperCase());
  }
  const freq = (map.get("FREQ") ?? "").toLowerCase();
  if (!["daily", "weekly", "monthly", "yearly"].includes(freq)) return { ...NO_RECURRENCE };
  const r: Recurrence = { ...NO_RECURRENCE, freq: freq as Freq };
  const interval = Number(map.get("INTERVAL") ?? "1");
  if (Number.isInteger(interval) && interval > 0) r.interval = interval;
  const byday = map.get("BYDAY");
  if (freq === "weekly" && byday)
    r.days = byday.split(",").filter((d): d is Weekday => WEEKDAYS.includes(d as Weekday));
  // Read back in the start's local days, the reverse of the move made when writing.
  if (start !== undefined && r.days.length) {
    const shift = Math.round((utcCalendar(start).getTime() - startOfDay(start)) / DAY);
    r.days = r.days.map((d) => WEEKDAYS[(WEEKDAYS.indexOf(d) - shift + 7) % 7]!);
  }
  if (freq === "monthly" && byday) r.monthly = "weekday";
  const count = map.get("COUNT");
  const until = map.get("UNTIL");
  if (count && Number(count) > 0) {
    r.end = "count";
    r.count = Number(count);
  } else if (until) {
    const m = /^(\d{4})(\d{2})(\d{2})(?:T(\d{2})(\d{2})(\d{2})(Z?))?$/.exec(until);
    if (m) {
      const ms = m[4]
        ? m[7]
          ? Date.UTC(+m[1]!, +m[2]! - 1, +m[3]!, +m[4], +m[5]!, +m[6]!)
          : new Date(+m[1]!, +m[2]! - 1, +m[3]!, +m[4], +m[5]!, +m[6]!).getTime()
        : new Date(+m[1]!, +m[2]! - 1, +m[3]!).getTime();
      r.end = "until";
      r.until = dayInput(ms);
    }
  }
  return r;
}

/**
 * How many days after the start date the first day of a weekly rule on chosen days comes: 0 when
 * the start is one of them. RFC 5545 counts the start as the first occurrence whatever the rule
 * says, so a series must begin on one of its own days for other calendars to show the same dates.
 */
export function daysToFirstRuleDay(startDate: string, r: Recurrence): number {
  if (r.freq !== "weekly" || !r.days.length) return 0;
  const day = localDay(startDate);
  if (day === null) return 0;
  for (let k = 0; k < 7; k++) if (r.days.includes(weekdayOf(new Date(addDays(day, k))))) return k;
  return 0;
}

/** A "YYYY-MM-DD" date moved by whole days. */
export function shiftDate(date: string, days: number): string {
  const d = localDay(date);
  return d === null ? date : dayInput(addDays(d, days));
}

/** The excluded starts of a stored exception list; an unreadable one counts as none. */
export function exceptions(text: string | null): number[] {
  if (!text) return [];
  try {
    const v: unknown = JSON.parse(text);
    return Array.isArray(v) ? v.filter((x): x is number => typeof x === "number") : [];
  } catch {
    return [];
  }
}

// ---- local dates ----

const pad = (n: number) => String(n).padStart(2, "0");

export function localDay(date: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]) - 1, Number(m[3])];
  const t = new Date(y, mo, d);
  return t.getFullYear() === y && t.getMonth() === mo && t.getDate() === d ? t.getTime() : null;
}

export function dayInput(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export function timeInput(ms: number): string {
  const d = new Date(ms);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

/** A local date and time of the editor as epoch ms; null when either does not read. */
export function localTime(date: string, time: string): number | null {
  const day = localDay(date);
  const m = /^(\d{2}):(\d{2})$/.exec(time);
  if (day === null || !m || Number(m[1]) > 23 || Number(m[2]) > 59) return null;
  const d = new Date(day);
  d.setHours(Number(m[1]), Number(m[2]), 0, 0);
  return d.getTime();
}

export function startOfDay(ms: number): number {
  const d = new Date(ms);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

export function addDays(ms: number, n: number): number {
  const d = new Date(ms);
  d.setDate(d.getDate() + n);
  return d.getTime();
}

export function startOfWeek(ms: number): number {
  const d = new Date(startOfDay(ms));
  return addDays(d.getTime(), -((d.getDay() + 6) % 7));
}

export type View = "month" | "week" | "day" | "agenda";

/** The days a view shows around a date: six weeks for the month, seven days, one day, thirty days. */
export function viewDays(view: View, anchor: number): number[] {
  let first: number;
  let n: number;
  switch (view) {
    case "month": {
      const d = new Date(anchor);
      first = startOfWeek(new Date(d.getFullYear(), d.getMonth(), 1).getTime());
      n = 42;
      break;
    }
    case "week":
      first = startOfWeek(anchor);
      n = 7;
      break;
    case "day":
      first = startOfDay(anchor);
      n = 1;
      break;
    case "agenda":
      first = startOfDay(anchor);
      n = 30;
      break;
  }
  return Array.from({ length: n }, (_, i) => addDays(first, i));
}

/** The next anchor when the user steps forward (+1) or back (-1). */
export function step(view: View, anchor: number, dir: 1 | -1): number {
  const d = new Date(anchor);
  if (view === "month") return new Date(d.getFullYear(), d.getMonth() + dir, 1).getTime();
  return addDays(anchor, dir * (view === "week" ? 7 : view === "day" ? 1 : 30));
}

/**
 * The occurrences on each day, keyed by the day's local midnight: an occurrence lies on every day
 * it overlaps (an end exactly at midnight does not reach the next day), all-day ones first, then
 * by start.
 */
export function byDay(occ: EventOccurrence[], days: number[]): Map<number, EventOccurrence[]> {
  const out = new Map<number, EventOccurrence[]>(days.map((d) => [d, []]));
  if (!days.length) return out;
  const first = days[0]!;
  const end = addDays(days[days.length - 1]!, 1);
  for (const o of occ) {
    const s = Math.max(o.occurrence_starts_at, first);
    const e = Math.min(Math.max(o.occurrence_ends_at, o.occurrence_starts_at + 1), end);
    for (let d = startOfDay(s); d < e; d = addDays(d, 1)) out.get(d)?.push(o);
  }
  for (const list of out.values()) {
    list.sort(
      (a, b) =>
        Number(b.event.all_day) - Number(a.event.all_day) ||
        a.occurrence_starts_at - b.occurrence_starts_at ||
        a.event.title.localeCompare(b.event.title),
    );
  }
  return out;
}

// ---- time zones ----
// An event may carry its own time zone (an IANA name, in its metadata as "timezone"): its times
// are then entered and shown in that zone. Without one, the zone of this computer is used.

export const deviceZone = (): string => Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";

// For engines without Intl.supportedValuesOf: the zones most asked for.
const FALLBACK_ZONES = [
  "Europe/Paris",
  "Europe/London",
  "Europe/Brussels",
  "Europe/Zurich",
  "Europe/Berlin",
  "Europe/Madrid",
  "Europe/Rome",
  "Europe/Lisbon",
  "Europe/Moscow",
  "Africa/Casablanca",
  "Africa/Algiers",
  "Africa/Tunis",
  "Africa/Dakar",
  "Africa/Abidjan",
  "America/Montreal",
  "America/Toronto",
  "America/New_York",
  "America/Chicago",
  "America/Denver",
  "America/Los_Angeles",
  "America/Martinique",
  "America/Guadeloupe",
  "America/Cayenne",
  "America/Sao_Paulo",
  "Indian/Reunion",
  "Indian/Mayotte",
  "Pacific/Noumea",
  "Pacific/Tahiti",
  "Asia/Dubai",
  "Asia/Kolkata",
  "Asia/Shanghai",
  "Asia/Tokyo",
  "Australia/Sydney",
];

export function zoneNames(): string[] {
  const intl = Intl as unknown as { supportedValuesOf?: (k: string) => string[] };
  const list = intl.supportedValuesOf?.("timeZone") ?? FALLBACK_ZONES.filter(validZone);
  return list.includes("UTC") ? list : ["UTC", ...list];
}

export function validZone(tz: string): boolean {
  try {
    new Intl.DateTimeFormat("en-US", { timeZone: tz });
    return true;
  } catch {
    return false;
  }
}

/** The wall date and time of an instant in a zone. */
export function zonedParts(ms: number, tz: string): { date: string; time: string } {
  const parts = new Intl.DateTimeFormat("en-CA", {
    timeZone: tz,
    hourCycle: "h23",
    year: "numeric",
    month: "2-digit",
    day: "2-digit",
    hour: "2-digit",
    minute: "2-digit",
  }).formatToParts(ms);
  const get = (t: string) => parts.find((p) => p.type === t)?.value ?? "00";
  return { date: `${get("year")}-${get("month")}-${get("day")}`, time: `${get("hour")}:${get("minute")}` };
}

/** How far a zone's wall clock is ahead of UTC at an instant, in ms. */
function zoneOffset(ms: number, tz: string): number {
  const { date, time } = zonedParts(ms, tz);
  const [y, mo, d] = date.split("-").map(Number);
  const [h, mi] = time.split(":").map(Number);
  return Date.UTC(y!, mo! - 1, d!, h!, mi!) - Math.floor(ms / 60_000) * 60_000;
}

/**
 * A wall date and time of a zone as epoch ms. Null when either does not read, or when the zone
 * skips that time (the hour lost when clocks go forward); of a time the zone shows twice (the
 * hour repeated when clocks go back), the first.
 */
export function zonedTime(date: string, time: string, tz: string): number | null {
  const dm = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  const tm = /^(\d{2}):(\d{2})$/.exec(time);
  if (!dm || !tm || Number(tm[1]) > 23 || Number(tm[2]) > 59) return null;
  const wall = Date.UTC(Number(dm[1]), Number(dm[2]) - 1, Number(dm[3]), Number(tm[1]), Number(tm[2]));
  if (new Date(wall).getUTCDate() !== Number(dm[3])) return null;
  const candidates = new Set<number>();
  for (const probe of [wall - 86_400_000, wall, wall + 86_400_000]) candidates.add(wall - zoneOffset(probe, tz));
  const hits = [...candidates].filter((t) => {
    const p = zonedParts(t, tz);
    return p.date === date && p.time === time;
  });
  return hits.length ? Math.min(...hits) : null;
}

/** The zone an event's metadata names, if it names a known one. */
export function eventZone(metadata: string | null): string | null {
  if (!metadata) return null;
  try {
    const m = JSON.parse(metadata) as { timezone?: unknown };
    return typeof m.timezone === "string" && validZone(m.timezone) ? m.timezone : null;
  } catch {
    return null;
  }
}

/** Metadata with the event's zone set (or removed), its other members kept. */
export function withZone(metadata: string | null, tz: string | null): string | null {
  let m: Record<string, unknown> = {};
  try {
    const parsed = metadata ? (JSON.parse(metadata) as unknown) : {};
    if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) m = parsed as Record<string, unknown>;
  } catch {
    m = {};
  }
  if (tz) m.timezone = tz;
  else delete m.timezone;
  return Object.keys(m).length ? JSON.stringify(m) : null;
}

/**
 * Where a view opens when chosen from another one: from a month that holds today, the week or the
 * day of today (not the month's first, where moving between months left the anchor); otherwise
 * where the other view was.
 */
export function anchorOnSwitch(from: View, to: View, anchor: number, today: number): number {
  if (from !== "month" || to === "month") return anchor;
  const a = new Date(anchor);
  const t = new Date(today);
  return a.getFullYear() === t.getFullYear() && a.getMonth() === t.getMonth() ? today : anchor;
}
