// The tasks screen's state: the pickers, the list loaded page by page, the sub-actions unfolded,
// the tags and sources of what is shown, the counts and the action whose details are open, with
// the actions that call the core. The views read the signals and call the actions.

import { signal } from "@preact/signals";
import { invoke } from "../../core/client";
import { LastError } from "../../app/lastError";
import type {
  Action,
  ActionSource,
  ActionStats,
  ActionPatch,
  ProjectMetadata,
  TrashedAction,
} from "../../core/records";
import { frenchDate } from "../../app/format";
import { tx } from "./text";
import { appendPage, EMPTY_LISTING, listRequest, NO_PICKERS, replaceAction, type Listing, type Pickers } from "./model";

export interface Extras {
  tags: Record<string, string[]>;
  sources: Record<string, ActionSource[]>;
}

/** Tags and sources of a page's actions, fetched beside it. */
async function loadExtras(actions: Action[]): Promise<Extras> {
  const ids = actions.map((a) => a.id);
  if (!ids.length) return { tags: {}, sources: {} };
  const [sources, tagLists] = await Promise.all([
    invoke("cmd_plan_action_list_sources_for_actions", { actionIds: ids }),
    Promise.all(ids.map((id) => invoke("cmd_plan_action_list_tags_for_action", { actionId: id }))),
  ]);
  const tags: Record<string, string[]> = {};
  ids.forEach((id, i) => (tags[id] = tagLists[i] ?? []));
  return { tags, sources };
}

export class TasksStore {
  readonly pickers = signal<Pickers>(NO_PICKERS);
  readonly listing = signal<Listing>(EMPTY_LISTING);
  readonly children = signal<Record<string, Listing>>({});
  readonly open = signal<Set<string>>(new Set());
  readonly extras = signal<Extras>({ tags: {}, sources: {} });
  readonly stats = signal<ActionStats | null>(null);
  readonly allTags = signal<string[]>([]);
  readonly loading = signal(false);
  /** The last failure in the user's words, until the next action that succeeds. */
  private readonly line = new LastError();
  readonly error = this.line.text;
  readonly selected = signal<string | null>(null);
  /** The trash when it is shown, instead of the list. */
  readonly trash = signal<TrashedAction[] | null>(null);
  private inFlight = false;
  private generation = 0;

  readonly fail = this.line.fail;
  private readonly attempt = this.line.attempt;

  async showTrash(): Promise<void> {
    await this.attempt(async () => (this.trash.value = await invoke("cmd_plan_action_list_trash", {})));
  }

  hideTrash(): void {
    this.trash.value = null;
  }

  /** A task of the trash back in the list (under its parent when that one is live). */
  async restoreFromTrash(id: string): Promise<void> {
    await this.attempt(async () => {
      await invoke("cmd_plan_action_restore_action", { id });
      this.trash.value = (this.trash.value ?? []).filter((t) => t.action.id !== id);
      this.restart();
      this.refreshCounts();
    });
  }

  async purge(id: string): Promise<void> {
    await this.attempt(async () => {
      await invoke("cmd_plan_action_purge_action", { id });
      this.trash.value = (this.trash.value ?? []).filter((t) => t.action.id !== id);
    });
  }

  refreshCounts(): void {
    invoke("cmd_plan_action_get_stats", {}).then((s) => (this.stats.value = s), this.fail);
    this.refreshTags();
  }

  refreshTags(): void {
    invoke("cmd_plan_action_list_all_tags", {}).then((t) => (this.allTags.value = t), this.fail);
  }

  private mergeExtras(e: Extras): void {
    const x = this.extras.value;
    this.extras.value = { tags: { ...x.tags, ...e.tags }, sources: { ...x.sources, ...e.sources } };
  }

  /** New pickers (or the first drawing): the list starts over from its first page. */
  restart(p?: Partial<Pickers>): void {
    if (p) this.pickers.value = { ...this.pickers.value, ...p };
    this.generation++;
    this.inFlight = false;
    this.listing.value = EMPTY_LISTING;
    this.children.value = {};
    this.open.value = new Set();
    this.line.clear();
    void this.loadMore();
  }

  async loadMore(): Promise<void> {
    const l = this.listing.value;
    if (this.inFlight || !l.hasMore) return;
    this.inFlight = true;
    const gen = this.generation;
    const pickers = this.pickers.value;
    this.loading.value = true;
    try {
      const page = await invoke("cmd_plan_action_list_actions", {
        request: listRequest(pickers, pickers.tree ? null : undefined, l.cursor ?? undefined),
      });
      if (gen !== this.generation) return;
      this.listing.value = appendPage(this.listing.value, page);
      this.mergeExtras(await loadExtras(page.actions));
      this.line.clear();
    } catch (e) {
      this.fail(e);
      // A failed page is not retried by scrolling; the button asks again.
      this.listing.value = { ...this.listing.value };
    } finally {
      if (gen === this.generation) {
        this.inFlight = false;
        this.loading.value = false;
      }
    }
  }

  async loadChildren(parent: Action, more: boolean): Promise<void> {
    const before = more ? (this.children.value[parent.id] ?? EMPTY_LISTING) : EMPTY_LISTING;
    await this.attempt(async () => {
      const page = await invoke("cmd_plan_action_list_actions", {
        request: listRequest({ ...this.pickers.value, orphanOnly: false }, parent.id, before.cursor ?? undefined),
      });
      this.children.value = { ...this.children.value, [parent.id]: appendPage(before, page) };
      this.mergeExtras(await loadExtras(page.actions));
    });
  }

  toggle(a: Action): void {
    const next = new Set(this.open.value);
    if (next.has(a.id)) next.delete(a.id);
    else {
      next.add(a.id);
      void this.loadChildren(a, false);
    }
    this.open.value = next;
  }

  /** Puts a changed action (or its removal) everywhere it is shown. */
  replace(id: string, a: Action | null): void {
    this.listing.value = replaceAction(this.listing.value, id, a);
    const out: Record<string, Listing> = {};
    for (const [k, v] of Object.entries(this.children.value)) out[k] = replaceAction(v, id, a);
    this.children.value = out;
    if (a === null && this.selected.value === id) this.selected.value = null;
    this.refreshCounts();
  }

  private noExtras(id: string): void {
    const x = this.extras.value;
    this.extras.value = { tags: { ...x.tags, [id]: [] }, sources: { ...x.sources, [id]: [] } };
  }

  /** A new action first in the list; whether it was made. */
  async create(title: string): Promise<boolean> {
    const a = await this.attempt(() =>
      invoke("cmd_plan_action_create_action", { input: { title }, requestId: crypto.randomUUID() }),
    );
    if (!a) return false;
    this.listing.value = { ...this.listing.value, actions: [a, ...this.listing.value.actions] };
    this.noExtras(a.id);
    this.refreshCounts();
    return true;
  }

  async createChild(parent: Action, title: string): Promise<boolean> {
    const a = await this.attempt(() =>
      invoke("cmd_plan_action_create_action", {
        input: { title, parent_id: parent.id },
        requestId: crypto.randomUUID(),
      }),
    );
    if (!a) return false;
    this.noExtras(a.id);
    this.open.value = new Set(this.open.value).add(parent.id);
    const l = this.children.value[parent.id] ?? { ...EMPTY_LISTING, hasMore: false };
    this.children.value = { ...this.children.value, [parent.id]: { ...l, actions: [...l.actions, a] } };
    this.refreshCounts();
    return true;
  }

  async patch(id: string, p: ActionPatch): Promise<void> {
    const a = await this.attempt(() => invoke("cmd_plan_action_update_action", { id, patch: p }));
    if (a) this.replace(id, a);
  }

  async remove(id: string): Promise<void> {
    const ok = await this.attempt(async () => {
      await invoke("cmd_plan_action_delete_action", { id });
      return true;
    });
    if (ok) this.replace(id, null);
  }

  setTags(id: string, tags: string[]): void {
    const x = this.extras.value;
    this.extras.value = { ...x, tags: { ...x.tags, [id]: tags } };
    this.refreshTags();
  }

  setSources(id: string, s: ActionSource[]): void {
    const x = this.extras.value;
    this.extras.value = { ...x, sources: { ...x.sources, [id]: s } };
  }

  /** The action whose details are open, wherever it is shown. */
  selectedAction(): Action | null {
    const id = this.selected.value;
    if (id === null) return null;
    return (
      this.listing.value.actions.find((a) => a.id === id) ??
      Object.values(this.children.value)
        .flatMap((l) => l.actions)
        .find((a) => a.id === id) ??
      null
    );
  }
}

// ---- what a task's details panel writes ----

/** A task's details: its text, schedule, tags, sources, project metadata and calendar. */
export const taskDetails = {
  readMetadata: (actionId: string) => invoke("cmd_plan_action_read_project_metadata", { actionId }),
  keepMetadata: (metadata: ProjectMetadata) => invoke("cmd_plan_action_upsert_project_metadata", { metadata }),
  calendars: () => invoke("cmd_dayra_list_calendars", {}),
  keepIn: (taskId: string, calendarId: string) => invoke("cmd_dayra_set_task_calendar", { taskId, calendarId }),
  update: (id: string, patch: ActionPatch) => invoke("cmd_plan_action_update_action", { id, patch }),
  addTag: (actionId: string, tag: string) => invoke("cmd_plan_action_add_tag", { actionId, tag }),
  tags: (actionId: string) => invoke("cmd_plan_action_list_tags_for_action", { actionId }),
  removeTag: (actionId: string, tag: string) => invoke("cmd_plan_action_remove_tag", { actionId, tag }),
  /** The source added as the task's primary one; the task's sources as they now are. */
  async addSource(actionId: string, src: { type: string; id: string; label: string }): Promise<ActionSource[]> {
    await invoke("cmd_plan_action_add_source", {
      source: {
        action_id: actionId,
        source_type: src.type,
        source_id: src.id,
        source_label: src.label,
        source_deep_link: src.id,
        source_removed_at: null,
        is_primary: true,
        created_at: 0,
      },
    });
    return invoke("cmd_plan_action_list_sources_for_action", { actionId });
  },
  removeSource: (actionId: string, s: ActionSource) =>
    invoke("cmd_plan_action_remove_source", { actionId, sourceType: s.source_type, sourceId: s.source_id }),
};

// ---- the items a task's source is picked among ----

const YEAR = 366 * 86_400_000;

/** One item to pick: its id, the title the link keeps, and what tells it apart (an event's date). */
export interface SourceItem {
  id: string;
  label: string;
  hint?: string;
}

/** The items of one kind the user may pick, by title, in the order a person looks for them. */
export async function sourceItems(type: string): Promise<SourceItem[]> {
  const byTitle = (a: { label: string }, b: { label: string }) => a.label.localeCompare(b.label, "fr");
  switch (type) {
    case "nuvra_note":
      return (await invoke("cmd_nuvra_list_note_heads", {}))
        .map((n) => ({ id: n.id, label: n.title || tx.untitled }))
        .sort(byTitle);
    case "scribo_doc":
      return (await invoke("cmd_scribo_list_document_heads", {}))
        .map((d) => ({ id: d.id, label: d.title || tx.untitled }))
        .sort(byTitle);
    case "celva_sheet":
      return (await invoke("cmd_celva_list_spreadsheets", {})).map((s) => ({ id: s.id, label: s.name })).sort(byTitle);
    case "dayra_event": {
      // The events of the year around today, each once, with the date of its next occurrence.
      const now = Date.now();
      const seen = new Map<string, { id: string; label: string; at: number }>();
      const listed = await invoke("cmd_dayra_list_events", { range: { from: now - YEAR, to: now + YEAR } });
      for (const o of listed.occurrences) {
        const prev = seen.get(o.event.id);
        const better = !prev || (o.occurrence_starts_at >= now && (prev.at < now || o.occurrence_starts_at < prev.at));
        if (better) seen.set(o.event.id, { id: o.event.id, label: o.event.title, at: o.occurrence_starts_at });
      }
      return [...seen.values()]
        .sort((a, b) => a.at - b.at)
        .map((e) => ({
          id: e.id,
          label: e.label,
          hint: frenchDate(e.at, { day: "numeric", month: "short", year: "numeric" }),
        }));
    }
    default:
      return [];
  }
}
