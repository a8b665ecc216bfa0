// Every note and the links between them as one graph: a force layout (d3-force) computed once per
// set of notes and links, a fixed number of steps so the same notes always give the same picture.
// A click on a note opens it. Past MAX_NODES notes, the most linked ones are drawn.

import { forceCollide, forceLink, forceManyBody, forceSimulation, forceX, forceY } from "d3-force";
import type { SimulationNodeDatum } from "d3-force";
import { useEffect, useMemo } from "preact/hooks";
import { t } from "../../core/i18n";
import type { LinkEdge } from "../../core/records";
import { navigate } from "../../app/router";
import { ErrorLine } from "../../app/ui";
import { placeLabels } from "./graphLabels";
import type { NoteHead, NotesStore } from "./store";

const W = 760;
const H = 520;
const MAX_NODES = 400;

interface Node extends SimulationNodeDatum {
  id: string;
  title: string;
  degree: number;
}

interface Edge {
  source: string | Node;
  target: string | Node;
}

export function layoutGraph(heads: NoteHead[], edges: LinkEdge[]) {
  const degree = new Map<string, number>();
  for (const e of edges) {
    degree.set(e.source_note_id, (degree.get(e.source_note_id) ?? 0) + 1);
    degree.set(e.target_note_id, (degree.get(e.target_note_id) ?? 0) + 1);
  }
  const all = heads.map((h) => ({ id: h.id, title: h.title, degree: degree.get(h.id) ?? 0 }));
  const kept = [...all]
    .sort((a, b) => b.degree - a.degree || a.title.localeCompare(b.title, "fr") || a.id.localeCompare(b.id))
    .slice(0, MAX_NODES);
  const ids = new Set(kept.map((n) => n.id));
  // Start on a circle in a stable order, then let the forces settle.
  const nodes: Node[] = kept.map((n, i) => {
    const a = (2 * Math.PI * i) / Math.max(1, kept.length);
    return { ...n, x: W / 2 + (W / 3) * Math.cos(a), y: H / 2 + (H / 3) * Math.sin(a) };
  });
  const links: Edge[] = edges
    .filter((e) => e.source_note_id !== e.target_note_id && ids.has(e.source_note_id) && ids.has(e.target_note_id))
    .map((e) => ({ source: e.source_note_id, target: e.target_note_id }));
  const sim = forceSimulation(nodes)
    .force(
      "link",
      forceLink<Node, Edge>(links)
        .id((d) => d.id)
        .distance(70),
    )
    .force("charge", forceManyBody().strength(-220))
    .force("collide", forceCollide(26))
    .force("x", forceX(W / 2).strength(0.05))
    .force("y", forceY(H / 2).strength(0.07))
    .stop();
  for (let i = 0; i < 300; i++) sim.tick();
  for (const n of nodes) {
    n.x = Math.min(W - 40, Math.max(40, n.x ?? W / 2));
    n.y = Math.min(H - 16, Math.max(20, n.y ?? H / 2));
  }
  return { nodes, links: links as { source: Node; target: Node }[], total: all.length };
}

function shortName(title: string): string {
  return title.length > 26 ? title.slice(0, 25) + "…" : title;
}

export function NotesGraph({ store }: { store: NotesStore }) {
  useEffect(() => {
    void store.loadGraph();
  }, [store]);
  const heads = store.heads.value;
  const graph = store.graph.value;
  const g = useMemo(() => (graph ? layoutGraph(heads, graph.edges) : null), [heads, graph]);
  const labels = useMemo(() => {
    if (!g) return [];
    const dots = g.nodes.map((n) => ({
      x: n.x ?? 0,
      y: n.y ?? 0,
      r: 5 + Math.min(7, n.degree),
      label: shortName(n.title),
    }));
    const order = g.nodes.map((_, i) => i).sort((a, b) => g.nodes[b]!.degree - g.nodes[a]!.degree);
    return placeLabels(dots, order);
  }, [g]);
  return (
    <div class="notes-graph" id="notes-graph">
      <h2>{t.notes.graphTitle}</h2>
      <ErrorLine error={store.graphError.value} />
      {g && graph && graph.edges.length === 0 && <p class="muted">{t.notes.graphEmpty}</p>}
      {g && g.total > g.nodes.length && <p class="muted">{t.notes.graphCut(g.nodes.length, g.total)}</p>}
      {g && (
        <svg class="graph whole" viewBox={`0 0 ${W} ${H}`} role="img" aria-label={t.notes.graphTitle}>
          {g.links.map((l, i) => (
            <line key={i} x1={l.source.x} y1={l.source.y} x2={l.target.x} y2={l.target.y} class="edge" />
          ))}
          {g.nodes.map((n, i) => {
            const at = labels[i]?.at;
            return (
              <g
                key={n.id}
                class={n.degree === 0 ? "node alone" : "node"}
                transform={`translate(${n.x},${n.y})`}
                onClick={() => navigate({ screen: "notes", noteId: n.id })}
              >
                <title>{n.title}</title>
                <circle r={5 + Math.min(7, n.degree)} />
                {at && (
                  <text x={at.dx} y={at.dy} text-anchor={at.anchor}>
                    {shortName(n.title)}
                  </text>
                )}
              </g>
            );
          })}
        </svg>
      )}
    </div>
  );
}
