// The folders indexed with everything below them: their list and where the indexer stands with
// each (asked again every second while one is walked), the usual folders offered at first launch,
// the exclusions, and the actions that add, pause, resume and remove them. One store per open
// Files screen, ended with it (`stop`).

import { batch, signal } from "@preact/signals";
import { invoke } from "../../core/client";
import type { IndexExclusions, IndexRoot, SuggestedRoot } from "../../core/records";
import { LastError } from "../../app/lastError";
import { filesMessage } from "./logic";

const POLL_MS = 1000;

/** A root the indexer is working on (or about to). */
export function isActive(r: IndexRoot): boolean {
  return r.state === "walking" || r.state === "queued";
}

/** Patterns typed one per line or separated by commas, empty ones dropped. */
export function parsePatterns(text: string): string[] {
  return text
    .split(/[\n,]/)
    .map((p) => p.trim())
    .filter((p) => p.length > 0);
}

export function createIndexedStore() {
  const s = {
    roots: signal<IndexRoot[]>([]),
    suggested: signal<SuggestedRoot[]>([]),
    exclusions: signal<IndexExclusions | null>(null),
    pathInput: signal(""),
    error: signal<string | null>(null),
    busy: signal(false),
  };
  const line = new LastError(filesMessage, s.error);
  let timer: ReturnType<typeof setTimeout> | null = null;
  let ended = false;

  const load = async () => {
    try {
      const roots = await invoke("cmd_filra_list_index_roots", {});
      if (ended) return;
      s.roots.value = roots ?? [];
      if (timer) clearTimeout(timer);
      timer = s.roots.value.some(isActive) ? setTimeout(() => void load(), POLL_MS) : null;
    } catch (e) {
      if (!ended) line.say(filesMessage(e));
    }
  };

  const act = async (fn: () => Promise<unknown>) => {
    line.clear();
    s.busy.value = true;
    try {
      await fn();
      return true;
    } catch (e) {
      line.say(filesMessage(e));
      return false;
    } finally {
      s.busy.value = false;
      void load();
    }
  };

  const add = (path: string) =>
    act(async () => {
      const p = path.trim();
      if (!p) return;
      await invoke("cmd_filra_add_index_root", { path: p });
      s.pathInput.value = "";
    });

  /** The usual folders the user ticked at first launch, each added in turn. */
  const addSuggested = (paths: string[]) =>
    act(async () => {
      for (const path of paths) await invoke("cmd_filra_add_index_root", { path });
    });

  const remove = (root: IndexRoot) => act(() => invoke("cmd_filra_remove_index_root", { id: root.id }));
  const setPaused = (root: IndexRoot, paused: boolean) =>
    act(() => invoke("cmd_filra_pause_index_root", { id: root.id, paused }));

  const loadExclusions = () =>
    invoke("cmd_filra_get_index_exclusions", {}).then(
      (e) => (s.exclusions.value = e ?? null),
      (e) => line.say(filesMessage(e)),
    );
  const saveExclusions = (next: IndexExclusions) =>
    act(async () => {
      await invoke("cmd_filra_set_index_exclusions", { exclusions: next });
      s.exclusions.value = next;
    });

  const loadSuggested = () =>
    invoke("cmd_filra_suggested_index_roots", {}).then(
      (list) => (s.suggested.value = list ?? []),
      () => (s.suggested.value = []),
    );

  const start = () => {
    ended = false;
    void load();
  };
  const stop = () =>
    batch(() => {
      ended = true;
      if (timer) clearTimeout(timer);
      timer = null;
    });

  return {
    ...s,
    start,
    stop,
    load,
    add,
    addSuggested,
    remove,
    setPaused,
    loadExclusions,
    saveExclusions,
    loadSuggested,
  };
}

export type IndexedStore = ReturnType<typeof createIndexedStore>;
