// The calls of the open spreadsheet's side panels, which keep what they show themselves: its named
// ranges, its versions and the cells edited on two machines, and its declinations for another
// audience.

import { invoke } from "../../core/client";
import { tl } from "../../app/lineage/text";

export const updateNamedRange = (id: string, patch: { name: string; range_ref: string; description: string | null }) =>
  invoke("cmd_celva_update_named_range", { id, patch });

export const createNamedRange = (input: {
  spreadsheet_id: string;
  sheet_id: string | null;
  name: string;
  range_ref: string;
  description?: string;
}) => invoke("cmd_celva_create_named_range", { input });

export const deleteNamedRange = (id: string) => invoke("cmd_celva_delete_named_range", { id });

export const versions = (spreadsheetId: string) => invoke("cmd_celva_list_snapshots", { spreadsheetId });

/** The cells of the spreadsheet edited on two machines, each with the value that lost. */
export const cellConflicts = (spreadsheetId: string) => invoke("cmd_sync_cell_conflicts", { spreadsheetId });

/** A cell's conflict settled: the value in the cell stays, the other leaves the list. */
export const dismissConflict = (id: string) => invoke("cmd_sync_resolve_conflict", { id });

export const createVersion = (spreadsheetId: string, label: string) =>
  invoke("cmd_celva_create_snapshot", {
    input: { spreadsheet_id: spreadsheetId, kind: "manual", ...(label ? { label } : {}) },
    requestId: crypto.randomUUID(),
  });

/** The version put back, the content as it was kept first as an automatic version. */
export async function restoreVersion(spreadsheetId: string, snapshotId: string): Promise<void> {
  await invoke("cmd_celva_auto_snapshot", { spreadsheetId });
  await invoke("cmd_celva_restore_snapshot", { snapshotId });
}

export const renameVersion = (id: string, label?: string | null) =>
  invoke("cmd_celva_rename_snapshot", { id, ...(label ? { label } : {}) });

export const deleteVersion = (id: string) => invoke("cmd_celva_delete_snapshot", { id });

/** A copy of the spreadsheet for another audience; answers the copy's id. */
export async function decline(id: string, audience: string): Promise<string> {
  const book = await invoke("cmd_celva_get_spreadsheet", { id });
  const copy = await invoke("cmd_celva_duplicate_spreadsheet", {
    id,
    name: tl.copyName(book?.spreadsheet.name ?? "", audience),
    requestId: crypto.randomUUID(),
  });
  return copy.id;
}
