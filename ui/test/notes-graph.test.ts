// The graph of all notes writes each name where it overlaps no other name.

import { describe, expect, it } from "vitest";
import { placeLabels, type LabelledDot } from "../src/screens/notes/graphLabels";
import { layoutGraph } from "../src/screens/notes/NotesGraph";

function boxes(dots: LabelledDot[]) {
  return placeLabels(
    dots,
    dots.map((_, i) => i),
  ).flatMap((p, i) => {
    if (!p.at) return [];
    const d = dots[i]!;
    const w = d.label.length * 6.2 + 4;
    const left =
      p.at.anchor === "middle" ? d.x + p.at.dx - w / 2 : p.at.anchor === "start" ? d.x + p.at.dx : d.x + p.at.dx - w;
    return [{ i, left, right: left + w, top: d.y + p.at.dy - 11, bottom: d.y + p.at.dy + 2 }];
  });
}

function overlapping(bs: ReturnType<typeof boxes>): [number, number][] {
  const out: [number, number][] = [];
  for (const a of bs)
    for (const b of bs)
      if (a.i < b.i && a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom)
        out.push([a.i, b.i]);
  return out;
}

describe("the names in the graph", () => {
  it("of two close notes go one above, one below", () => {
    const dots = [
      { x: 100, y: 100, r: 6, label: "Compte rendu du conseil" },
      { x: 130, y: 104, r: 6, label: "Réunion de printemps" },
    ];
    const placed = placeLabels(dots, [0, 1]);
    expect(placed.map((p) => p.at?.dy)).toEqual([-10, 19]);
  });

  it("never overlap, in a crowded graph as the layout draws it", () => {
    const heads = Array.from({ length: 40 }, (_, i) => ({ id: `n${i}`, title: `Note du projet numéro ${i}` }));
    // A star: every note links to the first, so they crowd around it.
    const edges = heads.slice(1).map((h, i) => ({ id: `e${i}`, source_note_id: h.id, target_note_id: "n0" }));
    const g = layoutGraph(heads as never, edges as never);
    const dots = g.nodes.map((n) => ({ x: n.x!, y: n.y!, r: 5 + Math.min(7, n.degree), label: n.title }));
    const bs = boxes(dots);
    expect(overlapping(bs)).toEqual([]);
    // The hub's name is always written; it is placed first.
    expect(placeLabels(dots, [0, ...dots.slice(1).map((_, i) => i + 1)])[0]!.at).not.toBeNull();
    expect(bs.length).toBeGreaterThan(10);
  });
});
