// Search snippets mark each hit between U+E000 and U+E001; the list shows those parts highlighted.

export interface SnippetPart {
  text: string;
  hit: boolean;
}

export function snippetParts(snippet: string): SnippetPart[] {
  const out: SnippetPart[] = [];
  let hit = false;
  let buf = "";
  const flush = () => {
    if (buf) out.push({ text: buf, hit });
    buf = "";
  };
  for (const ch of snippet) {
    if (ch === "\uE000") {
      flush();
      hit = true;
    } else if (ch === "\uE001") {
      flush();
      hit = false;
    } else {
      buf += ch;
    }
  }
  flush();
  return out;
}

/**
 * A backlink's excerpt as the reader sees the note: its Markdown marks taken out (a link shows its
 * words, a wikilink its alias or its target), its blanks made one.
 */
export function plainExcerpt(markdown: string): string {
  return markdown
    .replace(/!?\[\[([^\]|#]*)(?:#[^\]|]*)?(?:\|([^\]]*))?\]\]/g, (_, target: string, alias?: string) =>
      (alias ?? target).trim(),
    )
    .replace(/!?\[([^\]]*)\]\([^)]*\)/g, "$1")
    .replace(/(\*\*|__|~~|==)(.+?)\1/g, "$2")
    .replace(/(^|[\s(])[*_]([^*_\s][^*_]*?)[*_](?=[\s).,;:!?]|$)/g, "$1$2")
    .replace(/`([^`]*)`/g, "$1")
    .replace(/^\s*(?:[-*+]|\d+[.)])\s+/, "")
    .replace(/(^|\s)(?:#{1,6}|>|[-*+] \[[ xX]\])\s+/g, "$1")
    .replace(/\s+/g, " ")
    .trim();
}

export interface BacklinkSource<T> {
  first: T;
  count: number;
}

/** The backlinks grouped by the note they come from, in the order given: a note linking twice is listed once. */
export function bySource<T extends { source_note_id: string }>(links: readonly T[]): BacklinkSource<T>[] {
  const seen = new Map<string, BacklinkSource<T>>();
  for (const l of links) {
    const had = seen.get(l.source_note_id);
    if (had) had.count += 1;
    else seen.set(l.source_note_id, { first: l, count: 1 });
  }
  return [...seen.values()];
}
