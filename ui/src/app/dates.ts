// The arithmetic behind the date and time fields: a month drawn as weeks starting on the day the
// language starts them (Monday in French), its names in that language, and what a person types
// in a date or time field ("21/12/2026", "21/12", "1400", "9h30") read as the value it means.
// Dates are "YYYY-MM-DD" and times "HH:MM", as the fields' values always are.

export type Lang = "fr" | "en";

const LOCALE: Record<Lang, string> = { fr: "fr-FR", en: "en-US" };

/** The first day of the week, 0 for Sunday, 1 for Monday. */
export function firstWeekday(lang: Lang): number {
  return lang === "fr" ? 1 : 0;
}

const pad = (n: number, w = 2) => String(n).padStart(w, "0");

export function isoDay(y: number, m: number, d: number): string {
  return `${pad(y, 4)}-${pad(m + 1)}-${pad(d)}`;
}

/** Year, month (0-11) and day of a "YYYY-MM-DD", or null when it is not one. */
export function readIso(iso: string): { y: number; m: number; d: number } | null {
  const x = /^(\d{4})-(\d{2})-(\d{2})$/.exec(iso);
  if (!x) return null;
  const y = Number(x[1]);
  const m = Number(x[2]) - 1;
  const d = Number(x[3]);
  return validDay(y, m, d) ? { y, m, d } : null;
}

function daysIn(y: number, m: number): number {
  return new Date(Date.UTC(y, m + 1, 0)).getUTCDate();
}

function validDay(y: number, m: number, d: number): boolean {
  return y >= 1 && y <= 9999 && m >= 0 && m <= 11 && d >= 1 && d <= daysIn(y, m);
}

export function todayIso(now = new Date()): string {
  return isoDay(now.getFullYear(), now.getMonth(), now.getDate());
}

/** The day `n` days after `iso` (before, when negative). */
export function addDays(iso: string, n: number): string {
  const p = readIso(iso);
  if (!p) return iso;
  const t = new Date(Date.UTC(p.y, p.m, p.d + n));
  return isoDay(t.getUTCFullYear(), t.getUTCMonth(), t.getUTCDate());
}

/** The same day `n` months later, or the month's last day when it has fewer. */
export function addMonths(iso: string, n: number): string {
  const p = readIso(iso);
  if (!p) return iso;
  const k = p.y * 12 + p.m + n;
  const y = Math.floor(k / 12);
  const m = k - y * 12;
  return isoDay(y, m, Math.min(p.d, daysIn(y, m)));
}

/**
 * The weeks drawn for month `m` (0-11) of year `y`: six rows of seven days, the first column
 * being the language's first weekday; days of the months around have `inMonth` false.
 */
export function monthWeeks(y: number, m: number, lang: Lang): { iso: string; day: number; inMonth: boolean }[][] {
  const first = new Date(Date.UTC(y, m, 1)).getUTCDay();
  const back = (first - firstWeekday(lang) + 7) % 7;
  const start = isoDay(y, m, 1);
  const weeks: { iso: string; day: number; inMonth: boolean }[][] = [];
  for (let w = 0; w < 6; w++) {
    const row = [];
    for (let i = 0; i < 7; i++) {
      const iso = addDays(start, w * 7 + i - back);
      const p = readIso(iso)!;
      row.push({ iso, day: p.d, inMonth: p.m === m });
    }
    weeks.push(row);
  }
  return weeks;
}

/** The short names of the weekdays in the order the weeks are drawn ("lun." … "dim." in French). */
export function weekdayNames(lang: Lang): { short: string; long: string }[] {
  const short = new Intl.DateTimeFormat(LOCALE[lang], { weekday: "short", timeZone: "UTC" });
  const long = new Intl.DateTimeFormat(LOCALE[lang], { weekday: "long", timeZone: "UTC" });
  // 2023-01-01 was a Sunday.
  return Array.from({ length: 7 }, (_, i) => {
    const d = new Date(Date.UTC(2023, 0, 1 + ((i + firstWeekday(lang)) % 7)));
    return { short: short.format(d), long: long.format(d) };
  });
}

/** "décembre 2026" in French, "December 2026" in English, with a capital first letter. */
export function monthTitle(y: number, m: number, lang: Lang): string {
  const s = new Intl.DateTimeFormat(LOCALE[lang], { month: "long", year: "numeric", timeZone: "UTC" }).format(
    new Date(Date.UTC(y, m, 1)),
  );
  return s.charAt(0).toUpperCase() + s.slice(1);
}

/** A day written out in full, for a day's button to be read aloud: "lundi 21 décembre 2026". */
export function longDay(iso: string, lang: Lang): string {
  const p = readIso(iso);
  if (!p) return iso;
  return new Intl.DateTimeFormat(LOCALE[lang], { dateStyle: "full", timeZone: "UTC" }).format(
    new Date(Date.UTC(p.y, p.m, p.d)),
  );
}

/** How the field shows a date: 21/12/2026 in French, 12/21/2026 in English; nothing for none. */
export function shownDay(iso: string, lang: Lang): string {
  const p = readIso(iso);
  if (!p) return "";
  return lang === "fr" ? `${pad(p.d)}/${pad(p.m + 1)}/${pad(p.y, 4)}` : `${pad(p.m + 1)}/${pad(p.d)}/${pad(p.y, 4)}`;
}

/**
 * What was typed in a date field: "" when it is blank, the date it means, or null when it means
 * none. Day, month and year in the language's order, separated by "/", ".", "-" or spaces; the
 * year may have two digits (20xx) or be left out (this year); "YYYY-MM-DD" is read too, and eight
 * digits in a row as a whole date.
 */
export function readTypedDay(text: string, lang: Lang, now = new Date()): string | null {
  const s = text.trim();
  if (!s) return "";
  if (/^\d{4}-\d{1,2}-\d{1,2}$/.test(s)) {
    const [y = 0, m = 0, d = 0] = s.split("-").map(Number);
    return validDay(y, m - 1, d) ? isoDay(y, m - 1, d) : null;
  }
  let parts: string[];
  if (/^\d{8}$/.test(s)) parts = [s.slice(0, 2), s.slice(2, 4), s.slice(4)];
  else if (/^\d{1,2}[/.\-\s]+\d{1,2}([/.\-\s]+\d{2}(\d{2})?)?$/.test(s)) parts = s.split(/[/.\-\s]+/);
  else return null;
  const [a = 0, b = 0, c] = parts.map(Number);
  const [d, m] = lang === "fr" ? [a, b] : [b, a];
  let y = c === undefined ? now.getFullYear() : c;
  if (parts[2]?.length === 2) y = 2000 + y;
  return validDay(y, m - 1, d) ? isoDay(y, m - 1, d) : null;
}

/** Whether `text` is a whole date as typed: its year in four digits (or the eight digits of one). */
export function isWholeDay(text: string): boolean {
  return /^\s*(\d{1,2}[/.\-\s]+\d{1,2}[/.\-\s]+\d{4}|\d{4}-\d{1,2}-\d{1,2}|\d{8})\s*$/.test(text);
}

/**
 * What was typed in a time field: "" when blank, "HH:MM", or null when it is no time of day.
 * "14", "14:30", "14h", "14h30", "14.30", "1430", "930" and "9" are all read.
 */
export function readTypedTime(text: string): string | null {
  const s = text.trim().toLowerCase();
  if (!s) return "";
  let h: number;
  let m: number;
  const sep = /^(\d{1,2})\s*(?:[:h.]\s*(\d{1,2})?)?$/.exec(s);
  if (sep) {
    h = Number(sep[1]);
    m = sep[2] === undefined ? 0 : Number(sep[2]);
  } else if (/^\d{3,4}$/.test(s)) {
    h = Number(s.slice(0, s.length - 2));
    m = Number(s.slice(-2));
  } else return null;
  return h <= 23 && m <= 59 ? `${pad(h)}:${pad(m)}` : null;
}
