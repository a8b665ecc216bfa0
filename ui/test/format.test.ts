// The shared French formatters give what the per-call toLocale… forms give, whatever order the
// options come in and however many sets of options are in use at once.

import { describe, expect, it } from "vitest";
import { frenchDate, frenchNumber } from "../src/app/format";

const when = [Date.UTC(2026, 0, 1, 0, 0, 0), Date.UTC(2026, 6, 14, 9, 5, 7), Date.UTC(1999, 11, 31, 23, 59, 59)];

describe("dates", () => {
  it.each<[string, Intl.DateTimeFormatOptions | undefined, (d: Date, o?: Intl.DateTimeFormatOptions) => string]>([
    ["date and time (no options)", undefined, (d) => d.toLocaleString("fr-FR")],
    ["hour and minute", { hour: "2-digit", minute: "2-digit" }, (d, o) => d.toLocaleTimeString("fr-FR", o)],
    ["month and year", { month: "long", year: "numeric" }, (d, o) => d.toLocaleDateString("fr-FR", o)],
    ["same options, other order", { year: "numeric", month: "long" }, (d, o) => d.toLocaleDateString("fr-FR", o)],
    [
      "weekday, day, month",
      { weekday: "long", day: "numeric", month: "long" },
      (d, o) => d.toLocaleDateString("fr-FR", o),
    ],
  ])("%s", (_, opts, expected) => {
    for (const ms of when) expect(frenchDate(ms, opts)).toBe(expected(new Date(ms), opts));
  });

  it("keeps each set of options apart", () => {
    const ms = when[1]!;
    const a = frenchDate(ms, { hour: "2-digit", minute: "2-digit" });
    const b = frenchDate(ms, { month: "long", year: "numeric" });
    expect(a).not.toBe(b);
    expect(frenchDate(ms, { hour: "2-digit", minute: "2-digit" })).toBe(a);
  });
});

describe("numbers", () => {
  it.each([
    [1234.5678, 1],
    [1234.5678, 6],
    [0.1 + 0.2, 6],
    [-42, 1],
    [1e21, 1],
  ])("%d with at most %i decimals", (v, digits) => {
    expect(frenchNumber(v, digits)).toBe(v.toLocaleString("fr-FR", { maximumFractionDigits: digits }));
  });
});
