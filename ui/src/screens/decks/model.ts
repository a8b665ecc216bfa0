// The deck document the editor writes into deck_json: its aspect and its slides, each with a
// layout, a title, blocks of formatted text, an optional picture (a data URL; versions keep it in
// the blob store), a background colour, shapes with arrows between them, and the speaker's notes.
// Decks written before text had a format (version 1: blocks as plain strings, no notes, no
// shapes, 16:9) read as they were.

import { readOverlay, type Connector, type Shape } from "../../app/shapes/shapes";
import { ASPECTS, surfaceOf, type Aspect, type Layout } from "./geometry";
import { emptyBlock, isColor, readBlock, type RichBlock } from "./richtext";

export type { Aspect, Layout } from "./geometry";

export interface Slide {
  id: string;
  layout: Layout;
  title: string;
  blocks: RichBlock[];
  image: string | null;
  background: string;
  shapes: Shape[];
  connectors: Connector[];
  notes: string;
}

export interface DeckDoc {
  version: 2;
  aspect: Aspect;
  slides: Slide[];
}

export const LAYOUTS: Layout[] = ["title", "content", "two", "image"];
let counter = 0;

export function newSlide(layout: Layout = "content"): Slide {
  counter += 1;
  return {
    id: `s${Date.now().toString(36)}${counter}`,
    layout,
    title: "",
    blocks: layout === "title" ? [] : [emptyBlock()],
    image: null,
    background: "#ffffff",
    shapes: [],
    connectors: [],
    notes: "",
  };
}

export function emptyDeck(): DeckDoc {
  return { version: 2, aspect: "16:9", slides: [newSlide("title")] };
}

export const IMAGE = /^data:image\/(png|jpeg|gif|webp);base64,[A-Za-z0-9+/=]+$/;

function readSlide(o: Record<string, unknown>, aspect: Aspect): Slide {
  const overlay = readOverlay(o, surfaceOf(aspect));
  return {
    id: typeof o.id === "string" && o.id ? o.id : newSlide().id,
    layout: LAYOUTS.includes(o.layout as Layout) ? (o.layout as Layout) : "content",
    title: typeof o.title === "string" ? o.title : "",
    blocks: Array.isArray(o.blocks) ? o.blocks.map(readBlock).filter((b): b is RichBlock => b !== null) : [],
    // Only an inline picture is shown: a stored address never makes the page fetch anything.
    image: typeof o.image === "string" && IMAGE.test(o.image) ? o.image : null,
    background: isColor(o.background) ? o.background : "#ffffff",
    shapes: overlay.shapes,
    connectors: overlay.connectors,
    notes: typeof o.notes === "string" ? o.notes : "",
  };
}

/** A stored deck read back; a damaged document gives what can be kept, never a failure. */
export function readDeck(json: string): DeckDoc {
  let raw: unknown;
  try {
    raw = JSON.parse(json);
  } catch {
    return emptyDeck();
  }
  const r = (raw && typeof raw === "object" ? raw : {}) as { slides?: unknown; aspect?: unknown };
  const aspect = ASPECTS.includes(r.aspect as Aspect) ? (r.aspect as Aspect) : "16:9";
  const out: Slide[] = [];
  for (const s of Array.isArray(r.slides) ? r.slides : []) {
    if (s && typeof s === "object") out.push(readSlide(s as Record<string, unknown>, aspect));
  }
  return { version: 2, aspect, slides: out.length ? out : emptyDeck().slides };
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

/** Elapsed time as the presenter reads it: "mm:ss", or "h:mm:ss" past an hour. */
export function clock(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  const two = (n: number) => String(n).padStart(2, "0");
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h > 0 ? `${h}:${two(m)}:${two(s % 60)}` : `${two(m)}:${two(s % 60)}`;
}
