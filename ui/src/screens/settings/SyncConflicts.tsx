// The settings' list of texts edited on two computers at once: what each is, the version's name
// and date, the record opened where the choice is made, or the conflict marked as settled.

import { useEffect } from "preact/hooks";
import { formatDate } from "../../app/format";
import { navigate } from "../../app/router";
import { ErrorLine } from "../../app/ui";
import { tc } from "../../app/conflicts/ConflictNotice";
import { syncConflicts } from "../../app/conflicts/store";
import type { SyncConflictView } from "../../core/records";

function openRecord(c: SyncConflictView): (() => void) | null {
  if (c.table === "nuvra_notes") return () => navigate({ screen: "notes", noteId: c.rowId });
  if (c.table === "scribo_documents") return () => navigate({ screen: "documents", docId: c.rowId });
  return null;
}

/** `open` is the status's count: the list is read again whenever it moves. */
export function SyncConflicts({ open }: { open: number }) {
  const conflicts = syncConflicts();
  useEffect(() => void conflicts.load(), [conflicts, open]);
  const list = conflicts.list.value;
  if (list.length === 0) return null;
  return (
    <div id="sync-conflicts">
      <h3>{tc.settings(list.length)}</h3>
      <ul class="sync-conflicts">
        {list.map((c) => {
          const go = openRecord(c);
          return (
            <li key={c.id} class="row wrap">
              <span>
                {tc.kinds[c.table] ?? tc.other} · «{"\u00a0"}
                {c.name}
                {"\u00a0"}» · <span class="muted small">{formatDate(c.createdAt)}</span>
              </span>
              {go && (
                <button type="button" class="link" onClick={go}>
                  {tc.open}
                </button>
              )}
              <button type="button" class="link" onClick={() => void conflicts.settle(c.id)}>
                {tc.settled}
              </button>
            </li>
          );
        })}
      </ul>
      <ErrorLine error={conflicts.error.value} />
    </div>
  );
}
