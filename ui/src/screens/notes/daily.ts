// The note of a day and the templates: the choices kept for the user (the pattern naming the day's
// note, the template of a new day, the folder of templates) and the days before and after.

export interface DailyChoices {
  /** The folder then the name of the day's note: "Journal/AAAA-MM-JJ". */
  pattern: string;
  /** The template note a new day is made from, or null for an empty note. */
  templateId: string | null;
  /** The folder of a brought-in vault holding its templates. */
  templatesFolder: string;
}

const KEY = "valtrix.notes.daily";
export const DEFAULT_DAILY: DailyChoices = {
  pattern: "Journal/AAAA-MM-JJ",
  templateId: null,
  templatesFolder: "Modèles",
};

export function readDailyChoices(storage: Storage = localStorage): DailyChoices {
  try {
    const v = JSON.parse(storage.getItem(KEY) ?? "null") as Partial<DailyChoices> | null;
    if (!v || typeof v !== "object") return DEFAULT_DAILY;
    return {
      pattern: typeof v.pattern === "string" && v.pattern.trim() ? v.pattern : DEFAULT_DAILY.pattern,
      templateId: typeof v.templateId === "string" ? v.templateId : null,
      templatesFolder:
        typeof v.templatesFolder === "string" && v.templatesFolder.trim()
          ? v.templatesFolder
          : DEFAULT_DAILY.templatesFolder,
    };
  } catch {
    return DEFAULT_DAILY;
  }
}

export function writeDailyChoices(c: DailyChoices, storage: Storage = localStorage): void {
  storage.setItem(KEY, JSON.stringify(c));
}

const pad = (n: number) => String(n).padStart(2, "0");

/** The day of `d` on the user's clock, "2026-12-20". */
export function isoDay(d: Date): string {
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** The time of `d` on the user's clock, "09:30". */
export function isoTime(d: Date): string {
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

/** The day `by` days after `day` ("2026-12-31", 1 → "2027-01-01"). */
export function shiftDay(day: string, by: number): string {
  const [y, m, d] = day.split("-").map(Number);
  return isoDay(new Date(y!, m! - 1, d! + by));
}
