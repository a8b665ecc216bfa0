// A document shown as slides: a new slide starts at every first-level heading (what comes before
// the first one, when there is any, is a slide of its own). Over each slide the user draws shapes
// and connectors between them; the document may also take one overlay master, drawn on every slide.
// Slides are laid out on a 960 × 540 surface.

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

export type ShapeKind = "rect" | "ellipse";

export interface Shape {
  id: string;
  kind: ShapeKind;
  x: number;
  y: number;
  w: number;
  h: number;
  color: string;
}

export interface Connector {
  id: string;
  from: string;
  to: string;
}

export interface Overlay {
  shapes: Shape[];
  connectors: Connector[];
}

export const MASTERS = ["blank", "titleBar", "footerStrip", "cornerAccent", "frame"] as const;
export type MasterId = (typeof MASTERS)[number];

const COLOR = /^#[0-9a-fA-F]{6}$/;
const num = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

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
  const o = (raw && typeof raw === "object" ? raw : {}) as { shapes?: unknown; connectors?: unknown };
  const shapes: Shape[] = [];
  for (const s of Array.isArray(o.shapes) ? o.shapes : []) {
    const v = s as Partial<Shape>;
    if (typeof v?.id !== "string" || (v.kind !== "rect" && v.kind !== "ellipse")) continue;
    if (!num(v.x) || !num(v.y) || !num(v.w) || !num(v.h) || v.w <= 0 || v.h <= 0) continue;
    const w = Math.min(v.w, SLIDE_W);
    const h = Math.min(v.h, SLIDE_H);
    shapes.push({
      id: v.id,
      kind: v.kind,
      w,
      h,
      x: Math.min(Math.max(0, v.x), SLIDE_W - w),
      y: Math.min(Math.max(0, v.y), SLIDE_H - h),
      color: typeof v.color === "string" && COLOR.test(v.color) ? v.color : "#2f6fdb",
    });
  }
  const ids = new Set(shapes.map((s) => s.id));
  const connectors: Connector[] = [];
  for (const c of Array.isArray(o.connectors) ? o.connectors : []) {
    const v = c as Partial<Connector>;
    if (typeof v?.id !== "string" || typeof v.from !== "string" || typeof v.to !== "string") continue;
    if (v.from === v.to || !ids.has(v.from) || !ids.has(v.to)) continue;
    connectors.push({ id: v.id, from: v.from, to: v.to });
  }
  return { shapes, connectors };
}

export function isEmpty(o: Overlay): boolean {
  return o.shapes.length === 0 && o.connectors.length === 0;
}

/** A shape of the default size centred on the click, kept on the slide. */
export function shapeAt(kind: ShapeKind, x: number, y: number, id: string, color: string): Shape {
  const w = kind === "rect" ? 220 : 160;
  const h = kind === "rect" ? 110 : 120;
  return {
    id,
    kind,
    w,
    h,
    color,
    x: Math.round(Math.min(SLIDE_W - w, Math.max(0, x - w / 2))),
    y: Math.round(Math.min(SLIDE_H - h, Math.max(0, y - h / 2))),
  };
}

/** The shape with its connectors gone. */
export function removeShape(o: Overlay, id: string): Overlay {
  return {
    shapes: o.shapes.filter((s) => s.id !== id),
    connectors: o.connectors.filter((c) => c.from !== id && c.to !== id),
  };
}

/** A connector from one shape to another; none twice between the same two, none from a shape to itself. */
export function connect(o: Overlay, from: string, to: string, id: string): Overlay {
  if (from === to) return o;
  if (o.connectors.some((c) => (c.from === from && c.to === to) || (c.from === to && c.to === from))) return o;
  return { ...o, connectors: [...o.connectors, { id, from, to }] };
}

/** Where a connector leaves a shape towards a point: on the edge of its box, along the line to the centre. */
export function edgePoint(s: Shape, toward: { x: number; y: number }): { x: number; y: number } {
  const cx = s.x + s.w / 2;
  const cy = s.y + s.h / 2;
  const dx = toward.x - cx;
  const dy = toward.y - cy;
  if (dx === 0 && dy === 0) return { x: cx, y: cy };
  if (s.kind === "ellipse") {
    const a = s.w / 2;
    const b = s.h / 2;
    const k = 1 / Math.sqrt((dx * dx) / (a * a) + (dy * dy) / (b * b));
    return { x: cx + dx * k, y: cy + dy * k };
  }
  const k = Math.min(dx === 0 ? Infinity : s.w / 2 / Math.abs(dx), dy === 0 ? Infinity : s.h / 2 / Math.abs(dy));
  return { x: cx + dx * k, y: cy + dy * k };
}

/** The shape moved by (dx, dy), kept whole on the slide. */
export function moveShape(o: Overlay, id: string, dx: number, dy: number): Overlay {
  return {
    ...o,
    shapes: o.shapes.map((s) =>
      s.id !== id
        ? s
        : {
            ...s,
            x: Math.round(Math.min(SLIDE_W - s.w, Math.max(0, s.x + dx))),
            y: Math.round(Math.min(SLIDE_H - s.h, Math.max(0, s.y + dy))),
          },
    ),
  };
}
