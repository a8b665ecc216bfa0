// Values typed the way the interface's language writes them. In French: "75,5", "1 234,50",
// "12 €", "-3,5 €", "12,5 %", "19/12/2026", "19/12/2026 14:30", "14:30"; in English: "75.5",
// "1,234.50", "$12", "-$3.50", "12.5%", "12/19/2026", "12/19/2026 2:30 PM". The cell stores the
// canonical text ("75.5", a date as its serial number of days since 30 December 1899), the form
// formulas, the core and other programs read; the sign or the date asks for the cell's number
// format when it has none. What a cell shows and what its editor offers go the other way.

import { sheetLang, type SheetLang } from "./lang";

export interface TypedNumber {
  /** The number itself: "12,5 %" is 0.125, a date its serial. */
  value: number;
  /** The canonical text stored in the cell. */
  text: string;
  /** The format the sign or the date asked for. */
  format?: "currency" | "percent" | "date";
}

// A space, a no-break space or a narrow no-break space (what Intl writes) between digit groups
// and before a sign; a typed minus may be the real minus sign U+2212.
const SPACE = "[ \\u00a0\\u202f]";
const FR_NUMBER = new RegExp(
  "^([+\\-\\u2212]?)" +
    // Whole part: plain digits, or groups of three after the first one to three.
    `(\\d{1,3}(?:${SPACE}\\d{3})+|\\d+)?` +
    // Fraction: after a comma or a point; the point is the canonical form and always reads.
    "(?:[,.](\\d+))?" +
    "(?:[eE]([+\\-]?\\d{1,3}))?" +
    `(?:${SPACE}?(€|%))?$`,
);
const EN_NUMBER = new RegExp(
  "^([+\\-\\u2212]?)([$€])?([+\\-\\u2212]?)" +
    "(\\d{1,3}(?:,\\d{3})+|\\d+)?" +
    "(?:\\.(\\d+))?" +
    "(?:[eE]([+\\-]?\\d{1,3}))?" +
    `(?:${SPACE}?(%|€|\\$))?$`,
);

/** A typed text read as a number, or null when it is not one (it is then stored as text). */
export function readLocaleNumber(typed: string, lang: SheetLang = sheetLang()): TypedNumber | null {
  const t = typed.trim();
  let sign: string;
  let whole: string | undefined;
  let fraction: string | undefined;
  let exponent: string | undefined;
  let unit: string | undefined;
  if (lang === "fr") {
    const m = FR_NUMBER.exec(t);
    if (!m) return null;
    [, sign = "", whole, fraction, exponent, unit] = m;
    whole = whole?.replace(/[ \u00a0\u202f]/g, "");
  } else {
    const m = EN_NUMBER.exec(t);
    if (!m) return null;
    const [, s1 = "", pre, s2 = "", w, f, e, post] = m;
    // One sign, before or after a leading currency sign; one unit, before or after.
    if ((s1 && s2) || (pre && post)) return null;
    [sign, whole, fraction, exponent, unit] = [s1 || s2, w?.replace(/,/g, ""), f, e, pre ?? post];
  }
  if (whole === undefined && fraction === undefined) return null;
  const digits = `${whole ?? "0"}${fraction !== undefined ? `.${fraction}` : ""}`;
  // A per cent moves the decimal point in the text, so that "14,3 %" is 0.143 and not the
  // 0.14300000000000002 a division gives.
  const exp = Number(exponent ?? "0") - (unit === "%" ? 2 : 0);
  const value = Number(`${sign === "" || sign === "+" ? "" : "-"}${digits}e${exp}`);
  if (!Number.isFinite(value)) return null;
  const out: TypedNumber = { value: Object.is(value, -0) ? 0 : value, text: canonical(value) };
  if (unit === "€" || unit === "$") out.format = "currency";
  if (unit === "%") out.format = "percent";
  return out;
}

// ---- dates and times ----

const DAY_MS = 86_400_000;
/** The serial of 1 January 1970 (serials count days from 30 December 1899). */
const EPOCH_SERIAL = 25_569;

/** The serial of a day, or null for a day that does not exist (31/02). */
export function dateSerial(y: number, m: number, d: number): number | null {
  if (m < 1 || m > 12 || d < 1 || d > 31 || y < 1900 || y > 9999) return null;
  const t = Date.UTC(y, m - 1, d);
  const back = new Date(t);
  if (back.getUTCFullYear() !== y || back.getUTCMonth() !== m - 1 || back.getUTCDate() !== d) return null;
  return t / DAY_MS + EPOCH_SERIAL;
}

/** A two-digit year as spreadsheets read it: 00 to 29 in the 2000s, 30 to 99 in the 1900s. */
const fullYear = (y: string) => (y.length <= 2 ? (Number(y) < 30 ? 2000 : 1900) + Number(y) : Number(y));

const TIME = "(\\d{1,2}):(\\d{2})(?::(\\d{2}))?(?:\\s*([AaPp])\\.?[Mm]\\.?)?";
const DATE = new RegExp(`^(\\d{1,2})[/.-](\\d{1,2})[/.-](\\d{4}|\\d{2})(?:[ T]+${TIME})?$`);
const ISO = new RegExp(`^(\\d{4})-(\\d{1,2})-(\\d{1,2})(?:[ T]+${TIME})?$`);
const TIME_ONLY = new RegExp(`^${TIME}$`);

/** A time of day as the fraction of a day, or null. */
function timeFraction(h?: string, mi?: string, s?: string, ampm?: string): number | null {
  if (h === undefined) return 0;
  let hh = Number(h);
  const mm = Number(mi);
  const ss = Number(s ?? "0");
  if (ampm) {
    if (hh < 1 || hh > 12) return null;
    hh = (hh % 12) + (/[Pp]/.test(ampm) ? 12 : 0);
  }
  if (hh > 23 || mm > 59 || ss > 59) return null;
  return (hh * 3600 + mm * 60 + ss) / 86_400;
}

/** A typed date, date and time, or time of day, as its serial; null when it is none. */
export function readLocaleDate(typed: string, lang: SheetLang = sheetLang()): TypedNumber | null {
  const t = typed.trim();
  let day: number | null = null;
  let time: number | null = null;
  let m = ISO.exec(t);
  if (m) {
    day = dateSerial(Number(m[1]), Number(m[2]), Number(m[3]));
    time = timeFraction(m[4], m[5], m[6], m[7]);
  } else if ((m = DATE.exec(t))) {
    const [a, b] = [Number(m[1]), Number(m[2])];
    // French day/month/year; English month/day/year.
    day = lang === "fr" ? dateSerial(fullYear(m[3]!), b, a) : dateSerial(fullYear(m[3]!), a, b);
    time = timeFraction(m[4], m[5], m[6], m[7]);
  } else if ((m = TIME_ONLY.exec(t))) {
    const f = timeFraction(m[1], m[2], m[3], m[4]);
    return f === null ? null : { value: f, text: canonical(f), format: "date" };
  }
  if (day === null || time === null) return null;
  const v = day + time;
  return { value: v, text: canonical(v), format: "date" };
}

/** The canonical text of a number: the shortest that reads back the same, with a point. */
export function canonical(v: number): string {
  return String(Object.is(v, -0) ? 0 : v);
}

/** A serial as the interface's language writes a date, a date and time, or a time of day. */
export function serialText(n: number, lang: SheetLang = sheetLang()): string {
  const ms = Math.round((n - EPOCH_SERIAL) * DAY_MS);
  const d = new Date(ms);
  const p = (x: number) => String(x).padStart(2, "0");
  const y = d.getUTCFullYear();
  const date =
    lang === "fr"
      ? `${p(d.getUTCDate())}/${p(d.getUTCMonth() + 1)}/${y}`
      : `${d.getUTCMonth() + 1}/${d.getUTCDate()}/${y}`;
  const secs = Math.round((n - Math.floor(n)) * 86_400) % 86_400;
  const h = Math.floor(secs / 3600);
  const mi = Math.floor((secs % 3600) / 60);
  const s = secs % 60;
  const clock =
    lang === "fr"
      ? `${p(h)}:${p(mi)}${s ? `:${p(s)}` : ""}`
      : `${((h + 11) % 12) + 1}:${p(mi)}${s ? `:${p(s)}` : ""} ${h < 12 ? "AM" : "PM"}`;
  if (n >= 0 && n < 1) return clock;
  return secs === 0 ? date : `${date} ${clock}`;
}

/**
 * A cell's stored text as the formula bar and the cell editor show it for editing: a number
 * with the decimal comma in French ("75.5" → "75,5"), a date cell as its date, anything else as
 * stored. What the editor gives back reads as the same value.
 */
export function editText(stored: string, format?: string | null, lang: SheetLang = sheetLang()): string {
  if (format === "date" && /^-?\d+(\.\d+)?$/.test(stored)) return serialText(Number(stored), lang);
  if (lang === "fr" && /^-?\d+\.\d+$/.test(stored)) return stored.replace(".", ",");
  return stored;
}

/** A number as the grid shows it without a format: up to twelve significant digits, the language's decimal sign. */
export function plainNumber(v: number, lang: SheetLang = sheetLang()): string {
  const s = Number.isInteger(v) ? String(v) : String(Number(v.toPrecision(12)));
  return lang === "fr" ? s.replace(".", ",") : s;
}

/** What a cell stores for a typed text: the text itself, its type, and the format a sign asked for. */
export interface StoredForm {
  value: string;
  data_type: "formula" | "number" | "boolean" | "text" | "date";
  format?: TypedNumber["format"];
}

export function storedForm(typed: string, lang: SheetLang = sheetLang()): StoredForm {
  // A leading apostrophe keeps what follows as typed, a text even when it looks like a formula.
  if (typed.startsWith("'") && typed.length > 1) return { value: typed.slice(1), data_type: "text" };
  if (typed.startsWith("=")) return { value: typed, data_type: "formula" };
  const n = readLocaleNumber(typed, lang);
  if (n)
    return n.format ? { value: n.text, data_type: "number", format: n.format } : { value: n.text, data_type: "number" };
  const d = readLocaleDate(typed, lang);
  if (d) return { value: d.text, data_type: "date", format: "date" };
  if (/^\s*(true|vrai|false|faux)\s*$/i.test(typed)) return { value: typed, data_type: "boolean" };
  return { value: typed, data_type: "text" };
}
