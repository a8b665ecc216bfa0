// The chosen slide, large, edited where it is shown: its title and its text boxes typed in place,
// shapes put, moved and joined with the shape tools, and the speaker's notes under it.

import { useState } from "preact/hooks";
import type { EditorView } from "prosemirror-view";
import { connect, moveShape, shapeAt, newShapeId } from "../../app/shapes/shapes";
import { surfaceOf } from "./geometry";
import { activeFormat } from "./richEditor";
import { plainBlock, blockText } from "./richtext";
import { RichText } from "./RichText";
import { SlideTools, type ShapeState } from "./SlideTools";
import { SlideView } from "./SlideView";
import type { DecksStore } from "./store";
import { TextToolbar } from "./TextToolbar";
import { td } from "./text";

export function SlideEditor({ store }: { store: DecksStore }) {
  const [shapes, setShapes] = useState<ShapeState>({ tool: "none", color: "#2f6fdb", selected: null, from: null });
  const [active, setActive] = useState<{ view: EditorView; block: number | null } | null>(null);
  const [format, setFormat] = useState<ReturnType<typeof activeFormat> | null>(null);
  const doc = store.doc.value!;
  const slide = store.slide()!;
  const at = store.index.value;
  const surface = surfaceOf(doc.aspect);
  const focus = (block: number | null) => (view: EditorView | null) => {
    if (!view) return setActive((a) => (a && a.view.isDestroyed ? null : a));
    setActive({ view, block });
    setFormat(activeFormat(view.state));
  };
  const onSelect = (view: EditorView) => setFormat(activeFormat(view.state));
  const stage = (x: number, y: number) => {
    if (shapes.tool === "rect" || shapes.tool === "ellipse") {
      const s = shapeAt(shapes.tool, x, y, newShapeId(), shapes.color, surface);
      store.setSlide({ shapes: [...slide.shapes, s] });
      setShapes({ ...shapes, selected: s.id });
    } else setShapes({ ...shapes, selected: null, from: null });
  };
  const onShape = (id: string) => {
    if (shapes.tool !== "connect") return setShapes({ ...shapes, selected: id });
    if (!shapes.from) return setShapes({ ...shapes, from: id });
    store.setSlide(connect(slide, shapes.from, id, newShapeId()));
    setShapes({ ...shapes, from: null });
  };
  return (
    <div class="deck-edit">
      <SlideTools store={store} shapes={shapes} setShapes={setShapes} block={active?.block ?? null} />
      {/* The buttons show the format of a box that is still there: none once its slide is left. */}
      <TextToolbar
        view={active && !active.view.isDestroyed ? active.view : null}
        format={active && !active.view.isDestroyed ? format : null}
      />
      <div class="slide-stage">
        <SlideView
          key={slide.id}
          slide={slide}
          aspect={doc.aspect}
          class="stage-slide"
          edit={{
            title: (
              <RichText
                plain
                id="slide-title"
                class="slide-title-input"
                label={td.slideTitle}
                placeholder={td.titlePlaceholder}
                value={plainBlock(slide.title)}
                onChange={(b) => store.updateSlide(at, (s) => ({ ...s, title: blockText(b) }))}
                onFocus={focus(null)}
                onSelect={onSelect}
              />
            ),
            block: (i) => (
              <RichText
                key={i}
                class="slide-block-input"
                label={td.block(i + 1)}
                placeholder={td.blockPlaceholder}
                value={slide.blocks[i]!}
                onChange={(b) =>
                  store.updateSlide(at, (s) => ({ ...s, blocks: s.blocks.map((x, j) => (j === i ? b : x)) }))
                }
                onFocus={focus(i)}
                onSelect={onSelect}
              />
            ),
            tool: shapes.tool,
            selected: shapes.from ?? shapes.selected,
            onStage: stage,
            onShape,
            onMove: (id, dx, dy) => {
              store.setSlide(moveShape(slide, id, dx, dy, surface));
              setShapes({ ...shapes, selected: id });
            },
          }}
        />
      </div>
      <label class="field deck-notes">
        {td.notes}
        <textarea
          id="slide-notes"
          rows={4}
          placeholder={td.notesPlaceholder}
          value={slide.notes}
          onInput={(e) => {
            const notes = e.currentTarget.value;
            store.updateSlide(at, (s) => ({ ...s, notes }));
          }}
        />
      </label>
    </div>
  );
}
