// Sizes and dates as a French reader expects them.

export function formatSize(bytes: number): string {
  const units = ["o", "Ko", "Mo", "Go", "To"];
  let v = bytes;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  const text = i === 0 ? String(v) : v.toLocaleString("fr-FR", { maximumFractionDigits: 1 });
  return `${text} ${units[i]}`;
}

// One formatter for every date: building one per call costs more than the formatting itself.
const dates = new Intl.DateTimeFormat("fr-FR", { dateStyle: "long", timeStyle: "short" });

/** Core times are milliseconds since the Unix epoch. */
export function formatDate(ms: number): string {
  return dates.format(new Date(ms));
}
