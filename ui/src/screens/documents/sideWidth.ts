// The width of the documents' side panel, set by dragging its left edge and kept for the next
// time; null until the user drags, so that the stylesheet's share of the page applies.

import { useState } from "preact/hooks";

const KEY = "valtrix.documents.side-width";
export const MIN_SIDE = 240;
export const MAX_SIDE = 720;

const clamp = (w: number) => Math.round(Math.min(MAX_SIDE, Math.max(MIN_SIDE, w)));

function stored(): number | null {
  try {
    const v = Number(localStorage.getItem(KEY));
    return Number.isFinite(v) && v > 0 ? clamp(v) : null;
  } catch {
    return null;
  }
}

/** The panel's width and the handler its edge's grip takes a mouse press with. */
export function useSideWidth(): [number | null, (e: MouseEvent) => void] {
  const [width, setWidth] = useState<number | null>(stored);
  const grab = (e: MouseEvent) => {
    e.preventDefault();
    const panel = (e.currentTarget as HTMLElement).parentElement;
    const startX = e.clientX;
    const startW = panel?.getBoundingClientRect().width ?? width ?? 340;
    let last = startW;
    // The panel is on the right: dragging its edge to the left widens it.
    const onMove = (m: MouseEvent) => setWidth((last = clamp(startW - (m.clientX - startX))));
    const onUp = () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
      try {
        localStorage.setItem(KEY, String(last));
      } catch {
        // Kept for this session only.
      }
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
  };
  return [width, grab];
}
