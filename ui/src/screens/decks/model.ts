// The deck document the editor writes into deck_json: slides with a layout, a title, text blocks,
// an optional image (a data URL; versions keep it in the blob store) and a background colour.

export type Layout = "title" | "content" | "two" | "image";

export interface Slide {
  id: string;
  layout: Layout;
  title: string;
  blocks: string[];
  image: string | null;
  background: string;
}

export interface DeckDoc {
  version: 1;
  slides: Slide[];
}

const LAYOUTS: Layout[] = ["title", "content", "two", "image"];
let counter = 0;

export function newSlide(layout: Layout = "content"): Slide {
  counter += 1;
  return {
    id: `s${Date.now().toString(36)}${counter}`,
    layout,
    title: "",
    blocks: layout === "title" ? [] : [""],
    image: null,
    background: "#ffffff",
  };
}

export function emptyDeck(): DeckDoc {
  return { version: 1, slides: [newSlide("title")] };
}

const COLOR = /^#[0-9a-fA-F]{6}$/;
const IMAGE = /^data:image\/(png|jpeg|gif|webp);base64,[A-Za-z0-9+/=]+$/;

/** A stored deck read back; a damaged document gives what can be kept, never a failure. */
export function readDeck(json: string): DeckDoc {
  let raw: unknown;
  try {
    raw = JSON.parse(json);
  } catch {
    return emptyDeck();
  }
  const slides =
    raw && typeof raw === "object" && Array.isArray((raw as { slides?: unknown }).slides)
      ? (raw as { slides: unknown[] }).slides
      : [];
  const out: Slide[] = [];
  for (const s of slides) {
    if (!s || typeof s !== "object") continue;
    const o = s as Record<string, unknown>;
    out.push({
      id: typeof o.id === "string" && o.id ? o.id : newSlide().id,
      layout: LAYOUTS.includes(o.layout as Layout) ? (o.layout as Layout) : "content",
      title: typeof o.title === "string" ? o.title : "",
      blocks: Array.isArray(o.blocks) ? o.blocks.filter((b): b is string => typeof b === "string") : [],
      // Only an inline picture is shown: a stored address never makes the page fetch anything.
      image: typeof o.image === "string" && IMAGE.test(o.image) ? o.image : null,
      background: typeof o.background === "string" && COLOR.test(o.background) ? o.background : "#ffffff",
    });
  }
  return { version: 1, slides: out.length ? out : emptyDeck().slides };
}

export function writeDeck(d: DeckDoc): string {
  return JSON.stringify(d);
}

/** The slides with the one at `from` moved to `to`. */
export function move<T>(list: T[], from: number, to: number): T[] {
  if (from === to || from < 0 || from >= list.length || to < 0 || to >= list.length) return list;
  const out = [...list];
  const [item] = out.splice(from, 1);
  out.splice(to, 0, item as T);
  return out;
}

/** The slide index a key press in the presentation leads to, or null to leave it. */
export function presentKey(key: string, index: number, count: number): number | "exit" | null {
  switch (key) {
    case "ArrowRight":
    case "ArrowDown":
    case "PageDown":
    case " ":
    case "Enter":
      return Math.min(count - 1, index + 1);
    case "ArrowLeft":
    case "ArrowUp":
    case "PageUp":
    case "Backspace":
      return Math.max(0, index - 1);
    case "Home":
      return 0;
    case "End":
      return count - 1;
    case "Escape":
      return "exit";
    default:
      return null;
  }
}
