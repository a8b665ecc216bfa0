// The deck's slides in order, small: one chosen with a click, moved by dragging, one added after
// the chosen one.

import { useState } from "preact/hooks";
import { t } from "../../core/i18n";
import { SlideView } from "./SlideView";
import type { DecksStore } from "./store";

export function SlideStrip({ store }: { store: DecksStore }) {
  const [dragFrom, setDragFrom] = useState<number | null>(null);
  const doc = store.doc.value!;
  const index = store.index.value;
  return (
    <section class="decks-thumbs" aria-label={t.decks.slides}>
      <ol id="deck-slides">
        {doc.slides.map((s, i) => (
          <li
            key={s.id}
            draggable
            class={i === index ? "sel" : ""}
            onDragStart={() => setDragFrom(i)}
            onDragOver={(e) => e.preventDefault()}
            onDrop={(e) => {
              e.preventDefault();
              if (dragFrom !== null) store.reorder(dragFrom, i);
              setDragFrom(null);
            }}
            onClick={() => store.select(i)}
          >
            <span class="thumb-n">{i + 1}</span>
            <SlideView slide={s} aspect={doc.aspect} class="thumb" />
          </li>
        ))}
      </ol>
      <button type="button" id="deck-add-slide" onClick={() => store.addSlide()}>
        {t.decks.addSlide}
      </button>
    </section>
  );
}
