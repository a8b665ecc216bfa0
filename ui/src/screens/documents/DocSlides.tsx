// A document shown as slides, with shapes and connectors drawn over each slide and the document's
// overlay master on all of them; every drawing is kept by the core as soon as it changes, and the
// slides can be presented full screen.

import { useEffect, useRef, useState } from "preact/hooks";
import { userMessage } from "../../core/errors";
import { t } from "../../core/i18n";
import type { ScriboDocument } from "../../core/records";
import { Busy, ErrorLine } from "../../app/ui";
import { SHAPE_COLORS, newShapeId as newId } from "../../app/shapes/shapes";
import { ShapeLayer, type ShapeTool } from "../../app/shapes/ShapeLayer";
import { slideOverlays } from "./store";
import {
  MASTERS,
  SLIDE_H,
  SLIDE_W,
  connect,
  isEmpty,
  moveShape,
  parseOverlay,
  removeShape,
  shapeAt,
  splitSlides,
  type DocSlide,
  type MasterId,
  type Overlay,
} from "./slides";

const COLORS = SHAPE_COLORS;
const EMPTY: Overlay = { shapes: [], connectors: [] };
const SURFACE = { w: SLIDE_W, h: SLIDE_H };
type Tool = ShapeTool;

function Master({ id, title }: { id: MasterId | null; title: boolean }) {
  if (!id || id === "blank") return null;
  return (
    <svg class="dslide-master" viewBox={`0 0 ${SLIDE_W} ${SLIDE_H}`} aria-hidden="true" data-master={id}>
      {id === "titleBar" && <rect x="0" y="0" width={SLIDE_W} height={title ? 96 : 24} fill="#dce6f8" />}
      {id === "footerStrip" && <rect x="0" y={SLIDE_H - 36} width={SLIDE_W} height="36" fill="#2f6fdb" />}
      {id === "cornerAccent" && <polygon points={`${SLIDE_W - 150},0 ${SLIDE_W},0 ${SLIDE_W},150`} fill="#f0ad4e" />}
      {id === "frame" && (
        <rect
          x="14"
          y="14"
          width={SLIDE_W - 28}
          height={SLIDE_H - 28}
          fill="none"
          stroke="#12264a"
          stroke-width="4"
          rx="6"
        />
      )}
    </svg>
  );
}

export function SlideStage(props: {
  slide: DocSlide;
  overlay: Overlay;
  master: MasterId | null;
  scale: number;
  selected?: string | null;
  tool?: Tool;
  onStage?: (x: number, y: number) => void;
  onShape?: (id: string) => void;
  /** With the choose tool, a shape dragged by (dx, dy) on the slide, once let go. */
  onMove?: (id: string, dx: number, dy: number) => void;
}) {
  const { slide, scale } = props;
  return (
    <div class="dslide" style={{ width: `${SLIDE_W * scale}px`, height: `${SLIDE_H * scale}px` }}>
      <div class="dslide-inner" style={{ transform: `scale(${scale})` }}>
        <Master id={props.master} title={slide.title !== ""} />
        <h2 class="dslide-title">{slide.title}</h2>
        <ul class="dslide-lines">
          {slide.lines.map((l, i) => (
            <li key={i}>{l}</li>
          ))}
        </ul>
        <ShapeLayer
          class="dslide-draw"
          overlay={props.overlay}
          surface={SURFACE}
          selected={props.selected}
          tool={props.tool}
          onStage={props.onStage}
          onShape={props.onShape}
          onMove={props.onMove}
          move={moveShape}
        />
      </div>
    </div>
  );
}

export function DocSlides({ doc, onClose }: { doc: ScriboDocument; onClose: () => void }) {
  const T = t.docSlides;
  const slides = splitSlides(doc.content_json, doc.title);
  const [index, setIndex] = useState(0);
  const [overlays, setOverlays] = useState<Map<number, Overlay> | null>(null);
  const [master, setMaster] = useState<MasterId | null>(null);
  const [tool, setTool] = useState<Tool>("rect");
  const [color, setColor] = useState(COLORS[0]!);
  const [selected, setSelected] = useState<string | null>(null);
  const [from, setFrom] = useState<string | null>(null);
  const [state, setState] = useState<"saved" | "saving" | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [presenting, setPresenting] = useState<number | null>(null);
  const chain = useRef<Promise<unknown>>(Promise.resolve());

  useEffect(() => {
    slideOverlays.read(doc.id).then(
      ([list, settings]) => {
        setOverlays(new Map(list.map((o) => [o.slide_index, parseOverlay(o.overlay_json)])));
        const m = settings?.master_id ?? null;
        setMaster((MASTERS as readonly string[]).includes(m ?? "") ? (m as MasterId) : null);
      },
      (e) => {
        setOverlays(new Map());
        setError(userMessage(e));
      },
    );
  }, [doc.id]);

  // One write at a time, in the order of the changes: the last drawing is the one kept.
  const queue = (work: () => Promise<unknown>) => {
    setState("saving");
    chain.current = chain.current.then(work).then(
      () => setState("saved"),
      (e) => {
        setState(null);
        setError(userMessage(e));
      },
    );
  };

  const overlayOf = (i: number) => overlays?.get(i) ?? EMPTY;
  const change = (next: Overlay) => {
    const i = index;
    setOverlays((m) => new Map(m ?? []).set(i, next));
    setError(null);
    queue(() => slideOverlays.keepOverlay(doc.id, i, isEmpty(next) ? null : JSON.stringify(next)));
  };

  const chooseMaster = (m: MasterId | null) => {
    setMaster(m);
    setError(null);
    queue(() => slideOverlays.keepMaster(doc.id, m));
  };

  const pickTool = (k: Tool) => {
    setTool(k);
    setFrom(null);
  };

  useEffect(() => {
    if (presenting === null) return;
    const onKey = (e: KeyboardEvent) => {
      if (["ArrowRight", "ArrowDown", "PageDown", " "].includes(e.key))
        setPresenting((p) => Math.min(slides.length - 1, (p ?? 0) + 1));
      else if (["ArrowLeft", "ArrowUp", "PageUp"].includes(e.key)) setPresenting((p) => Math.max(0, (p ?? 0) - 1));
      else if (e.key === "Home") setPresenting(0);
      else if (e.key === "End") setPresenting(slides.length - 1);
      else if (e.key === "Escape") {
        setPresenting(null);
        if (document.fullscreenElement) void document.exitFullscreen().catch(() => {});
      } else return;
      e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [presenting, slides.length]);

  const cur = overlayOf(index);
  const present = () => {
    setPresenting(index);
    const el = document.documentElement;
    if (el.requestFullscreen) void el.requestFullscreen().catch(() => {});
  };
  const presentScale = Math.min(window.innerWidth / SLIDE_W, window.innerHeight / SLIDE_H);

  return (
    <div class="doc-slides" id="doc-slides" role="dialog" aria-label={T.title(doc.title)}>
      <header class="row doc-slides-bar">
        <h2>{T.title(doc.title)}</h2>
        <label class="field inline">
          {T.master}
          <select
            id="slides-master"
            value={master ?? ""}
            onChange={(e) => chooseMaster(((e.currentTarget as HTMLSelectElement).value || null) as MasterId | null)}
          >
            <option value="">{T.masters.none}</option>
            {MASTERS.map((m) => (
              <option key={m} value={m}>
                {T.masters[m]}
              </option>
            ))}
          </select>
        </label>
        <span class="muted small" id="slides-state" role="status">
          {state === "saving" ? T.saving : state === "saved" ? T.saved : ""}
        </span>
        <button type="button" id="slides-present" onClick={present}>
          {T.present}
        </button>
        <button type="button" class="ghost" id="slides-close" onClick={onClose}>
          {T.close}
        </button>
      </header>
      <ErrorLine error={error} />
      {overlays === null ? (
        <Busy>{T.loading}</Busy>
      ) : (
        <div class="doc-slides-body">
          <ol class="doc-slides-list" id="slides-list">
            {slides.map((s, i) => (
              <li key={i} class={i === index ? "sel" : ""}>
                <button
                  type="button"
                  onClick={() => {
                    setIndex(i);
                    setSelected(null);
                    setFrom(null);
                  }}
                >
                  <SlideStage slide={s} overlay={overlayOf(i)} master={master} scale={0.16} />
                  <span>{s.title || T.untitled}</span>
                </button>
              </li>
            ))}
          </ol>
          <div class="doc-slides-main">
            <div class="row doc-slides-tools" role="toolbar" aria-label={T.tools}>
              {(["select", "rect", "ellipse", "connect"] as const).map((k) => (
                <button
                  key={k}
                  type="button"
                  id={`slides-tool-${k}`}
                  class={tool === k ? "sel" : "ghost"}
                  aria-pressed={tool === k}
                  onClick={() => pickTool(k)}
                >
                  {T.tool[k]}
                </button>
              ))}
              <span class="swatches">
                {COLORS.map((c) => (
                  <button
                    key={c}
                    type="button"
                    class={c === color ? "swatch on" : "swatch"}
                    style={{ background: c }}
                    aria-label={T.colour}
                    aria-pressed={c === color}
                    onClick={() => {
                      setColor(c);
                      if (selected)
                        change({ ...cur, shapes: cur.shapes.map((s) => (s.id === selected ? { ...s, color: c } : s)) });
                    }}
                  />
                ))}
              </span>
              <button
                type="button"
                class="ghost"
                id="slides-delete-shape"
                disabled={!selected}
                onClick={() => {
                  if (!selected) return;
                  change(removeShape(cur, selected));
                  setSelected(null);
                }}
              >
                {T.deleteShape}
              </button>
              <button
                type="button"
                class="ghost"
                id="slides-clear"
                disabled={isEmpty(cur)}
                onClick={() => change(EMPTY)}
              >
                {T.clear}
              </button>
            </div>
            <p class="muted small">{tool === "connect" ? (from ? T.connectTo : T.connectFrom) : T.hint[tool]}</p>
            <SlideStage
              slide={slides[index]!}
              overlay={cur}
              master={master}
              scale={0.9}
              selected={from ?? selected}
              tool={tool}
              onStage={(x, y) => {
                if (tool === "rect" || tool === "ellipse") {
                  const s = shapeAt(tool, x, y, newId(), color);
                  change({ ...cur, shapes: [...cur.shapes, s] });
                  setSelected(s.id);
                } else setSelected(null);
              }}
              onShape={(id) => {
                if (tool === "connect") {
                  if (!from) setFrom(id);
                  else {
                    change(connect(cur, from, id, newId()));
                    setFrom(null);
                  }
                } else setSelected(id);
              }}
              onMove={(id, dx, dy) => {
                change(moveShape(cur, id, dx, dy));
                setSelected(id);
              }}
            />
            <p class="muted small">{T.counts(cur.shapes.length, cur.connectors.length)}</p>
          </div>
        </div>
      )}
      {presenting !== null && overlays && (
        <div
          class="presentation"
          id="slides-presentation"
          tabIndex={-1}
          onClick={() => setPresenting(Math.min(slides.length - 1, presenting + 1))}
        >
          <SlideStage
            slide={slides[presenting]!}
            overlay={overlayOf(presenting)}
            master={master}
            scale={presentScale}
          />
          <span class="present-counter" id="slides-counter">
            {t.decks.counter(presenting + 1, slides.length)}
          </span>
        </div>
      )}
    </div>
  );
}
