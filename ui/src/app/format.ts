// Sizes and dates as a French reader expects them.

export function formatSize(bytes: number): string {
  const units = ["o", "Ko", "Mo", "Go", "To"];
  let v = bytes;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  const text = i === 0 ? String(v) : frenchNumber(v, 1);
  return `${text} ${units[i]}`;
}

// One formatter for every date: building one per call costs more than the formatting itself.
const dates = new Intl.DateTimeFormat("fr-FR", { dateStyle: "long", timeStyle: "short" });

/** Core times are milliseconds since the Unix epoch. */
export function formatDate(ms: number): string {
  return dates.format(new Date(ms));
}

// Building an Intl formatter costs far more than formatting with one (about a millisecond in the
// web view): lists and grids that format a value per row take theirs from here, built once per
// set of options.
const dateFormats = new Map<string, Intl.DateTimeFormat>();
const numberFormats = new Map<number, Intl.NumberFormat>();

/** What `new Date(ms).toLocaleString("fr-FR", opts)` gives, with one formatter per `opts`. */
export function frenchDate(ms: number, opts?: Intl.DateTimeFormatOptions): string {
  // Without options, toLocaleString shows the date and the time, all numeric.
  const o = opts ?? {
    year: "numeric",
    month: "numeric",
    day: "numeric",
    hour: "numeric",
    minute: "numeric",
    second: "numeric",
  };
  const k = JSON.stringify(Object.entries(o).sort(([a], [b]) => (a < b ? -1 : 1)));
  let f = dateFormats.get(k);
  if (!f) dateFormats.set(k, (f = new Intl.DateTimeFormat("fr-FR", o)));
  return f.format(new Date(ms));
}

/** What `v.toLocaleString("fr-FR", { maximumFractionDigits })` gives, with one formatter per digit count. */
export function frenchNumber(v: number, maximumFractionDigits: number): string {
  let f = numberFormats.get(maximumFractionDigits);
  if (!f) numberFormats.set(maximumFractionDigits, (f = new Intl.NumberFormat("fr-FR", { maximumFractionDigits })));
  return f.format(v);
}
