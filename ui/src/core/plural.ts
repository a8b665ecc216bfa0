// Counts in French words: "1 action", "2 actions", "1 234 lignes". Every text that says how many
// of something there are goes through `count`, so that no screen writes "1 actions" or "(s)".

// French takes the singular for 0 and 1 (and 1,5): the plural rules say so, not `n === 1`.
const rules = new Intl.PluralRules("fr-FR");
const digits = new Intl.NumberFormat("fr-FR", { maximumFractionDigits: 2 });

/** A French word's regular plural: -s, nothing after s, x or z, -x after -au and -eu. */
function pluralWord(w: string): string {
  if (/[sxz]$/i.test(w)) return w;
  if (/(au|eu)$/i.test(w)) return `${w}x`;
  return `${w}s`;
}

/** Every word of a phrase put in the plural ("événement exporté" → "événements exportés"). */
export function pluralOf(phrase: string): string {
  return phrase.split(" ").map(pluralWord).join(" ");
}

/** Whether a count takes the singular in French. */
export function isSingular(n: number): boolean {
  return rules.select(n) === "one";
}

/** A number as French writes it, thousands parted by a no-break space. */
export function frenchCount(n: number): string {
  // Intl parts thousands with a narrow no-break space, which some fonts draw as a box.
  return digits.format(n).replace(/\u202f/g, "\u00a0");
}

/**
 * The count and its noun phrase, agreed: `count(3, "action")` is "3 actions". A phrase whose
 * plural is not every word plus -s (one with "à" or "de" in it, "travail") gives its `other` form.
 */
export function count(n: number, one: string, other?: string): string {
  return `${frenchCount(n)} ${isSingular(n) ? one : (other ?? pluralOf(one))}`;
}
