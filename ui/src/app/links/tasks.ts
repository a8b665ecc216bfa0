// The tasks anchored to an artefact of another module (a spreadsheet, an event, a file): listed
// beside it, and told when it is gone for good.

import { signal } from "@preact/signals";
import { sessionSignal } from "../session";
import { useEffect, useState } from "preact/hooks";
import { invoke } from "../../core/client";
import type { ActionSource } from "../../core/records";

/** A task another screen asks the tasks screen to open (a due task clicked in the calendar). */
export const taskToOpen = sessionSignal<string | null>(() => null);

/** Counts the tasks made from an artefact's side, so that the counts shown beside artefacts are read again. */
export const tasksMade = signal(0);

/**
 * Marks the artefact gone on every task anchored to it under each of `types`: the tasks keep the
 * source, shown as removed. Used after a deletion that cannot be undone.
 */
export async function markSourceGone(types: string[], sourceId: string): Promise<void> {
  for (const type of types) {
    const actions = await invoke("cmd_plan_action_list_actions_by_source", { sourceType: type, sourceId });
    for (const a of actions ?? []) {
      await invoke("cmd_plan_action_mark_source_removed", { actionId: a.id, sourceType: type, sourceId });
    }
  }
}

/** What becomes of one anchor: it stays, its artefact is gone, or the artefact moved to another id. */
export type Reanchor = "keep" | "gone" | { id: string; label: string };

/**
 * Goes over every live anchor under `type` whose artefact is still there, and marks it gone or
 * moves it as `decide` says. For artefacts whose anchors cannot be named beforehand (the cells of a
 * deleted sheet, the cells a row insertion shifts): the tasks are read page by page with their
 * sources, since the core looks anchors up by exact id only. A move is a removal and an addition;
 * every removal comes first, so that an anchor moving onto a place another one of the same task
 * leaves is never refused as already there. Answers how many anchors it changed.
 */
export async function reanchorSources(type: string, decide: (sourceId: string) => Reanchor): Promise<number> {
  let gone: ActionSource[] = [];
  const moves: { from: ActionSource; to: { id: string; label: string } }[] = [];
  /** The anchors that stay where they are (gone ones included), by task and id. */
  const staying = new Map<string, ActionSource>();
  let after: string | undefined;
  for (;;) {
    const page = await invoke("cmd_plan_action_list_actions", { request: { limit: 200, ...(after ? { after } : {}) } });
    const ids = (page?.actions ?? []).map((a) => a.id);
    const sources = ids.length ? await invoke("cmd_plan_action_list_sources_for_actions", { actionIds: ids }) : {};
    for (const list of Object.values(sources ?? {})) {
      for (const s of list) {
        if (s.source_type !== type) continue;
        const d = s.source_removed_at !== null ? "keep" : decide(s.source_id);
        if (d === "gone") gone.push(s);
        if (d !== "keep" && d !== "gone" && d.id !== s.source_id) moves.push({ from: s, to: d });
        else staying.set(`${s.action_id}\n${s.source_id}`, s);
      }
    }
    if (!page?.has_more || !page.next_cursor) break;
    after = page.next_cursor;
  }
  // A task anchored both to a place that is left and to the one an anchor of it moves onto keeps
  // the moved anchor: the core holds one anchor per task and place.
  const displaced = moves
    .map(({ from, to }) => staying.get(`${from.action_id}\n${to.id}`))
    .filter((s): s is ActionSource => s !== undefined);
  gone = gone.filter((s) => !displaced.includes(s));
  for (const s of gone)
    await invoke("cmd_plan_action_mark_source_removed", {
      actionId: s.action_id,
      sourceType: type,
      sourceId: s.source_id,
    });
  for (const s of [...moves.map((m) => m.from), ...displaced]) {
    await invoke("cmd_plan_action_remove_source", { actionId: s.action_id, sourceType: type, sourceId: s.source_id });
  }
  for (const { from, to } of moves) {
    await invoke("cmd_plan_action_add_source", {
      source: { ...from, source_id: to.id, source_label: to.label, source_removed_at: null, created_at: 0 },
    });
  }
  if (moves.length) tasksMade.value++;
  return gone.length + moves.length;
}

/** Marks gone every task anchored under `type` to a source id `gone` accepts (see `reanchorSources`). */
export function markSourcesGoneWhere(type: string, gone: (sourceId: string) => boolean): Promise<number> {
  return reanchorSources(type, (id) => (gone(id) ? "gone" : "keep"));
}

/** How many tasks start from each of `ids`, added up over `types`; read again when the ids change. */
export function useTaskCounts(types: string[], ids: string[]): Map<string, number> {
  const [counts, setCounts] = useState<Map<string, number>>(new Map());
  const key = `${types.join(",")}|${ids.join(",")}|${tasksMade.value}`;
  useEffect(() => {
    if (ids.length === 0) return;
    let live = true;
    Promise.all(types.map((t) => invoke("cmd_plan_action_count_by_sources", { sourceType: t, sourceIds: ids }))).then(
      (maps) => {
        if (!live) return;
        const out = new Map<string, number>();
        for (const m of maps) for (const [id, n] of Object.entries(m ?? {})) out.set(id, (out.get(id) ?? 0) + n);
        setCounts(out);
      },
      () => {},
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- key spells out ids and types (new arrays on every render) and the tasks made
  }, [key]);
  return counts;
}
