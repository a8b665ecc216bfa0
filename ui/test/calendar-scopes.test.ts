// Changing and deleting from one occurrence of a series: which command the scope chosen makes,
// with the start the occurrence has in its series, and what the editor opens on.

import { afterEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import type { CalendarEvent, EventInput, EventOccurrence } from "../src/core/records";
import { editorFields } from "../src/screens/calendar/editor";
import { remove, save, type Editing } from "../src/screens/calendar/store";

const HOUR = 3_600_000;
const DAY = 24 * HOUR;
const JAN1 = Date.UTC(2024, 0, 1, 8); // 09:00 in Paris

const series: CalendarEvent = {
  id: "s1",
  title: "Réunion",
  description: null,
  location: null,
  starts_at: JAN1,
  ends_at: JAN1 + HOUR,
  all_day: false,
  color_id: null,
  color_hex: null,
  recurrence_rule: "FREQ=WEEKLY",
  recurrence_exceptions: null,
  reminder_minutes: null,
  metadata: null,
  korvan_action_id: null,
  created_at: 0,
  updated_at: 0,
  tzid: "Europe/Paris",
  source_uid: null,
  series_id: null,
  original_starts_at: null,
  calendar_id: null,
  floating: false,
  attendees: [],
  organizer: null,
  dav_state: null,
};
const april15 = Date.UTC(2024, 3, 15, 7); // 09:00 in Paris, summer time
const occurrence = (event: CalendarEvent, at: number): EventOccurrence => ({
  event,
  occurrence_starts_at: at,
  occurrence_ends_at: at + HOUR,
  is_recurring: true,
  occurrence_id: `${event.id}@${at}`,
});
const moved: CalendarEvent = {
  ...series,
  id: "m1",
  recurrence_rule: null,
  starts_at: april15 + 5 * HOUR,
  ends_at: april15 + 6 * HOUR,
  series_id: "s1",
  original_starts_at: april15,
};
const input: EventInput = { title: "Réunion", starts_at: april15 + 5 * HOUR, ends_at: april15 + 6 * HOUR };

let calls: [string, unknown][] = [];
function record() {
  calls = [];
  setBridgeForTests({
    listen: () => () => {},
    invoke: async (cmd: string, args: unknown) => {
      calls.push([cmd, args]);
      return null;
    },
  } as never);
}
afterEach(() => setBridgeForTests(undefined));

describe("an occurrence of a series", () => {
  const cases: { what: string; editing: Editing; act: () => Promise<void>; want: [string, unknown][] }[] = [];
  const fromSeries: Editing = { event: series, occurrence: occurrence(series, april15), day: april15 };
  const fromMoved: Editing = { event: moved, occurrence: occurrence(moved, moved.starts_at), day: april15 };
  const whole: Editing = { event: series, occurrence: null, day: JAN1 };
  cases.push(
    {
      what: "this occurrence, from the series",
      editing: fromSeries,
      act: () => save(fromSeries, input, "this_only"),
      want: [["cmd_dayra_update_event", { id: "s1", patch: input, scope: "this_only", occurrenceStartsAt: april15 }]],
    },
    {
      what: "this and the following, from a moved occurrence: its start in the series",
      editing: fromMoved,
      act: () => save(fromMoved, input, "this_and_future"),
      want: [
        ["cmd_dayra_update_event", { id: "m1", patch: input, scope: "this_and_future", occurrenceStartsAt: april15 }],
      ],
    },
    {
      what: "the whole series from the search: no occurrence",
      editing: whole,
      act: () => save(whole, input, "all"),
      want: [["cmd_dayra_update_event", { id: "s1", patch: input, scope: "all" }]],
    },
    {
      what: "deleting this occurrence",
      editing: fromSeries,
      act: () => remove(fromSeries, "this_only"),
      want: [["cmd_dayra_delete_event", { id: "s1", scope: "this_only", occurrenceStartsAt: april15 }]],
    },
    {
      what: "deleting the whole series from a moved occurrence deletes the series",
      editing: fromMoved,
      act: () => remove(fromMoved, "all"),
      want: [["cmd_dayra_delete_event", { id: "s1", scope: "all" }]],
    },
  );
  for (const c of cases) {
    it(c.what, async () => {
      record();
      await c.act();
      expect(calls.slice(0, c.want.length)).toEqual(c.want);
    });
  }

  it("opens the editor on the occurrence's own date and time, in the series' zone", () => {
    const f = editorFields(series, april15, occurrence(series, april15));
    expect([f.startDate, f.startTime, f.endTime, f.timeZone]).toEqual(["2024-04-15", "09:00", "10:00", "Europe/Paris"]);
    const first = editorFields(series, JAN1);
    expect([first.startDate, first.startTime]).toEqual(["2024-01-01", "09:00"]);
    expect(editorFields(series, JAN1 + DAY, occurrence(series, JAN1)).startDate).toBe("2024-01-01");
  });
});
