// The week and day grids: where occurrences sit among the hours, side by side when they overlap;
// and a weekly series on chosen days made to begin on the first of them.

import { afterAll, describe, expect, it } from "vitest";
import type { CalendarEvent, EventOccurrence } from "../src/core/records";
import { editorFields, editorInput } from "../src/screens/calendar/editor";
import { HOUR_PX, MIN_PX, placeDay } from "../src/screens/calendar/grid";
import { daysToFirstRuleDay, NO_RECURRENCE, type Recurrence } from "../src/screens/calendar/model";

const tz = process.env.TZ;
process.env.TZ = "Europe/Paris";
afterAll(() => {
  process.env.TZ = tz;
});

const at = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime();
const rec = (r: Partial<Recurrence>): Recurrence => ({ ...NO_RECURRENCE, ...r });

function occ(title: string, from: number, to: number, allDay = false): EventOccurrence {
  const event = { id: title, title, starts_at: from, ends_at: to, all_day: allDay } as CalendarEvent;
  return {
    occurrence_id: `${title}@${from}`,
    event,
    occurrence_starts_at: from,
    occurrence_ends_at: to,
    is_recurring: false,
  } as EventOccurrence;
}

describe("placeDay", () => {
  const day = at(2026, 3, 2);
  const place = (list: EventOccurrence[]) =>
    placeDay(list, day).map((p) => [p.o.event.title, p.top, p.height, p.lane, p.lanes] as const);
  it("draws a 09:00–10:00 event in its hour, one hour tall", () => {
    expect(place([occ("Cours", at(2026, 3, 2, 9), at(2026, 3, 2, 10))])).toEqual([
      ["Cours", 9 * HOUR_PX, HOUR_PX, 0, 1],
    ]);
  });
  it("puts overlapping events side by side and the next one back in the full width", () => {
    expect(
      place([
        occ("A", at(2026, 3, 2, 9), at(2026, 3, 2, 11)),
        occ("B", at(2026, 3, 2, 10), at(2026, 3, 2, 12)),
        occ("C", at(2026, 3, 2, 11, 30), at(2026, 3, 2, 12)),
        occ("D", at(2026, 3, 2, 14), at(2026, 3, 2, 15)),
      ]),
    ).toEqual([
      ["A", 9 * HOUR_PX, 2 * HOUR_PX, 0, 2],
      ["B", 10 * HOUR_PX, 2 * HOUR_PX, 1, 2],
      ["C", 11.5 * HOUR_PX, HOUR_PX / 2, 0, 2],
      ["D", 14 * HOUR_PX, HOUR_PX, 0, 1],
    ]);
  });
  it("cuts an event at midnight, leaves all-day ones to the band, and draws a short one tall enough", () => {
    expect(
      place([
        occ("Nuit", at(2026, 3, 1, 22), at(2026, 3, 2, 2)),
        occ("Soir", at(2026, 3, 2, 23), at(2026, 3, 3, 1)),
        occ("Congé", day, at(2026, 3, 3), true),
        occ("Point", at(2026, 3, 2, 8), at(2026, 3, 2, 8, 5)),
        occ("Hier", at(2026, 3, 1, 9), at(2026, 3, 1, 10)),
      ]),
    ).toEqual([
      ["Nuit", 0, 2 * HOUR_PX, 0, 1],
      ["Point", 8 * HOUR_PX, MIN_PX, 0, 1],
      ["Soir", 23 * HOUR_PX, HOUR_PX, 0, 1],
    ]);
  });
});

describe("a weekly series on chosen days", () => {
  it.each([
    ["2026-03-07", ["MO"], 2], // a Saturday, repeating on Mondays: the Monday after
    ["2026-03-02", ["MO", "WE"], 0],
    ["2026-03-03", ["MO", "WE"], 1],
    ["2026-03-05", ["MO", "TU"], 4],
  ] as const)("from %s on %j moves %d days", (date, days, n) => {
    expect(daysToFirstRuleDay(date, rec({ freq: "weekly", days: [...days] }))).toBe(n);
  });
  it("is not moved by other rules", () => {
    expect(daysToFirstRuleDay("2026-03-07", rec({ freq: "weekly" }))).toBe(0);
    expect(daysToFirstRuleDay("2026-03-07", rec({ freq: "monthly", monthly: "weekday" }))).toBe(0);
  });
  it("created on a Saturday to repeat on Mondays, starts on the first Monday, times kept", () => {
    const fields = editorFields(null, at(2026, 3, 7));
    const input = editorInput({
      ...fields,
      title: "Yoga",
      recurrence: rec({ freq: "weekly", days: ["MO"], end: "count", count: 4 }),
    });
    expect(input).toMatchObject({
      starts_at: at(2026, 3, 9, 9),
      ends_at: at(2026, 3, 9, 10),
      recurrence_rule: "FREQ=WEEKLY;BYDAY=MO;COUNT=4",
    });
  });
});
