// Shapes and connectors drawn over a slide: rectangles and ellipses on a surface measured in the
// slide's own units (960 across), and arrows that join two of them. The documents' slides and the
// decks draw them alike.

export interface Surface {
  w: number;
  h: number;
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

export const SHAPE_COLORS = ["#2f6fdb", "#d9534f", "#2e9d5b", "#f0ad4e", "#6b4fbb"];

const COLOR = /^#[0-9a-fA-F]{6}$/;
const num = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/**
 * Shapes and connectors read back from stored JSON: what is not a shape or a connector of ours is
 * dropped, shapes are kept on the surface, and a connector must join two shapes.
 */
export function readOverlay(raw: unknown, size: Surface): Overlay {
  const o = (raw && typeof raw === "object" ? raw : {}) as { shapes?: unknown; connectors?: unknown };
  const shapes: Shape[] = [];
  for (const s of Array.isArray(o.shapes) ? o.shapes : []) {
    const v = s as Partial<Shape>;
    if (typeof v?.id !== "string" || (v.kind !== "rect" && v.kind !== "ellipse")) continue;
    if (!num(v.x) || !num(v.y) || !num(v.w) || !num(v.h) || v.w <= 0 || v.h <= 0) continue;
    const w = Math.min(v.w, size.w);
    const h = Math.min(v.h, size.h);
    shapes.push({
      id: v.id,
      kind: v.kind,
      w,
      h,
      x: Math.min(Math.max(0, v.x), size.w - w),
      y: Math.min(Math.max(0, v.y), size.h - h),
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

/** A shape of the default size centred on the click, kept on the surface. */
export function shapeAt(kind: ShapeKind, x: number, y: number, id: string, color: string, size: Surface): Shape {
  const w = kind === "rect" ? 220 : 160;
  const h = kind === "rect" ? 110 : 120;
  return {
    id,
    kind,
    w,
    h,
    color,
    x: Math.round(Math.min(size.w - w, Math.max(0, x - w / 2))),
    y: Math.round(Math.min(size.h - h, Math.max(0, y - h / 2))),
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

/** The two ends of a connector, each on the edge of its shape; null when a shape is missing. */
export function connectorEnds(o: Overlay, c: Connector): { x1: number; y1: number; x2: number; y2: number } | null {
  const a = o.shapes.find((s) => s.id === c.from);
  const b = o.shapes.find((s) => s.id === c.to);
  if (!a || !b) return null;
  const p = edgePoint(a, { x: b.x + b.w / 2, y: b.y + b.h / 2 });
  const q = edgePoint(b, { x: a.x + a.w / 2, y: a.y + a.h / 2 });
  return { x1: p.x, y1: p.y, x2: q.x, y2: q.y };
}

/** The shape moved by (dx, dy), kept whole on the surface. */
export function moveShape(o: Overlay, id: string, dx: number, dy: number, size: Surface): Overlay {
  return {
    ...o,
    shapes: o.shapes.map((s) =>
      s.id !== id
        ? s
        : {
            ...s,
            x: Math.round(Math.min(size.w - s.w, Math.max(0, s.x + dx))),
            y: Math.round(Math.min(size.h - s.h, Math.max(0, s.y + dy))),
          },
    ),
  };
}

export function newShapeId(): string {
  return `s${Date.now().toString(36)}${Math.random().toString(36).slice(2, 7)}`;
}
