// A signature drawn with the mouse or a pen: strokes of points on the pad, cut to what was drawn
// (with a small margin) when it is turned into a picture, and its proportions as the core keeps
// them (width over height, above 0.01 and at most 100).

export interface Point {
  x: number;
  y: number;
}
export type Stroke = Point[];

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

const MARGIN = 6;
export const MIN_RATIO = 0.011;
export const MAX_RATIO = 100;

/** The box around every point, widened by the margin and kept inside the pad; null when nothing is drawn. */
export function drawnBox(strokes: Stroke[], padW: number, padH: number, line = 2.5): Box | null {
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const s of strokes)
    for (const p of s) {
      minX = Math.min(minX, p.x);
      minY = Math.min(minY, p.y);
      maxX = Math.max(maxX, p.x);
      maxY = Math.max(maxY, p.y);
    }
  if (minX === Infinity) return null;
  const pad = MARGIN + line;
  const x = Math.max(0, Math.floor(minX - pad));
  const y = Math.max(0, Math.floor(minY - pad));
  const right = Math.min(padW, Math.ceil(maxX + pad));
  const bottom = Math.min(padH, Math.ceil(maxY + pad));
  return { x, y, w: Math.max(1, right - x), h: Math.max(1, bottom - y) };
}

/** Width over height, brought inside what the core accepts (a dot or a line still gives a picture). */
export function ratioOf(box: Box): number {
  const r = box.w / Math.max(1, box.h);
  return Math.min(MAX_RATIO, Math.max(MIN_RATIO, r));
}

/** Draws the strokes on a 2D context, moved by (dx, dy). */
export function paint(ctx: CanvasRenderingContext2D, strokes: Stroke[], dx = 0, dy = 0, line = 2.5) {
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  ctx.lineWidth = line;
  ctx.strokeStyle = "#12264a";
  ctx.fillStyle = "#12264a";
  for (const s of strokes) {
    if (s.length === 1) {
      ctx.beginPath();
      ctx.arc(s[0]!.x - dx, s[0]!.y - dy, line / 2, 0, Math.PI * 2);
      ctx.fill();
      continue;
    }
    ctx.beginPath();
    s.forEach((p, i) => (i === 0 ? ctx.moveTo(p.x - dx, p.y - dy) : ctx.lineTo(p.x - dx, p.y - dy)));
    ctx.stroke();
  }
}

/** The drawn part of the pad as a PNG data URL with a transparent background, and its proportions. */
export function exportSignature(
  strokes: Stroke[],
  padW: number,
  padH: number,
): { dataUrl: string; ratio: number } | null {
  const box = drawnBox(strokes, padW, padH);
  if (!box) return null;
  const c = document.createElement("canvas");
  c.width = box.w;
  c.height = box.h;
  const ctx = c.getContext("2d");
  if (ctx) paint(ctx, strokes, box.x, box.y);
  return { dataUrl: c.toDataURL("image/png"), ratio: ratioOf(box) };
}

/** Where a signature put with a click sits on the page, as fractions of the page (so a zoom keeps it). */
export interface Placement {
  key: number;
  signatureId: string;
  page: number;
  /** left and top edge, 0..1 of the page's width and height */
  x: number;
  y: number;
  /** width, 0..1 of the page's width */
  w: number;
}

/** A signature a fifth of the page wide, centred on the click and kept whole on the page. */
export function placeAt(
  clickX: number,
  clickY: number,
  pageW: number,
  pageH: number,
  ratio: number,
): Pick<Placement, "x" | "y" | "w"> {
  const w = 0.2;
  const hFrac = (w * pageW) / ratio / pageH;
  const x = Math.min(1 - w, Math.max(0, clickX / pageW - w / 2));
  const y = Math.min(Math.max(0, 1 - hFrac), Math.max(0, clickY / pageH - hFrac / 2));
  return { x, y, w };
}
