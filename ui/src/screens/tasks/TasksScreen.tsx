// The tasks screen: the statistics, the pickers (status, priority, tags, due dates, projects),
// the four orders, the list loaded page by page as it scrolls, sub-actions unfolded as a tree,
// and the details of one action (description, tags, sources, project).

import type { JSX } from "preact";
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { invoke } from "../../core/client";
import { userMessage } from "../../core/errors";
import type {
  Action,
  ActionPriority,
  ActionSource,
  ActionStats,
  ActionStatus,
  ProjectMetadata,
} from "../../core/records";
import { Busy, ErrorLine, Field } from "../../app/ui";
import { DateInput } from "../../app/DateInput";
import {
  appendPage,
  canHaveChildren,
  cleanTag,
  dateInput,
  dayStart,
  EMPTY_LISTING,
  isOverdue,
  listRequest,
  NO_PICKERS,
  presentedSource,
  PRIORITIES,
  replaceAction,
  SORTS,
  sourceHash,
  STATUSES,
  type Listing,
  type Pickers,
} from "./model";
import { SourcePicker, type SourceChoice } from "./SourcePicker";
import { tx } from "./text";

interface Extras {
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

export function TasksScreen(): JSX.Element {
  const [pickers, setPickers] = useState<Pickers>(NO_PICKERS);
  const [listing, setListing] = useState<Listing>(EMPTY_LISTING);
  const [children, setChildren] = useState<Record<string, Listing>>({});
  const [open, setOpen] = useState<Set<string>>(new Set());
  const [extras, setExtras] = useState<Extras>({ tags: {}, sources: {} });
  const [stats, setStats] = useState<ActionStats | null>(null);
  const [allTags, setAllTags] = useState<string[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [title, setTitle] = useState("");
  const inFlight = useRef(false);
  const generation = useRef(0);
  const listingRef = useRef(listing);
  listingRef.current = listing;
  const scroller = useRef<HTMLDivElement>(null);

  const fail = (e: unknown) => setError(userMessage(e));

  const refreshCounts = useCallback(() => {
    invoke("cmd_plan_action_get_stats", {}).then(setStats, fail);
    invoke("cmd_plan_action_list_all_tags", {}).then(setAllTags, fail);
  }, []);

  const mergeExtras = (e: Extras) =>
    setExtras((x) => ({ tags: { ...x.tags, ...e.tags }, sources: { ...x.sources, ...e.sources } }));

  const loadMore = useCallback(async () => {
    const l = listingRef.current;
    if (inFlight.current || !l.hasMore) return;
    inFlight.current = true;
    const gen = generation.current;
    setLoading(true);
    try {
      const page = await invoke("cmd_plan_action_list_actions", {
        request: listRequest(pickers, pickers.tree ? null : undefined, l.cursor ?? undefined),
      });
      if (gen !== generation.current) return;
      const next = appendPage(l, page);
      listingRef.current = next;
      setListing(next);
      mergeExtras(await loadExtras(page.actions));
    } catch (e) {
      fail(e);
      // A failed page is not retried by scrolling; the button asks again.
      setListing((x) => ({ ...x }));
    } finally {
      if (gen === generation.current) {
        inFlight.current = false;
        setLoading(false);
      }
    }
  }, [pickers]);

  // New pickers: start over from the first page.
  useEffect(() => {
    generation.current++;
    inFlight.current = false;
    listingRef.current = EMPTY_LISTING;
    setListing(EMPTY_LISTING);
    setChildren({});
    setOpen(new Set());
    setError(null);
    void loadMore();
  }, [loadMore]);

  useEffect(refreshCounts, [refreshCounts]);

  const onScroll = () => {
    const el = scroller.current;
    if (el && el.scrollTop + el.clientHeight >= el.scrollHeight - 240) void loadMore();
  };

  // After a page, keep loading while the list does not fill its box (nothing to scroll yet).
  useEffect(() => {
    const el = scroller.current;
    if (el && !loading && listing.hasMore && listing.actions.length && el.scrollHeight <= el.clientHeight + 4) {
      void loadMore();
    }
  }, [listing, loading]);

  const loadChildren = async (parent: Action, more: boolean) => {
    const before = more ? (children[parent.id] ?? EMPTY_LISTING) : EMPTY_LISTING;
    try {
      const page = await invoke("cmd_plan_action_list_actions", {
        request: listRequest({ ...pickers, orphanOnly: false }, parent.id, before.cursor ?? undefined),
      });
      setChildren((c) => ({ ...c, [parent.id]: appendPage(before, page) }));
      mergeExtras(await loadExtras(page.actions));
    } catch (e) {
      fail(e);
    }
  };

  const toggle = (a: Action) => {
    const next = new Set(open);
    if (next.has(a.id)) next.delete(a.id);
    else {
      next.add(a.id);
      void loadChildren(a, false);
    }
    setOpen(next);
  };

  /** Puts a changed action (or its removal) everywhere it is shown. */
  const replace = (id: string, a: Action | null) => {
    setListing((l) => replaceAction(l, id, a));
    setChildren((c) => {
      const out: Record<string, Listing> = {};
      for (const [k, v] of Object.entries(c)) out[k] = replaceAction(v, id, a);
      return out;
    });
    refreshCounts();
  };

  const create = async (e: Event) => {
    e.preventDefault();
    const text = title.trim();
    if (!text) return;
    try {
      const a = await invoke("cmd_plan_action_create_action", {
        input: { title: text },
        requestId: crypto.randomUUID(),
      });
      setTitle("");
      setListing((l) => ({ ...l, actions: [a, ...l.actions] }));
      setExtras((x) => ({ tags: { ...x.tags, [a.id]: [] }, sources: { ...x.sources, [a.id]: [] } }));
      refreshCounts();
    } catch (err) {
      fail(err);
    }
  };

  const createChild = async (parent: Action, text: string) => {
    try {
      const a = await invoke("cmd_plan_action_create_action", {
        input: { title: text, parent_id: parent.id },
        requestId: crypto.randomUUID(),
      });
      setExtras((x) => ({ tags: { ...x.tags, [a.id]: [] }, sources: { ...x.sources, [a.id]: [] } }));
      setOpen((o) => new Set(o).add(parent.id));
      setChildren((c) => {
        const l = c[parent.id] ?? { ...EMPTY_LISTING, hasMore: false };
        return { ...c, [parent.id]: { ...l, actions: [...l.actions, a] } };
      });
      refreshCounts();
    } catch (err) {
      fail(err);
    }
  };

  const setTags = (id: string, tags: string[]) => {
    setExtras((x) => ({ ...x, tags: { ...x.tags, [id]: tags } }));
    invoke("cmd_plan_action_list_all_tags", {}).then(setAllTags, fail);
  };
  const setSources = (id: string, s: ActionSource[]) =>
    setExtras((x) => ({ ...x, sources: { ...x.sources, [id]: s } }));

  const rowProps = {
    extras,
    open,
    children,
    toggle,
    replace,
    createChild,
    select: setSelected,
    loadChildren,
    fail,
  };

  const picked = (p: Partial<Pickers>) => setPickers((x) => ({ ...x, ...p }));
  const selectedAction =
    selected === null
      ? null
      : (listing.actions.find((a) => a.id === selected) ??
        Object.values(children)
          .flatMap((l) => l.actions)
          .find((a) => a.id === selected) ??
        null);

  return (
    <div class="page tasks" id="tasks-screen">
      <header class="tasks-head">
        <h1>{tx.title}</h1>
        {stats && (
          <p class="muted" id="tasks-stats">
            {tx.stats(stats)}
            <span class="tasks-counts">
              {STATUSES.map((s) => (
                <span key={s} class="chip" data-status={s}>
                  {tx.statuses[s]} {stats.by_status[s]}
                </span>
              ))}
              {PRIORITIES.map((p) => (
                <span key={p} class="chip" data-priority={p}>
                  {tx.priorities[p]} {stats.by_priority[p]}
                </span>
              ))}
            </span>
          </p>
        )}
      </header>
      <form class="row" onSubmit={create}>
        <input
          id="task-new-title"
          aria-label={tx.titlePlaceholder}
          placeholder={tx.titlePlaceholder}
          value={title}
          onInput={(e) => setTitle(e.currentTarget.value)}
        />
        <button type="submit" id="task-add" disabled={!title.trim()}>
          {tx.add}
        </button>
      </form>
      <details class="tasks-filters" id="tasks-filters">
        <summary>
          {tx.filters} <span class="muted small">({tx.activeFilters(activeFilters(pickers))})</span>
        </summary>
        <PickersBar pickers={pickers} allTags={allTags} onChange={picked} />
      </details>
      <ErrorLine error={error} />
      <div class="tasks-body">
        <div class="tasks-list" ref={scroller} onScroll={onScroll} id="tasks-list">
          <ul class="task-tree" role="tree">
            {listing.actions.map((a) => (
              <ActionRow key={a.id} action={a} {...rowProps} />
            ))}
          </ul>
          {!loading && !listing.hasMore && listing.actions.length === 0 && <p class="muted">{tx.empty}</p>}
          <div class="list-foot">
            <span class="muted small" id="tasks-shown">
              {tx.shown(listing.actions.length)}
            </span>
            {loading && <Busy>{tx.loading}</Busy>}
            {!loading && listing.hasMore && (
              <button type="button" class="ghost" id="tasks-more" onClick={() => void loadMore()}>
                {tx.loadMore}
              </button>
            )}
          </div>
        </div>
        {selectedAction && (
          <Details
            key={selectedAction.id}
            action={selectedAction}
            tags={extras.tags[selectedAction.id] ?? []}
            sources={extras.sources[selectedAction.id] ?? []}
            allTags={allTags}
            onTags={(t) => setTags(selectedAction.id, t)}
            onSources={(s) => setSources(selectedAction.id, s)}
            onChange={(a) => replace(a.id, a)}
            onClose={() => setSelected(null)}
            fail={fail}
          />
        )}
      </div>
    </div>
  );
}

/** How many filters narrow the list (the order and the tree are not filters). */
export function activeFilters(p: Pickers): number {
  return (
    (p.status.length ? 1 : 0) +
    (p.priority.length ? 1 : 0) +
    (p.tags.length ? 1 : 0) +
    (p.dueAfter ? 1 : 0) +
    (p.dueBefore ? 1 : 0) +
    (p.orphanOnly ? 1 : 0)
  );
}

function toggleIn<T>(list: T[], v: T): T[] {
  return list.includes(v) ? list.filter((x) => x !== v) : [...list, v];
}

function PickersBar(props: { pickers: Pickers; allTags: string[]; onChange: (p: Partial<Pickers>) => void }) {
  const { pickers: p, allTags, onChange } = props;
  return (
    <div class="tasks-pickers" id="tasks-pickers">
      <fieldset>
        <legend>{tx.status}</legend>
        {STATUSES.map((s) => (
          <label key={s} class="check">
            <input
              type="checkbox"
              checked={p.status.includes(s)}
              onChange={() => onChange({ status: toggleIn(p.status, s) })}
            />
            {tx.statuses[s]}
          </label>
        ))}
      </fieldset>
      <fieldset>
        <legend>{tx.priority}</legend>
        {PRIORITIES.map((s) => (
          <label key={s} class="check">
            <input
              type="checkbox"
              checked={p.priority.includes(s)}
              onChange={() => onChange({ priority: toggleIn(p.priority, s) })}
            />
            {tx.priorities[s]}
          </label>
        ))}
      </fieldset>
      <fieldset>
        <legend>{tx.tags}</legend>
        <select
          id="tasks-tag-filter"
          aria-label={tx.tags}
          value={p.tags[0] ?? ""}
          onChange={(e) => onChange({ tags: e.currentTarget.value ? [e.currentTarget.value] : [] })}
        >
          <option value="">{tx.allTags}</option>
          {allTags.map((t) => (
            <option key={t} value={t}>
              {t}
            </option>
          ))}
        </select>
      </fieldset>
      <fieldset>
        <legend>{tx.due}</legend>
        <label class="field">
          {tx.dueAfter}
          <DateInput
            placeholder={tx.noDate}
            value={p.dueAfter}
            onChange={(e) => onChange({ dueAfter: e.currentTarget.value })}
          />
        </label>
        <label class="field">
          {tx.dueBefore}
          <DateInput
            placeholder={tx.noDate}
            value={p.dueBefore}
            onChange={(e) => onChange({ dueBefore: e.currentTarget.value })}
          />
        </label>
      </fieldset>
      <fieldset>
        <legend>{tx.sort}</legend>
        <select
          id="tasks-sort"
          aria-label={tx.sort}
          value={p.sort}
          onChange={(e) => onChange({ sort: e.currentTarget.value as Pickers["sort"] })}
        >
          {SORTS.map((s) => (
            <option key={s} value={s}>
              {tx.sorts[s]}
            </option>
          ))}
        </select>
        <label class="check">
          <input type="checkbox" id="tasks-tree" checked={p.tree} onChange={() => onChange({ tree: !p.tree })} />
          {tx.tree}
        </label>
        <label class="check">
          <input type="checkbox" checked={p.orphanOnly} onChange={() => onChange({ orphanOnly: !p.orphanOnly })} />
          {tx.orphanOnly}
        </label>
        <button type="button" class="ghost" onClick={() => onChange({ ...NO_PICKERS, tree: p.tree })}>
          {tx.reset}
        </button>
      </fieldset>
    </div>
  );
}

interface RowProps {
  action: Action;
  extras: Extras;
  open: Set<string>;
  children: Record<string, Listing>;
  toggle: (a: Action) => void;
  replace: (id: string, a: Action | null) => void;
  createChild: (parent: Action, title: string) => Promise<void>;
  select: (id: string) => void;
  loadChildren: (parent: Action, more: boolean) => Promise<void>;
  fail: (e: unknown) => void;
}

function ActionRow(props: RowProps): JSX.Element {
  const { action: a, extras, open, children, toggle, replace, createChild, select, fail } = props;
  const [childTitle, setChildTitle] = useState<string | null>(null);
  const isOpen = open.has(a.id);
  const kids = children[a.id];
  const tags = extras.tags[a.id] ?? [];
  const shown = presentedSource(extras.sources[a.id] ?? []);
  const now = Date.now();

  const patch = async (p: Parameters<typeof invoke<"cmd_plan_action_update_action">>[1]["patch"]) => {
    try {
      replace(a.id, await invoke("cmd_plan_action_update_action", { id: a.id, patch: p }));
    } catch (e) {
      fail(e);
    }
  };
  const remove = async () => {
    if (!window.confirm(tx.confirmDelete)) return;
    try {
      await invoke("cmd_plan_action_delete_action", { id: a.id });
      replace(a.id, null);
    } catch (e) {
      fail(e);
    }
  };

  return (
    <li
      role="treeitem"
      aria-expanded={canHaveChildren(a) ? isOpen : undefined}
      class="task"
      data-id={a.id}
      data-depth={a.depth}
    >
      <div class={`task-row prio-${a.priority} status-${a.status}`}>
        {canHaveChildren(a) ? (
          <button
            type="button"
            class="tool task-toggle"
            aria-label={isOpen ? tx.collapse : tx.expand}
            onClick={() => toggle(a)}
          >
            {isOpen ? "▾" : "▸"}
          </button>
        ) : (
          <span class="task-toggle" />
        )}
        <input
          type="checkbox"
          aria-label={tx.statuses.done}
          checked={a.status === "done"}
          onChange={() =>
            void patch(
              a.status === "done"
                ? { status: "todo", completed_at: null }
                : { status: "done", completed_at: Date.now() },
            )
          }
        />
        <button type="button" class="link task-title" onClick={() => select(a.id)}>
          {a.title}
        </button>
        <select
          aria-label={tx.status}
          value={a.status}
          onChange={(e) => {
            const s = e.currentTarget.value as ActionStatus;
            void patch(s === "done" ? { status: s, completed_at: Date.now() } : { status: s, completed_at: null });
          }}
        >
          {STATUSES.map((s) => (
            <option key={s} value={s}>
              {tx.statuses[s]}
            </option>
          ))}
        </select>
        <select
          aria-label={tx.priority}
          value={a.priority}
          onChange={(e) => void patch({ priority: e.currentTarget.value as ActionPriority })}
        >
          {PRIORITIES.map((s) => (
            <option key={s} value={s}>
              {tx.priorities[s]}
            </option>
          ))}
        </select>
        <DateInput
          placeholder={tx.noDate}
          aria-label={tx.due}
          value={dateInput(a.due_date)}
          class={isOverdue(a, now) ? "overdue" : ""}
          title={isOverdue(a, now) ? tx.overdue : undefined}
          onChange={(e) => void patch({ due_date: dayStart(e.currentTarget.value) })}
        />
        <span class="chips">
          {tags.map((t) => (
            <span key={t} class="chip">
              {t}
            </span>
          ))}
        </span>
        {shown && <SourceLink presented={shown} />}
        {canHaveChildren(a) && (
          <button type="button" class="ghost small" onClick={() => setChildTitle("")}>
            + {tx.addChild}
          </button>
        )}
        <button type="button" class="ghost small" aria-label={tx.delete} onClick={() => void remove()}>
          ✕
        </button>
      </div>
      {childTitle !== null && (
        <form
          class="row task-child-form"
          onSubmit={(e) => {
            e.preventDefault();
            const text = childTitle.trim();
            if (!text) return;
            void createChild(a, text).then(() => setChildTitle(null));
          }}
        >
          <input
            autoFocus
            aria-label={tx.childPlaceholder}
            placeholder={tx.childPlaceholder}
            value={childTitle}
            onInput={(e) => setChildTitle(e.currentTarget.value)}
            onKeyDown={(e) => e.key === "Escape" && setChildTitle(null)}
          />
          <button type="submit">{tx.add}</button>
        </form>
      )}
      {isOpen && kids && (
        <ul role="group" class="task-tree">
          {kids.actions.map((k) => (
            <ActionRow key={k.id} {...props} action={k} />
          ))}
          {kids.hasMore && kids.cursor && (
            <li>
              <button type="button" class="ghost small" onClick={() => void props.loadChildren(a, true)}>
                {tx.loadMore}
              </button>
            </li>
          )}
        </ul>
      )}
    </li>
  );
}

function SourceLink({ presented }: { presented: { source: ActionSource; active: boolean } }) {
  const { source, active } = presented;
  const kind = tx.sourceTypes[source.source_type] ?? source.source_type;
  const hash = active ? sourceHash(source) : null;
  if (!active) {
    return (
      <span class="chip muted task-source" title={tx.sourceGone}>
        {kind} : {source.source_label}
      </span>
    );
  }
  return hash ? (
    <a class="chip task-source" href={hash}>
      {kind} : {source.source_label}
    </a>
  ) : (
    <span class="chip task-source">
      {kind} : {source.source_label}
    </span>
  );
}

function Details(props: {
  action: Action;
  tags: string[];
  sources: ActionSource[];
  allTags: string[];
  onTags: (t: string[]) => void;
  onSources: (s: ActionSource[]) => void;
  onChange: (a: Action) => void;
  onClose: () => void;
  fail: (e: unknown) => void;
}) {
  const { action: a, tags, sources, onTags, onSources, onChange, onClose, fail } = props;
  const [title, setTitle] = useState(a.title);
  const [description, setDescription] = useState(a.description ?? "");
  const [tag, setTag] = useState("");
  const [meta, setMeta] = useState<ProjectMetadata | null>(null);
  const [error, setError] = useState<string | null>(null);
  const wrap = (fn: () => Promise<void>) => () => {
    setError(null);
    fn().catch((e) => setError(userMessage(e)));
  };

  useEffect(() => {
    invoke("cmd_plan_action_read_project_metadata", { actionId: a.id }).then(
      (m) =>
        setMeta(
          m ?? {
            action_id: a.id,
            owner_user_id: null,
            project_start_date: null,
            project_end_date: null,
            archived_at: null,
          },
        ),
      fail,
    );
  }, [a.id]);

  const save = wrap(async () => {
    onChange(
      await invoke("cmd_plan_action_update_action", {
        id: a.id,
        patch: { title: title.trim() || a.title, description: description === "" ? null : description },
      }),
    );
  });
  const addTag = wrap(async () => {
    const t = cleanTag(tag);
    if (!t) return;
    await invoke("cmd_plan_action_add_tag", { actionId: a.id, tag: t });
    setTag("");
    onTags(await invoke("cmd_plan_action_list_tags_for_action", { actionId: a.id }));
  });
  const removeTag = (t: string) =>
    wrap(async () => {
      await invoke("cmd_plan_action_remove_tag", { actionId: a.id, tag: t });
      onTags(tags.filter((x) => x !== t));
    })();
  const addSource = (src: SourceChoice) =>
    wrap(async () => {
      await invoke("cmd_plan_action_add_source", {
        source: {
          action_id: a.id,
          source_type: src.type,
          source_id: src.id,
          source_label: src.label,
          source_deep_link: src.id,
          source_removed_at: null,
          is_primary: true,
          created_at: 0,
        },
      });
      onSources(await invoke("cmd_plan_action_list_sources_for_action", { actionId: a.id }));
    });
  const removeSource = (s: ActionSource) =>
    wrap(async () => {
      await invoke("cmd_plan_action_remove_source", {
        actionId: a.id,
        sourceType: s.source_type,
        sourceId: s.source_id,
      });
      onSources(sources.filter((x) => !(x.source_type === s.source_type && x.source_id === s.source_id)));
    })();
  const saveMeta = (m: ProjectMetadata) =>
    wrap(async () => {
      await invoke("cmd_plan_action_upsert_project_metadata", { metadata: m });
      setMeta(m);
    })();

  return (
    <aside class="panel task-details" id="task-details" aria-label={tx.details}>
      <div class="row">
        <h2>{tx.details}</h2>
        <button type="button" class="ghost" onClick={onClose}>
          {tx.close}
        </button>
      </div>
      <Field label={tx.titlePlaceholder} value={title} onInput={(e) => setTitle(e.currentTarget.value)} />
      <label class="field">
        {tx.description}
        <textarea rows={4} value={description} onInput={(e) => setDescription(e.currentTarget.value)} />
      </label>
      <button type="button" onClick={save}>
        {tx.save}
      </button>

      <h3>{tx.tags}</h3>
      <div class="chips" id="task-tags">
        {tags.map((t) => (
          <span key={t} class="chip">
            {t}
            <button type="button" class="x" aria-label={`${tx.delete} ${t}`} onClick={() => removeTag(t)}>
              ×
            </button>
          </span>
        ))}
      </div>
      <form
        class="row"
        onSubmit={(e) => {
          e.preventDefault();
          addTag();
        }}
      >
        <input
          id="task-tag-input"
          list="task-all-tags"
          aria-label={tx.tagPlaceholder}
          placeholder={tx.tagPlaceholder}
          value={tag}
          onInput={(e) => setTag(e.currentTarget.value)}
        />
        <datalist id="task-all-tags">
          {props.allTags.map((t) => (
            <option key={t} value={t} />
          ))}
        </datalist>
        <button type="submit" id="task-tag-add">
          {tx.add}
        </button>
      </form>

      <h3>{tx.sources}</h3>
      {sources.length === 0 && <p class="muted small">{tx.noSource}</p>}
      <ul class="task-sources">
        {sources.map((s) => (
          <li key={`${s.source_type}/${s.source_id}`}>
            <SourceLink presented={{ source: s, active: s.source_removed_at === null }} />
            <button type="button" class="x" aria-label={tx.delete} onClick={() => removeSource(s)}>
              ×
            </button>
          </li>
        ))}
      </ul>
      <SourcePicker onPick={(c) => addSource(c)()} fail={fail} />

      {meta && a.depth === 0 && (
        <>
          <h3>{tx.project}</h3>
          <label class="field">
            {tx.start}
            <DateInput
              placeholder={tx.noDate}
              value={dateInput(meta.project_start_date)}
              onChange={(e) => saveMeta({ ...meta, project_start_date: dayStart(e.currentTarget.value) })}
            />
          </label>
          <label class="field">
            {tx.end}
            <DateInput
              placeholder={tx.noDate}
              value={dateInput(meta.project_end_date)}
              onChange={(e) => saveMeta({ ...meta, project_end_date: dayStart(e.currentTarget.value) })}
            />
          </label>
          <label class="check">
            <input
              type="checkbox"
              checked={meta.archived_at !== null}
              onChange={() => saveMeta({ ...meta, archived_at: meta.archived_at === null ? Date.now() : null })}
            />
            {tx.archived}
          </label>
        </>
      )}
      <ErrorLine error={error} />
    </aside>
  );
}
