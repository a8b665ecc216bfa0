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
  private readonly byKey = new Map<string, string>();

  constructor(entries: Iterable<{ id: string; names: string[] }>) {
    for (const e of entries) {
      for (const n of e.names) {
        const k = foldTitle(n.trim());
        // The title wins over an alias of another note; among equals the first stays.
        if (k && !this.byKey.has(k)) this.byKey.set(k, e.id);
      }
    }
  }

  resolve(target: string): string | undefined {
    return this.byKey.get(foldTitle(target.trim()));
  }
}
