// Numbers typed the way a French reader writes them: "75,5", "1 234,50", "12 €", "12,5 %". The
// cell stores the canonical number text ("75.5"), the form formulas, the core and other programs
// read; the euro and per cent signs become the cell's number format when it has none.

export interface TypedNumber {
  /** The number itself: "12,5 %" is 0.125. */
  value: number;
  /** The canonical text stored in the cell. */
  text: string;
  /** The format the sign asked for. */
  format?: "currency" | "percent";
}

// A space, a no-break space or a narrow no-break space (what Intl writes) between digit groups
// and before a sign; a typed minus may be the real minus sign U+2212.
const SPACE = "[ \\u00a0\\u202f]";
const NUMBER = new RegExp(
  "^([+\\-\\u2212]?)" +
    // Whole part: plain digits, or groups of three after the first one to three.
    `(\\d{1,3}(?:${SPACE}\\d{3})+|\\d+)?` +
    // Fraction: after a comma or a point; the point is the canonical form and always reads.
    "(?:[,.](\\d+))?" +
    "(?:[eE]([+\\-]?\\d{1,3}))?" +
    `(?:${SPACE}?(€|%))?$`,
);

/** A typed text read as a number, or null when it is not one (it is then stored as text). */
export function readLocaleNumber(typed: string): TypedNumber | null {
  const m = NUMBER.exec(typed.trim());
  if (!m) return null;
  const [, sign, whole, fraction, exponent, unit] = m;
  if (whole === undefined && fraction === undefined) return null;
  const digits = `${(whole ?? "0").replace(/[ \u00a0\u202f]/g, "")}${fraction !== undefined ? `.${fraction}` : ""}`;
  // A per cent moves the decimal point in the text, so that "14,3 %" is 0.143 and not the
  // 0.14300000000000002 a division gives.
  const exp = Number(exponent ?? "0") - (unit === "%" ? 2 : 0);
  const value = Number(`${sign === "" || sign === "+" ? "" : "-"}${digits}e${exp}`);
  if (!Number.isFinite(value)) return null;
  const out: TypedNumber = { value: Object.is(value, -0) ? 0 : value, text: canonical(value) };
  if (unit === "€") out.format = "currency";
  if (unit === "%") out.format = "percent";
  return out;
}

/** The canonical text of a number: the shortest that reads back the same, with a point. */
export function canonical(v: number): string {
  return String(Object.is(v, -0) ? 0 : v);
}

/**
 * A cell's stored text as the formula bar and the cell editor show it for editing: a stored
 * number with the decimal comma ("75.5" → "75,5"), anything else as stored. What the editor
 * gives back reads as the same number.
 */
export function editText(stored: string): string {
  return /^-?\d+\.\d+$/.test(stored) ? stored.replace(".", ",") : stored;
}

/** A number as the grid shows it without a format: up to twelve significant digits, French comma. */
export function plainNumber(v: number): string {
  const s = Number.isInteger(v) ? String(v) : String(Number(v.toPrecision(12)));
  return s.replace(".", ",");
}

/** What a cell stores for a typed text: the text itself, its type, and the format a sign asked for. */
export interface StoredForm {
  value: string;
  data_type: "formula" | "number" | "boolean" | "text";
  format?: TypedNumber["format"];
}

export function storedForm(typed: string): StoredForm {
  if (typed.startsWith("=")) return { value: typed, data_type: "formula" };
  const n = readLocaleNumber(typed);
  if (n)
    return n.format ? { value: n.text, data_type: "number", format: n.format } : { value: n.text, data_type: "number" };
  if (/^\s*(true|vrai|false|faux)\s*$/i.test(typed)) return { value: typed, data_type: "boolean" };
  return { value: typed, data_type: "text" };
}
