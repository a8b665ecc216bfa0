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
