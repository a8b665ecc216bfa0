// The calls of the file manager's side panels, which keep what they show themselves: a folder's
// colour, the first-launch step, the flat views' columns, the tasks that start from a file, and
// the saved signatures beside the PDF viewer.

import { invoke } from "../../core/client";

// A folder's colour, and whether it takes its parent's.
export const folderInherits = (path: string) => invoke("cmd_filra_folder_inherits", { folderCanonicalPath: path });

export const setFolderInherit = (path: string, inherit: boolean) =>
  invoke("cmd_filra_set_folder_inherit", { folderCanonicalPath: path, inherit });

/** The folder's colour by its name; none, without one. */
export const setFolderColor = (path: string, colorName?: string) =>
  invoke(
    "cmd_filra_set_folder_color",
    colorName ? { folderCanonicalPath: path, colorName } : { folderCanonicalPath: path },
  );

/** The colour given to the sub-folders that have none of their own. */
export const colorDescendants = (path: string, colorName: string) =>
  invoke("cmd_filra_apply_color_to_descendants", { folderCanonicalPath: path, colorName, overrideExisting: false });

// The first-launch step.
export const isFirstLaunch = () => invoke("cmd_filra_is_first_launch", {});

export const completeFirstLaunch = () => invoke("cmd_filra_complete_first_launch", { lruAutoIndexing: true });

// The flat views' columns.
export const flatColumns = () => invoke("cmd_filra_get_flat_view_columns", {});

export const setFlatColumns = (columns: string[]) => invoke("cmd_filra_set_flat_view_columns", { columns });

/** The file's id in the index, if it is there. */
export const fileId = (path: string) => invoke("cmd_filra_resolve_file_id", { canonicalPath: path });

/** How many tasks start from each of these files (at most the first 2,000). */
export const taskCountsByPath = (paths: string[]) =>
  invoke("cmd_plan_action_count_by_source_paths", { sourceType: "filra_file", canonicalPaths: paths.slice(0, 2000) });

// The saved signatures.
export const signatures = () => invoke("cmd_pdf_signatures_list", {});

export const saveSignature = (name: string, dataUrl: string, ratio: number, requestId: string) =>
  invoke("cmd_pdf_signature_save", { input: { name, dataUrl, ratio }, requestId });

export const deleteSignature = (id: string) => invoke("cmd_pdf_signature_delete", { id });
