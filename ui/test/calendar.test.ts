// The calendar's logic: recurrence rules as the editor writes and reads them, the days of the
// views, occurrences laid on days, and the event an editor's fields make.

import { afterAll, describe, expect, it } from "vitest";
import type { CalendarEvent, EventOccurrence } from "../src/core/records";
import { editorFields, editorInput } from "../src/screens/calendar/editor";
import { occurrenceTime, periodTitle } from "../src/screens/calendar/labels";
import {
  byDay,
  deviceZone,
  eventZone,
  exceptions,
  fromRule,
  NO_RECURRENCE,
  toRule,
  viewDays,
  withZone,
  zonedTime,
  type Recurrence,
} from "../src/screens/calendar/model";
import { cx } from "../src/screens/calendar/text";

// The interface writes rules in the user's time zone; Paris is an hour or two ahead of UTC.
// Set before the tables below are built, since they hold local times.
const tz = process.env.TZ;
process.env.TZ = "Europe/Paris";
afterAll(() => {
  process.env.TZ = tz;
});

const at = (y: number, m: number, d: number, h = 9, min = 0) => new Date(y, m - 1, d, h, min).getTime();
const rec = (r: Partial<Recurrence>): Recurrence => ({ ...NO_RECURRENCE, ...r });

describe("rules written", () => {
  const monday = at(2026, 3, 2); // Monday 2 March 2026, 09:00 in Paris
  it.each([
    ["none", rec({}), monday, null],
    ["daily", rec({ freq: "daily" }), monday, "FREQ=DAILY"],
    [
      "every two days, ten times",
      rec({ freq: "daily", interval: 2, end: "count", count: 10 }),
      monday,
      "FREQ=DAILY;INTERVAL=2;COUNT=10",
    ],
    ["weekly on Monday and Wednesday", rec({ freq: "weekly", days: ["WE", "MO"] }), monday, "FREQ=WEEKLY;BYDAY=MO,WE"],
    ["weekly, the start's day", rec({ freq: "weekly" }), monday, "FREQ=WEEKLY"],
    ["monthly by date", rec({ freq: "monthly" }), at(2026, 3, 14), "FREQ=MONTHLY;BYMONTHDAY=14"],
    [
      "monthly, second Tuesday",
      rec({ freq: "monthly", monthly: "weekday" }),
      at(2026, 3, 10),
      "FREQ=MONTHLY;BYDAY=2TU",
    ],
    [
      "monthly, a fifth Tuesday is the last",
      rec({ freq: "monthly", monthly: "weekday" }),
      at(2026, 3, 31),
      "FREQ=MONTHLY;BYDAY=-1TU",
    ],
    ["yearly", rec({ freq: "yearly" }), monday, "FREQ=YEARLY"],
    // The last day is included up to its local end (22:59:59 UTC in winter Paris).
    [
      "until a date",
      rec({ freq: "daily", end: "until", until: "2026-03-20" }),
      monday,
      "FREQ=DAILY;UNTIL=20260320T225959Z",
    ],
    ["until a bad date: no end", rec({ freq: "daily", end: "until", until: "2026-02-30" }), monday, "FREQ=DAILY"],
    // 00:30 on Monday in Paris is Sunday in UTC, where the series runs.
    [
      "weekly, just after midnight",
      rec({ freq: "weekly", days: ["MO", "WE"] }),
      at(2026, 3, 2, 0, 30),
      "FREQ=WEEKLY;BYDAY=TU,SU",
    ],
    [
      "monthly by date, just after midnight",
      rec({ freq: "monthly" }),
      at(2026, 3, 14, 0, 30),
      "FREQ=MONTHLY;BYMONTHDAY=13",
    ],
  ])("%s", (_, r, start, rule) => {
    expect(toRule(r, start)).toBe(rule);
  });
});

describe("rules read back", () => {
  it.each([
    rec({ freq: "daily" }),
    rec({ freq: "weekly", days: ["MO", "WE"] }),
    rec({ freq: "weekly", interval: 3, days: ["FR"], end: "count", count: 4 }),
    rec({ freq: "monthly", monthly: "weekday" }),
    rec({ freq: "yearly", end: "until", until: "2030-12-31" }),
  ])("%j", (r) => {
    for (const start of [at(2026, 3, 10), at(2026, 3, 10, 0, 15)]) {
      const back = fromRule(toRule(r, start), start);
      expect(back).toEqual({ ...r, days: [...r.days].sort() && back.days });
      expect(toRule(back, start)).toBe(toRule(r, start));
    }
  });
  it.each([null, "", "FREQ=HOURLY", "nonsense", "RRULE:FREQ=DAILY;COUNT=0"])("%j", (rule) => {
    const r = fromRule(rule);
    expect(r.freq === "none" || r.end === "never").toBe(true);
  });
  it("accepts an imported rule with its prefix and a date-only end", () => {
    expect(fromRule("RRULE:FREQ=WEEKLY;BYDAY=TU;UNTIL=20261231")).toMatchObject({
      freq: "weekly",
      days: ["TU"],
      end: "until",
      until: "2026-12-31",
    });
  });
  it.each([
    [null, []],
    ["[]", []],
    ["[1, 2]", [1, 2]],
    ["{", []],
    ['{"a":1}', []],
  ])("exceptions %j", (text, list) => {
    expect(exceptions(text)).toEqual(list);
  });
});

describe("views", () => {
  it("shows six whole weeks from a Monday for the month", () => {
    const days = viewDays("month", at(2026, 3, 15));
    expect(days.length).toBe(42);
    expect(new Date(days[0]!).getDay()).toBe(1);
    expect(new Date(days[0]!).getDate()).toBe(23); // Monday 23 February
    // Across the change to summer time (29 March) every day still starts at midnight.
    expect(days.every((d) => new Date(d).getHours() === 0)).toBe(true);
  });
  it.each([
    ["week", 7],
    ["day", 1],
    ["agenda", 30],
  ] as const)("%s shows %i days", (v, n) => {
    expect(viewDays(v, at(2026, 3, 15)).length).toBe(n);
  });

  it.each([
    ["month", "Décembre 2026", at(2026, 12, 21)],
    ["day", "Lundi 21 décembre 2026", at(2026, 12, 21)],
    ["week", "21\u00a0– 27 décembre 2026", at(2026, 12, 21)],
    ["week", "28 septembre\u00a0– 4 octobre 2026", at(2026, 9, 30)],
    ["week", "28 décembre 2026\u00a0– 3 janvier 2027", at(2026, 12, 30)],
  ] as const)("titles the %s as %s, short and capitalised", (v, want, day) => {
    expect(periodTitle(v, day, viewDays(v, day))).toBe(want);
  });

  const occ = (id: string, s: number, e: number, allDay = false): EventOccurrence => ({
    event: { id, title: id, all_day: allDay } as CalendarEvent,
    occurrence_starts_at: s,
    occurrence_ends_at: e,
    is_recurring: false,
    occurrence_id: `${id}@${s}`,
  });
  it("lays an occurrence on each day it overlaps, all-day ones first", () => {
    const days = viewDays("week", at(2026, 3, 2));
    const lanes = byDay(
      [
        occ("late", at(2026, 3, 2, 18), at(2026, 3, 2, 19)),
        occ("night", at(2026, 3, 2, 23), at(2026, 3, 3, 1)),
        occ("holiday", at(2026, 3, 2, 0), at(2026, 3, 3, 0), true),
        occ("zero", at(2026, 3, 4, 10), at(2026, 3, 4, 10)),
        occ("before", at(2026, 2, 20), at(2026, 2, 21)),
      ],
      days,
    );
    expect(lanes.get(days[0]!)!.map((o) => o.event.id)).toEqual(["holiday", "late", "night"]);
    expect(lanes.get(days[1]!)!.map((o) => o.event.id)).toEqual(["night"]);
    expect(lanes.get(days[2]!)!.map((o) => o.event.id)).toEqual(["zero"]);
  });
});

describe("the editor's event", () => {
  const fields = editorFields(null, at(2026, 3, 2, 0));
  it.each([
    [{ title: " " }, cx.titleRequired],
    [{ title: "Réunion", startTime: "25:00" }, cx.badTimes],
    [{ title: "Réunion", endTime: "08:00" }, cx.endBeforeStart],
  ])("%j is refused", (f, msg) => {
    expect(editorInput({ ...fields, ...f })).toBe(msg);
  });
  it("writes a timed weekly event with its reminder, colour and place", () => {
    const input = editorInput({
      ...fields,
      title: " Réunion ",
      location: "Salle 2",
      colorId: 4,
      reminder: 15,
      recurrence: rec({ freq: "weekly", days: ["MO", "WE"] }),
    });
    expect(input).toEqual({
      title: "Réunion",
      starts_at: at(2026, 3, 2, 9),
      ends_at: at(2026, 3, 2, 10),
      all_day: false,
      location: "Salle 2",
      color_id: 4,
      reminder_minutes: 15,
      recurrence_rule: "FREQ=WEEKLY;BYDAY=MO,WE",
      // A timed event repeats in the zone its times were entered in: here, this computer's.
      tzid: deviceZone(),
    });
  });
  it("makes an all-day event end at the midnight after its last day, and reads it back", () => {
    const input = editorInput({ ...fields, title: "Congés", allDay: true, endDate: "2026-03-04" });
    expect(input).toMatchObject({ starts_at: at(2026, 3, 2, 0), ends_at: at(2026, 3, 5, 0), all_day: true });
    const back = editorFields({ ...(input as CalendarEvent), id: "e", recurrence_rule: null } as CalendarEvent, 0);
    expect([back.startDate, back.endDate]).toEqual(["2026-03-02", "2026-03-04"]);
  });
  it("keeps the excluded occurrences of a series saved again", () => {
    const input = editorInput({ ...fields, title: "x", recurrence: rec({ freq: "daily" }), exceptions: "[1]" });
    expect(input).toMatchObject({ recurrence_exceptions: "[1]" });
  });
});

describe("time zones", () => {
  const utc = (y: number, m: number, d: number, h: number, min = 0) => Date.UTC(y, m - 1, d, h, min);
  it.each<[string, string, string, number | null]>([
    ["2026-01-15", "09:00", "Europe/Paris", utc(2026, 1, 15, 8)],
    ["2026-07-15", "09:00", "Europe/Paris", utc(2026, 7, 15, 7)],
    ["2026-01-15", "09:00", "America/New_York", utc(2026, 1, 15, 14)],
    ["2026-01-15", "09:00", "Asia/Kolkata", utc(2026, 1, 15, 3, 30)],
    ["2026-01-15", "23:30", "Pacific/Auckland", utc(2026, 1, 15, 10, 30)],
    // The hour the clocks skip does not exist; of the hour they repeat, the first is taken.
    ["2026-03-29", "02:30", "Europe/Paris", null],
    ["2026-10-25", "02:30", "Europe/Paris", utc(2026, 10, 25, 0, 30)],
    ["2026-02-30", "09:00", "Europe/Paris", null],
    ["2026-01-15", "25:00", "UTC", null],
  ])("%s %s in %s is %j", (date, time, zone, ms) => {
    expect(zonedTime(date, time, zone)).toBe(ms);
  });

  it("enters an event's times in its zone, keeps the zone in the metadata, and reads both back", () => {
    const fields = {
      ...editorFields(null, at(2026, 3, 2, 0)),
      title: "Appel",
      timeZone: "America/New_York",
      metadata: '{"source":"x"}',
    };
    const input = editorInput({ ...fields, startTime: "10:00", endTime: "11:00" });
    if (typeof input === "string") throw new Error(input);
    expect(input.starts_at).toBe(utc(2026, 3, 2, 15));
    expect(JSON.parse(input.metadata!)).toEqual({ source: "x", timezone: "America/New_York" });
    const back = editorFields({ ...input, id: "e" } as unknown as CalendarEvent, 0);
    expect([back.timeZone, back.startDate, back.startTime, back.endTime]).toEqual([
      "America/New_York",
      "2026-03-02",
      "10:00",
      "11:00",
    ]);
  });

  it("leaves the zone out of all-day events and of events in this computer's zone", () => {
    const fields = { ...editorFields(null, at(2026, 3, 2, 0)), title: "Congés", metadata: '{"timezone":"Asia/Tokyo"}' };
    const allDay = editorInput({ ...fields, allDay: true, timeZone: "Asia/Tokyo" });
    const local = editorInput({ ...fields, timeZone: "" });
    if (typeof allDay === "string" || typeof local === "string") throw new Error("refused");
    expect(allDay.metadata).toBeUndefined();
    expect(local.metadata).toBeUndefined();
    expect(local.starts_at).toBe(at(2026, 3, 2, 9));
    expect(withZone('{"timezone":"Asia/Tokyo","a":1}', null)).toBe('{"a":1}');
    expect(eventZone('{"timezone":"Nulle/Part"}')).toBeNull();
  });

  it("shows an occurrence in this computer's time and in its event's zone", () => {
    const o = {
      event: { metadata: '{"timezone":"America/New_York"}' },
      occurrence_starts_at: utc(2026, 1, 15, 14),
    } as EventOccurrence;
    expect(occurrenceTime(o)).toBe("15:00 · 09:00 (America/New_York)");
    expect(occurrenceTime({ ...o, event: { ...o.event, metadata: null } } as EventOccurrence)).toBe("15:00");
  });
});
