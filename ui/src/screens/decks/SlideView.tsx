// One slide drawn at any size: the editor's stage, the thumbnails, the presentation, the presenter
// view and the print share it. Its boxes are those of the geometry, its type is in points of a
// slide ten inches wide, so a slide looks the same at every size. In the editor, the title and the
// text boxes are the editors the caller gives.

import type { ComponentChildren } from "preact";
import { ShapeLayer, type ShapeTool } from "../../app/shapes/ShapeLayer";
import { moveShape, type Overlay } from "../../app/shapes/shapes";
import { blocksIn, boxStyle, regions, surfaceOf, type Aspect } from "./geometry";
import type { Slide } from "./model";
import { listLabels, type RichBlock, type Run } from "./richtext";

export function runStyle(r: Run): Record<string, string> {
  const s: Record<string, string> = {};
  if (r.bold) s["font-weight"] = "bold";
  if (r.italic) s["font-style"] = "italic";
  if (r.underline) s["text-decoration"] = "underline";
  if (r.size) s["font-size"] = `calc(var(--pt) * ${r.size})`;
  if (r.color) s.color = r.color;
  return s;
}

export function BlockView({ block }: { block: RichBlock }) {
  const labels = listLabels(block.paras);
  return (
    <div class="rt">
      {block.paras.map((p, i) => (
        <p
          key={i}
          class="rt-p"
          data-list={p.list}
          data-level={p.list ? String(p.level ?? 0) : undefined}
          data-label={labels[i] || undefined}
        >
          {p.runs.length ? (
            p.runs.map((r, j) => (
              <span key={j} style={runStyle(r)}>
                {r.text}
              </span>
            ))
          ) : (
            <br />
          )}
        </p>
      ))}
    </div>
  );
}

export interface SlideEditing {
  title: ComponentChildren;
  block: (index: number) => ComponentChildren;
  tool: ShapeTool | "none";
  selected: string | null;
  onStage: (x: number, y: number) => void;
  onShape: (id: string) => void;
  onMove: (id: string, dx: number, dy: number) => void;
}

export function SlideView({
  slide,
  aspect,
  class: cls,
  edit,
}: {
  slide: Slide;
  aspect: Aspect;
  class?: string;
  edit?: SlideEditing;
}) {
  const surface = surfaceOf(aspect);
  const r = regions(slide.layout, aspect);
  const groups = blocksIn(slide.layout, slide.blocks.length);
  const overlay: Overlay = { shapes: slide.shapes, connectors: slide.connectors };
  const drawing = edit && edit.tool !== "none";
  return (
    <div class={`slide-box ${cls ?? ""}`}>
      <div
        class={`slide layout-${slide.layout}${drawing ? " drawing" : ""}`}
        style={{ background: slide.background, aspectRatio: `${surface.w} / ${surface.h}` }}
      >
        <div class="slide-region slide-title" style={boxStyle(r.title, surface)}>
          {edit ? edit.title : slide.title}
        </div>
        {r.text.map((box, k) => (
          <div key={k} class="slide-region slide-text" style={boxStyle(box, surface)}>
            {(groups[k] ?? []).map((i) => (
              <div key={i} class="slide-block">
                {edit ? edit.block(i) : <BlockView block={slide.blocks[i]!} />}
              </div>
            ))}
          </div>
        ))}
        {r.image && slide.image && (
          <div class="slide-region slide-picture" style={boxStyle(r.image, surface)}>
            <img class="slide-image" src={slide.image} alt="" />
          </div>
        )}
        {(edit || slide.shapes.length > 0) && (
          <ShapeLayer
            class="slide-shapes"
            overlay={overlay}
            surface={surface}
            selected={edit?.selected}
            tool={edit?.tool ?? "none"}
            onStage={edit?.onStage}
            onShape={edit?.onShape}
            onMove={edit?.onMove}
            move={(o, id, dx, dy) => moveShape(o, id, dx, dy, surface)}
          />
        )}
      </div>
    </div>
  );
}
