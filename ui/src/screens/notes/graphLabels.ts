// Where each note's name goes in the graph: above its dot, else below, right or left, wherever it
// overlaps no name already placed (nor, where it can, another dot); the most linked notes are
// placed first. A name with no free place is left out of the picture (its dot keeps it as a
// tooltip), so names never overlap.

export interface LabelledDot {
  x: number;
  y: number;
  r: number;
  label: string;
}

export interface Placed {
  /** Offset of the text's anchor from the dot, and its anchoring; null when the name is left out. */
  at: { dx: number; dy: number; anchor: "middle" | "start" | "end" } | null;
}

// The graph's text is 11 px: about 6.2 px a character, 11 px of height over the baseline.
const CHAR = 6.2;
const HIGH = 11;

interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

function overlaps(a: Box, b: Box): boolean {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

/** The places of `dots`' names, in the order given; `order` says which are placed first. */
export function placeLabels(dots: readonly LabelledDot[], order: readonly number[]): Placed[] {
  const out: Placed[] = dots.map(() => ({ at: null }));
  const circles: Box[] = dots.map((d) => ({ left: d.x - d.r, top: d.y - d.r, right: d.x + d.r, bottom: d.y + d.r }));
  const taken: Box[] = [];
  for (const i of order) {
    const d = dots[i]!;
    const w = d.label.length * CHAR + 4;
    const tries: [number, number, "middle" | "start" | "end"][] = [
      [0, -d.r - 4, "middle"],
      [0, d.r + HIGH + 2, "middle"],
      [d.r + 4, HIGH / 2 - 1, "start"],
      [-d.r - 4, HIGH / 2 - 1, "end"],
    ];
    const boxAt = ([dx, dy, anchor]: (typeof tries)[number]): Box => {
      const left = anchor === "middle" ? d.x + dx - w / 2 : anchor === "start" ? d.x + dx : d.x + dx - w;
      return { left, top: d.y + dy - HIGH, right: left + w, bottom: d.y + dy + 2 };
    };
    // Best over no dot either; else over another dot rather than not at all, never over a name.
    const free = (box: Box, dotsToo: boolean) =>
      !taken.some((b) => overlaps(b, box)) && !(dotsToo && circles.some((b, k) => k !== i && overlaps(b, box)));
    const pick = tries.find((p) => free(boxAt(p), true)) ?? tries.find((p) => free(boxAt(p), false));
    if (!pick) continue;
    taken.push(boxAt(pick));
    out[i] = { at: { dx: pick[0], dy: pick[1], anchor: pick[2] } };
  }
  return out;
}
