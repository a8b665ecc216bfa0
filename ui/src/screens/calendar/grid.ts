// The week and day views as a grid of hours: where each timed occurrence sits in its day's
// column (from its start to its end, side by side with the ones it overlaps), and which ones go
// in the all-day band above.

import type { EventOccurrence } from "../../core/records";
import { addDays } from "./model";

/** The height of one hour, in pixels. */
export const HOUR_PX = 48;
/** Below this an occurrence is drawn this tall anyway, so that its title can be read and clicked. */
export const MIN_PX = 20;

export interface Placed {
  o: EventOccurrence;
  /** Minutes from the day's midnight, on the wall clock. */
  from: number;
  to: number;
  top: number;
  height: number;
  /** Its column among the occurrences it overlaps, and how many columns they need. */
  lane: number;
  lanes: number;
}

/** The wall-clock minute of an instant within its day (a change of clock does not shift the grid). */
function minuteOf(ms: number): number {
  const d = new Date(ms);
  return d.getHours() * 60 + d.getMinutes();
}

/** Whether an occurrence belongs in the all-day band: an all-day event. */
export const inBand = (o: EventOccurrence): boolean => o.event.all_day;

/**
 * The timed occurrences of one day (its local midnight) placed in its column. An occurrence
 * running past midnight is cut at the day's edges and drawn again on the next day.
 */
export function placeDay(list: EventOccurrence[], day: number, hourPx = HOUR_PX): Placed[] {
  const next = addDays(day, 1);
  const items = list
    .filter(
      (o) =>
        !inBand(o) && o.occurrence_starts_at < next && Math.max(o.occurrence_ends_at, o.occurrence_starts_at + 1) > day,
    )
    .map((o) => {
      const from = o.occurrence_starts_at <= day ? 0 : minuteOf(o.occurrence_starts_at);
      const to = o.occurrence_ends_at >= next ? 24 * 60 : Math.max(from, minuteOf(o.occurrence_ends_at));
      return { o, from, to };
    })
    .sort((a, b) => a.from - b.from || b.to - a.to || a.o.event.title.localeCompare(b.o.event.title));
  const out: Placed[] = [];
  // Occurrences are laid in clusters of ones that overlap, each taking the first free column.
  let cluster: Placed[] = [];
  let clusterEnd = -1;
  const close = () => {
    const lanes = cluster.reduce((n, p) => Math.max(n, p.lane + 1), 1);
    for (const p of cluster) p.lanes = lanes;
    cluster = [];
  };
  for (const it of items) {
    const height = Math.max(MIN_PX, ((it.to - it.from) * hourPx) / 60);
    const top = (it.from * hourPx) / 60;
    // What counts as overlapping is what is drawn: a short one's minimum height included.
    const drawnTo = it.from + (height * 60) / hourPx;
    if (it.from >= clusterEnd && cluster.length) close();
    const taken = new Set(cluster.filter((p) => p.from + (p.height * 60) / hourPx > it.from).map((p) => p.lane));
    let lane = 0;
    while (taken.has(lane)) lane++;
    const p: Placed = { ...it, top, height, lane, lanes: 1 };
    cluster.push(p);
    out.push(p);
    clusterEnd = Math.max(clusterEnd, drawnTo);
  }
  if (cluster.length) close();
  return out;
}
