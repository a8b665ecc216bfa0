// Wikilinks as the core reads them: [[Title]], [[Title|shown text]], [[Title#Heading]] and the
// embed ![[Title]]; the target is the text before the first "|", then before the first "#",
// trimmed. Which note a link reaches is the core's answer (cmd_nuvra_resolve_link), as its link
// rows have it.

export interface Wikilink {
  target: string;
  /** The heading (or block) after "#", trimmed; "" when none. */
  heading: string;
  label: string;
}

const LINK = /\[\[([^[\]]+?)\]\]/g;

// The extensions of files a vault keeps beside its notes: an embed of one shows the file.
const ATTACHMENT =
  /\.(png|jpe?g|gif|webp|svg|bmp|avif|ico|tiff?|pdf|mp3|wav|ogg|m4a|flac|mp4|webm|mov|mkv|ogv|csv|txt|docx|xlsx|pptx|odt|ods|zip|json)$/i;

/** The parts of a wikilink's inner text; the target may be "" for a heading of the note itself. */
export function splitWikilink(inner: string): Wikilink {
  const bar = inner.indexOf("|");
  const link = bar < 0 ? inner : inner.slice(0, bar);
  const hash = link.indexOf("#");
  const target = (hash < 0 ? link : link.slice(0, hash)).trim();
  const heading = hash < 0 ? "" : link.slice(hash + 1).trim();
  const shown = bar < 0 ? "" : inner.slice(bar + 1).trim();
  const label = shown || (heading ? (target ? `${target} › ${heading}` : heading) : target);
  return { target, heading, label };
}

/** A link to another note, or null for one that names none ([[ ]], [[|x]], [[#Titre]]). */
export function parseWikilink(inner: string): Wikilink | null {
  const l = splitWikilink(inner);
  return l.target ? l : null;
}

export function namesAttachment(target: string): boolean {
  return ATTACHMENT.test(target);
}

export function extractWikilinks(md: string): Wikilink[] {
  const out: Wikilink[] = [];
  for (const m of md.matchAll(LINK)) {
    const l = parseWikilink(m[1] ?? "");
    const embed = m.index > 0 && md[m.index - 1] === "!";
    if (l && !(embed && namesAttachment(l.target))) out.push(l);
  }
  return out;
}

/** The anchor of a heading in the preview, from its text: the same text always gives the same one. */
export function headingSlug(text: string): string {
  return (
    "h-" +
    text
      .trim()
      .toLowerCase()
      .replace(/[\s]+/g, "-")
      .replace(/[^\p{L}\p{N}_-]/gu, "")
  );
}

/**
 * The line (0-based) of the Markdown heading whose text is `heading` (letter case and the marks
 * around it aside), or -1. Headings in code blocks do not count.
 */
export function headingLine(md: string, heading: string): number {
  const wanted = headingSlug(heading);
  let fence: string | null = null;
  const lines = md.split("\n");
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!.replace(/\r$/, "");
    const f = /^ {0,3}(`{3,}|~{3,})/.exec(line);
    if (f) {
      if (fence === null) fence = f[1]![0]!;
      else if (f[1]![0] === fence) fence = null;
      continue;
    }
    if (fence !== null) continue;
    const h = /^ {0,3}#{1,6}\s+(.*?)\s*#*\s*$/.exec(line);
    if (h && headingSlug(h[1]!) === wanted) return i;
  }
  return -1;
}
