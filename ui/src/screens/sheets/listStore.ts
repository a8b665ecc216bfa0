// The spreadsheets' list as the home of the screen changes it: the spreadsheets and the templates,
// a new one (empty or from a template), one renamed or deleted. The list keeps what it shows.

import { invoke } from "../../core/client";
import { markSourceGone } from "../../app/links/tasks";
import { markCellsGone } from "./cellLinks";

export const spreadsheets = () => invoke("cmd_celva_list_spreadsheets", {});

/** Each spreadsheet's name by its id. */
export const spreadsheetNames = async () => new Map(((await spreadsheets()) ?? []).map((x) => [x.id, x.name]));

export const spreadsheetTemplates = () => invoke("cmd_celva_list_templates", {});

export const createSpreadsheet = (name: string) =>
  invoke("cmd_celva_create_spreadsheet", { input: { name }, requestId: crypto.randomUUID() });

export const createFromTemplate = (templateId: string, spreadsheetName: string) =>
  invoke("cmd_celva_create_from_template", { templateId, spreadsheetName, requestId: crypto.randomUUID() });

export const renameSpreadsheet = (id: string, name: string) =>
  invoke("cmd_celva_update_spreadsheet", { id, patch: { name } });

/** The spreadsheet deleted; the tasks that started from it, or from its cells, keep it, shown as
 * removed. */
export async function deleteSpreadsheet(id: string): Promise<void> {
  // Its sheets are named before they go: the tasks of their cells are found by them.
  const sheets = (await invoke("cmd_celva_get_spreadsheet", { id }))?.sheets.map((x) => x.id) ?? [];
  await invoke("cmd_celva_delete_spreadsheet", { id });
  await markSourceGone(["celva_sheet"], id);
  await markCellsGone(sheets);
}
