// What the chosen slide is made of besides its text: its layout, the deck's format, its
// background, its picture, its text blocks, the shapes drawn on it, and its place in the deck.

import { t } from "../../core/i18n";
import { SHAPE_COLORS, removeShape } from "../../app/shapes/shapes";
import type { ShapeTool } from "../../app/shapes/ShapeLayer";
import { ASPECTS, type Aspect } from "./geometry";
import { LAYOUTS, type Layout } from "./model";
import { emptyBlock } from "./richtext";
import type { DecksStore } from "./store";
import { asPng } from "./store";
import { td } from "./text";

export interface ShapeState {
  tool: ShapeTool | "none";
  color: string;
  selected: string | null;
  from: string | null;
}

export function SlideTools(props: {
  store: DecksStore;
  shapes: ShapeState;
  setShapes: (s: ShapeState) => void;
  /** The text block that has the keyboard, if any. */
  block: number | null;
}) {
  const { store, shapes, setShapes } = props;
  const doc = store.doc.value!;
  const slide = store.slide()!;
  const index = store.index.value;
  const pickImage = (f: File) => {
    const r = new FileReader();
    r.onload = async () => {
      if (typeof r.result !== "string") return;
      // A WebP picture is kept as a PNG: presentation programs do not all read WebP.
      const image = r.result.startsWith("data:image/webp") ? await asPng(r.result) : r.result;
      if (image) store.setSlide({ image });
    };
    r.readAsDataURL(f);
  };
  return (
    <div class="deck-tools">
      <div class="row">
        <label class="field inline">
          {t.decks.layout}
          <select
            id="deck-layout"
            value={slide.layout}
            onChange={(e) => store.setSlide({ layout: e.currentTarget.value as Layout })}
          >
            {LAYOUTS.map((l) => (
              <option key={l} value={l}>
                {t.decks.layouts[l]}
              </option>
            ))}
          </select>
        </label>
        <label class="field inline">
          {td.aspect}
          <select
            id="deck-aspect"
            value={doc.aspect}
            onChange={(e) => store.setDoc({ aspect: e.currentTarget.value as Aspect })}
          >
            {ASPECTS.map((a) => (
              <option key={a} value={a}>
                {td.aspects[a]}
              </option>
            ))}
          </select>
        </label>
        <label class="field inline">
          {t.decks.background}
          <input
            type="color"
            id="slide-bg"
            value={slide.background}
            onInput={(e) => store.setSlide({ background: e.currentTarget.value })}
            onChange={(e) => store.setSlide({ background: e.currentTarget.value })}
          />
        </label>
        {slide.layout === "image" && (
          <label class="field inline file-pick">
            {td.chooseImage}
            <input
              type="file"
              id="slide-image"
              accept="image/png,image/jpeg,image/gif,image/webp"
              onChange={(e) => {
                const f = e.currentTarget.files?.[0];
                if (f) pickImage(f);
              }}
            />
          </label>
        )}
        {slide.layout === "image" && slide.image && (
          <button type="button" class="ghost" onClick={() => store.setSlide({ image: null })}>
            {t.decks.removeImage}
          </button>
        )}
        {slide.layout !== "title" && (
          <button
            type="button"
            class="ghost"
            id="deck-add-block"
            onClick={() => store.setSlide({ blocks: [...slide.blocks, emptyBlock()] })}
          >
            {t.decks.addBlock}
          </button>
        )}
        {slide.layout !== "title" && (
          <button
            type="button"
            class="ghost"
            id="deck-remove-block"
            disabled={props.block === null}
            onMouseDown={(e) => e.preventDefault()}
            onClick={() =>
              props.block !== null && store.setSlide({ blocks: slide.blocks.filter((_, j) => j !== props.block) })
            }
          >
            {t.decks.removeBlock}
          </button>
        )}
      </div>
      <div class="row" role="toolbar" aria-label={td.shapes}>
        {(["none", "select", "rect", "ellipse", "connect"] as const).map((k) => (
          <button
            key={k}
            type="button"
            id={`deck-tool-${k}`}
            class={shapes.tool === k ? "sel" : "ghost"}
            aria-pressed={shapes.tool === k}
            onClick={() => setShapes({ ...shapes, tool: k, from: null })}
          >
            {td.tool[k]}
          </button>
        ))}
        <span class="swatches">
          {SHAPE_COLORS.map((c) => (
            <button
              key={c}
              type="button"
              class={c === shapes.color ? "swatch on" : "swatch"}
              style={{ background: c }}
              aria-label={td.shapeColour}
              aria-pressed={c === shapes.color}
              onClick={() => {
                setShapes({ ...shapes, color: c });
                if (shapes.selected)
                  store.setSlide({
                    shapes: slide.shapes.map((s) => (s.id === shapes.selected ? { ...s, color: c } : s)),
                  });
              }}
            />
          ))}
        </span>
        <button
          type="button"
          class="ghost"
          id="deck-delete-shape"
          disabled={!shapes.selected}
          onClick={() => {
            if (!shapes.selected) return;
            store.setSlide(removeShape(slide, shapes.selected));
            setShapes({ ...shapes, selected: null });
          }}
        >
          {td.deleteShape}
        </button>
        <span class="grow" />
        <button type="button" class="ghost" disabled={index === 0} onClick={() => store.reorder(index, index - 1)}>
          {t.decks.moveUp}
        </button>
        <button
          type="button"
          class="ghost"
          disabled={index === doc.slides.length - 1}
          onClick={() => store.reorder(index, index + 1)}
        >
          {t.decks.moveDown}
        </button>
        <button type="button" class="ghost" disabled={doc.slides.length <= 1} onClick={() => store.removeSlide()}>
          {t.decks.removeSlide}
        </button>
      </div>
      {shapes.tool !== "none" && (
        <p class="muted small" id="deck-shape-hint">
          {shapes.tool === "connect" && shapes.from ? td.connectTo : td.shapeHint[shapes.tool]}
        </p>
      )}
    </div>
  );
}
