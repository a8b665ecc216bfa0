// Where things sit on a slide, in the slide's own units: 960 across, 540 down at 16:9 and 720 at
// 4:3 (ten inches wide, as a presentation program lays a slide out). The screen, the print and the
// .pptx place the title, the text and the picture in the same boxes.

import type { Surface } from "../../app/shapes/shapes";

export type Aspect = "16:9" | "4:3";
export type Layout = "title" | "content" | "two" | "image";

export const ASPECTS: Aspect[] = ["16:9", "4:3"];
export const SLIDE_W = 960;
/** Slide units in an inch (a slide is ten inches wide). */
export const UNITS_PER_INCH = 96;

/** Default sizes in points. */
export const TITLE_PT = { title: 40, other: 32 };
export const BODY_PT = 20;

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

export function surfaceOf(aspect: Aspect): Surface {
  return { w: SLIDE_W, h: aspect === "4:3" ? 720 : 540 };
}

/** The page a slide prints on, in millimetres (the slide's own size). */
export function pageMm(aspect: Aspect): { width: number; height: number } {
  const s = surfaceOf(aspect);
  const mm = 25.4 / UNITS_PER_INCH;
  return { width: s.w * mm, height: s.h * mm };
}

export interface Regions {
  title: Box;
  /** The text boxes: one for the whole text, two for two columns, the caption over a picture. */
  text: Box[];
  image: Box | null;
}

const X = 67;
const W = SLIDE_W - 2 * X;

export function regions(layout: Layout, aspect: Aspect): Regions {
  const h = surfaceOf(aspect).h;
  const k = h / 540;
  if (layout === "title") {
    return { title: { x: X, y: Math.round(h / 2 - 100 * k), w: W, h: Math.round(200 * k) }, text: [], image: null };
  }
  const title = { x: X, y: Math.round(36 * k), w: W, h: 90 };
  const top = title.y + title.h + 14;
  const bottom = h - Math.round(40 * k);
  if (layout === "two") {
    const half = (W - 32) / 2;
    return {
      title,
      text: [
        { x: X, y: top, w: half, h: bottom - top },
        { x: X + half + 32, y: top, w: half, h: bottom - top },
      ],
      image: null,
    };
  }
  if (layout === "image") {
    const caption = { x: X, y: top, w: W, h: 64 };
    return { title, text: [caption], image: { x: X, y: top + 72, w: W, h: bottom - top - 72 } };
  }
  return { title, text: [{ x: X, y: top, w: W, h: bottom - top }], image: null };
}

/** Which of a slide's blocks each text box holds: all of them, alternate ones, or the first. */
export function blocksIn(layout: Layout, count: number): number[][] {
  const all = Array.from({ length: count }, (_, i) => i);
  if (layout === "title") return [];
  if (layout === "two") return [all.filter((i) => i % 2 === 0), all.filter((i) => i % 2 === 1)];
  if (layout === "image") return [all.slice(0, 1)];
  return [all];
}

/** A picture of `w` × `h` fitted whole inside `box`, centred. */
export function contain(box: Box, w: number, h: number): Box {
  if (w <= 0 || h <= 0) return box;
  const k = Math.min(box.w / w, box.h / h);
  const fw = w * k;
  const fh = h * k;
  return { x: box.x + (box.w - fw) / 2, y: box.y + (box.h - fh) / 2, w: fw, h: fh };
}

/** A box as percentages of the slide, for the page's style. */
export function boxStyle(b: Box, s: Surface): Record<string, string> {
  const pc = (v: number, of: number) => `${((v / of) * 100).toFixed(4)}%`;
  return { left: pc(b.x, s.w), top: pc(b.y, s.h), width: pc(b.w, s.w), height: pc(b.h, s.h) };
}
