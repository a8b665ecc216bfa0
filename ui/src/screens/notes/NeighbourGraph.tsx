// The open note's neighbourhood as a small graph: a force layout (d3-force) computed once per set
// of neighbours, drawn as SVG; a click on a node opens that note.

import { forceCollide, forceLink, forceManyBody, forceSimulation, type SimulationNodeDatum } from "d3-force";
import { useMemo } from "preact/hooks";
import type { NoteNeighbor } from "../../core/records";

interface GraphNode extends SimulationNodeDatum {
  id: string;
  title: string;
  depth: number;
  /** The node it hangs from: the note itself, or the neighbour a two-hop one was reached through. */
  from: string;
}

interface GraphLink {
  source: string | GraphNode;
  target: string | GraphNode;
}

const W = 260;
const H = 200;

/**
 * Node positions for the note and its neighbours. A neighbour hangs from the note itself; a two-hop
 * one from the neighbour it was reached through, never drawn as if it linked to the note.
 */
export function layoutNeighbours(centre: { id: string; title: string }, neighbours: NoteNeighbor[]) {
  // The note stays in the middle; the others start on a circle around it, in list order.
  const nodes: GraphNode[] = [{ id: centre.id, title: centre.title, depth: 0, from: "", fx: W / 2, fy: H / 2 }];
  const seen = new Set([centre.id]);
  for (const n of neighbours) {
    if (seen.has(n.note_id)) continue;
    seen.add(n.note_id);
    nodes.push({ id: n.note_id, title: n.title, depth: n.depth, from: n.via_note_id ?? centre.id });
  }
  nodes.slice(1).forEach((n, i, all) => {
    const a = (2 * Math.PI * i) / all.length - Math.PI / 2;
    n.x = W / 2 + 60 * Math.cos(a);
    n.y = H / 2 + 60 * Math.sin(a);
  });
  const links: GraphLink[] = nodes
    .slice(1)
    .map((n) => ({ source: seen.has(n.from) ? n.from : centre.id, target: n.id }));
  const sim = forceSimulation(nodes)
    .force(
      "link",
      forceLink<GraphNode, GraphLink>(links)
        .id((d) => d.id)
        .distance((l) => ((l.target as GraphNode).depth > 1 ? 40 : 55)),
    )
    .force("charge", forceManyBody().strength(-140))
    .force("collide", forceCollide(18))
    .stop();
  // A fixed number of steps: the same neighbours always give the same picture.
  for (let i = 0; i < 200; i++) sim.tick();
  for (const n of nodes) {
    n.x = Math.min(W - 12, Math.max(12, n.x ?? W / 2));
    // Room above each node for its title.
    n.y = Math.min(H - 12, Math.max(22, n.y ?? H / 2));
  }
  return { nodes, links: links as { source: GraphNode; target: GraphNode }[] };
}

export function NeighbourGraph(props: {
  centre: { id: string; title: string };
  neighbours: NoteNeighbor[];
  onOpen: (id: string) => void;
}) {
  const key =
    props.centre.id +
    "|" +
    props.centre.title +
    "|" +
    props.neighbours.map((n) => n.note_id + n.title + (n.via_note_id ?? "")).join("|");
  // eslint-disable-next-line react-hooks/exhaustive-deps -- key spells out the centre and its neighbours, new objects on every render
  const g = useMemo(() => layoutNeighbours(props.centre, props.neighbours), [key]);
  return (
    <svg class="graph" viewBox={`0 0 ${W} ${H}`} width={W} height={H} role="img" aria-label="Voisinage">
      {g.links.map((l, i) => (
        <line
          key={i}
          x1={l.source.x}
          y1={l.source.y}
          x2={l.target.x}
          y2={l.target.y}
          class={l.target.depth > 1 ? "edge far" : "edge"}
        />
      ))}
      {g.nodes.map((n) => (
        <g
          key={n.id}
          class={n.depth === 0 ? "node centre" : n.depth > 1 ? "node far" : "node"}
          transform={`translate(${n.x},${n.y})`}
          onClick={() => n.depth !== 0 && props.onOpen(n.id)}
        >
          <circle r={n.depth === 0 ? 8 : 6} />
          <text y={-11} text-anchor="middle">
            {n.title.length > 22 ? n.title.slice(0, 21) + "…" : n.title}
          </text>
        </g>
      ))}
    </svg>
  );
}
