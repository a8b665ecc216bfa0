// A document shown as slides: a new slide starts at every first-level heading (what comes before
// the first one, when there is any, is a slide of its own). Over each slide the user draws shapes
// and connectors between them; the document may also take one overlay master, drawn on every slide.
// Slides are laid out on a 960 × 540 surface.

import {
  moveShape as moveOn,
  readOverlay,
  shapeAt as shapeOn,
  type Overlay,
  type Shape,
  type ShapeKind,
} from "../../app/shapes/shapes";

export { connect, edgePoint, isEmpty, removeShape } from "../../app/shapes/shapes";
export type { Connector, Overlay, Shape, ShapeKind } from "../../app/shapes/shapes";

export const SLIDE_W = 960;
export const SLIDE_H = 540;

export interface DocSlide {
  title: string;
  lines: string[];
}

interface PmNode {
  type?: string;
  attrs?: { level?: number };
  text?: string;
  content?: PmNode[];
}

function textOf(n: PmNode): string {
  if (typeof n.text === "string") return n.text;
  if (n.type === "hard_break") return " ";
  return (n.content ?? []).map(textOf).join("");
}

/** The block's lines: a list gives one line per item, any other block one line. */
function linesOf(n: PmNode): string[] {
  if (n.type === "bullet_list" || n.type === "ordered_list")
    return (n.content ?? []).flatMap((item) => linesOf({ content: item.content }).map((l) => `• ${l}`));
  if (!n.type && n.content) return n.content.flatMap(linesOf);
  const t = textOf(n).trim();
  return t ? [t] : [];
}

export function splitSlides(contentJson: string, docTitle: string): DocSlide[] {
  let root: PmNode;
  try {
    root = JSON.parse(contentJson) as PmNode;
  } catch {
    root = {};
  }
  const blocks = Array.isArray(root?.content) ? root.content : [];
  const slides: DocSlide[] = [];
  let cur: DocSlide | null = null;
  for (const b of blocks) {
    if (b.type === "heading" && (b.attrs?.level ?? 1) === 1) {
      cur = { title: textOf(b).trim(), lines: [] };
      slides.push(cur);
      continue;
    }
    const lines = linesOf(b);
    if (lines.length === 0) continue;
    if (!cur) {
      cur = { title: docTitle, lines: [] };
      slides.push(cur);
    }
    cur.lines.push(...lines);
  }
  return slides.length ? slides : [{ title: docTitle, lines: [] }];
}

export const MASTERS = ["blank", "titleBar", "footerStrip", "cornerAccent", "frame"] as const;
export type MasterId = (typeof MASTERS)[number];

const SURFACE = { w: SLIDE_W, h: SLIDE_H };

/**
 * An overlay read back from the core. The core stores any JSON, so what is not a shape or a
 * connector of ours is dropped, shapes are kept on the slide, and a connector must join two shapes.
 */
export function parseOverlay(text: string): Overlay {
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return { shapes: [], connectors: [] };
  }
  return readOverlay(raw, SURFACE);
}

/** A shape of the default size centred on the click, kept on the slide. */
export function shapeAt(kind: ShapeKind, x: number, y: number, id: string, color: string): Shape {
  return shapeOn(kind, x, y, id, color, SURFACE);
}

/** The shape moved by (dx, dy), kept whole on the slide. */
export function moveShape(o: Overlay, id: string, dx: number, dy: number): Overlay {
  return moveOn(o, id, dx, dy, SURFACE);
}
