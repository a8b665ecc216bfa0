// The trash of tasks: what was deleted, most recent first, each to restore or to delete for good.

import type { JSX } from "preact";
import { ErrorLine } from "../../app/ui";
import type { TrashedAction } from "../../core/records";
import type { TasksStore } from "./store";
import { tx } from "./text";

const when = (ms: number) =>
  new Date(ms).toLocaleDateString("fr-FR", { day: "numeric", month: "long", year: "numeric" });

export function TrashView(props: { store: TasksStore; trash: TrashedAction[] }): JSX.Element {
  const { store, trash } = props;
  return (
    <div class="page tasks" id="tasks-trash-view">
      <header class="tasks-head row">
        <h1>{tx.trash}</h1>
        <button type="button" class="ghost" id="tasks-trash-back" onClick={() => store.hideTrash()}>
          {tx.backToList}
        </button>
      </header>
      <ErrorLine error={store.error.value} />
      {trash.length === 0 && <p class="muted">{tx.trashEmpty}</p>}
      <ul class="task-trash">
        {trash.map((t) => (
          <li key={t.action.id} class="row" data-trashed={t.action.id}>
            <span>{t.action.title}</span>
            <span class="muted small">{tx.deletedOn(when(t.deleted_at))}</span>
            <button type="button" class="ghost small" onClick={() => void store.restoreFromTrash(t.action.id)}>
              {tx.restore}
            </button>
            <button
              type="button"
              class="ghost small danger"
              onClick={() => window.confirm(tx.confirmPurge(t.action.title)) && void store.purge(t.action.id)}
            >
              {tx.purge}
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}
