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

/**
 * Marks gone every task anchored under `type` to a source id `gone` accepts. For artefacts whose
 * anchors cannot be named beforehand (the cells of a deleted sheet): the tasks are read page by
 * page with their sources, since the core looks anchors up by exact id only. Answers how many
 * anchors it marked.
 */
export async function markSourcesGoneWhere(type: string, gone: (sourceId: string) => boolean): Promise<number> {
  let marked = 0;
  let after: string | undefined;
  for (;;) {
    const page = await invoke("cmd_plan_action_list_actions", { request: { limit: 200, ...(after ? { after } : {}) } });
    const ids = (page?.actions ?? []).map((a) => a.id);
    const sources = ids.length ? await invoke("cmd_plan_action_list_sources_for_actions", { actionIds: ids }) : {};
    for (const list of Object.values(sources ?? {})) {
      for (const s of list) {
        if (s.source_type !== type || s.source_removed_at !== null || !gone(s.source_id)) continue;
        await invoke("cmd_plan_action_mark_source_removed", { actionId: s.action_id, sourceType: type, sourceId: s.source_id });
        marked++;
      }
    }
    if (!page?.has_more || !page.next_cursor) return marked;
    after = page.next_cursor;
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
