// One slide drawn at any size: the editor's preview, the thumbnails and the presentation share it.

import type { Slide } from "./model";

export function SlideView({ slide, class: cls }: { slide: Slide; class?: string }) {
  return (
    <div class={`slide layout-${slide.layout} ${cls ?? ""}`} style={{ background: slide.background }}>
      <h2 class="slide-title">{slide.title}</h2>
      {slide.layout !== "title" && (
        <div class="slide-body">
          {slide.layout !== "image" &&
            slide.blocks.map((b, i) => (
              <p key={i} class="slide-block">
                {b}
              </p>
            ))}
          {slide.layout === "image" && slide.blocks[0] && <p class="slide-block">{slide.blocks[0]}</p>}
          {slide.image && slide.layout === "image" && <img class="slide-image" src={slide.image} alt="" />}
        </div>
      )}
    </div>
  );
}
