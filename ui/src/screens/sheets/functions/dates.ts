// Dates and times as serial numbers: days counted from 30 December 1899 (day 0), a time as the
// fraction of a day, one calendar for every year (so 1 January 1900 is day 2, and there is no
// 29 February 1900), as Calc counts them and as the grid shows them. Two-digit years read as
// 1930 to 2029. Months added to a date stop at the end of a shorter month.

import { readLocaleDate } from "../localeNumber";
import { sheetLang } from "../lang";
import { bool, flat, int, omitted, scalar, stop, text, toNumber, type Arg } from "./values";

const DAY_MS = 86_400_000;
/** Day 0 as milliseconds of the Unix clock. */
const EPOCH_MS = Date.UTC(1899, 11, 30);

export interface Ymd {
  y: number;
  m: number;
  d: number;
}

/** The serial of a day; months and days past their ends carry over, as DATE does. */
export function serialOf(y: number, m: number, d: number): number {
  const t = new Date(0);
  t.setUTCFullYear(y, m - 1, d);
  t.setUTCHours(0, 0, 0, 0);
  return Math.round((t.getTime() - EPOCH_MS) / DAY_MS);
}

/** The day of a serial (its fraction dropped). */
export function ymdOf(serial: number): Ymd {
  const t = new Date(EPOCH_MS + Math.floor(serial) * DAY_MS);
  return { y: t.getUTCFullYear(), m: t.getUTCMonth() + 1, d: t.getUTCDate() };
}

export const isLeap = (y: number) => (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0;
export const daysIn = (y: number, m: number) =>
  [31, isLeap(y) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][m - 1]!;

/** A serial argument: a number, or a text that reads as a date. */
export function serialArg(a: Arg | undefined, def?: number): number {
  if (omitted(a) && def !== undefined) return def;
  const v = scalar(a);
  if (typeof v === "string") {
    const d = readLocaleDate(v.trim(), sheetLang()) ?? readLocaleDate(v.trim(), "en");
    if (d) return d.value;
  }
  const n = toNumber(v);
  if (n < -693_594 || n > 2_958_465) return stop("#NUM!");
  return n;
}

/** A time of day in whole seconds, rounded as the clock parts are shown. */
function secondsOf(serial: number): number {
  const frac = serial - Math.floor(serial);
  return Math.round(frac * 86_400) % 86_400;
}

/** Monday 0 … Sunday 6. */
const weekdayMon0 = (serial: number) => (((Math.floor(serial) + 5) % 7) + 7) % 7;

/** ISO 8601 week number: weeks from Monday, the first holding the year's first Thursday. */
export function isoWeek(serial: number): number {
  const day = Math.floor(serial);
  const thursday = day - weekdayMon0(day) + 3;
  const { y } = ymdOf(thursday);
  return Math.floor((thursday - serialOf(y, 1, 1)) / 7) + 1;
}

/** The same day `months` months on, or the month's last day when it is shorter. */
export function addMonths(serial: number, months: number): number {
  const { y, m, d } = ymdOf(serial);
  const total = y * 12 + (m - 1) + months;
  const ny = Math.floor(total / 12);
  const nm = (total % 12) + 1;
  return serialOf(ny, nm, Math.min(d, daysIn(ny, nm)));
}

const WEEKEND_CODES: Record<number, string> = {
  1: "0000011",
  2: "1000001",
  3: "1100000",
  4: "0110000",
  5: "0011000",
  6: "0001100",
  7: "0000110",
  11: "0000001",
  12: "1000000",
  13: "0100000",
  14: "0010000",
  15: "0001000",
  16: "0000100",
  17: "0000010",
};

/** Which days (Monday first) are the weekend: a code (1 to 7, 11 to 17) or a mask "0000011". */
function weekendOf(a: Arg | undefined): boolean[] {
  if (omitted(a)) return [false, false, false, false, false, true, true];
  const v = scalar(a);
  const mask = typeof v === "string" ? v : WEEKEND_CODES[Math.trunc(toNumber(v))];
  if (!mask || !/^[01]{7}$/.test(mask) || mask === "1111111") return stop(typeof v === "string" ? "#VALUE!" : "#NUM!");
  return [...mask].map((c) => c === "1");
}

function holidaysOf(a: Arg | undefined): Set<number> {
  const out = new Set<number>();
  if (omitted(a)) return out;
  for (const v of flat(a)) if (v !== null && v !== undefined && v !== "") out.add(Math.floor(toNumber(v)));
  return out;
}

function networkDays(start: number, end: number, weekend: boolean[], holidays: Set<number>): number {
  const [lo, hi, sign] = start <= end ? [start, end, 1] : [end, start, -1];
  let n = 0;
  for (let d = lo; d <= hi; d++) if (!weekend[weekdayMon0(d)] && !holidays.has(d)) n++;
  return n * sign;
}

function workday(start: number, days: number, weekend: boolean[], holidays: Set<number>): number {
  let d = start;
  const step = days < 0 ? -1 : 1;
  for (let left = Math.abs(days); left > 0;) {
    d += step;
    if (!weekend[weekdayMon0(d)] && !holidays.has(d)) left--;
  }
  return d;
}

/** Days between two dates on a 360-day year, US (NASD) or European. */
function days360(a: number, b: number, european: boolean): number {
  const s = ymdOf(a);
  const e = ymdOf(b);
  if (european) {
    if (s.d === 31) s.d = 30;
    if (e.d === 31) e.d = 30;
  } else {
    const lastOfFeb = (x: Ymd) => x.m === 2 && x.d === daysIn(x.y, 2);
    if (s.d === 31) s.d = 30;
    else if (lastOfFeb(s)) s.d = 30;
    if (e.d === 31 && s.d === 30) e.d = 30;
  }
  return (e.y - s.y) * 360 + (e.m - s.m) * 30 + (e.d - s.d);
}

function datedif(a: number, b: number, unit: string): number {
  if (a > b) return stop("#NUM!");
  const s = ymdOf(a);
  const e = ymdOf(b);
  const months = (e.y - s.y) * 12 + (e.m - s.m) - (e.d < s.d ? 1 : 0);
  switch (unit.toLowerCase()) {
    case "d":
      return Math.floor(b) - Math.floor(a);
    case "m":
      return months;
    case "y":
      return Math.floor(months / 12);
    case "ym":
      return months % 12;
    case "md": {
      if (e.d >= s.d) return e.d - s.d;
      const pm = e.m === 1 ? 12 : e.m - 1;
      const py = e.m === 1 ? e.y - 1 : e.y;
      return daysIn(py, pm) - s.d + e.d;
    }
    case "yd": {
      let from = serialOf(e.y, s.m, Math.min(s.d, daysIn(e.y, s.m)));
      if (from > Math.floor(b)) from = serialOf(e.y - 1, s.m, Math.min(s.d, daysIn(e.y - 1, s.m)));
      return Math.floor(b) - from;
    }
  }
  return stop("#NUM!");
}

/** A week number with weeks starting on `start` (Monday 0), week 1 holding 1 January. */
function weekNumber(serial: number, start: number): number {
  const { y } = ymdOf(serial);
  const jan1 = serialOf(y, 1, 1);
  const offset = (weekdayMon0(jan1) - start + 7) % 7;
  return Math.floor((Math.floor(serial) - jan1 + offset) / 7) + 1;
}

const WEEK_STARTS: Record<number, number> = { 1: 6, 17: 6, 2: 0, 11: 0, 12: 1, 13: 2, 14: 3, 15: 4, 16: 5 };

function weekday(serial: number, type: number): number {
  const mon0 = weekdayMon0(serial);
  switch (type) {
    case 1:
    case 17:
      return ((mon0 + 1) % 7) + 1;
    case 2:
    case 11:
      return mon0 + 1;
    case 3:
      return mon0;
  }
  if (type >= 12 && type <= 16) return ((mon0 - (type - 11) + 7) % 7) + 1;
  return stop("#NUM!");
}

/** Two-digit years as 1930 to 2029; any other year as written. */
const yearOf = (y: number) => (y >= 0 && y < 30 ? 2000 + y : y >= 30 && y < 100 ? 1900 + y : y);

/** The serial of the moment, in the computer's time zone. */
function nowSerial(): number {
  const t = new Date();
  return (t.getTime() - t.getTimezoneOffset() * 60_000 - EPOCH_MS) / DAY_MS;
}

type Fn = (...args: Arg[]) => unknown;

export const DATE_FUNCTIONS: Record<string, Fn> = {
  DATE: (y, m, d) => {
    const year = yearOf(int(y));
    if (year < 0 || year > 9999) return stop("#NUM!");
    return serialOf(year, int(m), int(d));
  },
  TIME: (h, m, s) => {
    const secs = int(h) * 3600 + int(m) * 60 + int(s);
    if (secs < 0) return stop("#NUM!");
    return (secs % 86_400) / 86_400;
  },
  DATEVALUE: (t) => {
    const s = text(t);
    const d = readLocaleDate(s.trim(), sheetLang()) ?? readLocaleDate(s.trim(), "en");
    if (!d || d.value < 1) return stop("#VALUE!");
    return Math.floor(d.value);
  },
  TIMEVALUE: (t) => {
    const s = text(t);
    const d = readLocaleDate(s.trim(), sheetLang()) ?? readLocaleDate(s.trim(), "en");
    if (!d) return stop("#VALUE!");
    return d.value - Math.floor(d.value);
  },
  DAY: (a) => ymdOf(serialArg(a)).d,
  MONTH: (a) => ymdOf(serialArg(a)).m,
  YEAR: (a) => ymdOf(serialArg(a)).y,
  HOUR: (a) => Math.floor(secondsOf(serialArg(a)) / 3600),
  MINUTE: (a) => Math.floor((secondsOf(serialArg(a)) % 3600) / 60),
  SECOND: (a) => secondsOf(serialArg(a)) % 60,
  NOW: () => nowSerial(),
  TODAY: () => Math.floor(nowSerial()),
  WEEKDAY: (a, t) => weekday(serialArg(a), int(t, 1)),
  WEEKNUM: (a, t) => {
    const type = int(t, 1);
    const s = serialArg(a);
    if (type === 21) return isoWeek(s);
    const start = WEEK_STARTS[type];
    if (start === undefined) return stop("#NUM!");
    return weekNumber(s, start);
  },
  ISOWEEKNUM: (a) => isoWeek(serialArg(a)),
  EDATE: (a, m) => addMonths(serialArg(a), int(m)),
  EOMONTH: (a, m) => {
    const start = ymdOf(serialArg(a));
    const { y, m: mm } = ymdOf(addMonths(serialOf(start.y, start.m, 1), int(m)));
    return serialOf(y, mm, daysIn(y, mm));
  },
  DATEDIF: (a, b, u) => datedif(serialArg(a), serialArg(b), text(u)),
  DAYS: (end, start) => Math.floor(serialArg(end)) - Math.floor(serialArg(start)),
  DAYS360: (a, b, method) => {
    const s = serialArg(a);
    const e = serialArg(b);
    const eu = bool(method, false);
    return s <= e ? days360(s, e, eu) : -days360(e, s, eu);
  },
  NETWORKDAYS: (a, b, h) =>
    networkDays(Math.floor(serialArg(a)), Math.floor(serialArg(b)), weekendOf(undefined), holidaysOf(h)),
  "NETWORKDAYS.INTL": (a, b, w, h) =>
    networkDays(Math.floor(serialArg(a)), Math.floor(serialArg(b)), weekendOf(w), holidaysOf(h)),
  WORKDAY: (a, n, h) => workday(Math.floor(serialArg(a)), int(n), weekendOf(undefined), holidaysOf(h)),
  "WORKDAY.INTL": (a, n, w, h) => workday(Math.floor(serialArg(a)), int(n), weekendOf(w), holidaysOf(h)),
};
