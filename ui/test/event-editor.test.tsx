// The event editor as a newcomer fills it: the end follows a moved start, a refusal about the
// times goes once they are right, a weekly series shows its day, and a time is typed over.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import { DateInput } from "../src/app/DateInput";
import { IcsBox } from "../src/screens/calendar/IcsBox";
import { TimeInput } from "../src/app/TimeInput";
import { EventEditor } from "../src/screens/calendar/EventEditor";
import { withStart, lengthOf, type EditorFields } from "../src/screens/calendar/editor";
import { cx } from "../src/screens/calendar/text";

let root: HTMLDivElement;
beforeEach(() => {
  root = document.createElement("div");
  document.body.append(root);
});
afterEach(() => {
  render(null, root);
  root.remove();
});

const $ = <T extends HTMLElement>(s: string) => root.querySelector(s) as T;
const typeIn = (el: HTMLInputElement, v: string) => {
  el.value = v;
  el.dispatchEvent(new Event("input", { bubbles: true }));
};

const fields = (p: Partial<EditorFields>): EditorFields => ({
  title: "Réunion",
  allDay: false,
  startDate: "2026-12-21",
  startTime: "09:00",
  endDate: "2026-12-21",
  endTime: "10:30",
  location: "",
  description: "",
  colorId: null,
  reminder: null,
  recurrence: { freq: "none", interval: 1, days: [], monthly: "date", end: "never", until: "", count: 1 } as never,
  exceptions: null,
  metadata: null,
  timeZone: "",
  ...p,
});

describe("a moved start", () => {
  it.each([
    ["a later time", {}, { time: "14:00" }, ["2026-12-21", "15:30"]],
    ["a time past midnight's end", {}, { time: "23:00" }, ["2026-12-22", "00:30"]],
    ["another day", {}, { date: "2026-12-24" }, ["2026-12-24", "10:30"]],
    ["another day, over two days", { endDate: "2026-12-22" }, { date: "2026-12-28" }, ["2026-12-29", "10:30"]],
    [
      "all day, over three days",
      { allDay: true, endDate: "2026-12-23" },
      { date: "2027-01-04" },
      ["2027-01-06", "10:30"],
    ],
  ] as const)("to %s takes the end with it", (_, start, move, [endDate, endTime]) => {
    const f = fields(start);
    const moved = withStart(f, move, lengthOf(f));
    expect([moved.endDate, moved.endTime]).toEqual([endDate, endTime]);
  });

  it("keeps the length through a time being typed", async () => {
    await act(() =>
      render(
        <EventEditor
          editing={{ event: null, occurrence: null, day: new Date(2026, 11, 21).getTime() } as never}
          palette={[]}
          onClose={() => {}}
          onSaved={() => {}}
        />,
        root,
      ),
    );
    const start = $<HTMLInputElement>("#cal-start-time");
    for (const step of ["1", "14", "14:", "14:3", "14:30"]) await act(() => typeIn(start, step));
    expect($<HTMLInputElement>("#cal-end-time").value).toBe("15:30");
  });
});

describe("the editor's fields", () => {
  const editor = () =>
    act(() =>
      render(
        <EventEditor
          editing={{ event: null, occurrence: null, day: new Date(2026, 11, 21).getTime() } as never}
          palette={[]}
          onClose={() => {}}
          onSaved={() => {}}
        />,
        root,
      ),
    );

  it("take the refusal of an end before the start away once the end is right", async () => {
    await editor();
    await act(() => typeIn($("#cal-title"), "Réunion"));
    await act(() => typeIn($("#cal-end-time"), "08:00"));
    await act(() => $<HTMLFormElement>("#cal-editor").requestSubmit());
    expect(root.textContent).toContain(cx.endBeforeStart);
    await act(() => typeIn($("#cal-end-time"), "11:00"));
    expect(root.textContent).not.toContain(cx.endBeforeStart);
  });

  it("show a weekly series on the start's day ticked", async () => {
    await editor();
    const freq = $<HTMLSelectElement>("#cal-freq");
    freq.value = "weekly";
    await act(() => {
      freq.dispatchEvent(new Event("change", { bubbles: true }));
    });
    const ticked = [...root.querySelectorAll<HTMLInputElement>("#cal-weekdays input")].filter((i) => i.checked);
    // 21 December 2026 is a Monday.
    expect(ticked.map((i) => i.dataset.day)).toEqual(["MO"]);
  });
});

describe("a time and a date field", () => {
  it("select the time held when the field takes the focus, so what is typed replaces it", async () => {
    await act(() => render(<TimeInput value="09:00" onValue={() => {}} />, root));
    const box = $<HTMLInputElement>("input");
    await act(() => box.focus());
    expect([box.selectionStart, box.selectionEnd]).toEqual([0, 5]);
  });

  it("keep the calendar button's tooltip out of the calendar it opened", async () => {
    await act(() => render(<DateInput value="2026-12-21" placeholder="Aucune" onValue={() => {}} />, root));
    const button = $<HTMLButtonElement>(".date-open");
    expect(button.title).toBe("Choisir une date");
    await act(() => button.click());
    expect(root.querySelector(".date-pop")).not.toBeNull();
    expect(button.title).toBe("");
    expect(root.querySelector(".date-pop")!.closest('[title]:not([title=""])')).toBeNull();
  });
});

describe("the .ics import", () => {
  afterEach(() => setBridgeForTests(undefined));

  it("imports the file as soon as it is chosen", async () => {
    const calls: string[] = [];
    setBridgeForTests({
      invoke: async (cmd, args) => {
        calls.push(cmd === "cmd_dayra_import_ical" ? `${cmd} ${(args as { inputPath: string }).inputPath}` : cmd);
        if (cmd === "plugin:dialog|open") return "/home/camille/sorties.ics";
        return {
          count_imported: 1,
          count_conflicts: 0,
          count_errors: 0,
          count_updated: 0,
          count_tasks_imported: 0,
          count_tasks_updated: 0,
          conflicts: [],
          errors: [],
        };
      },
      listen: () => () => {},
    });
    let imported = 0;
    await act(() => render(<IcsBox range={{ from: 0, to: 1 }} onImported={() => imported++} />, root));
    await act(() => $<HTMLButtonElement>("#cal-ics-open").click());
    for (let i = 0; i < 10; i++) await act(() => Promise.resolve());
    expect(calls).toEqual(["plugin:dialog|open", "cmd_dayra_import_ical /home/camille/sorties.ics"]);
    expect(imported).toBe(1);
    expect($("#cal-import-report").textContent).toContain("1 événement importé");
  });
});
