// The date and time fields of every screen: a month in the interface's language with weeks that
// start on its first day (Monday in French), dates typed as they are read, times typed the short
// way ("1400" is 14:00, not midnight).

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { DateInput } from "../src/app/DateInput";
import { TimeInput } from "../src/app/TimeInput";
import { monthTitle, monthWeeks, readTypedDay, readTypedTime, shownDay, weekdayNames } from "../src/app/dates";
import { anchorOnSwitch } from "../src/screens/calendar/model";

describe("a month drawn as weeks", () => {
  it.each([
    // December 2026 begins on a Tuesday.
    ["fr", 2026, 11, "2026-11-30", "2027-01-10"],
    ["en", 2026, 11, "2026-11-29", "2027-01-09"],
    // A month that begins on the language's first day starts its first row.
    ["fr", 2026, 5, "2026-06-01", "2026-07-12"],
    ["en", 2026, 10, "2026-11-01", "2026-12-12"],
    // February of a leap year, beginning on a Sunday: the last column of the French first row.
    ["fr", 2032, 1, "2032-01-26", "2032-03-07"],
  ] as const)("%s %i-%i from %s to %s", (lang, y, m, first, last) => {
    const weeks = monthWeeks(y, m, lang);
    expect(weeks).toHaveLength(6);
    expect(weeks.every((w) => w.length === 7)).toBe(true);
    expect(weeks[0]![0]!.iso).toBe(first);
    expect(weeks[5]![6]!.iso).toBe(last);
    const inMonth = weeks.flat().filter((d) => d.inMonth);
    expect(inMonth[0]!.day).toBe(1);
    expect(inMonth.length).toBe(new Date(Date.UTC(y, m + 1, 0)).getUTCDate());
  });

  it("names its days and its month in the language, Monday first in French", () => {
    expect(weekdayNames("fr").map((d) => d.short)).toEqual(["lun.", "mar.", "mer.", "jeu.", "ven.", "sam.", "dim."]);
    expect(weekdayNames("en").map((d) => d.short)).toEqual(["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"]);
    expect(monthTitle(2026, 11, "fr")).toBe("Décembre 2026");
    expect(monthTitle(2026, 7, "fr")).toBe("Août 2026");
    expect(monthTitle(2026, 11, "en")).toBe("December 2026");
  });
});

describe("a date typed", () => {
  const now = new Date(2026, 5, 15);
  it.each([
    ["21/12/2026", "fr", "2026-12-21"],
    ["21.12.2026", "fr", "2026-12-21"],
    ["21-12-26", "fr", "2026-12-21"],
    ["1/2", "fr", "2026-02-01"],
    ["21122026", "fr", "2026-12-21"],
    ["2026-12-21", "fr", "2026-12-21"],
    ["12/21/2026", "en", "2026-12-21"],
    ["29/02/2028", "fr", "2028-02-29"],
    ["  ", "fr", ""],
    ["29/02/2027", "fr", null],
    ["31/04/2026", "fr", null],
    ["12/21/2026", "fr", null],
    ["demain", "fr", null],
    ["2026-13-01", "fr", null],
  ] as const)("%s (%s) is %s", (text, lang, want) => {
    expect(readTypedDay(text, lang, now)).toBe(want);
  });

  it("is shown back in the language's order", () => {
    expect(shownDay("2026-12-21", "fr")).toBe("21/12/2026");
    expect(shownDay("2026-12-21", "en")).toBe("12/21/2026");
    expect(shownDay("", "fr")).toBe("");
  });
});

describe("a time typed", () => {
  it.each([
    ["1400", "14:00"],
    ["14", "14:00"],
    ["9", "09:00"],
    ["930", "09:30"],
    ["0930", "09:30"],
    ["14:30", "14:30"],
    ["14h", "14:00"],
    ["14h30", "14:30"],
    ["14 h 30", "14:30"],
    ["14.30", "14:30"],
    ["23:59", "23:59"],
    ["", ""],
    ["2400", null],
    ["1460", null],
    ["25h", null],
    ["midi", null],
    ["14:30:00", null],
  ] as const)("%s is %s", (text, want) => {
    expect(readTypedTime(text)).toBe(want);
  });
});

describe("the fields", () => {
  let root: HTMLDivElement;
  beforeEach(() => {
    root = document.createElement("div");
    document.body.append(root);
  });
  afterEach(() => {
    render(null, root);
    root.remove();
  });
  const $ = <T extends Element = HTMLElement>(s: string) => root.querySelector<T>(s)!;
  const typeIn = (el: HTMLInputElement, v: string) => {
    el.value = v;
    el.dispatchEvent(new Event("input", { bubbles: true }));
  };

  it("opens a French month, Monday first, and takes the day clicked", async () => {
    const got: string[] = [];
    const View = () => <DateInput value="2026-12-21" placeholder="Aucune" onValue={(v) => got.push(v)} />;
    await act(() => render(<View />, root));
    expect($<HTMLInputElement>("input").value).toBe("21/12/2026");
    await act(() => $<HTMLButtonElement>(".date-open").click());
    expect($(".date-pop-title").textContent).toBe("Décembre 2026");
    expect([...root.querySelectorAll(".date-pop-grid th")].map((t) => t.textContent)).toEqual([
      "lun.",
      "mar.",
      "mer.",
      "jeu.",
      "ven.",
      "sam.",
      "dim.",
    ]);
    expect($(".date-day.chosen").getAttribute("aria-label")).toBe("lundi 21 décembre 2026");
    // The next month with its arrow, then a day of it.
    await act(() => $<HTMLButtonElement>("button[aria-label='Mois suivant']").click());
    expect($(".date-pop-title").textContent).toBe("Janvier 2027");
    await act(() => $<HTMLButtonElement>("button[data-day='2027-01-08']").click());
    expect(got).toEqual(["2027-01-08"]);
    expect(root.querySelector(".date-pop")).toBeNull();
  });

  it("takes a date typed, marks one it cannot read, and closes its month with Escape", async () => {
    const got: string[] = [];
    await act(() => render(<DateInput value="" placeholder="Aucune" onValue={(v) => got.push(v)} />, root));
    const box = $<HTMLInputElement>("input");
    expect(box.placeholder).toBe("Aucune");
    await act(() => typeIn(box, "24/12/2026"));
    expect(got).toEqual(["2026-12-24"]);
    await act(() => typeIn(box, "31/02"));
    await act(() => void box.dispatchEvent(new FocusEvent("blur")));
    expect(box.getAttribute("aria-invalid")).toBe("true");
    expect(got).toEqual(["2026-12-24"]);
    await act(() => $<HTMLButtonElement>(".date-open").click());
    expect(root.querySelector(".date-pop")).not.toBeNull();
    await act(() => {
      $(".date-pop").dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    expect(root.querySelector(".date-pop")).toBeNull();
  });

  it("reads 1400 as 14:00 and shows it so once left", async () => {
    const got: string[] = [];
    await act(() => render(<TimeInput value="09:00" onValue={(v) => got.push(v)} />, root));
    const box = $<HTMLInputElement>("input");
    for (const step of ["1", "14", "140", "1400"]) await act(() => typeIn(box, step));
    expect(got.at(-1)).toBe("14:00");
    await act(() => render(<TimeInput value="14:00" onValue={(v) => got.push(v)} />, root));
    await act(() => void box.dispatchEvent(new FocusEvent("blur")));
    expect(box.value).toBe("14:00");
    // What is no time of day leaves the value empty (the form refuses it) and is marked.
    await act(() => typeIn(box, "25h"));
    expect(got.at(-1)).toBe("");
    await act(() => void box.dispatchEvent(new FocusEvent("blur")));
    expect(box.getAttribute("aria-invalid")).toBe("true");
  });
});

describe("choosing a view of the calendar", () => {
  const today = new Date(2026, 11, 17).getTime();
  const first = new Date(2026, 11, 1).getTime();
  const otherMonth = new Date(2027, 1, 1).getTime();
  it.each([
    ["month", "week", first, today],
    ["month", "day", first, today],
    ["month", "week", otherMonth, otherMonth],
    ["week", "day", first, first],
    ["week", "month", today, today],
  ] as const)("from %s to %s", (from, to, anchor, want) => {
    expect(anchorOnSwitch(from, to, anchor, today)).toBe(want);
  });
});
