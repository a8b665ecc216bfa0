// Writing a file the user chooses: the one way any screen exports (documents, sheets, notes,
// decks, mail).
//
//   const saved = await saveToChosenFile(bytes, {
//     suggestedName: "Rapport.docx",
//     filters: [{ name: "Document Word", extensions: ["docx"] }],
//   });
//   if (saved) toast(`Enregistré : ${saved}`);

import { bridge } from "./bridge";
import { CoreError, UserError } from "./errors";
import { invoke } from "./client";
import { pickSaveFile, type FileFilter } from "./shell";

/** The largest file the core writes (256 MiB); larger bytes are refused before the dialog opens. */
export const WRITE_FILE_LIMIT = 256 * 1024 * 1024;

// Bytes from this size on go to the core as the body of one request (no base64 inside the call's
// JSON) where the window's bridge offers it.
const UPLOAD_FROM = 256 * 1024;

export interface SaveOptions {
  /** The file name the dialog starts with ("Rapport.docx"). */
  suggestedName: string;
  /** The dialog's file types; the first one is the one chosen at first. */
  filters?: FileFilter[];
  /** The dialog's title; "Enregistrer sous" when left out. */
  title?: string;
  /** The id of what is saved (a document, a spreadsheet, a deck): the dialog starts in the folder it was imported from. */
  from?: string | null;
}

/** The folder of the last file saved through a dialog, where the next dialog starts. */
let lastFolder: string | null = null;

/** The folder of the file each item imported in this session was made from, by the item's id. */
const sourceFolders = new Map<string, string>();

/** `item` was made from the file at `filePath`: its save dialogs start in that file's folder. */
export function keepSourceFolder(item: string, filePath: string): void {
  const folder = folderOf(filePath);
  if (folder) sourceFolders.set(item, folder);
}

/** The folder of a file's path ("/a/b.pdf" → "/a"), or null for a bare name. */
export function folderOf(filePath: string | null | undefined): string | null {
  const slash = filePath ? filePath.lastIndexOf("/") : -1;
  return slash > 0 ? filePath!.slice(0, slash) : null;
}

/** The folders last saved to and imported from forgotten (the session ended: the next user starts at home). */
export function forgetSaveFolder(): void {
  lastFolder = null;
  sourceFolders.clear();
}

/**
 * Where a save dialog starts: the suggested name in `folder` (by default the folder last saved
 * to), when there is one.
 */
export function saveStart(suggestedName: string | undefined, folder: string | null = lastFolder): string | undefined {
  if (!folder || !suggestedName || suggestedName.includes("/")) return suggestedName;
  return `${folder.replace(/\/+$/, "")}/${suggestedName}`;
}

/**
 * Opens the system's save dialog and writes `bytes` to the file the user chose, replacing it
 * whole once every byte is on disk (a reader never sees half a file; a full disk leaves the old
 * file as it was). Answers the path written, or null when the user cancelled.
 *
 * Only the path the dialog answered can be written, never a place inside VALTRIX's own folders;
 * a refusal or a failure rejects with the core's CoreError, whose message is the user's
 * (`userMessage`). Text is written as UTF-8.
 */
export async function saveToChosenFile(bytes: Uint8Array | string, options: SaveOptions): Promise<string | null> {
  const data = typeof bytes === "string" ? new TextEncoder().encode(bytes) : bytes;
  if (data.byteLength > WRITE_FILE_LIMIT) {
    throw new UserError(`fichier trop volumineux pour être enregistré (${WRITE_FILE_LIMIT >> 20} Mio au plus)`);
  }
  return saveToChosenPath(options, (path) => writeChosenFile(path, data));
}

/**
 * Asks where to save, then has `write` write there (a core command that writes the file itself):
 * the path, or null when the user cancelled. The next dialog starts in that folder.
 */
export async function saveToChosenPath(
  options: SaveOptions,
  write: (path: string) => Promise<void>,
): Promise<string | null> {
  const path = await pickSaveFile({
    title: options.title ?? "Enregistrer sous",
    defaultPath: saveStart(options.suggestedName, (options.from && sourceFolders.get(options.from)) || lastFolder),
    filters: options.filters,
  });
  if (!path) return null;
  await write(path);
  lastFolder = folderOf(path) ?? lastFolder;
  return path;
}

/** Writes `data` to a path a save dialog answered (saveToChosenFile without the dialog). */
export async function writeChosenFile(path: string, data: Uint8Array): Promise<void> {
  try {
    await write(path, data);
  } catch (e) {
    // The writer's refusals and failures are sentences for the user (a full disk, a folder that
    // changed), more precise than the kind's general words.
    if (e instanceof CoreError && e.detail && !e.detail.startsWith("path not allowed")) throw new UserError(e.detail);
    throw e;
  }
}

async function write(path: string, data: Uint8Array): Promise<void> {
  await invoke("cmd_filra_write_chosen_file", { path, ...(await bytesArgs(data)) });
}

/** `data` as base64, the way the core's commands take bytes inside a call. */
export function toBase64(data: Uint8Array): string {
  let bin = "";
  const step = 0x8000;
  for (let i = 0; i < data.length; i += step) {
    bin += String.fromCharCode(...data.subarray(i, i + step));
  }
  return btoa(bin);
}

/** The bytes of a core's base64 answer. */
export function fromBase64(b64: string): ArrayBuffer {
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out.buffer;
}

/** The arguments that hand `data` to a command: in the call's JSON, or uploaded beforehand when large. */
export async function bytesArgs(data: Uint8Array): Promise<{ data: string } | { upload: string }> {
  const upload = bridge()?.upload;
  if (upload && data.byteLength >= UPLOAD_FROM) return { upload: await upload(data) };
  return { data: toBase64(data) };
}
