// Wikilinks as the core reads them: [[Title]] or [[Title|shown text]]; the target is the text
// before the first "|", trimmed. Titles and aliases match with A–Z folded only, as the store does.

export interface Wikilink {
  target: string;
  label: string;
}

const LINK = /\[\[([^[\]]+?)\]\]/g;

export function parseWikilink(inner: string): Wikilink | null {
  const bar = inner.indexOf("|");
  const target = (bar < 0 ? inner : inner.slice(0, bar)).trim();
  if (!target) return null;
  const label = bar < 0 ? target : inner.slice(bar + 1).trim() || target;
  return { target, label };
}

export function extractWikilinks(md: string): Wikilink[] {
  const out: Wikilink[] = [];
  for (const m of md.matchAll(LINK)) {
    const l = parseWikilink(m[1] ?? "");
    if (l) out.push(l);
  }
  return out;
}

export function foldTitle(s: string): string {
  return s.replace(/[A-Z]/g, (c) => c.toLowerCase());
}

/** Titles and aliases of the live notes, looked up the way the store resolves a link. */
export class TitleIndex {
  private byKey: Map<string, string> | null = null;

  /**
   * The entries are read at the first look-up, not here: a list of thousands of notes is drawn
   * before anyone follows a link.
   */
  constructor(private entries: Iterable<{ id: string; names: string[] }>) {}

  private keys(): Map<string, string> {
    if (this.byKey) return this.byKey;
    const byKey = new Map<string, string>();
    for (const e of this.entries) {
      for (const n of e.names) {
        const k = foldTitle(n.trim());
        // The title wins over an alias of another note; among equals the first stays.
        if (k && !byKey.has(k)) byKey.set(k, e.id);
      }
    }
    this.entries = [];
    return (this.byKey = byKey);
  }

  resolve(target: string): string | undefined {
    return this.keys().get(foldTitle(target.trim()));
  }
}
