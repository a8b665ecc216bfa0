// The drawing over a slide: its shapes and the arrows between them, on the slide's surface (an
// SVG of the slide's own units, stretched over the slide). With the choose tool a shape is
// dragged and handed over once let go; a click on the empty surface or on a shape is reported.

import { useState } from "preact/hooks";
import { connectorEnds, type Overlay, type Surface, type ShapeKind } from "./shapes";

export type ShapeTool = "select" | ShapeKind | "connect";

export function ShapeLayer(props: {
  overlay: Overlay;
  surface: Surface;
  class: string;
  selected?: string | null;
  tool?: ShapeTool | "none";
  onStage?: (x: number, y: number) => void;
  onShape?: (id: string) => void;
  /** With the choose tool, a shape dragged by (dx, dy) on the slide, once let go. */
  onMove?: (id: string, dx: number, dy: number) => void;
  move: (o: Overlay, id: string, dx: number, dy: number) => Overlay;
}) {
  const { surface } = props;
  // The shape being dragged and how far, drawn at once and handed over when it is let go.
  const [drag, setDrag] = useState<{ id: string; x0: number; y0: number; dx: number; dy: number } | null>(null);
  const overlay = drag ? props.move(props.overlay, drag.id, drag.dx, drag.dy) : props.overlay;
  const at = (e: MouseEvent) => {
    const r = (e.currentTarget as SVGSVGElement).getBoundingClientRect();
    return {
      x: ((e.clientX - r.left) * surface.w) / (r.width || surface.w),
      y: ((e.clientY - r.top) * surface.h) / (r.height || surface.h),
    };
  };
  return (
    <svg
      class={`${props.class} tool-${props.tool ?? "none"}`}
      viewBox={`0 0 ${surface.w} ${surface.h}`}
      preserveAspectRatio="none"
      onPointerDown={(e) => {
        const id = (e.target as Element).closest("[data-shape]")?.getAttribute("data-shape");
        if (props.tool !== "select" || !props.onMove || !id) return;
        try {
          (e.currentTarget as Element).setPointerCapture(e.pointerId);
        } catch {
          /* a synthetic event: nothing to capture */
        }
        const p = at(e);
        setDrag({ id, x0: p.x, y0: p.y, dx: 0, dy: 0 });
      }}
      onPointerMove={(e) => {
        if (!drag) return;
        const p = at(e);
        setDrag({ ...drag, dx: p.x - drag.x0, dy: p.y - drag.y0 });
      }}
      onPointerUp={() => {
        if (drag && (Math.abs(drag.dx) >= 1 || Math.abs(drag.dy) >= 1)) props.onMove?.(drag.id, drag.dx, drag.dy);
        setDrag(null);
      }}
      onClick={(e) => {
        if (!props.onStage || (e.target as Element).closest("[data-shape]")) return;
        const p = at(e);
        props.onStage(p.x, p.y);
      }}
    >
      <defs>
        <marker
          id="shape-arrow"
          viewBox="0 0 10 10"
          refX="9"
          refY="5"
          markerWidth="8"
          markerHeight="8"
          orient="auto-start-reverse"
        >
          <path d="M 0 0 L 10 5 L 0 10 z" fill="#12264a" />
        </marker>
      </defs>
      {overlay.connectors.map((c) => {
        const ends = connectorEnds(overlay, c);
        if (!ends) return null;
        return (
          <line
            key={c.id}
            data-connector={c.id}
            {...ends}
            stroke="#12264a"
            stroke-width="3"
            marker-end="url(#shape-arrow)"
          />
        );
      })}
      {overlay.shapes.map((s) => {
        const common = {
          "data-shape": s.id,
          fill: s.color,
          "fill-opacity": 0.35,
          stroke: props.selected === s.id ? "#12264a" : s.color,
          "stroke-width": props.selected === s.id ? 5 : 3,
          onClick: props.onShape
            ? (e: MouseEvent) => {
                e.stopPropagation();
                props.onShape!(s.id);
              }
            : undefined,
        };
        return s.kind === "rect" ? (
          <rect key={s.id} x={s.x} y={s.y} width={s.w} height={s.h} rx="8" {...common} />
        ) : (
          <ellipse key={s.id} cx={s.x + s.w / 2} cy={s.y + s.h / 2} rx={s.w / 2} ry={s.h / 2} {...common} />
        );
      })}
    </svg>
  );
}
