// The deck presented: full screen for the audience (keys and clicks step through the slides), or
// the presenter's view in the window, with the current slide, the next one, the notes and the
// time elapsed. One Escape leaves either.

import { useEffect, useState } from "preact/hooks";
import { t } from "../../core/i18n";
import { clock } from "./model";
import { SlideView } from "./SlideView";
import type { DecksStore } from "./store";
import { td } from "./text";

function useKeys(store: DecksStore) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!store.presentKey(e.key)) return;
      e.preventDefault();
      if (!store.presenting.value && document.fullscreenElement) void document.exitFullscreen().catch(() => {});
    };
    // In full screen the web view keeps Escape for itself and only leaves full screen: leaving it
    // ends the presentation, so that one Escape is enough.
    const onFs = () => {
      if (!document.fullscreenElement) store.stopPresenting();
    };
    window.addEventListener("keydown", onKey);
    document.addEventListener("fullscreenchange", onFs);
    return () => {
      window.removeEventListener("keydown", onKey);
      document.removeEventListener("fullscreenchange", onFs);
    };
  }, [store]);
}

function Audience({ store }: { store: DecksStore }) {
  const doc = store.doc.value!;
  const p = store.presenting.value!;
  const slide = doc.slides[p.index]!;
  return (
    <div class="presentation" id="deck-presentation" tabIndex={-1} onClick={() => store.goTo(p.index + 1)}>
      <SlideView slide={slide} aspect={doc.aspect} class="present-slide" />
      <span class="present-counter" id="deck-counter">
        {t.decks.counter(p.index + 1, doc.slides.length)}
      </span>
    </div>
  );
}

function Presenter({ store }: { store: DecksStore }) {
  const doc = store.doc.value!;
  const p = store.presenting.value!;
  const [, tick] = useState(0);
  useEffect(() => {
    const h = setInterval(() => tick((n) => n + 1), 1000);
    return () => clearInterval(h);
  }, []);
  const slide = doc.slides[p.index]!;
  const next = doc.slides[p.index + 1];
  const elapsed = (p.pausedAt ?? Date.now()) - p.startedAt;
  return (
    <div class="presenter" id="deck-presenter-view" role="dialog" aria-label={td.presenterTitle}>
      <header class="row presenter-bar">
        <strong>{store.name.value}</strong>
        <span class="presenter-clock" id="presenter-clock" aria-label={td.elapsed} title={td.elapsed}>
          {clock(elapsed)}
        </span>
        <button type="button" class="ghost" id="presenter-pause" onClick={() => store.togglePause()}>
          {p.pausedAt === null ? td.pause : td.resume}
        </button>
        <button type="button" class="ghost" onClick={() => store.restartClock()}>
          {td.restart}
        </button>
        <span class="grow" />
        <button type="button" class="ghost" disabled={p.index === 0} onClick={() => store.goTo(p.index - 1)}>
          {td.previous}
        </button>
        <span id="deck-counter">{t.decks.counter(p.index + 1, doc.slides.length)}</span>
        <button
          type="button"
          id="presenter-next"
          disabled={p.index >= doc.slides.length - 1}
          onClick={() => store.goTo(p.index + 1)}
        >
          {td.following}
        </button>
        <button type="button" class="ghost" id="presenter-leave" onClick={() => store.stopPresenting()}>
          {td.leave}
        </button>
      </header>
      <div class="presenter-body">
        <section class="presenter-current" aria-label={td.current}>
          <SlideView slide={slide} aspect={doc.aspect} class="presenter-slide" />
        </section>
        <aside class="presenter-side">
          <h3>{td.next}</h3>
          {next ? (
            <SlideView slide={next} aspect={doc.aspect} class="presenter-next" />
          ) : (
            <p class="muted presenter-end">{td.end}</p>
          )}
          <h3>{td.notes}</h3>
          <div class="presenter-notes" id="presenter-notes">
            {slide.notes.trim() ? slide.notes : <span class="muted">{td.noNotes}</span>}
          </div>
        </aside>
      </div>
    </div>
  );
}

export function Presentation({ store }: { store: DecksStore }) {
  useKeys(store);
  const p = store.presenting.value;
  if (!p || !store.doc.value?.slides[p.index]) return null;
  return p.mode === "audience" ? <Audience store={store} /> : <Presenter store={store} />;
}
