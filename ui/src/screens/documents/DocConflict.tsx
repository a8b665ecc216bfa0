// The notice of a document edited on two computers at once: the other text is a version of the
// document, named « conflit — <appareil> », which the versions panel shows and restores.

import { useEffect, useState } from "preact/hooks";
import type { ScriboDocument } from "../../core/records";
import { ErrorLine } from "../../app/ui";
import { ConflictNotice, tc } from "../../app/conflicts/ConflictNotice";
import { syncConflicts } from "../../app/conflicts/store";

export function DocConflict({ doc, showVersions }: { doc: ScriboDocument; showVersions: () => void }) {
  const conflicts = syncConflicts();
  const [busy, setBusy] = useState(false);
  useEffect(() => void conflicts.load(), [conflicts, doc.id]);
  const c = conflicts.of("scribo_documents", doc.id)[0];
  if (!c) return null;
  return (
    <>
      <ConflictNotice
        conflict={c}
        what={tc.docWhat}
        busy={busy}
        showOther={showVersions}
        showLabel={tc.docShow}
        keepThis={() => {
          setBusy(true);
          void conflicts.settle(c.id).finally(() => setBusy(false));
        }}
      />
      <p class="muted small">{tc.docKept}</p>
      <ErrorLine error={conflicts.error.value} />
    </>
  );
}
