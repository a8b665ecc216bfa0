// Each module's snapshot summaries (one line per document, spreadsheet or deck that has versions),
// for the lists that show how many versions an item has and its latest milestone.

import { useEffect, useState } from "preact/hooks";
import { invoke } from "../../core/client";
import type { DocumentSnapshotSummary } from "../../core/records";
import { tv } from "./text";
import "./versions.css";

// What the three summaries share: the counts, without the id of the item they count.
export type SnapshotSummary = Omit<DocumentSnapshotSummary, "document_id">;

type SummaryCommand =
  "cmd_scribo_snapshot_summaries" | "cmd_celva_snapshot_summaries" | "cmd_slidra_deck_snapshot_summaries";

function keyOf(s: Record<string, unknown>): string {
  return String(s.document_id ?? s.spreadsheet_id ?? s.deck_id ?? "");
}

/** The summaries by item id; read again whenever `token` changes. A failure leaves the lines out. */
export function useSummaries(cmd: SummaryCommand, token: unknown = 0): Map<string, SnapshotSummary> {
  const [map, setMap] = useState<Map<string, SnapshotSummary>>(new Map());
  useEffect(() => {
    let live = true;
    invoke(cmd, {}).then(
      (list) =>
        live &&
        setMap(
          new Map(
            ((list ?? []) as unknown as Record<string, unknown>[]).map((s) => [
              keyOf(s),
              s as unknown as SnapshotSummary,
            ]),
          ),
        ),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [cmd, token]);
  return map;
}

/** "3 versions · jalon « Budget de départ » · 1 variante", or nothing for an item without versions. */
export function summaryText(s: SnapshotSummary | undefined): string {
  if (!s) return "";
  return tv.summary(s.versions, s.last_milestone, s.variants);
}
