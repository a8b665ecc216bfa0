// Where an export's bytes go: the save dialog, then the core's command that writes the file the
// user chose (core/files.ts). Every export of the spreadsheet screen calls this one function.

import { saveToChosenFile } from "../../../core/files";
import type { FileFilter } from "../../../core/shell";

/**
 * Asks where to save `bytes` (the dialog starts with `suggestedName`, in the folder the
 * spreadsheet `from` was imported from if it was), writes them there and answers the path
 * written, or null when the user cancelled.
 */
export function saveExport(
  bytes: Uint8Array,
  suggestedName: string,
  filters: FileFilter[],
  from?: string,
): Promise<string | null> {
  return saveToChosenFile(bytes, { suggestedName, filters, title: "Exporter", from });
}
