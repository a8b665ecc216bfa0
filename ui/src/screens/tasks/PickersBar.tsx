// The pickers above the list of tasks: status, priority, tag, due dates, the order and the tree.

import { DateInput } from "../../app/DateInput";
import { NO_PICKERS, PRIORITIES, SORTS, STATUSES, type Pickers } from "./model";
import { tx } from "./text";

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

export function PickersBar(props: { pickers: Pickers; allTags: string[]; onChange: (p: Partial<Pickers>) => void }) {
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
            aria-label={tx.dueAfter}
            value={p.dueAfter}
            onValue={(v) => onChange({ dueAfter: v })}
          />
        </label>
        <label class="field">
          {tx.dueBefore}
          <DateInput
            placeholder={tx.noDate}
            aria-label={tx.dueBefore}
            value={p.dueBefore}
            onValue={(v) => onChange({ dueBefore: v })}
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
