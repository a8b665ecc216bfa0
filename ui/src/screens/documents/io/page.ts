// A document's page: its size and margins, its header and footer and where its page numbers go,
// as the page properties store them (JSON written by the interface, never read by the core).

export type PageSize = "a4" | "a5" | "letter";
export type Margins = "normal" | "narrow" | "wide";
export type NumberPosition =
  "header-left" | "header-center" | "header-right" | "footer-left" | "footer-center" | "footer-right";

export interface Page {
  size: PageSize;
  margins: Margins;
  header: string;
  footer: string;
  showPageNumbers: boolean;
  pageNumberPosition: NumberPosition;
  /** The language the spell checker follows. */
  lang: "fr" | "en";
}

export const SIZES: PageSize[] = ["a4", "a5", "letter"];
export const MARGINS: Margins[] = ["normal", "narrow", "wide"];
export const POSITIONS: NumberPosition[] = [
  "header-left",
  "header-center",
  "header-right",
  "footer-left",
  "footer-center",
  "footer-right",
];

/** Width and height in millimetres. */
export const PAGE_MM: Record<PageSize, { width: number; height: number }> = {
  a4: { width: 210, height: 297 },
  a5: { width: 148, height: 210 },
  letter: { width: 215.9, height: 279.4 },
};

/** Margins in millimetres: top, right, bottom, left. */
export const MARGIN_MM: Record<Margins, { top: number; right: number; bottom: number; left: number }> = {
  normal: { top: 25, right: 25, bottom: 25, left: 25 },
  narrow: { top: 12.7, right: 12.7, bottom: 12.7, left: 12.7 },
  wide: { top: 25, right: 50.8, bottom: 25, left: 50.8 },
};

const DEFAULT: Page = {
  size: "a4",
  margins: "normal",
  header: "",
  footer: "",
  showPageNumbers: false,
  pageNumberPosition: "footer-right",
  lang: "fr",
};

/**
 * The body text of the files written (.docx, .odt), as the editor shows it: its font, size and
 * space after a paragraph.
 */
export const BODY_FONT = "Georgia";
export const BODY_PT = 12;
export const BODY_AFTER_PT = 7;

/** The stored page properties, anything missing or unknown at its default. */
export function readPage(json: string | null): Page {
  let v: Record<string, unknown> | null = null;
  try {
    const parsed = JSON.parse(json ?? "null") as unknown;
    if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) v = parsed as Record<string, unknown>;
  } catch {
    v = null;
  }
  if (!v) return { ...DEFAULT };
  const pick = <T>(value: unknown, allowed: readonly T[], fallback: T): T =>
    allowed.includes(value as T) ? (value as T) : fallback;
  return {
    size: pick(v.size, SIZES, DEFAULT.size),
    margins: pick(v.margins, MARGINS, DEFAULT.margins),
    header: typeof v.header === "string" ? v.header : "",
    footer: typeof v.footer === "string" ? v.footer : "",
    showPageNumbers: v.showPageNumbers === true,
    pageNumberPosition: pick(v.pageNumberPosition, POSITIONS, DEFAULT.pageNumberPosition),
    lang: pick(v.lang, ["fr", "en"] as const, DEFAULT.lang),
  };
}
