// The tasks anchored to an artefact of another module (a spreadsheet, an event, a file): listed
// beside it, and told when it is gone for good.

import { signal } from "@preact/signals";
import { useEffect, useState } from "preact/hooks";
import { invoke } from "../../core/client";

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
  }, [key]);
  return counts;
}
