// The tasks screen: the statistics, the pickers (status, priority, tags, due dates, projects),
// the four orders, the list loaded page by page as it scrolls, sub-actions unfolded as a tree,
// and the details of one action (description, tags, sources, project). Its state and the calls to
// the core are the store's; the rows, the pickers and the details are their own views.

import type { JSX } from "preact";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { taskToOpen } from "../../app/links/tasks";
import { Busy, ErrorLine } from "../../app/ui";
import { PRIORITIES, STATUSES } from "./model";
import { ActionRow } from "./ActionRow";
import { Details } from "./Details";
import { activeFilters, PickersBar } from "./PickersBar";
import { TasksStore } from "./store";
import { TrashView } from "./TrashView";
import { tx } from "./text";

export { activeFilters } from "./PickersBar";

export function TasksScreen(): JSX.Element {
  const store = useMemo(() => new TasksStore(), []);
  const [title, setTitle] = useState("");
  const scroller = useRef<HTMLDivElement>(null);
  const listing = store.listing.value;
  const loading = store.loading.value;
  const stats = store.stats.value;
  const pickers = store.pickers.value;

  useEffect(() => {
    store.restart();
    store.refreshCounts();
  }, [store]);

  const onScroll = () => {
    const el = scroller.current;
    if (el && el.scrollTop + el.clientHeight >= el.scrollHeight - 240) void store.loadMore();
  };

  // After a page, keep loading while the list does not fill its box (nothing to scroll yet).
  useEffect(() => {
    const el = scroller.current;
    if (el && !loading && listing.hasMore && listing.actions.length && el.scrollHeight <= el.clientHeight + 4) {
      void store.loadMore();
    }
  }, [store, listing, loading]);

  const create = async (e: Event) => {
    e.preventDefault();
    const text = title.trim();
    if (text && (await store.create(text))) setTitle("");
  };

  // A task another screen asked to open (a due task clicked in the calendar).
  const asked = taskToOpen.value;
  useEffect(() => {
    if (asked === null) return;
    store.selected.value = asked;
    taskToOpen.value = null;
  }, [store, asked]);

  const selectedAction = store.selectedAction();
  const trash = store.trash.value;
  if (trash) return <TrashView store={store} trash={trash} />;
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
      <form class="row" onSubmit={(e) => void create(e)}>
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
        <button type="button" class="ghost" id="tasks-trash" onClick={() => void store.showTrash()}>
          {tx.trash}
        </button>
      </form>
      <details class="tasks-filters" id="tasks-filters">
        <summary>
          {tx.filters} <span class="muted small">({tx.activeFilters(activeFilters(pickers))})</span>
        </summary>
        <PickersBar pickers={pickers} allTags={store.allTags.value} onChange={(p) => store.restart(p)} />
      </details>
      <ErrorLine error={store.error.value} />
      <div class={selectedAction ? "tasks-body with-details" : "tasks-body"}>
        <div class="tasks-list" ref={scroller} onScroll={onScroll} id="tasks-list">
          <ul class="task-tree" role="tree">
            {listing.actions.map((a) => (
              <ActionRow key={a.id} store={store} action={a} />
            ))}
          </ul>
          {!loading && !listing.hasMore && listing.actions.length === 0 && <p class="muted">{tx.empty}</p>}
          <div class="list-foot">
            <span class="muted small" id="tasks-shown">
              {tx.shown(listing.actions.length)}
            </span>
            {loading && <Busy>{tx.loading}</Busy>}
            {!loading && listing.hasMore && (
              <button type="button" class="ghost" id="tasks-more" onClick={() => void store.loadMore()}>
                {tx.loadMore}
              </button>
            )}
          </div>
        </div>
        {selectedAction && (
          <Details
            key={selectedAction.id}
            action={selectedAction}
            tags={store.extras.value.tags[selectedAction.id] ?? []}
            sources={store.extras.value.sources[selectedAction.id] ?? []}
            allTags={store.allTags.value}
            onTags={(t) => store.setTags(selectedAction.id, t)}
            onSources={(s) => store.setSources(selectedAction.id, s)}
            onChange={(a) => store.replace(a.id, a)}
            onClose={() => (store.selected.value = null)}
            fail={store.fail}
          />
        )}
      </div>
    </div>
  );
}
