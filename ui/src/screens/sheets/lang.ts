// The interface's language as the spreadsheet reads it: French (the interface's own), or English
// where the page says so. It decides how typed numbers and dates read, how formulas are shown and
// how texts sort.

export type SheetLang = "fr" | "en";

export function sheetLang(): SheetLang {
  const lang = typeof document !== "undefined" ? document.documentElement.lang : "";
  return lang.toLowerCase().startsWith("en") ? "en" : "fr";
}

/** Texts compared as the language sorts them, letter case and accents aside. */
export function collatorFor(lang: SheetLang): Intl.Collator {
  return new Intl.Collator(lang === "fr" ? "fr-FR" : "en-US", { sensitivity: "base" });
}
