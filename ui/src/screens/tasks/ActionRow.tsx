// One action in the list of tasks: its status, priority and due date changed in place, its tags
// and source shown, a sub-action added under it, its details opened; its sub-actions unfolded as
// a tree below it.

import type { JSX } from "preact";
import { useState } from "preact/hooks";
import type { Action, ActionPatch, ActionPriority, ActionSource, ActionStatus } from "../../core/records";
import { DateInput } from "../../app/DateInput";
import { keepKeys, takeFocus } from "../../app/focus";
import {
  canHaveChildren,
  dateInput,
  dayStart,
  isOverdue,
  presentedSource,
  PRIORITIES,
  sourceHash,
  STATUSES,
} from "./model";
import type { TasksStore } from "./store";
import { tx } from "./text";

export function ActionRow(props: { store: TasksStore; action: Action }): JSX.Element {
  const { store, action: a } = props;
  const [childTitle, setChildTitle] = useState<string | null>(null);
  const isOpen = store.open.value.has(a.id);
  const kids = store.children.value[a.id];
  const extras = store.extras.value;
  const tags = extras.tags[a.id] ?? [];
  const shown = presentedSource(extras.sources[a.id] ?? []);
  const now = Date.now();

  const patch = (p: ActionPatch) => store.patch(a.id, p);
  const remove = async () => {
    if (!window.confirm(tx.confirmDelete)) return;
    await store.remove(a.id);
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
            onClick={() => store.toggle(a)}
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
        <button
          type="button"
          class="link task-title"
          title={a.title}
          aria-current={store.selected.value === a.id || undefined}
          onClick={() => (store.selected.value = a.id)}
        >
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
          class="task-priority"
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
          onValue={(v) => void patch({ due_date: dayStart(v) })}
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
          <button
            type="button"
            class="ghost small task-add-child"
            title={tx.addChild}
            aria-label={tx.addChild}
            onClick={() => setChildTitle("")}
          >
            + <span class="wide-only">{tx.addChild}</span>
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
            void store.createChild(a, text).then((ok) => ok && setChildTitle(null));
          }}
        >
          <input
            ref={takeFocus}
            aria-label={tx.childPlaceholder}
            placeholder={tx.childPlaceholder}
            value={childTitle}
            onInput={(e) => setChildTitle(e.currentTarget.value)}
            onKeyDown={(e) => {
              keepKeys(e);
              if (e.key === "Escape") setChildTitle(null);
            }}
          />
          <button type="submit">{tx.add}</button>
        </form>
      )}
      {isOpen && kids && (
        <ul role="group" class="task-tree">
          {kids.actions.map((k) => (
            <ActionRow key={k.id} store={store} action={k} />
          ))}
          {kids.hasMore && kids.cursor && (
            <li>
              <button type="button" class="ghost small" onClick={() => void store.loadChildren(a, true)}>
                {tx.loadMore}
              </button>
            </li>
          )}
        </ul>
      )}
    </li>
  );
}

export function SourceLink({ presented }: { presented: { source: ActionSource; active: boolean } }) {
  const { source, active } = presented;
  const kind = tx.sourceTypes[source.source_type] ?? source.source_type;
  const hash = active ? sourceHash(source) : null;
  if (!active) {
    return (
      <span class="chip muted task-source" title={tx.sourceGone}>
        {kind}&nbsp;: {source.source_label}
      </span>
    );
  }
  return hash ? (
    <a class="chip task-source" href={hash}>
      {kind}&nbsp;: {source.source_label}
    </a>
  ) : (
    <span class="chip task-source">
      {kind}&nbsp;: {source.source_label}
    </span>
  );
}
